#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class MorvelintaqueProcessor;

// The sidebar that browses sample folders and places, previews the chosen file alone or in
// the current cell and loads files into cells. Folders are scanned on the browser's own
// low-priority thread and handed to the tree in small batches; everything else runs on the
// message thread.
//
// The tree is a TreeView over the browser's own listing rather than JUCE's FileTreeComponent
// and DirectoryContentsList: in JUCE 7.0.5 the list re-sorts itself under its lock after every
// file and the tree rebuilds every row on each change, so a folder of 10,000 files took over a
// minute to list and held the message thread for seconds.
class SampleBrowser : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public juce::ListBoxModel,
                      private juce::AsyncUpdater
{
public:
    // Lists every folder and the audio files and cell presets whose names hold every word of
    // the search text. Scan thread and message thread: the text is swapped whole under a lock.
    class SearchFilter : public juce::FileFilter
    {
    public:
        SearchFilter();
        bool isFileSuitable (const juce::File&) const override;
        bool isDirectorySuitable (const juce::File&) const override { return true; }

        void setSearchText (const juce::String& text);
        juce::String getSearchText() const;

    private:
        mutable juce::SpinLock textLock;
        juce::String searchText;   // guarded by textLock
    };

    explicit SampleBrowser (MorvelintaqueProcessor&);
    ~SampleBrowser() override;

    void setFolder (const juce::File& folder);
    void refreshPlaces();
    // Brings the preview toggles in line with the processor before the browser shows.
    void syncOptions();
    // Full paths of the tree's selected items in the tree's order, folders included.
    juce::StringArray getSelectedPaths() const;
    void retranslate();

    void loadSelectionIntoCells();
    void updateHint (const juce::File& file);
    void setSearchText (const juce::String& text);
    void showPlaceMenu (int row);
    // The menus of a place row and of the empty list below the rows, built afresh.
    juce::PopupMenu placeMenu (int row);
    juce::PopupMenu backgroundMenu();
    // What the "+ Ordner …" dialog does with the folder it returns.
    void folderChosen (const juce::File& folder);

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The tree's selection changed (mouse or arrow keys); a file was double-clicked.
    void selectionChanged();
    void fileDoubleClicked (const juce::File&);

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void backgroundClicked (const juce::MouseEvent&) override;

    // For tests and pictures: the parts by what they are.
    const juce::StringArray& getPlacePaths() const noexcept { return placePaths; }
    const juce::StringArray& getPlaceLabels() const noexcept { return placeLabels; }
    juce::File getCurrentFolder() const { return currentFolder; }
    juce::TreeView& getFileTree() noexcept { return fileTree; }
    // True while the shown folder is being scanned or found entries wait for the tree.
    bool isListing() const;
    juce::ListBox& getPlacesList() noexcept { return placesList; }
    juce::TextEditor& getSearchBox() noexcept { return searchBox; }
    juce::Label& getFolderLabel() noexcept { return folderLabel; }
    juce::Label& getHintLabel() noexcept { return hintLabel; }
    juce::ToggleButton& getPlayOnSelectToggle() noexcept { return playOnSelectToggle; }
    juce::ToggleButton& getInCellToggle() noexcept { return inCellToggle; }
    juce::ToggleButton& getLoopToggle() noexcept { return loopToggle; }
    juce::TextButton& getCellParamsButton() noexcept { return cellParamsButton; }
    juce::TextButton& getRawButton() noexcept { return rawButton; }
    juce::TextButton& getUpButton() noexcept { return upButton; }
    juce::TextButton& getAddFolderButton() noexcept { return addFolderButton; }
    juce::TextButton& getLoadButton() noexcept { return loadButton; }
    juce::TextButton& getStopButton() noexcept { return stopButton; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    juce::TextButton& getBackButton() noexcept { return backButton; }
    const SearchFilter& getSearchFilter() const noexcept { return searchFilter; }
    bool isFoldersDraggedOver() const noexcept { return foldersDraggedOver; }

    std::function<int()> getCurrentCell;
    std::function<std::vector<int>()> getSelectedCells;
    std::function<void()> onClose;
    std::function<void (const juce::String& folder)> onFolderChanged;

    class FolderScan;
    class FileItem;

private:
    // A range selected with Shift changes many rows at once: answer once, after all of them.
    void handleAsyncUpdate() override { selectionChanged(); }
    void applyTexts();
    // Highlights the row of the folder shown, or none when it is not a place.
    void highlightShownPlace();
    void addShowHiddenItem (juce::PopupMenu&);
    void chooseCellParams (bool withCellParams);
    void loadPreset (const juce::File& preset);
    std::vector<juce::File> selectedFiles() const;

    MorvelintaqueProcessor& processor;
    juce::TimeSliceThread scanThread { "Morvelintaque Browser" };
    SearchFilter searchFilter;
    juce::TreeView fileTree;
    std::unique_ptr<FileItem> rootItem;   // the shown folder; owns the scans of open folders
    juce::ListBox placesList;
    juce::StringArray placePaths, placeLabels;
    juce::File currentFolder;
    juce::Label headerLabel, folderLabel, hintLabel, previewLabel;
    juce::ToggleButton playOnSelectToggle, inCellToggle, loopToggle;
    juce::TextButton cellParamsButton, rawButton;
    juce::TextButton upButton, addFolderButton, loadButton, stopButton, closeButton, backButton;
    juce::TextEditor searchBox;
    bool foldersDraggedOver = false;
    std::unique_ptr<juce::FileChooser> folderChooser;
    juce::File hintFile;   // what the hint shows, so a language switch can write it again

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleBrowser)
};
