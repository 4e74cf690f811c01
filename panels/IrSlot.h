#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class MorvelintaqueProcessor;

// The impulse-response slot of the convolution reverb: shows the response's name, whether its
// file is missing and its length; a click browses, a right click opens a menu, audio files
// dropped from other programs or dragged from the browser are offered to the editor. Knows
// nothing of the processor: the editor fills in the callbacks and calls setInfo. Message thread.
class IrSlot : public juce::Component,
               public juce::FileDragAndDropTarget,
               public juce::DragAndDropTarget,
               public juce::SettableTooltipClient
{
public:
    IrSlot();
    // The editor builds its panels from the processor; the slot does not keep it.
    explicit IrSlot (MorvelintaqueProcessor&) : IrSlot() {}

    // Stores and repaints only when something differs.
    void setInfo (const juce::String& name, bool missing, double seconds);
    // Hands the first readable audio file among `paths` to onFileChosen; false when there is none.
    bool offerFiles (const juce::StringArray& paths);

    // The two lines shown for a loaded or missing response: the name without folders and
    // extension, and "fehlt" or the length (translated).
    juce::String shownName() const;
    juce::String detailText() const;
    // "7.3" for 7.25 with one decimal: halves round up, a point separates the decimals.
    static juce::String secondsText (double seconds, int decimals);
    juce::PopupMenu menu();

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    bool isDragOver() const noexcept { return dragOver; }

    std::function<void()> onBrowse;
    std::function<void()> onClear;
    std::function<void (const juce::String& path)> onFileChosen;
    std::function<juce::StringArray()> getBrowserSelection;

private:
    void setDragOver (bool over);

    juce::String irName;
    bool irMissing = false;
    bool dragOver = false;
    double irSeconds = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IrSlot)
};
