/*
 * Browses folders for audio files and cell presets, previews the selected file through the
 * processor and loads files into cells. The places list shows the processor's search roots first,
 * then the standard user folders and file-system roots that are not hidden; a click calls
 * setFolder, which replaces the tree's root FileItem. Each open FileItem owns a FolderScan that
 * reads its directory on the shared low-priority scanThread through searchFilter and hands entries
 * to the message thread in batches, where they are inserted sorted by name. A tree selection
 * change triggers the browser's async update; selectionChanged updates the hint and sets the
 * preview, and a double-click or the load button loads samples or a preset.
 */
#include "panels/SampleBrowser.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/RevealFolder.h"
#include "editor/TranslationUi.h"
#include "editor/text/Translation.h"
#include "kit/CellPresets.h"
#include "kit/SampleFiles.h"
#include "processor/MorvelintaqueProcessor.h"

namespace
{
// Background shared by the places list, the tree and the search box; listOutline is the places
// list's outline.
constexpr juce::uint32 listGround = 0xFF04102A;
constexpr juce::uint32 listOutline = 0xFF1D3B66;
// Every tree row returns this string as its drag source description.
const char* const browserDragDescription = "morvelintaque-browser";

// Builds the string from UTF-8 bytes so literals with non-ASCII signs keep them.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Checks the name only; isReadablePreset adds the check on the file itself.
bool hasPresetExtension (const juce::File& file)
{
    return file.hasFileExtension (".quibzelle");
}

// Only files that exist and can be read are previewed or loaded.
bool isReadablePreset (const juce::File& file)
{
    return hasPresetExtension (file) && isRegularFile (file);
}

// The XDG download folder: the user-dirs entry when it names a folder, else ~/Downloads.
juce::File downloadsFolder()
{
    // Read where the framework reads the other user folders from.
    juce::StringArray lines;
    // If the file can't be read, `lines` stays empty and the loop falls through to ~/Downloads.
    juce::File ("~/.config/user-dirs.dirs").readLines (lines);
    for (const auto& raw : lines)
    {
        const auto line = raw.trimStart();
        if (! line.startsWith ("XDG_DOWNLOAD_DIR"))
            continue;
        // Example: XDG_DOWNLOAD_DIR="$HOME/Downloads" gives the text after "=", trimmed and
        // unquoted, with $HOME replaced by the home path. A commented line starting with "#" fails
        // the startsWith test above.
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted()
                               .replace ("$HOME", juce::File ("~").getFullPathName());
        // A relative value or one naming no folder moves on to the next line; the first matching
        // line that names a folder wins.
        if (juce::File::isAbsolutePath (value) && juce::File (value).isDirectory())
            return juce::File (value);
    }
    return juce::File ("~/Downloads");
}

void styleToggle (juce::ToggleButton& toggle)
{
    toggle.setColour (juce::ToggleButton::textColourId, juce::Colour (Palette::text));
    toggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (Palette::highlight));
    toggle.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (Palette::outline));
}

// Takes `height` off the top of `area`, or what is left of it.
juce::Rectangle<int> cutTop (juce::Rectangle<int>& area, int height)
{
    // Never removes more than remains: once `area` is used up, further cuts return rectangles of
    // height 0 and leave the rest of the layout empty.
    return area.removeFromTop (juce::jmin (height, area.getHeight()));
}
}

//==============================================================================
SampleBrowser::SearchFilter::SearchFilter() : juce::FileFilter ("Samples") {}

void SampleBrowser::SearchFilter::setSearchText (const juce::String& text)
{
    juce::String old;   // freed after the lock, so a reader never waits on a free
    {
        // The scan thread reads the text in isFileSuitable while the message thread writes it, so
        // the lock is held only for a swap or a copy.
        const juce::SpinLock::ScopedLockType lock (textLock);
        old = std::exchange (searchText, text);
    }
}

juce::String SampleBrowser::SearchFilter::getSearchText() const
{
    // Returns a copy, so the caller goes on using it without the lock.
    const juce::SpinLock::ScopedLockType lock (textLock);
    return searchText;
}

bool SampleBrowser::SearchFilter::isFileSuitable (const juce::File& file) const
{
    // Files with any other extension are never shown, whatever the search text.
    if (! file.hasFileExtension ("wav;wave;aif;aiff;flac;ogg;mp3") && ! hasPresetExtension (file))
        return false;

    const auto text = getSearchText();
    if (text.isEmpty())
        return true;

    // The file's own name: the folders above it must not match a word.
    const auto name = file.getFileName();
    // Every word must occur in the name, ignoring case. Example: "kick 808" passes
    // "Kick_808_hard.wav" and drops "Kick_909.wav". Empty tokens from doubled spaces are skipped.
    for (const auto& word : juce::StringArray::fromTokens (text, " ", {}))
        if (word.isNotEmpty() && ! name.containsIgnoreCase (word))
            return false;
    return true;
}

//==============================================================================
// One folder's entries, read on the scan thread through the search filter and handed to the
// message thread a bounded batch at a time, so neither side waits long for the other.
class SampleBrowser::FolderScan : public juce::TimeSliceClient, private juce::AsyncUpdater
{
public:
    // Whether an entry is a folder is recorded on the scan thread, so the message thread doesn't
    // ask the file system again.
    struct Entry
    {
        juce::File file;
        bool folder = false;
    };
    using Consumer = std::function<void (std::vector<Entry>&)>;

    // Holds references to the filter and the thread, so both must outlive the scan; the first
    // slice on the thread starts the listing.
    FolderScan (const SearchFilter& f, juce::TimeSliceThread& t, const juce::File& dir, Consumer c)
        : filter (f), thread (t), folder (dir), consumer (std::move (c))
    {
        thread.addTimeSliceClient (this);
    }

    ~FolderScan() override
    {
        cancelled = true;   // a running slice ends after its current entry
        // Stops further slices before the pending message is cancelled, so no new trigger can
        // follow the cancellation and reach the consumer of a destroyed item.
        thread.removeTimeSliceClient (this);
        cancelPendingUpdate();
    }

    bool isBusy() const
    {
        const juce::ScopedLock lock (foundLock);
        // Busy until the directory is fully read and every found entry has been handed over;
        // handleAsyncUpdate resets `next` to 0 and empties `found` once all are out.
        return ! finished || next < found.size();
    }

private:
    // scan thread
    int useTimeSlice() override
    {
        // Created on the first slice, so opening the directory happens on the scan thread. The
        // listing is not recursive and skips hidden entries.
        if (iterator == nullptr)
            iterator = std::make_unique<juce::RangedDirectoryIterator> (folder, false, "*",
                juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);

        std::vector<Entry> batch;
        // About 5 ms per slice; the clock is checked after each entry, so every slice handles at
        // least one entry.
        const auto end = juce::Time::getMillisecondCounter() + 5;
        auto& it = *iterator;
        while (it != juce::RangedDirectoryIterator() && ! cancelled)
        {
            const auto& entry = *it;
            const bool isFolder = entry.isDirectory();
            // Folders go through isDirectorySuitable, files through isFileSuitable and its search
            // words.
            if (isFolder ? filter.isDirectorySuitable (entry.getFile()) : filter.isFileSuitable (entry.getFile()))
                batch.push_back ({ entry.getFile(), isFolder });
            ++it;
            if (juce::Time::getMillisecondCounter() > end)
                break;
        }
        // A cancelled scan counts as finished, so isBusy turns false.
        const bool done = it == juce::RangedDirectoryIterator() || cancelled;
        {
            const juce::ScopedLock lock (foundLock);
            for (auto& e : batch)
                found.push_back (std::move (e));
            finished = done;
        }
        // Triggered even for an empty batch so the message thread sees the final state; repeated
        // triggers before the message runs collapse into one.
        triggerAsyncUpdate();
        // A negative return ends the calls for this client; 0 asks for the next slice at once.
        return done ? -1 : 0;
    }

    // message thread
    void handleAsyncUpdate() override
    {
        // At most 500 entries per message keep each run of sorted inserts short; the rest
        // re-trigger another update.
        constexpr size_t maxPerMessage = 500;
        std::vector<Entry> batch;
        {
            const juce::ScopedLock lock (foundLock);
            // Example: with 1200 entries found, three messages hand over 500, 500 and 200, and the
            // last one clears the list. A trigger with nothing new gives count 0 and an empty
            // batch.
            const auto count = std::min (maxPerMessage, found.size() - next);
            batch.assign (std::make_move_iterator (found.begin() + (std::ptrdiff_t) next),
                          std::make_move_iterator (found.begin() + (std::ptrdiff_t) (next + count)));
            next += count;
            if (next < found.size())
                triggerAsyncUpdate();
            else
            {
                // Moved-from entries stay in `found` until everything is handed over, so `next`
                // keeps indexing the right entry while the scan thread appends.
                found.clear();
                next = 0;
            }
        }
        // Called outside the lock, so the scan thread can keep appending while the tree inserts.
        if (! batch.empty())
            consumer (batch);
    }

    const SearchFilter& filter;
    juce::TimeSliceThread& thread;
    const juce::File folder;
    Consumer consumer;
    std::atomic<bool> cancelled { false };
    std::unique_ptr<juce::RangedDirectoryIterator> iterator;   // scan thread only
    juce::CriticalSection foundLock;
    std::vector<Entry> found;   // guarded by foundLock
    size_t next = 0;            // guarded by foundLock: first entry not yet handed over
    bool finished = false;      // guarded by foundLock
};

//==============================================================================
// A row of the tree: a file, or a folder that scans itself while it is open.
class SampleBrowser::FileItem : public juce::TreeViewItem
{
public:
    FileItem (SampleBrowser& b, const juce::File& f, bool isFolder)
        : file (f), name (f.getFileName()), folder (isFolder), browser (b) {}

    ~FileItem() override
    {
        // The scan goes first, so no batch can add children while they are being cleared.
        scan.reset();
        clearSubItems();
    }

    // Folders show an open arrow before they have been scanned.
    bool mightContainSubItems() override { return folder; }
    // The full path keeps items with the same file name in different folders apart.
    juce::String getUniqueName() const override { return file.getFullPathName(); }
    int getItemHeight() const override { return 22; }
    juce::var getDragSourceDescription() override { return browserDragDescription; }

    void itemOpennessChanged (bool isNowOpen) override
    {
        // Opening starts a fresh scan; closing drops the scan and the children, so reopening reads
        // the folder again and closed folders hold no items.
        if (isNowOpen)
            rescan();
        else
        {
            scan.reset();
            clearSubItems();
        }
    }

    void rescan()
    {
        // Any open subfolders below are deleted together with their scans; after a search change
        // the root lists again through the new filter.
        scan.reset();
        clearSubItems();
        // A file item has no scan, so for it rescan only clears.
        if (folder)
            scan = std::make_unique<FolderScan> (browser.searchFilter, browser.scanThread, file,
                                                 [this] (std::vector<FolderScan::Entry>& entries) { add (entries); });
    }

    bool isBusy() const { return scan != nullptr && scan->isBusy(); }

    void paintItem (juce::Graphics& g, int width, int height) override
    {
        // Folders are light blue, selected files use the text colour and other files are white.
        g.setColour (folder ? juce::Colour (Palette::lightBlue)
                            : isSelected() ? juce::Colour (Palette::text) : juce::Colours::white);
        g.setFont (spacedUiFont (12.0f, folder ? juce::Font::bold : juce::Font::plain));
        g.drawText (name, 4, 0, width - 6, height, juce::Justification::centredLeft, true);
    }

    // Any item's change triggers the browser's one async update, so selecting many items at once
    // yields a single update.
    void itemSelectionChanged (bool) override { browser.triggerAsyncUpdate(); }

    void itemDoubleClicked (const juce::MouseEvent& e) override
    {
        // The base handler runs first; for a folder, fileDoubleClicked then returns at once.
        juce::TreeViewItem::itemDoubleClicked (e);
        browser.fileDoubleClicked (file);
    }

    const juce::File file;
    const juce::String name;   // kept for sorting: asked about a dozen times per insertion
    const bool folder;

private:
    struct ByName
    {
        static int compareElements (juce::TreeViewItem* a, juce::TreeViewItem* b)
        {
            // Natural order: "kick2" sorts before "kick10".
            return static_cast<FileItem*> (a)->name.compareNatural (static_cast<FileItem*> (b)->name);
        }
    };

    // addSubItemSorted assumes the children are already sorted, which holds because every child is
    // inserted here; the tree owns each new item.
    void add (std::vector<FolderScan::Entry>& entries)
    {
        ByName byName;
        for (auto& e : entries)
            addSubItemSorted (byName, new FileItem (browser, e.file, e.folder));
    }

    // The browser must outlive its items; its destructor deletes the root item first.
    SampleBrowser& browser;
    std::unique_ptr<FolderScan> scan;
};

//==============================================================================
SampleBrowser::SampleBrowser (MorvelintaqueProcessor& p) : processor (p)
{
    // Started before setFolder at the end of the constructor creates the root item, whose scan
    // registers with this thread.
    scanThread.startThread (juce::Thread::Priority::low);

    headerLabel.setFont (spacedUiFont (14.0f, juce::Font::bold));
    headerLabel.setColour (juce::Label::textColourId, juce::Colour (Palette::lightBlue));
    folderLabel.setFont (spacedUiFont (12.0f));
    folderLabel.setColour (juce::Label::textColourId, juce::Colour (Palette::dimText));
    folderLabel.setMinimumHorizontalScale (0.8f);
    hintLabel.setFont (spacedUiFont (12.0f));
    hintLabel.setColour (juce::Label::textColourId, juce::Colour (Palette::text));
    hintLabel.setJustificationType (juce::Justification::topLeft);
    previewLabel.setFont (spacedUiFont (13.0f, juce::Font::bold));
    previewLabel.setColour (juce::Label::textColourId, juce::Colour (Palette::lightBlue));
    // Folder and file names are the user's; the browser writes these two itself.
    markNoTranslate (folderLabel);
    markNoTranslate (hintLabel);

    // The browser itself is the places list's model: it supplies the rows, paints them and handles
    // their clicks.
    placesList.setModel (this);
    placesList.setRowHeight (22);
    placesList.setColour (juce::ListBox::backgroundColourId, juce::Colour (listGround));
    placesList.setColour (juce::ListBox::outlineColourId, juce::Colour (listOutline));
    placesList.setOutlineThickness (1);

    fileTree.setRootItemVisible (false);
    // Several files can be selected, so loading spreads them over the following cells.
    fileTree.setMultiSelectEnabled (true);
    fileTree.setWantsKeyboardFocus (true);
    fileTree.setColour (juce::TreeView::backgroundColourId, juce::Colour (listGround));
    fileTree.setColour (juce::TreeView::linesColourId, juce::Colour (Palette::outline));
    fileTree.setColour (juce::TreeView::selectedItemBackgroundColourId, juce::Colour (Palette::accent).withAlpha (0.55f));

    for (auto* toggle : { &playOnSelectToggle, &loopToggle, &inCellToggle })
        styleToggle (*toggle);
    cellParamsButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    rawButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    loadButton.setColour (juce::TextButton::buttonColourId, juce::Colour (Palette::accent).withAlpha (0.5f));

    searchBox.setFont (spacedUiFont (12.0f));
    searchBox.setColour (juce::TextEditor::backgroundColourId, juce::Colour (listGround));
    searchBox.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    searchBox.setColour (juce::TextEditor::outlineColourId, juce::Colour (Palette::outline));
    // Each keystroke updates the filter and rescans the root folder.
    searchBox.onTextChange = [this] { setSearchText (searchBox.getText()); };
    searchBox.onEscapeKey = [this]
    {
        searchBox.clear();
        setSearchText ({});
    };

    playOnSelectToggle.onClick = [this] { processor.setPlayOnSelect (playOnSelectToggle.getToggleState()); };
    loopToggle.onClick = [this] { processor.setPreviewLoop (loopToggle.getToggleState()); };
    // The in-cell toggle also decides whether the cell-parameter, raw and back buttons are
    // enabled.
    inCellToggle.onClick = [this]
    {
        processor.setPreviewInContext (inCellToggle.getToggleState());
        syncOptions();
    };
    cellParamsButton.onClick = [this] { chooseCellParams (true); };
    rawButton.onClick = [this] { chooseCellParams (false); };
    // At a file-system root, the parent is the folder itself, and setFolder keeps the existing
    // tree.
    upButton.onClick = [this] { setFolder (currentFolder.getParentDirectory()); };
    addFolderButton.onClick = [this]
    {
        // Kept as a member so the asynchronous dialog stays alive; the SafePointer guards against
        // the browser being deleted before the callback.
        folderChooser = std::make_unique<juce::FileChooser> (tr ("Sample-Ordner wählen"), currentFolder, juce::String());
        folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [safe = juce::Component::SafePointer<SampleBrowser> (this)] (const juce::FileChooser& chooser)
                                    {
                                        // A cancelled dialog yields no directory, and nothing
                                        // happens.
                                        if (safe != nullptr && chooser.getResult().isDirectory())
                                            safe->folderChosen (chooser.getResult());
                                    });
    };
    loadButton.onClick = [this] { loadSelectionIntoCells(); };
    stopButton.onClick = [this] { processor.stopAudition(); };
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    backButton.onClick = [this]
    {
        // Drops the preview and the selection, and the hint goes back to the default text.
        processor.stopPreview();
        fileTree.clearSelectedItems();
        updateHint ({});
    };

    // The casts give the initializer list a single element type.
    for (juce::Component* c : { (juce::Component*) &headerLabel, (juce::Component*) &closeButton, (juce::Component*) &placesList,
                                (juce::Component*) &addFolderButton, (juce::Component*) &upButton, (juce::Component*) &folderLabel,
                                (juce::Component*) &searchBox, (juce::Component*) &fileTree, (juce::Component*) &previewLabel,
                                (juce::Component*) &hintLabel, (juce::Component*) &playOnSelectToggle, (juce::Component*) &loopToggle,
                                (juce::Component*) &inCellToggle, (juce::Component*) &cellParamsButton, (juce::Component*) &rawButton,
                                (juce::Component*) &loadButton, (juce::Component*) &backButton, (juce::Component*) &stopButton })
        addAndMakeVisible (c);

    // Texts, hint and places come before the folder, so setFolder's highlight can find the
    // matching row.
    applyTexts();
    updateHint ({});
    refreshPlaces();

    const auto stored = processor.getUiState().browserFolder;
    // Example: "C:\Samples" looks absolute by its drive letter, but on Linux isAbsolutePath
    // rejects it, so the first search root, or else the music folder, is shown.
    const bool looksAbsolute = stored.startsWithChar ('/') || stored.startsWithChar ('\\')
                            || (stored.length() > 1 && stored[1] == ':');
    const auto roots = processor.getSearchRoots();
    // A path from another system ("C:\...") is no path here.
    if (looksAbsolute && juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
        setFolder (juce::File (stored));
    else if (! roots.isEmpty())
        setFolder (juce::File (roots[0]));
    else
        setFolder (juce::File::getSpecialLocation (juce::File::userMusicDirectory));

    // The toggles start from the processor's stored options.
    syncOptions();
}

SampleBrowser::~SampleBrowser()
{
    // A preview left in the cell would sound on after the window closed while the saved
    // state holds the cell's own sample.
    processor.stopPreview();

    // The tree is detached before the root item is deleted, and all items and their scans go
    // before the thread stops, because each FolderScan holds a reference to scanThread; stopThread
    // waits up to 2000 ms.
    cancelPendingUpdate();
    fileTree.setRootItem (nullptr);
    rootItem.reset();
    scanThread.stopThread (2000);
    folderChooser.reset();
}

//==============================================================================
void SampleBrowser::applyTexts()
{
    // All texts go through tr, so retranslate can call this again after a language change.
    headerLabel.setText (tr ("Browser"), juce::dontSendNotification);
    previewLabel.setText (tr ("Vorhören"), juce::dontSendNotification);
    placesList.setTooltip (tr ("Rechtsklick auf einen Sample-Ordner: aus der Liste entfernen.\nOrdner aus dem Finder hierher ziehen: kommt dazu."));
    // The tooltip is built from two translated pieces with a fixed key name between them.
    fileTree.setTooltip (tr ("Pfeiltasten: durchsteppen und vorhören · Doppelklick: in die Zelle laden · oder auf ein Pad bzw. die Wellenform ziehen\nMehrere Dateien markieren (Shift/")
                         + "Strg" + tr (") und laden: sie verteilen sich auf die folgenden Zellen"));

    playOnSelectToggle.setButtonText (tr ("Beim Auswählen abspielen"));
    loopToggle.setButtonText (tr ("Loop"));
    loopToggle.setTooltip (tr ("Vorhören in Schleife – für Loops. Stopp oder eine andere Datei beendet es."));
    inCellToggle.setButtonText (tr ("In der Zelle vorhören"));
    inCellToggle.setTooltip (tr ("An: die markierte Datei spielt anstelle des Samples der Zelle – per Pad, Klaviatur und MIDI aus der DAW, durch die Zellparameter.\nAus: die Datei klingt nur für sich an, die Zelle behält ihr geladenes Sample."));
    cellParamsButton.setButtonText (tr ("mit Zellparametern"));
    cellParamsButton.setTooltip (tr ("Vorhören durch Hüllkurve, Filter, Tune usw. der Zelle"));
    rawButton.setButtonText (tr ("roh"));
    rawButton.setTooltip (tr ("Vorhören des unbearbeiteten Samples"));
    upButton.setButtonText (tr (utf8 ("↑")));
    upButton.setTooltip (tr ("Übergeordneter Ordner"));
    addFolderButton.setButtonText (tr ("+ Ordner …"));
    addFolderButton.setTooltip (tr ("Sample-Ordner zu den Orten hinzufügen (wird auch für fehlende Samples durchsucht)"));
    loadButton.setButtonText (tr ("In Zelle laden"));
    stopButton.setButtonText (tr ("■ Stopp"));
    stopButton.setTooltip (tr ("Vorhören sofort beenden (z. B. bei langen Loops). Passiert auch beim Zuklappen."));
    // A sign, not a text: "«" is also the Russian rendering of „, and a lookup would show that
    // row's quotation mark instead.
    closeButton.setButtonText (utf8 ("«"));
    closeButton.setTooltip (tr ("Browser zuklappen (beendet das Vorhören)"));
    backButton.setButtonText (tr ("↺ Zurück"));
    backButton.setTooltip (tr ("Vorhören verwerfen: die Zelle spielt wieder ihr geladenes Sample"));
    searchBox.setTooltip (tr ("Nur Dateien zeigen, deren Name alle Wörter enthält"));
    searchBox.setTextToShowWhenEmpty (tr ("Suchen …"), juce::Colour (Palette::dimText).withAlpha ((juce::uint8) 0xb2));
}

void SampleBrowser::retranslate()
{
    applyTexts();
    // The hint is rebuilt for the remembered file, and the place labels are translated again.
    updateHint (hintFile);
    refreshPlaces();
    repaint();
}

//==============================================================================
void SampleBrowser::refreshPlaces()
{
    // Both arrays are rebuilt in step: placeLabels[i] labels placePaths[i].
    placePaths.clear();
    placeLabels.clear();

    // Search roots always come first and are never filtered out by the hidden list;
    // paintListBoxItem relies on this order.
    for (const auto& root : processor.getSearchRoots())
    {
        placePaths.add (root);
        placeLabels.add (tr (utf8 ("♪ ")) + juce::File (root).getFileName());
    }

    const auto hidden = processor.getHiddenPlaces();
    // Skips any path that is in the hidden list, compared case-sensitively.
    const auto add = [&] (const juce::File& folder, const juce::String& label)
    {
        const auto path = folder.getFullPathName();
        if (! hidden.contains (path, false))
        {
            placePaths.add (path);
            placeLabels.add (label);
        }
    };

    // The preset folder is listed only when it exists.
    if (const auto presets = getPresetFolder(); presets.isDirectory())
        add (presets, tr ("Zellen-Presets"));
    add (juce::File::getSpecialLocation (juce::File::userHomeDirectory), tr ("Benutzerordner"));
    add (juce::File::getSpecialLocation (juce::File::userDesktopDirectory), tr ("Schreibtisch"));
    add (juce::File::getSpecialLocation (juce::File::userMusicDirectory), tr ("Musik"));
    add (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), tr ("Dokumente"));
    if (const auto downloads = downloadsFolder(); downloads.isDirectory())
        add (downloads, "Downloads");

    // File-system roots come last, labelled with their full path, e.g. "/".
    juce::Array<juce::File> roots;
    juce::File::findFileSystemRoots (roots);
    for (const auto& root : roots)
        add (root, root.getFullPathName());

    // The content is updated before the highlight, so row indices match the new arrays.
    placesList.updateContent();
    highlightShownPlace();
    placesList.repaint();
}

void SampleBrowser::highlightShownPlace()
{
    // A rebuild moves places to other rows, and a click on a missing place shows nothing:
    // the highlight follows the folder shown, not the row number.
    const auto holdsShown = [this] (int row)
    {
        // False when no folder is shown or the row is out of range, such as -1 with no selection.
        return currentFolder != juce::File() && juce::isPositiveAndBelow (row, placePaths.size())
               && juce::File (placePaths[row]) == currentFolder;
    };
    // A selected row that already shows the folder is kept, so a duplicate row for the same folder
    // doesn't pull the highlight away from the one clicked.
    if (holdsShown (placesList.getSelectedRow()))
        return;
    for (int row = 0; row < placePaths.size(); ++row)
        if (holdsShown (row))
        {
            placesList.selectRow (row);
            return;
        }
    // No row holds the shown folder, for example when it was reached with the up button.
    placesList.deselectAllRows();
}

void SampleBrowser::setFolder (const juce::File& folder)
{
    // A missing folder changes nothing but puts the highlight back on the folder still shown.
    if (! folder.isDirectory())
    {
        highlightShownPlace();
        return;
    }

    // Reported even when the folder is the one already shown.
    if (onFolderChanged)
        onFolderChanged (folder.getFullPathName());
    // The tree is rebuilt only for a new folder or when there is no root yet; the hidden root is
    // opened so that its scan starts.
    if (folder != currentFolder || rootItem == nullptr)
    {
        currentFolder = folder;
        // Detached first, so the tree never points to a deleted root item.
        fileTree.setRootItem (nullptr);
        rootItem = std::make_unique<FileItem> (*this, folder, true);
        fileTree.setRootItem (rootItem.get());
        rootItem->setOpen (true);
    }
    const auto name = folder.getFileName();
    // A file-system root has an empty file name, so its full path is shown instead.
    folderLabel.setText (name.isNotEmpty() ? name : folder.getFullPathName(), juce::dontSendNotification);
    folderLabel.setTooltip (folder.getFullPathName());
    highlightShownPlace();
}

void SampleBrowser::setSearchText (const juce::String& text)
{
    // The text is trimmed; rescanning the root restarts its listing under the new filter.
    searchFilter.setSearchText (text.trim());
    if (rootItem != nullptr)
        rootItem->rescan();
}

bool SampleBrowser::isListing() const
{
    // Only the root folder's listing counts; open subfolders still scanning are not included.
    return rootItem != nullptr && rootItem->isBusy();
}

void SampleBrowser::syncOptions()
{
    const bool inContext = processor.isPreviewInContext();
    const bool withCellParams = processor.isPreviewWithCellParams();
    playOnSelectToggle.setToggleState (processor.isPlayOnSelect(), juce::dontSendNotification);
    loopToggle.setToggleState (processor.isPreviewLoop(), juce::dontSendNotification);
    inCellToggle.setToggleState (inContext, juce::dontSendNotification);
    cellParamsButton.setToggleState (withCellParams, juce::dontSendNotification);
    rawButton.setToggleState (! withCellParams, juce::dontSendNotification);
    // Cell parameters, raw and back only make sense while the file plays in the cell.
    for (auto* button : { &cellParamsButton, &rawButton, &backButton })
        button->setEnabled (inContext);
}

void SampleBrowser::chooseCellParams (bool withCellParams)
{
    processor.setPreviewWithCellParams (withCellParams);
    syncOptions();
}

juce::StringArray SampleBrowser::getSelectedPaths() const
{
    juce::StringArray paths;
    for (const auto& file : selectedFiles())
        paths.add (file.getFullPathName());
    return paths;
}

std::vector<juce::File> SampleBrowser::selectedFiles() const
{
    std::vector<juce::File> files;
    // Files are returned in the tree's selection order.
    for (int i = 0; i < fileTree.getNumSelectedItems(); ++i)
        if (auto* item = dynamic_cast<FileItem*> (fileTree.getSelectedItem (i)))
            files.push_back (item->file);
    return files;
}

//==============================================================================
void SampleBrowser::updateHint (const juce::File& file)
{
    hintFile = file;
    juce::String text;
    // The default hint covers no file, a folder, or a file that no longer exists.
    if (file == juce::File() || file.isDirectory() || ! file.existsAsFile())
        text = tr (utf8 ("Datei markieren: sie spielt sofort in der gewählten Zelle – per Klick aufs Pad, auf der Klaviatur oder per MIDI aus der DAW."));
    else if (hasPresetExtension (file))
        text = file.getFileName() + tr (utf8 ("\nZellen-Preset – klingt gerade in der Zelle; laden mit Doppelklick oder „In Zelle laden“"));
    else
        text = file.getFileName() + "\n" + juce::String (juce::roundToInt ((double) file.getSize() / 1024.0)) + " KB";
    hintLabel.setText (text, juce::dontSendNotification);
}

void SampleBrowser::selectionChanged()
{
    const auto files = selectedFiles();
    // Only the first selected file is previewed.
    const auto first = files.empty() ? juce::File() : files.front();
    updateHint (first);
    // Needs getCurrentCell to be set; folders and other files only change the hint.
    if ((isAudioFile (first) || isReadablePreset (first)) && getCurrentCell)
        processor.setPreview (getCurrentCell(), first.getFullPathName());
}

void SampleBrowser::loadPreset (const juce::File& preset)
{
    juce::String error;
    // Loads into every selected cell when that callback is set, otherwise into the current cell; a
    // failure shows the error text in the hint.
    const bool loaded = getSelectedCells ? processor.loadCellPresetToCells (getSelectedCells(), preset, error)
                                         : processor.loadCellPreset (getCurrentCell(), preset, error);
    if (! loaded)
        hintLabel.setText (error, juce::dontSendNotification);
}

void SampleBrowser::loadSelectionIntoCells()
{
    if (! getCurrentCell)
        return;

    const auto files = selectedFiles();
    juce::StringArray audio;
    // Audio files take precedence: when any is selected, presets in the selection are ignored.
    for (const auto& file : files)
        if (isAudioFile (file))
            audio.add (file.getFullPathName());

    if (! audio.isEmpty())
    {
        processor.stopPreview();
        // One file goes into the current cell; several go to loadFilesIntoCells starting at the
        // current cell.
        if (audio.size() == 1)
            processor.loadSample (getCurrentCell(), juce::File (audio[0]));
        else
            processor.loadFilesIntoCells (getCurrentCell(), audio);
        return;
    }

    // A preset is loaded only when no audio file is selected, and only the first selected item
    // counts.
    if (! files.empty() && isReadablePreset (files.front()))
    {
        processor.stopPreview();
        loadPreset (files.front());
    }
}

void SampleBrowser::fileDoubleClicked (const juce::File& file)
{
    // A folder's double-click only opens or closes it, which the tree item's base handler does.
    if (file.isDirectory())
        return;
    // The double-clicked preset itself is loaded, whatever else is selected.
    if (hasPresetExtension (file))
    {
        if (getCurrentCell && isReadablePreset (file))
            loadPreset (file);
        return;
    }
    loadSelectionIntoCells();
}

//==============================================================================
int SampleBrowser::getNumRows()
{
    return placePaths.size();
}

void SampleBrowser::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
        g.fillAll (juce::Colour (Palette::accent).withAlpha ((juce::uint8) 0x73));

    // Rows below the number of search roots are sample folders and are drawn bold in the highlight
    // colour.
    const bool sampleFolder = row < processor.getSearchRoots().size();
    g.setColour (juce::Colour (sampleFolder ? Palette::highlight : Palette::text));
    g.setFont (spacedUiFont (12.0f, sampleFolder ? juce::Font::bold : juce::Font::plain));
    g.drawText (placeLabels[row], 8, 0, width - 12, height, juce::Justification::centredLeft, true);
}

void SampleBrowser::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // A right-click opens the place menu; a left-click shows the folder.
    if (e.mods.isRightButtonDown())
        showPlaceMenu (row);
    else if (juce::isPositiveAndBelow (row, placePaths.size()))
        setFolder (juce::File (placePaths[row]));
}

void SampleBrowser::backgroundClicked (const juce::MouseEvent& e)
{
    // A right-click below the rows offers only the item that shows hidden places again.
    if (e.mods.isRightButtonDown())
        backgroundMenu().showMenuAsync (menuOptionsFor (placesList));
}

juce::PopupMenu SampleBrowser::backgroundMenu()
{
    juce::PopupMenu menu;
    addShowHiddenItem (menu);
    return menu;
}

void SampleBrowser::addShowHiddenItem (juce::PopupMenu& menu)
{
    const juce::Component::SafePointer<SampleBrowser> safe (this);
    // The item is enabled only while some place is hidden.
    menu.addItem (tr ("Ausgeblendete Orte wieder zeigen"), ! processor.getHiddenPlaces().isEmpty(), false, [safe]
    {
        if (safe != nullptr)
        {
            safe->processor.clearHiddenPlaces();
            safe->refreshPlaces();
        }
    });
}

juce::PopupMenu SampleBrowser::placeMenu (int row)
{
    juce::PopupMenu menu;
    if (! juce::isPositiveAndBelow (row, placePaths.size()))
        return menu;

    const auto path = placePaths[row];
    // Matched ignoring case here, unlike the case-sensitive hidden check in refreshPlaces.
    const bool sampleFolder = processor.getSearchRoots().contains (path, true);
    const juce::Component::SafePointer<SampleBrowser> safe (this);

    // The menu runs asynchronously, so each action captures the path by value and checks the
    // SafePointer.
    menu.addItem (tr (utf8 ("Öffnen")), [safe, path]
    {
        if (safe != nullptr)
            safe->setFolder (juce::File (path));
    });
    menu.addItem (tr ("Im Finder zeigen"), [path] { revealFolder (juce::File (path)); });
    menu.addSeparator();
    // Sample folders are removed from the search roots; other places are only hidden.
    if (sampleFolder)
        menu.addItem (tr ("Aus den Sample-Ordnern entfernen"), [safe, path]
        {
            if (safe != nullptr)
            {
                safe->processor.removeSearchRoot (path);
                safe->refreshPlaces();
            }
        });
    else
        menu.addItem (tr ("Aus der Liste ausblenden"), [safe, path]
        {
            if (safe != nullptr)
            {
                safe->processor.addHiddenPlace (path);
                safe->refreshPlaces();
            }
        });
    addShowHiddenItem (menu);
    return menu;
}

void SampleBrowser::showPlaceMenu (int row)
{
    if (juce::isPositiveAndBelow (row, placePaths.size()))
        placeMenu (row).showMenuAsync (menuOptionsFor (placesList));
}

//==============================================================================
bool SampleBrowser::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A drag is accepted when at least one item is an absolute path to a folder.
    for (const auto& path : files)
        if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
            return true;
    return false;
}

void SampleBrowser::fileDragEnter (const juce::StringArray&, int, int)
{
    // The flag swaps the right-edge line for an orange frame in paint.
    foldersDraggedOver = true;
    repaint();
}

void SampleBrowser::fileDragExit (const juce::StringArray&)
{
    foldersDraggedOver = false;
    repaint();
}

void SampleBrowser::filesDropped (const juce::StringArray& files, int, int)
{
    foldersDraggedOver = false;
    juce::File first;
    for (const auto& path : files)
    {
        // Files and relative paths in a mixed drop are skipped.
        if (! juce::File::isAbsolutePath (path) || ! juce::File (path).isDirectory())
            continue;
        // Every dropped folder becomes a search root; the first one is then shown.
        processor.addSearchRoot (juce::File (path).getFullPathName());
        if (first == juce::File())
            first = juce::File (path);
    }
    refreshPlaces();
    if (first != juce::File())
        setFolder (first);
    repaint();
}

void SampleBrowser::folderChosen (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;
    // The chosen folder is searched for missing samples, then shown.
    processor.searchMissingIn (folder);
    refreshPlaces();
    setFolder (folder);
}

//==============================================================================
void SampleBrowser::visibilityChanged()
{
    // Showing rebuilds the places in case roots or hidden places changed meanwhile; hiding stops
    // the preview.
    if (isVisible())
        refreshPlaces();
    else
        processor.stopPreview();
}

void SampleBrowser::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (Palette::panel), 0.0f, juce::Colour (Palette::background), h));
    g.fillAll();

    // While folders are dragged over, an orange frame replaces the 1-pixel line on the right edge.
    if (foldersDraggedOver)
    {
        g.setColour (juce::Colour (Palette::orange));
        g.drawRect (juce::Rectangle<float> (1.0f, 1.0f, w - 2.0f, h - 2.0f), 2.5f);
    }
    else
    {
        g.setColour (juce::Colour (Palette::outline));
        g.fillRect (juce::Rectangle<float> (w - 1.0f, 0.0f, 1.0f, h));
    }

    // A 3-pixel gradient strip runs across the top.
    g.setGradientFill (juce::ColourGradient::horizontal (juce::Colour (Palette::highlight), 0.0f, juce::Colour (Palette::orange), w));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, 3.0f));
}

void SampleBrowser::resized()
{
    // Leaves 10 pixels at left, right and top and 8 at the bottom; jmax keeps the size
    // non-negative when the component is very small.
    auto area = juce::Rectangle<int> (10, 10, juce::jmax (getWidth() - 20, 0), juce::jmax (getHeight() - 18, 0));

    auto row = cutTop (area, 26);
    closeButton.setBounds (row.removeFromRight (34).reduced (0, 1));
    headerLabel.setBounds (row);

    cutTop (area, 6);
    placesList.setBounds (cutTop (area, 134));
    cutTop (area, 4);
    addFolderButton.setBounds (cutTop (area, 26));
    cutTop (area, 10);

    row = cutTop (area, 26);
    upButton.setBounds (row.removeFromLeft (30).reduced (0, 1));
    row.removeFromLeft (4);
    folderLabel.setBounds (row);

    cutTop (area, 4);
    searchBox.setBounds (cutTop (area, 26));
    cutTop (area, 6);

    // The options take up to 240 pixels at the bottom and the tree gets what is left. Their rows
    // below add up to 226 pixels, leaving 14 spare.
    auto options = area.removeFromBottom (juce::jmin (240, area.getHeight()));
    fileTree.setBounds (area);

    cutTop (options, 8);
    previewLabel.setBounds (cutTop (options, 20));
    hintLabel.setBounds (cutTop (options, 38));
    row = cutTop (options, 26);
    loopToggle.setBounds (row.removeFromRight (70));
    playOnSelectToggle.setBounds (row);
    inCellToggle.setBounds (cutTop (options, 26));
    cutTop (options, 6);
    row = cutTop (options, 28);
    // Three fifths for the cell-parameter button, the rest for raw: a width of 200 gives 120 and
    // 80.
    cellParamsButton.setBounds (row.removeFromLeft (row.getWidth() * 3 / 5));
    rawButton.setBounds (row);
    cutTop (options, 8);
    loadButton.setBounds (cutTop (options, 30));
    cutTop (options, 6);
    row = cutTop (options, 30);
    // Back and stop share the row around a 6-pixel gap: a width of 200 gives 97, 6 and 97.
    backButton.setBounds (row.removeFromLeft (row.getWidth() / 2 - 3));
    row.removeFromLeft (6);
    stopButton.setBounds (row);
}
