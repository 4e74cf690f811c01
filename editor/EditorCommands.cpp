/*
 * Wires the editor's buttons and cell-matrix actions to the file commands: loading and saving kits
 * and cell presets, choosing samples and replacements for missing ones, picking an impulse
 * response and choosing the preset folder. Every dialog goes through launchDialog, which either
 * passes the request to an installed dialogHandler or opens a juce::FileChooser, and the callbacks
 * act only on a non-empty result. Saves go through saveThroughDialog, which adds the extension and
 * asks again when that turns the name into an existing file. Confirmation questions appear as an
 * AlertWindow inside the editor, owned by confirmWindow and released after their callback returns.
 * Outcomes are reported through showStatus and, when samples were left out, through notice.
 */
#include "editor/MorvelintaqueEditor.h"

#include "editor/RevealFolder.h"
#include "editor/text/Translation.h"
#include "kit/CellPresets.h"
#include "kit/SampleFiles.h"

#include <algorithm>

namespace
{
using Flags = juce::FileBrowserComponent::FileChooserFlags;
// Flag sets for the dialog requests: open one file, open one folder, or save one file with the
// chooser warning before it overwrites.
constexpr int openFile = Flags::openMode | Flags::canSelectFiles;
constexpr int openFolder = Flags::openMode | Flags::canSelectDirectories;
constexpr int saveFile = Flags::saveMode | Flags::canSelectFiles | Flags::warnAboutOverwriting;

// Semicolon-separated wildcards, the pattern form FileChooser takes; the filter for both the
// sample dialogs and the impulse response dialog.
const char* const audioPattern = "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3";

// A cancelled dialog yields a default File; these checks reject it, and also reject paths that no
// longer exist or are of the wrong kind.
bool isExistingFile (const juce::File& f)    { return f != juce::File() && f.existsAsFile(); }
bool isExistingFolder (const juce::File& f)  { return f != juce::File() && f.isDirectory(); }

// The system cannot always name these; an empty file then means no start location.
juce::File special (juce::File::SpecialLocationType type)
{
    const auto folder = juce::File::getSpecialLocation (type);
    return folder.isDirectory() ? folder : juce::File();
}

// Orders by full path, ignoring case, so menu entries read alphabetically; used for both
// subfolders and preset files in fillPresetTree.
void sortByPath (juce::Array<juce::File>& files)
{
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });
}

// The text between the last separator and the last dot after it.
juce::String nameWithoutExtension (const juce::String& path)
{
    // Strips both separator kinds, so "C:\kits\Kick.wav" and "/kits/Kick.wav" both give "Kick.wav"
    // and then "Kick"; "a.b.wav" gives "a.b", and a name with no dot is returned whole.
    const auto name = path.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    return name.containsChar ('.') ? name.upToLastOccurrenceOf (".", false, false) : name;
}

// "Gespeichert: Drums.quib", and when samples were left out, how many: the saved kit or
// preset still depends on them.
juce::String savedText (const char* saved, const juce::File& target, int samplesNotCopied)
{
    // saved is an untranslated key, passed through tr here; the file name is appended as it is.
    auto text = tr (saved) + target.getFileName();
    // Nothing is added when every sample was copied; one and several get separate phrasings.
    if (samplesNotCopied == 1)
        text << " – " << tr ("1 Sample fehlt und wurde nicht kopiert");
    else if (samplesNotCopied > 1)
        text << " – " << tr ("%1 Samples fehlen und wurden nicht kopiert", juce::String (samplesNotCopied));
    return text;
}

// The samples a save left behind, by name: the first few, then how many more.
juce::String notCopiedText (const juce::StringArray& names)
{
    // With eight names, the first five are listed and then " und 3 weitere" is added.
    constexpr int named = 5;
    juce::StringArray shown;
    for (int i = 0; i < juce::jmin (named, names.size()); ++i)
        shown.add (names[i]);
    auto text = tr ("Nicht kopiert: ") + shown.joinIntoString (", ");
    if (names.size() > named)
        text << tr (" und %1 weitere", juce::String (names.size() - named));
    return text;
}
}

//==============================================================================
void MorvelintaqueEditor::connectCommands()
{
    // Both folder buttons run the same missing-sample search; the cell-matrix callbacks pass the
    // cell they were raised on, not the current cell.
    newButton.onClick = [this] { confirmNewKit(); };
    loadButton.onClick = [this] { loadKitFile(); };
    saveButton.onClick = [this] { saveKitFile(); };
    sampleFolderButton.onClick = [this] { searchMissing(); };
    searchFolderButton.onClick = [this] { searchMissing(); };
    locateFileButton.onClick = [this] { assignMissing(); };
    sampleButton.onClick = [this] { chooseSample(); };
    presetButton.onClick = [this] { showPresetMenu(); };
    cellMatrix.onLoadSample = [this] (int cell) { chooseSample (cell); };
    cellMatrix.onLoadPreset = [this] (int cell) { loadCellPreset (cell); };
    cellMatrix.onSavePreset = [this] (int cell) { saveCellPreset (cell); };
}

void MorvelintaqueEditor::confirmInside (const juce::String& title, const juce::String& message,
                                         const juce::String& confirmText, std::function<void()> onConfirm)
{
    // Drops any earlier question first, so at most one confirmation window lives in the editor at
    // a time.
    confirmWindow.reset();
    // No associated component: the window is added as a child of the editor and centred in it
    // rather than placed on the desktop.
    auto window = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::QuestionIcon, nullptr);
    window->addButton (confirmText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton (tr ("Abbrechen"), 0, juce::KeyPress (juce::KeyPress::escapeKey));
    addAndMakeVisible (*window);
    window->setCentrePosition (getWidth() / 2, getHeight() / 2);

    // The modal callback can outlive both the editor and this window, so it holds safe pointers
    // rather than this.
    juce::Component::SafePointer<juce::Component> shown (window.get());
    juce::Component::SafePointer<MorvelintaqueEditor> editor (this);
    // The raw pointer is taken before ownership moves to confirmWindow, which keeps the window
    // alive while it is modal.
    auto* raw = window.get();
    confirmWindow = std::move (window);

    // Result 1 is the confirm button (Return) and 0 is Abbrechen (Escape); false stops the modal
    // system from deleting the window, since confirmWindow owns it.
    raw->enterModalState (true, juce::ModalCallbackFunction::create ([editor, shown, onConfirm] (int result)
    {
        if (editor == nullptr)
            return;
        if (result == 1 && onConfirm)
            onConfirm();
        // Not inside its own callback; and only this window: a newer question may have replaced it.
        juce::MessageManager::callAsync ([editor, shown]
        {
            if (editor != nullptr && shown != nullptr && editor->confirmWindow.get() == shown.getComponent())
                editor->confirmWindow.reset();
        });
    }), false);
}

void MorvelintaqueEditor::confirmNewKit()
{
    confirmInside (tr ("Neues Kit"), tr ("Das aktuelle Kit wird geleert. Nicht gespeicherte Änderungen gehen verloren."),
                   tr ("Leeren"), [this] { processor.newKit(); });
}

//==============================================================================
void MorvelintaqueEditor::launchDialog (const DialogRequest& request, std::function<void (const juce::File&)> onResult)
{
    // Each launch bumps the serial; a handler result that arrives after a newer request no longer
    // matches and is dropped.
    const int serial = ++dialogSerial;
    // Destroys any chooser still held from an earlier request before the new one starts.
    fileChooser.reset();

    // An installed dialogHandler replaces the native chooser entirely; it receives the request and
    // a callback that forwards a chosen file only while the editor and this request are current.
    if (dialogHandler)
    {
        juce::Component::SafePointer<MorvelintaqueEditor> editor (this);
        dialogHandler (request, [editor, serial, onResult] (const juce::File& chosen)
        {
            if (editor != nullptr && editor->dialogSerial == serial)
                onResult (chosen);
        });
        return;
    }

    // On cancel, getResult gives an empty File, which every onResult checks for.
    fileChooser = std::make_unique<juce::FileChooser> (request.title, request.start, request.pattern, true, false, nullptr);
    fileChooser->launchAsync (request.flags, [onResult] (const juce::FileChooser& chooser) { onResult (chooser.getResult()); });
}

void MorvelintaqueEditor::saveThroughDialog (const DialogRequest& request, const juce::String& extension,
                                             std::function<void (const juce::File&)> save)
{
    // The request is captured by value so that a second round can reuse its title, pattern and
    // flags with only the start changed.
    launchDialog (request, [this, request, extension, save] (const juce::File& chosen)
    {
        if (chosen == juce::File())
            return;

        // The save adds the extension; a name typed without it was not what the dialog asked
        // about. An existing file of the full name is offered again, so the dialog asks about it.
        const auto target = chosen.withFileExtension (extension);
        if (target != chosen && target.exists())
        {
            auto again = request;
            again.start = target;
            juce::Component::SafePointer<MorvelintaqueEditor> editor (this);
            // The dialog reopens asynchronously so that it is not launched from inside the closing
            // dialog's callback.
            juce::MessageManager::callAsync ([editor, again, extension, save]
            {
                if (editor != nullptr)
                    editor->saveThroughDialog (again, extension, save);
            });
            return;
        }
        save (target);
    });
}

void MorvelintaqueEditor::loadKitFile()
{
    // Starts at the current kit file; when that is empty, the chooser picks its own start.
    launchDialog ({ tr ("Kit laden"), processor.getKitFile(), "*.quib", openFile }, [this] (const juce::File& chosen)
    {
        if (isExistingFile (chosen))
            processor.loadKit (chosen);
    });
}

void MorvelintaqueEditor::saveKitFile()
{
    auto start = processor.getKitFile();
    // Without a kit file, proposes the kit name, made legal as a file name, in the user's
    // documents folder.
    if (start == juce::File())
        start = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                    .getChildFile (juce::File::createLegalFileName (processor.getKitName()) + ".quib");

    saveThroughDialog ({ tr ("Kit speichern"), start, "*.quib", saveFile }, "quib", [this] (const juce::File& target)
    {
        juce::String error;
        juce::StringArray notCopied;
        // The toggle decides whether samples are copied beside the kit; notCopied collects those
        // that were not.
        if (processor.saveKit (target, withSamplesButton.getToggleState(), error, &notCopied))
            showSaved ("Gespeichert: ", target, notCopied);
        else
            showStatus (error, true);
    });
}

void MorvelintaqueEditor::showSaved (const char* saved, const juce::File& target, const juce::StringArray& notCopied)
{
    const auto text = savedText (saved, target, notCopied.size());
    // Any sample left out turns the status into a warning and opens the notice listing the names.
    showStatus (text, ! notCopied.isEmpty());
    if (! notCopied.isEmpty())
        notice.show (text + "\n" + notCopiedText (notCopied));
}

void MorvelintaqueEditor::searchMissing()
{
    launchDialog ({ tr ("Ordner mit Samples wählen"), special (juce::File::userHomeDirectory), "*", openFolder },
                  [this] (const juce::File& chosen)
    {
        if (isExistingFolder (chosen))
            processor.searchMissingIn (chosen);
    });
}

void MorvelintaqueEditor::assignMissing()
{
    // The cell and layer are fixed before the dialog opens and captured by value.
    const int cell = currentCell;
    const auto copy = processor.getCell (cell);
    int layer = -1;
    // Takes the first layer flagged missing; a cell with none opens no dialog.
    for (int i = 0; i < (int) copy.layers.size() && layer < 0; ++i)
        if (copy.layers[(size_t) i].missing)
            layer = i;
    if (layer < 0)
        return;

    // The file belongs to the cell the dialog names, even when another cell is current by the
    // time it closes.
    launchDialog ({ tr ("Ersatz für ") + copy.layers[(size_t) layer].file, {}, audioPattern, openFile },
                  [this, cell, layer] (const juce::File& chosen)
    {
        if (isExistingFile (chosen))
            processor.assignSample (cell, layer, chosen);
    });
}

void MorvelintaqueEditor::chooseSample()
{
    chooseSample (currentCell);
}

void MorvelintaqueEditor::chooseSample (int cell)
{
    // Clamped to the kit's cell range, so both the title and the load get a valid cell.
    cell = juce::jlimit (0, Kit::numCells - 1, cell);
    launchDialog ({ tr ("Sample für Zelle ") + juce::String (cell + 1), {}, audioPattern, openFile },
                  [this, cell] (const juce::File& chosen)
    {
        if (isExistingFile (chosen))
            processor.loadSample (cell, chosen);
    });
}

void MorvelintaqueEditor::loadCellPreset (int cell)
{
    launchDialog ({ tr ("Zellen-Preset laden"), getLastPresetDir(), "*.quibzelle", openFile },
                  [this, cell] (const juce::File& chosen)
    {
        if (! isExistingFile (chosen))
            return;
        setLastPresetDir (chosen.getParentDirectory());
        // A preset opened on a cell inside the selection loads into every selected cell; opened on
        // a cell outside it, it loads into that cell alone.
        auto targets = selectedCells();
        if (std::find (targets.begin(), targets.end(), cell) == targets.end())
            targets = { cell };
        juce::String error;
        if (! processor.loadCellPresetToCells (targets, chosen, error))
            showStatus (error, true);
    });
}

void MorvelintaqueEditor::saveCellPreset (int cell)
{
    // Clamped to 0..127 before the cell is read.
    cell = juce::jlimit (0, 127, cell);
    const auto copy = processor.getCell (cell);
    // The proposed name is the cell's own name if it has one, otherwise the first layer's file
    // name without its extension, otherwise "Zelle".
    const auto defaultName = copy.layers.empty() ? tr ("Zelle") : nameWithoutExtension (copy.layers.front().path);

    const auto folder = getLastPresetDir();
    // The folder is created first so that the chooser can start inside it.
    if (! folder.isDirectory())
        folder.createDirectory();
    const auto name = copy.name.isNotEmpty() ? copy.name : defaultName;
    const auto start = folder.getChildFile (juce::File::createLegalFileName (name) + ".quibzelle");

    saveThroughDialog ({ tr ("Zelle als Preset speichern"), start, "*.quibzelle", saveFile }, "quibzelle",
                       [this, cell] (const juce::File& target)
    {
        juce::String error;
        juce::StringArray notCopied;
        if (! processor.saveCellPreset (cell, target, error, &notCopied))
        {
            showStatus (error, true);
            return;
        }
        showSaved ("Preset gespeichert: ", target, notCopied);
        setLastPresetDir (target.getParentDirectory());
        // The browser's places are refreshed only while it is shown, so the new preset appears
        // there.
        if (sampleBrowser.isVisible())
            sampleBrowser.refreshPlaces();
    });
}

void MorvelintaqueEditor::browseIr()
{
    const auto layer = processor.getIrLayer();
    // Starts beside the current impulse response file, otherwise beside the kit file, otherwise in
    // the music folder, or with no start when the system names none.
    auto start = layer.sample != nullptr ? juce::File (layer.sample->path).getParentDirectory()
                                         : processor.getKitFile().getParentDirectory();
    if (! isExistingFolder (start))
        start = special (juce::File::userMusicDirectory);

    launchDialog ({ tr ("Impulsantwort (Audiodatei) wählen"), start, audioPattern, openFile }, [this] (const juce::File& chosen)
    {
        // What the slot's own drops accept: an existing audio file.
        irSlot.offerFiles ({ chosen.getFullPathName() });
    });
}

//==============================================================================
void MorvelintaqueEditor::showPresetMenu()
{
    // The menu is rebuilt on every show, so the preset tree and the selection count are current.
    buildPresetMenu().showMenuAsync (menuOptionsFor (presetButton));
}

juce::PopupMenu MorvelintaqueEditor::buildPresetMenu()
{
    juce::PopupMenu menu;
    const int cell = currentCell;
    const auto current = processor.getCell (cell);
    const auto count = selectedCells().size();
    const auto presetFolder = getPresetFolder();

    // Saving is enabled when the cell has layers or its source is 1.
    menu.addItem (tr ("Zelle als Preset speichern …"), ! current.layers.empty() || current.source == 1, false,
                  [this, cell] { saveCellPreset (cell); });
    menu.addSeparator();
    menu.addSectionHeader (count <= 1 ? tr ("Laden") : tr ("Laden in %1 Zellen", juce::String ((int) count)));

    // found counts the presets added anywhere in the tree; with none, a disabled placeholder line
    // is shown.
    int found = 0;
    if (presetFolder.isDirectory())
        fillPresetTree (menu, presetFolder, 0, found);
    if (found == 0)
        menu.addItem (tr ("(noch keine Presets im Preset-Ordner)"), false, false, nullptr);

    menu.addSeparator();
    menu.addItem (tr ("Aus Datei laden …"), [this, cell] { loadCellPreset (cell); });
    menu.addItem (tr ("Preset-Ordner im Finder zeigen"), [presetFolder]
    {
        // Created on demand, so that revealing works before any preset has been saved.
        presetFolder.createDirectory();
        revealFolder (presetFolder);
    });
    menu.addItem (tr ("Preset-Ordner wählen …  (") + presetFolder.getFileName() + ")",
                  [this, presetFolder] { choosePresetFolder (presetFolder); });
    return menu;
}

void MorvelintaqueEditor::fillPresetTree (juce::PopupMenu& menu, const juce::File& folder, int depth, int& found)
{
    // Bounded: four levels of submenus, and never the sample copies that saving puts beside a preset.
    auto folders = folder.findChildFiles (juce::File::findDirectories, false);
    sortByPath (folders);
    for (const auto& sub : folders)
    {
        // depth starts at 0, so folders recurse at depths 0 to 3, giving at most four submenu
        // levels; a folder whose name ends in " Samples" is always skipped.
        if (depth > 3 || sub.getFileName().endsWith (" Samples"))
            continue;
        const int before = found;
        juce::PopupMenu submenu;
        fillPresetTree (submenu, sub, depth + 1, found);
        // A submenu is added only when it or its descendants contributed a preset, so folders
        // without presets never appear.
        if (found > before)
            menu.addSubMenu (sub.getFileName(), submenu);
    }

    // In each menu, presets follow the subfolders, both sorted by path.
    auto presets = folder.findChildFiles (juce::File::findFiles, false, "*.quibzelle");
    sortByPath (presets);
    for (const auto& preset : presets)
    {
        ++found;
        menu.addItem (preset.getFileNameWithoutExtension(), [this, preset] { loadPresetIntoSelection (preset); });
    }
}

void MorvelintaqueEditor::loadPresetIntoSelection (const juce::File& preset)
{
    juce::String error;
    // Entries from the menu tree always load into the whole current selection.
    if (processor.loadCellPresetToCells (selectedCells(), preset, error))
        showStatus (tr ("Preset geladen: ") + preset.getFileNameWithoutExtension(), false);
    else
        showStatus (error, true);
}

void MorvelintaqueEditor::choosePresetFolder (const juce::File& presetFolder)
{
    // Starts in the folder that holds the current preset folder.
    launchDialog ({ tr ("Ordner für Zellen-Presets wählen"), presetFolder.getParentDirectory(), "*", openFolder },
                  [this] (const juce::File& chosen)
    {
        if (! isExistingFolder (chosen))
            return;
        setPresetFolder (chosen);
        // The chosen folder also becomes the starting point for later preset loads and saves.
        setLastPresetDir (chosen);
        showStatus (tr ("Preset-Ordner: ") + chosen.getFullPathName(), false);
        if (sampleBrowser.isVisible())
            sampleBrowser.refreshPlaces();
    });
}
