#pragma once

#include "editor/MidiSelectButton.h"
#include "editor/OstrelLookAndFeel.h"
#include "panels/CellMatrix.h"
#include "panels/IrSlot.h"
#include "panels/MasterModPanel.h"
#include "panels/ModPanel.h"
#include "panels/SampleBrowser.h"
#include "panels/SlicerPanel.h"
#include "panels/SynthPanel.h"
#include "panels/WaveEditor.h"
#include "processor/MorvelintaqueProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class ParamChoice;
class ParamKnob;

// The whole interface: one window laid out in base units of a 960-wide content area (770 high
// with the on-screen keyboard, 720 without) and scaled as a whole by one transform on the root
// component. It owns every control and panel, keeps the window state in the processor's
// UiState and builds itself back from it. Everything runs on the message thread.
class MorvelintaqueEditor : public juce::AudioProcessorEditor,
                            public juce::DragAndDropContainer,
                            private juce::ChangeListener,
                            private juce::Timer
{
public:
    static constexpr int contentWidth = 960;
    static constexpr int heightWithKeyboard = 770;
    static constexpr int heightWithoutKeyboard = 720;

    // What the layout hands the painter for one group of controls.
    struct GroupFrame
    {
        int page = 0;
        juce::String title;   // German source; translated when painted
        juce::Rectangle<int> bounds;
    };

    // One column of a group: a control, optionally a second one under it, and a nominal width.
    struct GroupItem
    {
        juce::Component* top = nullptr;
        juce::Component* bottom = nullptr;
        int width = 64;
    };

    // One titled group of controls on a page, in row 0 (upper) or 1 (lower).
    struct KnobGroup
    {
        int page = 0;
        juce::String title;   // German source
        std::vector<GroupItem> items;
        int row = 0;
        juce::Button* toggle = nullptr;   // not owned
    };

    // Background, header, group frames and the master hint, behind all controls.
    class Content : public juce::Component
    {
    public:
        Content();
        void paint (juce::Graphics&) override;

        std::unique_ptr<juce::Drawable> badge;
        juce::Rectangle<float> versionArea;
        std::vector<GroupFrame> groupFrames;
        int page = 0;
        int pageTop = 456;
        juce::String hint;
        juce::Rectangle<int> hintArea;
    };

    // The frame of the missing-samples bar.
    class Banner : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
    };

    // The panel that shows long processor texts until "OK". Texts that arrive while it is open
    // are added below the ones shown; the body scrolls when they outgrow it.
    class Notice : public juce::Component
    {
    public:
        Notice();
        void paint (juce::Graphics&) override;
        void resized() override;
        void show (const juce::String& text);

        juce::TextEditor body;   // read-only
        juce::TextButton ok;
    };

    // The one-line status label. A text it cannot show whole is its tooltip, so the whole text
    // can be read for as long as it is shown.
    class StatusLine : public juce::Label
    {
    public:
        juce::String getTooltip() override;
        // Whether `text` is drawn whole: one line, squeezed at most as far as the label allows.
        bool fits (const juce::String& text);
    };

    // A gain-reduction meter: jumps up at once, falls by a quarter of the way per paint and
    // comes to rest on the reading once within 0.01 dB of it.
    class GrMeter : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        GrMeter();
        void paint (juce::Graphics&) override;
        // The text under the bar for a shown reduction of `db`.
        static juce::String valueText (float db);
        // Whether a paint now would show something other than the last one; reads the source,
        // so the source must not consume what it returns.
        bool needsRepaint() const;

        std::function<float()> valueSource;
        float shown = 0.0f;
    };

    // The on-screen keyboard with the interface's key colours and a marked key.
    class Keyboard : public juce::MidiKeyboardComponent
    {
    public:
        explicit Keyboard (juce::MidiKeyboardState&);
        // Takes the keyboard off its state's listeners. Preview notes and MIDI reach them from
        // other threads, so this must come before the keyboard starts being destroyed.
        void stopListening();
        void setMarkedKey (int note);
        int getMarkedKey() const noexcept { return markedKey; }

    protected:
        void drawWhiteNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                            juce::Colour lineColour, juce::Colour textColour) override;
        void drawBlackNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                            juce::Colour noteFillColour) override;

    private:
        juce::MidiKeyboardState& state;
        int markedKey = -1;
    };

    // The drag handle on the sample browser's right edge.
    class SidebarHandle : public juce::Component
    {
    public:
        SidebarHandle();
        void paint (juce::Graphics&) override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

        std::function<void (int x)> onDrag;

    private:
        bool dragging = false;
    };

    explicit MorvelintaqueEditor (MorvelintaqueProcessor&);
    ~MorvelintaqueEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Maps and shows a page: 1 opens the browser; 6, 8 -> 0; 9 -> 5; 11 -> 10; 7 -> the last
    // master page; the rest is clamped to 0..14.
    void setPage (int page);
    int getPage() const noexcept { return page; }

    void setScale (double factor);
    void setScalePercent (int percent);
    void setKeyboardVisible (bool visible);
    void setBrowserVisible (bool visible);
    // Clamped to 260..520; an unchanged width does nothing.
    void setBrowserWidth (int width);
    void setBrowserOverlay (bool overlay);
    void updateConstraints();
    int baseWidth() const;
    int baseHeight() const;
    // The editor's height over the base height; 1 while it has no height.
    double zoomFactor() const;
    void saveUiState();

    // Re-reads everything shown from the processor; message thread.
    void refresh();
    void applyLanguage();
    void applySpacing();

    // The language submenu for the view menu: choosing a language stores it in the user
    // settings and re-translates every open editor.
    juce::PopupMenu languageMenu() const;

    // The status line: dim text, or orange for an error; held 180 timer ticks.
    void showStatus (const juce::String& text, bool error);
    void setSelectCellByMidi (bool on);
    // The cell grid's selection callback.
    void cellSelectionChanged();

    // Built afresh from the current state each time; items carry their actions.
    juce::PopupMenu viewMenu();
    juce::PopupMenu knobMenu (ParamKnob& knob);
    void showViewMenu();
    void showKnobMenu (ParamKnob& knob);

    // For tests, pictures and later work: the parts of the window by what they are.
    Content& getContent() noexcept { return content; }
    juce::Component& getRoot() noexcept { return root; }
    const std::vector<KnobGroup>& getGroups() const noexcept { return groups; }
    juce::Button& getTab (int index) { return *tabs[(size_t) index]; }
    juce::Button& getMasterPageButton (int index) { return *masterPageButtons[(size_t) index]; }
    juce::Button& getBrowserButton() noexcept { return browserButton; }
    juce::Label& getTitleLabel() noexcept { return titleLabel; }
    StatusLine& getStatusLabel() noexcept { return statusLabel; }
    SidebarHandle& getSidebarHandle() noexcept { return sidebarHandle; }
    SampleBrowser& getSampleBrowser() noexcept { return sampleBrowser; }
    SlicerPanel& getSlicer() noexcept { return slicer; }
    SynthPanel& getSynthPanel() noexcept { return synthPanel; }
    Keyboard& getKeyboard() noexcept { return keyboard; }
    GrMeter& getCellMeter() noexcept { return cellMeter; }
    GrMeter& getLimiterMeter() noexcept { return limiterMeter; }
    IrSlot& getIrSlot() noexcept { return irSlot; }
    MasterModPanel& getMasterModPanel() noexcept { return masterModPanel; }
    Notice& getNotice() noexcept { return notice; }
    juce::Component& getMissingBar() noexcept { return missingBar; }
    juce::Label& getMissingLabel() noexcept { return missingLabel; }
    juce::Button& getSearchFolderButton() noexcept { return searchFolderButton; }
    juce::Button& getLocateFileButton() noexcept { return locateFileButton; }
    juce::Label& getCellNameLabel() noexcept { return cellNameLabel; }
    juce::Label& getCellInfoLabel() noexcept { return cellInfoLabel; }
    juce::Label& getMultiEditCaption() noexcept { return multiEditCaption; }
    juce::Button& getAbsoluteButton() noexcept { return absoluteButton; }
    juce::Button& getRelativeButton() noexcept { return relativeButton; }
    juce::ComboBox& getLowKeyBox() noexcept { return lowKeyBox; }
    juce::ComboBox& getHighKeyBox() noexcept { return highKeyBox; }
    juce::Button& getLearnButton() noexcept { return learnButton; }
    juce::Button& getReverseButton() noexcept { return reverseButton; }
    juce::Button& getKeyTrackButton() noexcept { return keyTrackButton; }
    juce::Button& getSynthButton() noexcept { return synthButton; }
    juce::Button& getMidiSelectButton() noexcept { return midiSelectButton; }
    CellMatrix& getCellMatrix() noexcept { return cellMatrix; }
    // Null when the parameter has no control of that kind.
    ParamKnob* getCellKnob (int param) const;
    ParamChoice* getCellChoice (int param) const;
    juce::Button* getCellToggle (int param) const;
    ParamKnob* getMasterKnob (int index) const;
    // The impulse-response length the irLen text shows: seconds, -1 before the first tick.
    // The component placed under a toolbar caption ("Neu", "Laden …", …), or null.
    juce::Component* findToolbarButton (const juce::String& germanCaption);

    //==============================================================================
    // Kit, sample and preset commands (EditorCommands.cpp). Message thread; each opens its
    // question, dialog or menu and returns at once.
    void confirmInside (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                        std::function<void()> onConfirm);
    void confirmNewKit();
    void loadKitFile();
    void saveKitFile();
    void searchMissing();
    void assignMissing();
    void chooseSample();   // for the current cell
    void chooseSample (int cell);
    void loadCellPreset (int cell);
    void saveCellPreset (int cell);
    void browseIr();
    void showPresetMenu();
    // The "Preset ▾" menu as it would open now, built afresh from the kit and the preset folder.
    juce::PopupMenu buildPresetMenu();

    // What one file dialog asks for.
    struct DialogRequest
    {
        juce::String title;
        juce::File start;
        juce::String pattern;   // "*" for every file
        int flags = 0;          // juce::FileBrowserComponent flags
    };
    // When set, dialogs go here instead of to the platform; whoever holds `answer` chooses (an
    // empty file cancels). A newer dialog makes the answer to an older one do nothing.
    std::function<void (const DialogRequest&, std::function<void (const juce::File&)> answer)> dialogHandler;

    juce::Component* getConfirmWindow() noexcept { return confirmWindow.get(); }
    juce::Button& getPresetButton() noexcept { return presetButton; }

    //==============================================================================
    // Master page controls (MasterPage.cpp).
    ParamKnob* getMasterKnob (int masterIndex);
    ParamChoice* getMasterChoice (int masterIndex);
    juce::Button* getMasterToggle (int masterIndex);
    double getIrLength() const noexcept { return irLength; }
    // The irLen knob's text for the fraction `value` of a response `seconds` long (0 or less: none).
    static juce::String irLengthText (double value, double seconds);
    // The fraction a text typed into the irLen knob means; reads back every irLengthText.
    static double irLengthFromText (const juce::String& text, double seconds);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void dragOperationStarted (const juce::DragAndDropTarget::SourceDetails&) override;
    void dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&) override;
    // Ends the drag image's fade-out at once (its window goes with it).
    void endDragImageFade();
    void setStatus (const juce::String& text, juce::Colour colour, int hold, bool kept);
    void showProcessorText (juce::String text);
    // The status of a finished kit or preset save; a save that left samples behind is a warning
    // that stays in the notice, with their names, until it is read.
    void showSaved (const char* saved, const juce::File& target, const juce::StringArray& notCopied);

    void buildToolbar();
    void buildCellStrip();
    void buildTabs();
    void buildPanels();
    void buildCellControls();
    void buildMasterControls();
    void buildGroups();
    void buildToggles();
    ParamKnob& addKnob (int param, const juce::String& tooltip);
    ParamChoice& addChoice (int param, const juce::String& tooltip);
    std::unique_ptr<juce::TextButton> makeOnOffToggle (const juce::String& tooltip);
    void updateGroupDimming();
    void layoutFixed();
    void layoutGroups();
    void layoutBanner();
    std::vector<int> selectedCells() const;

    // Commands (EditorCommands.cpp) and master page (MasterPage.cpp).
    void connectCommands();
    void launchDialog (const DialogRequest&, std::function<void (const juce::File&)> onResult);
    void saveThroughDialog (const DialogRequest&, const juce::String& extension,
                            std::function<void (const juce::File&)> save);
    void fillPresetTree (juce::PopupMenu&, const juce::File& folder, int depth, int& found);
    void loadPresetIntoSelection (const juce::File& preset);
    void choosePresetFolder (const juce::File& presetFolder);
    void connectIrSlot();
    void refreshMasterControls();
    void updateIrLength();
    int dialogSerial = 0;

    //==============================================================================
    double irLength = -1.0;
    MorvelintaqueProcessor& processor;
    OstrelLookAndFeel lookAndFeel;
    juce::Component root;
    Content content;
    SidebarHandle sidebarHandle;
    juce::TooltipWindow tooltipWindow { this };
    int currentCell = 0;
    int page = 0;
    juce::HyperlinkButton makerLink;
    juce::TextButton newButton, loadButton, saveButton, sampleFolderButton, viewButton;
    juce::ToggleButton withSamplesButton;
    MidiSelectButton midiSelectButton;
    juce::Label titleLabel;
    StatusLine statusLabel;
    int statusHold = 0;
    bool statusKept = false;   // an error whose hold "Lädt …" must not cut short
    CellMatrix cellMatrix;
    juce::Label cellNameLabel, cellInfoLabel, multiEditCaption;
    juce::ComboBox lowKeyBox, highKeyBox;
    juce::TextButton learnButton, sampleButton, synthButton, presetButton;
    juce::TextButton browserButton;
    std::array<std::unique_ptr<juce::TextButton>, 6> tabs;
    juce::TextButton absoluteButton, relativeButton;
    bool relative = false;
    bool restoring = false;
    WaveEditor waveEditor;
    SampleBrowser sampleBrowser;
    SlicerPanel slicer;
    ModPanel modPanel;
    SynthPanel synthPanel;
    Banner missingBar;
    Notice notice;
    juce::Label missingLabel;
    juce::TextButton searchFolderButton, locateFileButton;
    std::vector<std::unique_ptr<ParamKnob>> cellKnobs;
    std::vector<std::unique_ptr<ParamChoice>> cellChoices;
    std::map<int, ParamKnob*> cellKnobIndex;
    std::map<int, ParamChoice*> cellChoiceIndex;
    std::vector<KnobGroup> groups;
    std::array<ParamKnob*, 4> mainKnobs {};
    juce::TextButton reverseButton, keyTrackButton;
    GrMeter cellMeter;
    std::map<int, std::unique_ptr<ParamKnob>> masterKnobs;
    std::map<int, std::unique_ptr<ParamChoice>> masterChoices;
    std::array<std::unique_ptr<juce::TextButton>, 4> masterPageButtons;
    int lastMasterPage = 10;
    IrSlot irSlot;
    MasterModPanel masterModPanel;
    GrMeter limiterMeter;
    float limiterReading = 0.0f;   // taken from the engine once per timer tick
    std::map<int, std::unique_ptr<juce::TextButton>> cellToggles;
    std::map<int, std::unique_ptr<juce::TextButton>> masterToggles;
    std::vector<std::unique_ptr<juce::ButtonParameterAttachment>> toggleAttachments;
    Keyboard keyboard;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<juce::Component> confirmWindow;
    // The image of a drag that started here, while JUCE keeps it; its fade-out runs in a window
    // of its own, which must not outlive the editor.
    juce::Component::SafePointer<juce::Component> dragImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvelintaqueEditor)
};
