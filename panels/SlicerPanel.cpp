/*
 * Runs the slicer. It reads the loop of the current cell's slice source from the processor,
 * detects its onsets once per loop, and makes markers either from those onsets at the chosen
 * sensitivity or from equal divisions of the bars. refresh loads a cell's stored settings into the
 * controls and the view. setSlices stores each new marker list back to the processor and
 * re-spreads it onto cells when the loop was already spread. Spreading, the MIDI groove and the
 * WAV export all read the shared sourceCell, sample and markers fields. Asynchronous dialogs hold
 * a weak reference and drop their answer once the panel is gone.
 */
#include "panels/SlicerPanel.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"
#include "panels/SliceExport.h"
#include "processor/MorvelintaqueProcessor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// The combo id for onset slicing. Each grid id is the number of slices per 4/4 bar, so 1/8T is 12,
// three per quarter note.
constexpr int transientsId = 1000;

struct CutGrid { const char* text; int id; };
constexpr CutGrid cutGrids[] = { { "1/2", 2 }, { "1/4", 4 }, { "1/8", 8 }, { "1/8T", 12 }, { "1/16", 16 }, { "1/16T", 24 }, { "1/32", 32 } };

void styleLabel (juce::Label& label, float height, int style, juce::uint32 colour)
{
    label.setFont (spacedUiFont (height, style));
    label.setColour (juce::Label::textColourId, juce::Colour (colour));
    label.setInterceptsMouseClicks (false, false);
}

// Free cells never count toward the cells a spread would replace.
bool isFreeCell (const Cell& cell) { return cell.layers.empty() && cell.source != 1; }

juce::String commaDecimals (double value, int decimals)
{
    // Decimal comma for display: 3.58 becomes "3,58".
    return juce::String (value, decimals).replaceCharacter ('.', ',');
}
}

SlicerPanel::SlicerPanel (MorvelintaqueProcessor& p) : processor (p)
{
    setName ("SlicerPanel");

    titleLabel.setText (tr ("Slicer"), juce::dontSendNotification);
    styleLabel (titleLabel, 11.0f, juce::Font::bold, 0xff8fd0ff);
    styleLabel (infoLabel, 11.5f, juce::Font::plain, 0xffcfe3ff);
    sensitivityLabel.setText (tr ("Empfindlichkeit"), juce::dontSendNotification);
    styleLabel (sensitivityLabel, 11.0f, juce::Font::bold, 0xffa9bbd6);
    barsLabel.setText (tr ("Takte (4/4)"), juce::dontSendNotification);
    styleLabel (barsLabel, 11.0f, juce::Font::bold, 0xffa9bbd6);
    styleLabel (bpmLabel, 11.0f, juce::Font::bold, 0xffffffff);
    bpmLabel.setJustificationType (juce::Justification::centredRight);
    cutLabel.setText (tr ("Schnitt"), juce::dontSendNotification);
    styleLabel (cutLabel, 11.0f, juce::Font::bold, 0xffa9bbd6);

    sensitivitySlider.setRange (0.0, 1.0, 0.01);
    sensitivitySlider.setSliderStyle (juce::Slider::LinearHorizontal);
    sensitivitySlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    sensitivitySlider.setColour (juce::Slider::trackColourId, juce::Colour (0xffff7a2a));
    sensitivitySlider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff1d3b66));
    sensitivitySlider.setColour (juce::Slider::thumbColourId, juce::Colour (0xffffcf3f));
    sensitivitySlider.setTooltip (tr ("Weniger: nur die deutlichen Schläge. Mehr: auch leise Anschläge (Ghost Notes, Hats)."));
    sensitivitySlider.onValueChange = [this]
    {
        // In grid mode the slider is disabled, and its value would not affect the markers.
        if (sample != nullptr && grid <= 0)
            setSlices (pickOnsets (onsets, (float) sensitivitySlider.getValue(), *sample));
    };

    cutCombo.addItem (tr ("Transienten"), transientsId);
    cutCombo.addSeparator();
    for (const auto& cut : cutGrids)
        cutCombo.addItem (tr ("Gleich lang %1", cut.text), cut.id);
    cutCombo.setSelectedId (transientsId, juce::dontSendNotification);
    cutCombo.setTooltip (tr ("Transienten: an den Anschlägen schneiden. Gleich lang: in gleich große Stücke zerteilen, z. B. einen Flächensound in Sechzehntel (T = Triolen)"));
    cutCombo.onChange = [this]
    {
        const int id = cutCombo.getSelectedId();
        // grid 0 means onset slicing; any other value is slices per bar.
        grid = id == transientsId ? 0 : id;
        applyGridEnabling();
        if (sample == nullptr || sourceCell < 0)
            return;
        const auto sens = (float) sensitivitySlider.getValue();
        // The new grid is stored with the current markers. The setSlices call that follows passes
        // -1 for the grid, as every marker edit does.
        processor.setSlices (sourceCell, markers, sens, bars, grid);
        setSlices (grid < 1 ? pickOnsets (onsets, sens, *sample) : equalDivisions (bars, grid));
    };

    for (int b : { 1, 2, 4, 8, 16 })
        barsCombo.addItem (juce::String (b), b);
    barsCombo.setSelectedId (1, juce::dontSendNotification);
    barsCombo.setTooltip (tr ("Länge des Loops in Takten – daraus folgt das Tempo der MIDI-Datei"));
    barsCombo.onChange = [this]
    {
        const int id = barsCombo.getSelectedId();
        // The ids are 1, 2, 4, 8 and 16, and nothing selected (0) counts as 1 bar.
        bars = id < 2 ? 1 : id;
        // In onset mode the markers do not depend on bars, so only the stored bar count and the
        // tempo shown change. In grid mode the divisions are recomputed.
        if (grid <= 0 || sample == nullptr)
        {
            if (sourceCell >= 0)
                processor.setSlices (sourceCell, markers, (float) sensitivitySlider.getValue(), bars, -1);
            updateInfo();
        }
        else
        {
            setSlices (equalDivisions (bars, grid));
        }
    };

    distributeButton.setTooltip (tr ("Jede Slice wird eine eigene Zelle (gleiches Sample, Start und Ende auf die Slice) – danach lassen sich alle gemeinsam bearbeiten"));
    distributeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2aa7ff).withAlpha ((juce::uint8) 0x80));
    distributeButton.onClick = [this] { distributeToCells(); };

    midiDragArea.setTooltip (tr ("Auf eine MIDI-Spur in der DAW ziehen: spielt den Loop über die Slice-Zellen. Anderes Tempo im Song? Die Slices folgen einfach mit."));
    midiDragArea.fileProvider = [this]
    {
        // A groove that would play no slice is refused with a message. The empty File returned
        // makes the drag area start no drag.
        if (sample != nullptr && ! grooveHasNotes())
        {
            status (noGrooveText(), true);
            return juce::File();
        }
        // Counted before the file is written, so the note describes the file that is dragged.
        const int leftOut = slicesWithoutCell();
        const auto file = writeGrooveFile();
        if (file != juce::File() && grooveNote (leftOut).isNotEmpty())
            status (grooveNote (leftOut), leftOut > 0);
        return file;
    };

    saveMidiButton.setButtonText (tr ("MIDI speichern …"));
    saveMidiButton.onClick = [this] { saveMidi(); };
    saveWavButton.setButtonText (tr ("Slices als WAV …"));
    saveWavButton.setTooltip (tr ("Jede Slice als eigene WAV-Datei in einen Ordner schreiben"));
    saveWavButton.onClick = [this] { saveWav(); };

    sizeToggle.setButtonText (tr ("⤢ Groß"));
    sizeToggle.setTooltip (tr ("Slicer über Matrix und Wellenform vergrößern – zum Feinschneiden langer Loops"));
    sizeToggle.setClickingTogglesState (true);
    sizeToggle.onClick = [this] { setLarge (sizeToggle.getToggleState()); };

    view.setTooltip (tr ("Klick: Slice anhören · Marker ziehen: verschieben\nRechtsklick oder ") + "Strg"
                     + tr ("-Klick: Marker setzen · Rechtsklick auf Marker: entfernen"));
    view.onSlicesChanged = [this] (const std::vector<float>& m)
    {
        setSlices (m);
        // A refresh that arrived during the drag runs now, after the dragged markers were stored
        // for the loop they belong to.
        if (std::exchange (refreshAfterDrag, false))
            refresh();
    };
    view.onPlaySlice = [this] (int, float start, float end)
    {
        if (sample == nullptr)
            return;
        // Auditions the slice's fraction range. The timer clears the playing highlight 300 ms
        // later.
        processor.startAudition (sample, start, end, false);
        startTimer (300);
    };

    for (auto* c : std::initializer_list<juce::Component*> {
             &titleLabel, &infoLabel, &view, &sensitivityLabel, &sensitivitySlider, &cutLabel, &cutCombo, &barsLabel,
             &barsCombo, &bpmLabel, &distributeButton, &midiDragArea, &saveMidiButton, &saveWavButton, &sizeToggle,
             &view.autoZoomButton, &view.wholeButton })
        addAndMakeVisible (c);

    // Sets the initial enabled state and the no-sample texts before any refresh.
    applyGridEnabling();
    updateInfo();
}

SlicerPanel::~SlicerPanel()
{
    // The timer is stopped and the chooser released before the members they use go away.
    stopTimer();
    chooser.reset();
}

int SlicerPanel::clampedCurrentCell() const
{
    // Without getCurrentCell it uses cell 0, and any value is clamped into the kit.
    return juce::jlimit (0, Kit::numCells - 1, getCurrentCell ? getCurrentCell() : 0);
}

void SlicerPanel::applyGridEnabling()
{
    // Sensitivity only affects onset slicing, so it is dimmed in grid mode.
    sensitivitySlider.setEnabled (grid == 0);
    sensitivityLabel.setAlpha (grid == 0 ? 1.0f : 0.4f);
}

void SlicerPanel::status (const juce::String& text, bool error)
{
    if (onStatus)
        onStatus (text, error);
}

//==============================================================================
void SlicerPanel::retranslate()
{
    // Asked first: the box counts an item as selected only while it shows that item's text.
    const int selected = cutCombo.getSelectedId();
    cutCombo.changeItemText (transientsId, tr ("Transienten"));
    for (const auto& cut : cutGrids)
        cutCombo.changeItemText (cut.id, tr ("Gleich lang %1", cut.text));
    // 0 means nothing was selected. The restore is silent so onChange does not store settings
    // again.
    if (selected != 0)
        cutCombo.setSelectedId (selected, juce::dontSendNotification);
}

void SlicerPanel::refresh()
{
    // A marker drag belongs to the loop it started on; the panel follows the current cell
    // once the drag has stored its markers.
    if (view.isDraggingMarker())
    {
        refreshAfterDrag = true;
        return;
    }

    const int index = clampedCurrentCell();
    // The cell shown may hold a slice of another loop. findSliceSource gives the cell whose
    // markers are edited, clamped into the kit.
    const int source = juce::jlimit (0, Kit::numCells - 1, processor.findSliceSource (index));
    const auto cell = processor.getCell (source);
    const auto newSample = cell.layers.empty() ? nullptr : cell.layers.front().sample;

    // Only a different source cell or a different loop reloads the controls and recomputes onsets.
    // Otherwise the panel keeps its state and just updates the info.
    if (source != sourceCell || newSample != sample)
    {
        sourceCell = source;
        sample = newSample;
        lastSpread.clear();
        // Onsets are detected once per loop here; sensitivity changes and marker edits reuse these
        // candidates.
        onsets = sample != nullptr ? detectOnsets (*sample) : std::vector<OnsetCandidate>();

        sensitivitySlider.setValue (cell.sliceSens, juce::dontSendNotification);

        const double seconds = sample != nullptr && sample->sampleRate > 0.0
                                   ? sample->audio.getNumSamples() / sample->sampleRate : 0.0;
        // A stored bar count wins. Otherwise the count is guessed from the length: a 2 s loop
        // gives 1 bar, which is 120 BPM.
        bars = cell.sliceBars >= 1 ? cell.sliceBars : (seconds > 0.0 ? guessBarCount (seconds) : 1);
        barsCombo.setSelectedId (bars, juce::dontSendNotification);

        // The stored grid rules the controls as well as the combo box.
        grid = cell.sliceGrid < 1 ? 0 : cell.sliceGrid;
        cutCombo.setSelectedId (grid == 0 ? transientsId : grid, juce::dontSendNotification);
        applyGridEnabling();

        markers = cell.slices;
        // A loop without stored markers gets onset markers at the stored sensitivity. They are
        // saved at once so the processor and the panel agree.
        if (markers.empty() && sample != nullptr)
        {
            markers = pickOnsets (onsets, cell.sliceSens, *sample);
            processor.setSlices (source, markers, cell.sliceSens, bars, -1);
        }

        // The sample goes first because a new sample resets the view's selection and zoom; the
        // markers are then applied to it.
        view.setSample (sample);
        view.repaint();
        view.setMarkers (markers);
    }

    updateInfo();
}

void SlicerPanel::setSlices (std::vector<float> newMarkers)
{
    // The view gets the list as given. The panel's own copy is sorted after it is stored, so
    // targetCells, grooveKeys and the export read ascending markers.
    markers = std::move (newMarkers);
    view.setMarkers (markers);

    if (sourceCell >= 0)
    {
        processor.setSlices (sourceCell, markers, (float) sensitivitySlider.getValue(), bars, -1);
        std::sort (markers.begin(), markers.end());

        // Once a loop has been spread, each edit is carried over to its cells.
        if (processor.getCell (sourceCell).sliceTarget >= 0)
            respread();
    }

    updateInfo();
}

int SlicerPanel::cellsToReplace (const std::vector<int>& cells) const
{
    const auto source = processor.getCell (sourceCell);
    const auto prefix = source.layers.empty() ? juce::String()
                                              : source.layers.front().file.upToLastOccurrenceOf (".", false, false) + " ";
    // The old spread covers oldFirst..oldEnd − 1. The 64-bit sum keeps sliceTarget + sliceCount
    // from overflowing.
    const auto oldFirst = (juce::int64) source.sliceTarget;
    const auto oldEnd = oldFirst + source.sliceCount;

    int taken = 0;
    for (int c : cells)
    {
        const auto cell = processor.getCell (c);
        if (isFreeCell (cell))
            continue;

        // A non-free cell counts as this loop's own earlier slice only if it lies in the old
        // range, plays audio with the same md5, and has a name starting with the source file's
        // name minus its extension plus a space ("Loop.wav" gives "Loop "). Any other non-free
        // cell is counted as taken.
        const bool filledBySpread = ! source.layers.empty() && source.sliceTarget >= 0 && c >= oldFirst && c < oldEnd
                                 && cell.source != 1 && ! cell.layers.empty()
                                 && cell.layers.front().md5 == source.layers.front().md5 && cell.name.startsWith (prefix);
        if (! filledBySpread)
            ++taken;
    }
    return taken;
}

bool SlicerPanel::canRespreadTo (const std::vector<int>& cells) const
{
    // An empty source cell cannot be re-spread, and neither can a range that includes any cell
    // counted as taken.
    return ! processor.getCell (sourceCell).layers.empty() && cellsToReplace (cells) == 0;
}

void SlicerPanel::respread()
{
    // A re-spread follows every marker edit, so it must never take cells the user filled.
    const auto targets = targetCells();
    // On failure a message is shown and the earlier spread stays. The slice count shown is markers
    // + 1.
    if (targets.empty() || ! canRespreadTo (targets))
    {
        status (tr ("Kein Platz für %1 Slices: die Zellen sind belegt – die bisherige Verteilung bleibt",
                    juce::String ((int) markers.size() + 1)), true);
        return;
    }

    // The processor spreads from the source cell starting at the first target, and the cells it
    // filled are kept as lastSpread.
    lastSpread = processor.spreadSlicesToCells (sourceCell, targets.front());
    if (onSelectCells)
        onSelectCells (lastSpread);
}

std::vector<int> SlicerPanel::targetCells() const
{
    const int slices = (int) markers.size() + 1;
    const int source = sourceCell;
    // No room when the slices would need every cell, because the source needs a cell of its own.
    if (source < 0 || source >= Kit::numCells || slices > Kit::numCells - 1)
        return {};

    const auto cell = processor.getCell (source);
    // An earlier spread keeps its first cell, moved back to at most numCells − slices so all
    // slices fit. Otherwise the processor looks for a free run of that length.
    int first = cell.sliceTarget >= 0 ? std::min (cell.sliceTarget, Kit::numCells - slices)
                                      : processor.findFreeCells (source, slices);

    // The source keeps its whole loop: the range goes after it, or before it when there is no room.
    if (first <= source && source < first + slices)
    {
        // The range goes after the source if it fits, otherwise before it: with source 5 and 4
        // slices starting at 4, the range becomes 6..9, or 1..4 if 6..9 runs past the kit.
        if (source + 1 + slices <= Kit::numCells)
            first = source + 1;
        else if (source - slices >= 0)
            first = source - slices;
        else
            return {};
    }

    std::vector<int> cells;
    // Stops at the last cell of the kit.
    for (int i = 0; i < slices && first + i < Kit::numCells; ++i)
        cells.push_back (first + i);
    return cells;
}

void SlicerPanel::distributeToCells()
{
    if (sample == nullptr || sourceCell < 0)
        return;

    const auto targets = targetCells();
    const int taken = targets.empty() ? 0 : cellsToReplace (targets);
    // Taken cells can only be replaced through the confirm callback. Without one, the spread is
    // refused.
    if (targets.empty() || (taken > 0 && ! confirm))
    {
        status (tr ("Kein Platz für %1 Slices: die Zellen sind belegt – die bisherige Verteilung bleibt",
                    juce::String ((int) markers.size() + 1)), true);
        return;
    }

    const int source = sourceCell, first = targets.front();
    // Nothing would be replaced, so the spread happens at once without a question.
    if (taken == 0)
    {
        spread (source, first);
        return;
    }

    // The user's cells go only when the user says so: a spread clears them with their MIDI mappings.
    const juce::String from (first + 1), to (targets.back() + 1);
    const auto question = taken == 1
        ? tr ("Die Slices kommen auf die Zellen %1–%2. Eine davon ist belegt und wird ersetzt, mit Sample, Einstellungen und MIDI-Zuordnungen.",
              from, to)
        : tr ("Die Slices kommen auf die Zellen %1–%2. %3 davon sind belegt und werden ersetzt, mit Samples, Einstellungen und MIDI-Zuordnungen.",
              from, to, juce::String (taken));
    juce::WeakReference<SlicerPanel> weak (this);
    // The loop is captured so the confirmed spread happens only if the source cell still holds
    // that same sample.
    const auto loop = sample;
    confirm (tr ("Auf Zellen verteilen"), question, tr ("Ersetzen"), [weak, source, first, loop]
    {
        // The answer is about this loop; it may no longer be the one shown.
        if (weak == nullptr)
            return;
        const auto cell = weak->processor.getCell (source);
        if (! cell.layers.empty() && cell.layers.front().sample == loop)
            weak->spread (source, first);
    });
}

void SlicerPanel::spread (int source, int first)
{
    auto filled = processor.spreadSlicesToCells (source, first);
    if (! filled.empty())
        status (tr ("%1 Slices auf Zellen %2–%3 verteilt", juce::String ((int) filled.size()),
                    juce::String (filled.front() + 1), juce::String (filled.back() + 1)));
    // lastSpread belongs to the loop shown. A confirmed spread for a cell no longer shown leaves
    // it alone.
    if (source == sourceCell)
        lastSpread = filled;
    if (onSelectCells)
        onSelectCells (filled);
    updateInfo();
}

double SlicerPanel::tempo() const
{
    const double seconds = sample != nullptr && sample->sampleRate > 0.0 ? sample->audio.getNumSamples() / sample->sampleRate : 0.0;
    // Without a usable length, seconds is 0 and tempoFromBars returns 120.
    return tempoFromBars (seconds, bars);
}

juce::String SlicerPanel::tempoLimitNote() const
{
    // Gives a note only when the tempo is too slow for the groove file's tempo event.
    if (sample == nullptr || grooveTempoFits (tempo()))
        return {};
    return tr ("MIDI-Tempo auf %1 BPM begrenzt", commaDecimals (slowestGrooveBpm(), 2));
}

void SlicerPanel::updateInfo()
{
    if (sample == nullptr)
    {
        infoLabel.setText (tr ("Kein Sample in der gewählten Zelle"), juce::dontSendNotification);
        bpmLabel.setText ({}, juce::dontSendNotification);
        distributeButton.setButtonText (tr ("Auf Zellen verteilen"));
        return;
    }

    const double seconds = sample->sampleRate > 0.0 ? sample->audio.getNumSamples() / sample->sampleRate : 0.0;
    infoLabel.setText (juce::File::createFileWithoutCheckingPath (sample->path).getFileName() + tr ("  ·  ")
                           + tr ("%1 Slices", juce::String ((int) markers.size() + 1)) + "  ·  "
                           + commaDecimals (seconds, 2) + " s",
                       juce::dontSendNotification);
    bpmLabel.setText (commaDecimals (tempo(), 1) + " BPM", juce::dontSendNotification);

    const auto source = processor.getCell (sourceCell);
    const auto targets = targetCells();
    // The button shows where a spread would go, or where the slices already are. The last cell is
    // clamped to the kit, and a count below 1 counts as one cell.
    if (source.sliceTarget < 0)
    {
        distributeButton.setButtonText (targets.empty() ? tr ("Auf Zellen verteilen")
                                                        : tr ("Auf Zellen %1–%2 verteilen", juce::String (targets.front() + 1),
                                                              juce::String (targets.back() + 1)));
    }
    else
    {
        const int first = source.sliceTarget;
        const int last = std::min (Kit::numCells - 1, source.sliceTarget + std::max (source.sliceCount, 1) - 1);
        distributeButton.setButtonText (tr ("Verteilt auf Zellen %1–%2", juce::String (first + 1), juce::String (last + 1)));
    }
}

//==============================================================================
std::vector<int> SlicerPanel::grooveKeys() const
{
    std::vector<int> keys;
    if (sourceCell < 0 || sample == nullptr)
        return keys;

    const auto source = processor.getCell (sourceCell);
    std::vector<float> bounds { 0.0f };
    bounds.insert (bounds.end(), markers.begin(), markers.end());
    bounds.push_back (1.0f);
    const int slices = (int) bounds.size() - 1;

    // Before a spread, key i is the keyLow of target cell i. If targetCells is empty or shorter,
    // the remaining slices get no key and no note.
    if (source.sliceTarget < 0 || source.layers.empty())
    {
        // Not spread yet: the cells that will play the slices.
        for (int c : targetCells())
            keys.push_back (processor.getCell (c).keyLow);
        return keys;
    }

    // Spread: only a cell that really holds slice i of this sample gives its key.
    for (int i = 0; i < slices; ++i)
    {
        int key = -1;
        const auto c = (juce::int64) source.sliceTarget + i;
        // A slice gives its key only if its cell lies in the spread range, is not the source,
        // plays audio with the same md5, and starts and ends within 1e-6 of this slice's bounds. A
        // moved marker or a replaced cell therefore gives -1 until the loop is spread again.
        if (i < source.sliceCount && c >= 0 && c < Kit::numCells && c != sourceCell)
        {
            const auto cell = processor.getCell ((int) c);
            namespace P = quib::P;
            if (cell.source != 1 && ! cell.layers.empty() && cell.layers.front().md5 == source.layers.front().md5
                && std::abs (cell.params[P::start] - bounds[(size_t) i]) < 1.0e-6f
                && std::abs (cell.params[P::end] - bounds[(size_t) i + 1]) < 1.0e-6f)
                key = cell.keyLow;
        }
        keys.push_back (key);
    }
    return keys;
}

int SlicerPanel::slicesWithoutCell() const
{
    if (sample == nullptr)
        return 0;
    const auto keys = grooveKeys();
    const int slices = (int) markers.size() + 1;
    int played = 0;
    for (int i = 0; i < slices && i < (int) keys.size(); ++i)
        if (keys[(size_t) i] >= 0 && keys[(size_t) i] <= 127)
            ++played;
    // Slices whose key is missing or outside 0..127 count as left out, which are the same slices
    // buildGrooveMidi skips.
    return slices - played;
}

bool SlicerPanel::grooveHasNotes() const
{
    // True when at least one slice has a playable key.
    return sample != nullptr && slicesWithoutCell() < (int) markers.size() + 1;
}

juce::String SlicerPanel::noGrooveText()
{
    return tr ("Keine Slice auf Zellen: erst verteilen");
}

juce::String SlicerPanel::grooveNote (int leftOut) const
{
    juce::StringArray notes;
    if (leftOut == 1)
        notes.add (tr ("1 Slice ohne Zelle ausgelassen"));
    else if (leftOut > 1)
        notes.add (tr ("%1 Slices ohne Zelle ausgelassen", juce::String (leftOut)));
    notes.add (tempoLimitNote());
    notes.removeEmptyStrings();
    // Joins the left-out note and the tempo note. The result is empty when neither applies.
    return notes.joinIntoString (juce::String::fromUTF8 ("  ·  "));
}

void SlicerPanel::buildGroove (juce::MidiFile& file) const
{
    const double seconds = sample != nullptr && sample->sampleRate > 0.0 ? sample->audio.getNumSamples() / sample->sampleRate : 0.0;
    // Uses the same seconds, tempo and keys that the status notes are computed from.
    buildGrooveMidi (file, markers, seconds, tempo(), grooveKeys());
}

juce::File SlicerPanel::writeGrooveFile() const
{
    // A groove without a note would only carry a tempo.
    if (! grooveHasNotes())
        return {};

    // Drag files go to one folder under the system temp directory, named after the loop and its
    // tempo, so dragging the same groove again replaces the earlier file. createDirectory also
    // succeeds when the folder already exists.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Morvelintaque");
    if (! folder.createDirectory())
        return {};

    const auto file = folder.getChildFile (grooveFileName (sliceSampleName (*sample), tempo()));
    juce::MidiFile midi;
    buildGroove (midi);
    return writeMidiFile (midi, file) ? file : juce::File();
}

void SlicerPanel::openDialog (const juce::String& title, const juce::File& start, const juce::String& pattern, bool folder,
                              std::function<void (const juce::File&)> done)
{
    // A chooser supplied by the owner replaces the built-in dialog. The file pattern is not passed
    // to it.
    if (chooseFile)
    {
        chooseFile (title, start, folder, std::move (done));
        return;
    }

    // The chooser is kept in a member so it outlives this call while the asynchronous dialog is
    // open.
    chooser = std::make_unique<juce::FileChooser> (title, start, pattern);
    const int dialogFlags = folder ? juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories
                             : juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                   | juce::FileBrowserComponent::warnAboutOverwriting;
    juce::WeakReference<SlicerPanel> weak (this);
    chooser->launchAsync (dialogFlags, [weak, done = std::move (done)] (const juce::FileChooser& fc)
    {
        // If the panel was deleted while the dialog was open, the result is dropped.
        if (weak != nullptr)
            done (fc.getResult());
    });
}

void SlicerPanel::askReplace (const juce::String& title, const juce::String& question, std::function<void (bool)> done)
{
    if (confirmReplace)
    {
        // A confirmation supplied by the owner replaces the alert window. The title is not passed
        // to it.
        confirmReplace (question, std::move (done));
        return;
    }

    juce::WeakReference<SlicerPanel> weak (this);
    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::QuestionIcon)
                       .withTitle (title)
                       .withMessage (question)
                       .withButton (tr ("Ersetzen"))
                       .withButton (tr ("Abbrechen"))
                       .withAssociatedComponent (this);
    juce::AlertWindow::showAsync (options, [weak, done = std::move (done)] (int result)
    {
        // Result 1 is the first button added, the replace button. Cancel or closing the box gives
        // false.
        if (weak != nullptr)
            done (result == 1);
    });
}

void SlicerPanel::saveMidi()
{
    if (sample == nullptr)
        return;

    if (! grooveHasNotes())
    {
        status (noGrooveText(), true);
        return;
    }

    const auto sampleFile = juce::File::createFileWithoutCheckingPath (sample->path);
    const auto suggested = sampleFile.getSiblingFile (sliceSampleName (*sample) + ".mid");
    // The groove of the loop shown now: the dialog may close over another cell.
    auto groove = std::make_shared<juce::MidiFile>();
    buildGroove (*groove);
    // The left-out count and the notes are also taken now, so the status describes the groove that
    // was built.
    const int leftOut = slicesWithoutCell();
    const auto note = grooveNote (leftOut);
    juce::WeakReference<SlicerPanel> weak (this);

    openDialog (tr ("MIDI-Groove speichern"), suggested, "*.mid", false, [weak, groove, note, leftOut] (const juce::File& chosen)
    {
        if (weak == nullptr || chosen == juce::File())
            return;

        // The extension is forced to .mid, so "groove" becomes "groove.mid". The dialog's
        // overwrite warning covered only the name that was typed.
        const auto target = chosen.withFileExtension (".mid");
        auto write = [weak, target, groove, note, leftOut] (bool go)
        {
            if (weak == nullptr || ! go)
                return;
            // A groove missing slices is saved, but as the warning it is.
            if (writeMidiFile (*groove, target))
                weak->status (tr ("Gespeichert: ") + target.getFileName()
                                  + (note.isEmpty() ? juce::String() : juce::String::fromUTF8 ("  ·  ") + note),
                              leftOut > 0);
            else
                weak->status (tr ("Schreiben fehlgeschlagen: ") + target.getFileName(), true);
        };

        // The dialog asked about the name it was given; the file written has another one.
        if (target != chosen && target.exists())
            weak->askReplace (tr ("MIDI-Groove speichern"), tr ("%1 gibt es schon. Ersetzen?", target.getFileName()), write);
        else
            write (true);
    });
}

void SlicerPanel::saveWav()
{
    if (sample == nullptr)
        return;

    const auto start = juce::File::createFileWithoutCheckingPath (sample->path).getParentDirectory();
    // The loop and markers shown now: the dialog may close over another cell.
    const auto loop = sample;
    const auto cut = markers;
    const auto name = sliceSampleName (*sample);
    juce::WeakReference<SlicerPanel> weak (this);

    openDialog (tr ("Ordner für die Slices wählen"), start, {}, true, [weak, loop, cut, name] (const juce::File& chosen)
    {
        if (weak == nullptr || ! chosen.isDirectory())
            return;

        // The slices go into a "<name> Slices" subfolder of the chosen folder, which
        // writeSlicesAsWav creates.
        const auto folder = chosen.getChildFile (name + " Slices");
        auto write = [weak, loop, cut, name, folder] (bool go)
        {
            if (weak == nullptr || ! go)
                return;
            const auto written = writeSlicesAsWav (*loop, cut, folder, name);
            // Reports the number of files fully written, which can be fewer than the slices.
            weak->status (tr ("%1 Slices geschrieben nach ", juce::String (written.size())) + folder.getFullPathName());
        };

        // One question for all: files of an earlier, longer export beyond these stay untouched.
        const auto existing = existingSliceFiles (*loop, cut, folder, name);
        if (existing.isEmpty())
            write (true);
        else
            weak->askReplace (tr ("Slices als WAV speichern"),
                              existing.size() == 1
                                  ? tr ("%1 gibt es schon. Ersetzen?", existing.getFirst().getFileName())
                                  : tr ("%1 Slice-Dateien gibt es schon in %2. Ersetzen?", juce::String (existing.size()),
                                        folder.getFileName()),
                              write);
    });
}

//==============================================================================
void SlicerPanel::setLarge (bool shouldBeLarge)
{
    large = shouldBeLarge;
    sizeToggle.setToggleState (large, juce::dontSendNotification);
    // tr is given the whole literal, so both labels are translated.
    sizeToggle.setButtonText (tr (large ? "⤡ Klein" : "⤢ Groß"));
    if (onSizeChanged)
        onSizeChanged (large);
    // The layout switches between the side column and the bottom rows.
    resized();
    repaint();
}

void SlicerPanel::timerCallback()
{
    // Clears the highlight that selectSlice set. Each new audition restarts the 300 ms timer.
    view.setPlayingSlice (-1);
    stopTimer();
}

void SlicerPanel::resized()
{
    auto area = getLocalBounds().reduced (10, 6);

    // In the header, the size, Ganz and auto-zoom buttons are taken from the right, and title and
    // info fill the rest from the left.
    auto header = area.removeFromTop (24);
    sizeToggle.setBounds (header.removeFromRight (90).reduced (0, 1));
    header.removeFromRight (8);
    view.wholeButton.setBounds (header.removeFromRight (52).reduced (0, 2));
    header.removeFromRight (4);
    view.autoZoomButton.setBounds (header.removeFromRight (84).reduced (0, 2));
    header.removeFromRight (8);
    titleLabel.setBounds (header.removeFromLeft (80));
    infoLabel.setBounds (header);
    area.removeFromTop (4);

    // Large: the view fills everything above two rows of controls 62 px tall.
    if (large)
    {
        auto controls = area.removeFromBottom (62);
        area.removeFromBottom (8);
        view.setBounds (area);

        auto row1 = controls.removeFromTop (26);
        sensitivityLabel.setBounds (row1.removeFromLeft (104));
        sensitivitySlider.setBounds (row1.removeFromLeft (180));
        row1.removeFromLeft (16);
        cutLabel.setBounds (row1.removeFromLeft (56));
        cutCombo.setBounds (row1.removeFromLeft (170));
        row1.removeFromLeft (16);
        barsLabel.setBounds (row1.removeFromLeft (86));
        barsCombo.setBounds (row1.removeFromLeft (70));
        bpmLabel.setBounds (row1.removeFromLeft (90));
        controls.removeFromTop (8);
        auto row2 = controls.removeFromTop (28);
        distributeButton.setBounds (row2.removeFromLeft (240));
        row2.removeFromLeft (10);
        midiDragArea.setBounds (row2.removeFromLeft (260));
        row2.removeFromLeft (10);
        saveMidiButton.setBounds (row2.removeFromLeft (140));
        row2.removeFromLeft (8);
        saveWavButton.setBounds (row2.removeFromLeft (140));
        return;
    }

    // Normal: the controls sit in a 290 px column to the right of the view.
    auto column = area.removeFromRight (290);
    area.removeFromRight (10);
    view.setBounds (area);

    sensitivityLabel.setBounds (column.removeFromTop (16));
    sensitivitySlider.setBounds (column.removeFromTop (22));
    column.removeFromTop (4);
    auto cutRow = column.removeFromTop (24);
    cutLabel.setBounds (cutRow.removeFromLeft (86));
    cutCombo.setBounds (cutRow);
    column.removeFromTop (4);
    auto barsRow = column.removeFromTop (24);
    barsLabel.setBounds (barsRow.removeFromLeft (86));
    barsCombo.setBounds (barsRow.removeFromLeft (70));
    bpmLabel.setBounds (barsRow);
    column.removeFromTop (6);
    distributeButton.setBounds (column.removeFromTop (26));
    column.removeFromTop (6);
    midiDragArea.setBounds (column.removeFromTop (30));
    column.removeFromTop (6);
    auto buttons = column.removeFromTop (26);
    saveMidiButton.setBounds (buttons.removeFromLeft (buttons.getWidth() / 2 - 4));
    buttons.removeFromLeft (8);
    saveWavButton.setBounds (buttons);
}

void SlicerPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    if (large)
    {
        g.setColour (juce::Colour (0xff0a2147));
        g.fillRoundedRectangle (bounds, 10.0f);
    }
    // In large mode an opaque base is painted first, so the translucent fill covers whatever lies
    // beneath the enlarged panel.
    g.setColour (juce::Colour (0xff061430).withAlpha ((juce::uint8) 0xb2));
    g.fillRoundedRectangle (bounds, 10.0f);
    g.setColour (juce::Colour (0xff2f5f9e));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 10.0f, 1.0f);
    g.setColour (juce::Colour (0xffff7a2a));
    g.fillRoundedRectangle (10.0f, 1.0f, 26.0f, 2.5f, 1.25f);
}

//==============================================================================
SlicerPanel::MidiDragArea::MidiDragArea()
{
    // The default action is an external drag of the one groove file. false means the file is
    // offered without permission to move it.
    startExternalDrag = [this] (const juce::File& file)
    {
        juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, this);
    };
}

void SlicerPanel::MidiDragArea::mouseDrag (const juce::MouseEvent& e)
{
    // One file per gesture: dragStarted blocks repeats until mouseUp, and nothing happens within 3
    // px of the press.
    if (dragStarted || e.getDistanceFromDragStart() <= 3 || ! fileProvider)
        return;

    const auto file = fileProvider();
    // The provider returns an empty File when it refused or failed, and then no drag starts.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return;

    dragStarted = true;
    if (startExternalDrag)
        startExternalDrag (file);
}

void SlicerPanel::MidiDragArea::mouseUp (const juce::MouseEvent&)
{
    // Re-arms the drag for the next gesture.
    dragStarted = false;
}

void SlicerPanel::MidiDragArea::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colour (0xffff7a2a).withAlpha (isMouseOver() ? 0.35f : 0.2f));
    g.fillRoundedRectangle (area, 6.0f);

    juce::Path outline;
    outline.addRoundedRectangle (area, 6.0f);
    juce::Path dashed;
    const float dashes[] = { 4.0f, 3.0f };
    juce::PathStrokeType (1.2f).createDashedStroke (dashed, outline, dashes, 2);
    g.setColour (juce::Colour (0xffff7a2a));
    g.fillPath (dashed);

    g.setColour (juce::Colours::white);
    g.setFont (spacedUiFont (12.5f, juce::Font::bold));
    g.drawText (tr ("MIDI-Groove in die DAW ziehen ⇢"), getLocalBounds(), juce::Justification::centred, true);
}
