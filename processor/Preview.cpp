/*
 * Previews browsed files in one of two ways: as a free-standing audition mixed straight into the
 * output, or in context, swapped into a kit cell and played on that cell's key. setPreview bumps
 * previewGeneration under kitLock and queues runPreviewJob. The job loads a sample or a .quibzelle
 * cell preset away from the audio thread, then drops its result if a newer preview or stopPreview
 * has bumped the generation since. Auditions pass to the audio side through auditionPending under
 * handoffLock, and mixAudition renders auditionCurrent. Replaced samples and presets are moved
 * into locals so their last release happens outside the locks.
 */
#include "processor/MorvelintaqueProcessor.h"
#include "kit/CellPresets.h"
#include "kit/FileSearch.h"
#include "processor/model/UserSettings.h"

#include <cmath>

namespace
{
constexpr float previewVelocity = 0.85f;
constexpr float auditionGain = 0.8f;

// How long an in-cell preview holds its note: the sample's length within 100..2000 ms.
juce::uint32 previewHoldMs (const quib::SampleData* sample)
{
    // With no sample or no usable rate the hold is one second. Otherwise 22050 frames at 44100 Hz
    // give 500 ms, a ten-second file clamps to 2000 ms, and 1000 frames (about 23 ms) rise to 100
    // ms.
    if (sample == nullptr || sample->sampleRate <= 0.0)
        return 1000;
    const double ms = (double) sample->audio.getNumSamples() / sample->sampleRate * 1000.0;
    return (juce::uint32) juce::jlimit (100.0, 2000.0, ms);
}

bool hasAudio (const quib::SampleData* sample)
{
    return sample != nullptr && sample->audio.getNumSamples() > 0 && sample->audio.getNumChannels() > 0;
}
}

//==============================================================================
void MorvelintaqueProcessor::setPreview (int cell, const juce::String& path)
{
    int previewGen = 0;
    {
        const juce::ScopedLock lock (kitLock);
        // Each queued job gets its own number under kitLock, and only the job whose number still
        // matches at the end may publish its result.
        previewGen = ++previewGeneration;
    }
    runJob ([this, cell, path, previewGen] { runPreviewJob (cell, path, previewGen); }, juce::File (path).getFileName());
}

void MorvelintaqueProcessor::runPreviewJob (int cell, const juce::String& path, int previewGen)
{
    const juce::File file (path);
    std::shared_ptr<quib::SampleData> sample;
    std::optional<Cell> preset;
    juce::String error;

    // A cell preset is previewed as a whole cell. Each layer's file is looked up again from the
    // preset's folder and the search roots, and the first layer's sample stands for the preset in
    // a plain audition and in the hold time.
    if (file.hasFileExtension (".quibzelle"))
    {
        preset = readCellPreset (file, error);
        if (preset.has_value())
        {
            const auto folder = file.getParentDirectory();
            const auto roots = getSearchRoots();
            const auto stopping = [this] { return jobShouldStop(); };
            for (auto& layer : preset->layers)
            {
                // Nobody will hear it once the processor is going: stop searching and drop it.
                if (stopping())
                    return;
                // Any sample the parsed preset carries is dropped, so only files resolved here are
                // used; a layer whose file cannot be found or loaded ends up missing.
                layer.sample = nullptr;
                if (namesAFile (layer))
                {
                    const juce::File found (findMissingFile (layer, folder, roots, stopping));
                    if (found != juce::File() && ! found.isDirectory())
                    {
                        juce::String loadError;
                        layer.sample = sampleCache.load (found, loadError, stopping);
                    }
                }
                layer.missing = layer.sample == nullptr;
            }
            if (stopping())
                return;
            if (! preset->layers.empty())
                sample = preset->layers.front().sample;
        }
    }
    else
    {
        sample = sampleCache.load (file, error, [this] { return jobShouldStop(); });
        if (jobShouldStop())
            return;
    }

    bool inContext = false, play = false, loop = false;
    int key = -1;
    std::shared_ptr<quib::SampleData> replacedSample;   // released after the kit lock
    std::optional<Cell> replacedPreset;
    {
        const juce::ScopedLock lock (kitLock);
        // A newer setPreview or a stopPreview has bumped the generation since this job was queued,
        // so this result is stale.
        if (previewGen != previewGeneration)
            return;

        // A preset that parsed goes on even if none of its layers loaded; only a total failure
        // reports the error.
        if (sample == nullptr && ! preset.has_value())
        {
            // Shown at the editor's next refresh: the user is still browsing.
            addStatusText (error);
            return;
        }

        play = playOnSelect;
        loop = previewLoop;
        inContext = previewInContext;
        if (inContext)
        {
            // The cell is checked before it indexes kit.cells. lastPreviewCell lets stopAudition
            // still silence this cell after previewCell is cleared.
            if (! juce::isPositiveAndBelow (cell, Kit::numCells))
                return;
            previewCell = lastPreviewCell = cell;
            replacedSample = std::exchange (previewSample, sample);
            replacedPreset = std::exchange (previewPreset, std::move (preset));
            key = kit.cells[(size_t) cell].keyLow;
        }
    }

    // Outside context the file, or the preset's first layer, plays whole through the audition
    // path, and the kit is not touched.
    if (! inContext)
    {
        if (play && sample != nullptr)
            startAudition (std::move (sample), 0.0f, 1.0f, loop);
        return;
    }

    publishEngineKit();
    // Without play-on-select, or for a cell whose keyLow is negative, the preview only replaces
    // the cell's content.
    if (! play || key < 0)
        return;

    stopCellRequest = cell;
    juce::Thread::sleep (15);   // lets the audio thread cut the cell's voices before the new note
    // Only one preview note is held at a time: any previous one is released before the new note on
    // MIDI channel 1.
    if (const int old = heldPreviewNote.exchange (-1); old >= 0)
        keyboardState.noteOff (1, old, 0.0f);
    keyboardState.noteOn (1, key, previewVelocity);
    previewNoteOffAt = juce::Time::getMillisecondCounter() + previewHoldMs (sample.get());
    heldPreviewNote = key;
}

//==============================================================================
void MorvelintaqueProcessor::stopAudition()
{
    int cell = -1;
    {
        const juce::ScopedLock lock (kitLock);
        // Falls back to the last previewed cell, so voices left over after previewCell was cleared
        // are still cut.
        cell = previewCell >= 0 ? previewCell : lastPreviewCell;
    }

    if (const int old = heldPreviewNote.exchange (-1); old >= 0)
        keyboardState.noteOff (1, old, 0.0f);
    if (cell >= 0)
        stopCellRequest = cell;

    // A null sample builds an already finished audition, which takes the place of any pending one.
    startAudition (nullptr, 0.0f, 1.0f, false);
}

void MorvelintaqueProcessor::stopPreview()
{
    // The note and audition stop first, while previewCell still names the cell whose voices must
    // be cut.
    stopAudition();

    std::shared_ptr<quib::SampleData> oldSample;
    std::optional<Cell> oldPreset;
    {
        const juce::ScopedLock lock (kitLock);
        // Bumped even when no cell is previewed, so a preview job still running is dropped when it
        // finishes.
        ++previewGeneration;
        if (previewCell < 0)
            return;
        previewCell = -1;
        oldSample = std::exchange (previewSample, nullptr);
        oldPreset = std::exchange (previewPreset, std::nullopt);
    }
    oldSample.reset();   // outside the kit lock: the last reference may free a large sample
    oldPreset.reset();

    publishEngineKit();
    broadcaster.sendChangeMessage();
}

void MorvelintaqueProcessor::startAudition (std::shared_ptr<quib::SampleData> sample, float startFraction,
                                            float endFraction, bool loop)
{
    auto audition = std::make_shared<Audition>();

    // A sample without frames is treated as none: there would be nothing to read.
    if (hasAudio (sample.get()))
    {
        const double length = (double) sample->audio.getNumSamples();
        const double start = (double) startFraction * length;
        // Fractions become frames, clamped so at least one frame plays. With 1000 frames,
        // 0.25..1.0 gives 250..1000 and a start of 1.0 gives 999..1000. An end at or before the
        // start becomes start + 1.
        audition->position = start < 0.0 ? 0.0 : std::min (length - 1.0, start);
        const double end = (double) endFraction * length;
        audition->end = audition->position + 1.0 > end ? audition->position + 1.0 : std::min (length, end);
        // A 48000 Hz file at 44100 Hz steps about 1.088 frames per output sample. The fade is 3 ms
        // of file frames (144 at 48000 Hz), and never less than one.
        audition->rate = sample->sampleRate / sampleRate;
        audition->fadeSamples = std::max (1, (int) (sample->sampleRate * 0.003));
        audition->loopStart = audition->position;
        audition->loop = loop;
        audition->sample = std::move (sample);
    }
    else
    {
        audition->finished = true;
    }

    std::shared_ptr<Audition> oldPending, oldRetired;
    {
        const juce::SpinLock::ScopedLockType lock (handoffLock);
        oldRetired = std::move (auditionRetired);
        oldPending = std::exchange (auditionPending, std::move (audition));
    }
    // oldPending and oldRetired are released here, on this thread.
}

void MorvelintaqueProcessor::mixAudition (float* left, float* right, int numSamples) noexcept
{
    // Adds into the existing contents of left and right. Position is read into a local and stored
    // back once after the loop.
    auto* audition = auditionCurrent.get();
    if (audition == nullptr || numSamples <= 0 || audition->finished.load (std::memory_order_relaxed))
        return;

    const auto* sample = audition->sample.get();
    if (! hasAudio (sample))
        return;

    const auto& audio = sample->audio;
    const float* x0 = audio.getReadPointer (0);
    // A mono sample feeds both sides from channel 0.
    const float* x1 = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);
    const int last = audio.getNumSamples() - 1;
    const bool loop = audition->loop.load (std::memory_order_relaxed);
    const double end = audition->end;
    const double loopStart = audition->loopStart;
    const double loopLength = end - loopStart;
    const double rate = audition->rate;
    const double fade = (double) audition->fadeSamples;
    double position = audition->position;

    for (int i = 0; i < numSamples; ++i)
    {
        // At end a one-shot is marked finished, so later blocks return at once; a looping audition
        // wraps back to loopStart.
        if (position >= end)
        {
            if (! loop)
            {
                audition->finished.store (true, std::memory_order_relaxed);
                break;
            }
            // One step may cross the loop many times over (a short loop, a high-rate file).
            position = loopStart + std::fmod (position - loopStart, loopLength);
        }

        // Interpolates linearly between frame j and the next, clamped to the last frame: at 10.25
        // the result is x[10] plus a quarter of the step to x[11].
        const int j = juce::jlimit (0, last, (int) position);
        const int j1 = std::min (j + 1, last);
        const float f = (float) (position - (double) j);
        // A one-shot fades linearly over its last fadeSamples frames: with a fade of 144 and 72
        // frames left, the gain is half of auditionGain.
        const float gain = (loop ? 1.0f : (float) std::min ((end - position) / fade, 1.0)) * auditionGain;

        left[i] += (x0[j] + (x0[j1] - x0[j]) * f) * gain;
        right[i] += (x1[j] + (x1[j1] - x1[j]) * f) * gain;
        position += rate;
    }

    audition->position = position;
}

std::shared_ptr<quib::SampleData> MorvelintaqueProcessor::getPreviewSample (int cell) const
{
    const juce::ScopedLock lock (kitLock);
    // Only the cell being previewed in context gets the preview sample; every other cell gets
    // nullptr.
    return cell == previewCell ? previewSample : nullptr;
}

//==============================================================================
bool MorvelintaqueProcessor::isPreviewInContext() const
{
    const juce::ScopedLock lock (kitLock);
    return previewInContext;
}

void MorvelintaqueProcessor::setPreviewInContext (bool shouldPreviewInContext)
{
    {
        const juce::ScopedLock lock (kitLock);
        previewInContext = shouldPreviewInContext;
    }
    // Turning in-context preview off clears the cell's preview at once, before the choice is
    // saved.
    if (! shouldPreviewInContext)
        stopPreview();
    saveSettings();
    broadcaster.sendChangeMessage();
}

bool MorvelintaqueProcessor::isPreviewLoop() const
{
    const juce::ScopedLock lock (kitLock);
    return previewLoop;
}

void MorvelintaqueProcessor::setPreviewLoop (bool shouldLoop)
{
    {
        const juce::ScopedLock lock (kitLock);
        // An unchanged value returns before anything is written or republished.
        if (previewLoop == shouldLoop)
            return;
        previewLoop = shouldLoop;
    }

    {
        UserSettingsFile settings;
        settings.setValue ("previewLoop", shouldLoop ? "1" : "0");
    }
    publishEngineKit();

    if (! shouldLoop)
    {
        // A looping browser preview plays on to its end and fades out; one not yet adopted too.
        const juce::SpinLock::ScopedLockType lock (handoffLock);
        for (auto* audition : { auditionCurrent.get(), auditionPending.get() })
            if (audition != nullptr)
                audition->loop = false;
    }
}

bool MorvelintaqueProcessor::isPreviewWithCellParams() const
{
    const juce::ScopedLock lock (kitLock);
    return previewWithCellParams;
}

void MorvelintaqueProcessor::setPreviewWithCellParams (bool shouldUseCellParams)
{
    {
        const juce::ScopedLock lock (kitLock);
        previewWithCellParams = shouldUseCellParams;
    }
    publishEngineKit();
    broadcaster.sendChangeMessage();
}

bool MorvelintaqueProcessor::isPlayOnSelect() const
{
    const juce::ScopedLock lock (kitLock);
    return playOnSelect;
}

void MorvelintaqueProcessor::setPlayOnSelect (bool shouldPlay)
{
    // Unlike the other preview options, this one is neither saved nor broadcast.
    const juce::ScopedLock lock (kitLock);
    playOnSelect = shouldPlay;
}
