#pragma once

#include "engine/SoundEngine.h"
#include "kit/SampleCache.h"
#include "processor/JobPool.h"
#include "processor/model/KitModel.h"
#include "processor/model/ParamTables.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <optional>

// One MIDI event that MIDI learn, controller mappings or note selection need; written by
// the audio thread, read by the processor timer.
struct MidiLearnEvent
{
    juce::uint8 isNote = 0;
    juce::uint8 channel = 0;
    juce::uint8 number = 0;
    juce::uint8 value = 0;
};
static_assert (sizeof (MidiLearnEvent) == 4);

class MorvelintaqueProcessor : public juce::AudioProcessor,
                               public juce::Timer
{
public:
    // One preview playing: a browser file or a slicer slice.
    struct Audition
    {
        std::shared_ptr<quib::SampleData> sample;
        double position = 0.0;
        double end = 0.0;
        double rate = 1.0;
        int fadeSamples = 64;
        std::atomic<bool> finished { false };
        std::atomic<bool> loop { false };
        double loopStart = 0.0;
    };

    MorvelintaqueProcessor();
    ~MorvelintaqueProcessor() override;

    const juce::String getName() const override { return "Morvelintaque"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    // audio thread: no allocation, one try of the hand-off lock, the keyboard state's lock.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    bool canAddBus (bool isInput) const override;
    bool canRemoveBus (bool isInput) const override;
    double getTailLengthSeconds() const override { return 3.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // The host's program list holds this one program; hosts and VST3 checkers want it named.
    const juce::String getProgramName (int index) override { return index == 0 ? getName() : juce::String(); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool canApplyBusCountChange (bool isInput, bool isAddingBuses, BusProperties& outNewBusProperties) override;

    void timerCallback() override;

    // Builds a snapshot of the kit and hands it to the audio thread. Any thread but the audio thread.
    void publishEngineKit();

    void keyboardNoteOn (int note, float velocity);

    // Timer side of the learn FIFO: takes up to maxEvents queued events; message thread.
    int readLearnEvents (MidiLearnEvent* destination, int maxEvents);
    void keyboardNoteOff (int note);

    UiState getUiState() const;
    void setUiState (const UiState& state);

    // Copy of the kit model, taken under the kit lock.
    Kit getKitCopy() const;

    int getBlockSize() const noexcept { return blockSize; }
    int getPendingJobs() const noexcept { return pendingJobs.load(); }
    bool isShuttingDown() const noexcept { return shuttingDown.load(); }

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState; }
    juce::ChangeBroadcaster& getBroadcaster() noexcept { return broadcaster; }
    SoundEngine& getEngine() noexcept { return engine; }

    // User settings (search roots, hidden places, preview options); message thread.
    void loadSettings();
    void saveSettings();
    juce::StringArray getSearchRoots() const;
    juce::StringArray getHiddenPlaces() const;

    // Applies the latency rule now (the timer does it every tick).
    void updateLatency();

    // MIDI learn and controller mappings (MidiLearn.cpp). Message thread; each takes the kit
    // lock, and those that change something send a change message after releasing it.
    int hostParamController (const juce::String& hostId) const;
    int cellParamController (int cell, int param) const;
    void removeHostParamMappings (const juce::String& hostId);
    void removeCellParamMappings (int cell, int param);
    void mapHostParam (const juce::String& hostId, int controller);
    void mapCellParam (const std::vector<int>& cells, int param, int controller);
    void learnKeys (const std::vector<int>& cells, bool chromatic);
    void learnHostParam (const juce::String& hostId);
    void learnCellParam (const std::vector<int>& cells, int param);
    bool isLearningKeys() const;
    bool isLearningHostParam (const juce::String& hostId) const;
    bool isLearningCellParam (int cell, int param) const;
    bool isLearning() const;
    void cancelLearn();
    // The cell an incoming note selected, or -1; taking it clears it. Any thread.
    int takeMidiSelectedCell() noexcept { return midiSelectedCell.exchange (-1); }

    // The status texts waiting for the editor. postMessage adds one (an empty text clears them)
    // and sends a change message; any thread but the audio thread. takeStatusMessage moves them
    // all out, one line each, oldest first, so a burst of failures is never cut to its last.
    void postMessage (const juce::String& text);
    juce::String takeStatusMessage();

    // Preview of browser files, cell presets and slices (Preview.cpp). Message thread unless
    // noted; each takes the kit lock only briefly.
    // Starts loading `path` (an audio file or a cell preset) on the samples pool, to be heard
    // through `cell` or on its own; a newer call or stopPreview makes the result stale.
    void setPreview (int cell, const juce::String& path);
    // Silences whatever preview sounds and forgets the in-cell preview.
    void stopPreview();
    // Silences the preview note and the browser preview; the in-cell preview stays installed.
    void stopAudition();
    // Hands a preview of `sample` between the two fractions of its length to the audio thread;
    // an empty sample silences. Message thread or the samples pool.
    void startAudition (std::shared_ptr<quib::SampleData> sample, float startFraction, float endFraction, bool loop);
    // The sample previewed in `cell`, or empty. Any thread but the audio thread.
    std::shared_ptr<quib::SampleData> getPreviewSample (int cell) const;
    bool isPreviewInContext() const;
    void setPreviewInContext (bool shouldPreviewInContext);
    bool isPreviewLoop() const;
    void setPreviewLoop (bool shouldLoop);
    bool isPreviewWithCellParams() const;
    void setPreviewWithCellParams (bool shouldUseCellParams);
    bool isPlayOnSelect() const;
    void setPlayOnSelect (bool shouldPlay);

    // User settings and the missing-sample search (ProcessorSettings.cpp, MissingSearch.cpp);
    // message thread. Each edit takes the kit lock, saves the settings file and sends a change
    // message; adding a path that is not an existing folder does nothing.
    void addSearchRoot (const juce::String& folderPath);
    void removeSearchRoot (const juce::String& folderPath);
    void addHiddenPlace (const juce::String& entry);
    void clearHiddenPlaces();
    // Adds the folder to the search roots (when it is one), saves the settings and searches the
    // kit's missing samples and impulse response again in the background. The flag has no effect.
    void searchMissingIn (const juce::File& folder, bool = false);
    // True while the search job looks for and loads missing files. Any thread.
    bool isSearching() const noexcept { return resolveRunning.load(); }

    // Impulse-response slot (ImpulseLoading.cpp). Message thread. loadIr decodes on the
    // samples pool and fills the kit's slot unless the kit was replaced meanwhile; clearIr
    // empties it; the getters copy under the kit lock. updateImpulse runs on the processor
    // timer and queues one rebuild of the prepared response at a time when the slot's sample
    // or "irLen", "irSize" or "irReverse" changed.
    // `onLoaded` runs on the samples pool once the response is in the kit (not on failure).
    void loadIr (const juce::String& path, std::function<void()> onLoaded = {});
    void clearIr();
    std::shared_ptr<quib::SampleData> getIrSample() const;
    Layer getIrLayer() const;
    void updateImpulse();

    // Kit files, master values and cell presets (KitLoadSave.cpp, CellPresetLoad.cpp). Message
    // thread. The kit lock is held only to copy the kit or a cell in or out; file work and host
    // parameter changes happen outside it. Failures return false with their text in `error`,
    // except loadKit, which posts its text as the status message. A save with samples that
    // could not copy every sample still succeeds and names them in `samplesNotCopied`.
    void newKit();
    void loadKit (const juce::File& file);
    bool saveKit (const juce::File& file, bool withSamples, juce::String& error, juce::StringArray* samplesNotCopied = nullptr);
    void setMasterModSlot (int index, const ModSlot& slot);
    std::array<ModSlot, 8> getMasterModSlots() const;
    // Sets host parameters from plain values; ids that name no parameter are skipped.
    void applyMasterParamValues (const std::vector<ParamValue>& values);
    // The 68 current master values in master table order.
    std::vector<ParamValue> collectMasterParamValues() const;
    bool saveCellPreset (int cell, const juce::File& file, juce::String& error, juce::StringArray* samplesNotCopied = nullptr);
    bool loadCellPreset (int cell, const juce::File& preset, juce::String& error);
    bool loadCellPresetToCells (const std::vector<int>& cells, const juce::File& preset, juce::String& error);

    // Kit edit operations (KitEdits.cpp) and sample jobs (SampleJobs.cpp). Message thread.
    // Each setter takes the kit lock for its change only; those that change what is played
    // publish a snapshot after releasing it, and every setter then sends a change message.
    // A selection is a list of cell indices, processed in order.
    std::pair<int, int> getGridSize() const;   // rows, columns
    void setGridSize (int rows, int columns);
    void setConsecutiveKeys (const std::vector<int>& cells, int firstNote);
    void clearCell (int cell);
    bool getShowSampleNames() const;
    bool getFullColour() const;
    void setShowSampleNames (bool show);
    void setFullColour (bool full);
    void renameCell (int cell, const juce::String& name);
    void setColour (const std::vector<int>& cells, int colour);
    void setSolo (const std::vector<int>& cells, bool solo);
    void setMute (const std::vector<int>& cells, bool mute);
    void setKeyRange (int cell, int low, int high);
    void moveCell (int from, int to, bool copy, bool keepKeys);
    void applyDrumPreset (const std::vector<int>& cells, int style, int drumType);
    void setCellSynthParam (const std::vector<int>& cells, int synthParam, float value);
    void setCellSource (const std::vector<int>& cells, int source);
    void setCellModSlot (const std::vector<int>& cells, int slotIndex, const ModSlot& slot);
    // Relative: every cell moves by the reference cell's distance of control travel.
    void setCellParam (const std::vector<int>& cells, int param, float value, int referenceCell, bool relative);
    float getCellParam (int cell, int param) const;
    void setOneCellParam (int cell, int param, float value);
    Cell getCell (int cell) const;
    juce::String getKitName() const;
    juce::File getKitFile() const;
    juce::File getKitFolder() const;
    int countMissingSamples() const;
    // Queues loadSample for each audio file, in file-name order, into consecutive cells.
    void loadFilesIntoCells (int firstCell, juce::StringArray paths);
    // Decode on the samples pool, then apply under the kit lock unless the kit was replaced
    // meanwhile (kit generation); decode errors are posted as the status text.
    void loadSample (int cell, const juce::File& file);
    void assignSample (int cell, int layer, const juce::File& file);

    // Cells clipboard (CellsClipboard.cpp). Message thread; the kit lock is held only to copy
    // cells out or write them in, never while text is built or parsed. A paste lays the cells
    // out from targetCell as they lay to each other, shares audio the kit already holds (by
    // MD5), publishes and leaves the rest to the missing-sample search. It returns the written
    // cells, or nothing, changing nothing, when the text is no usable cells clipboard text.
    juce::String copyCellsToText (std::vector<int> cells);
    std::vector<int> pasteCellsFromText (const juce::String& text, int targetCell);
    // Slices to cells (SliceCells.cpp) and host text drops (HostImport.cpp). Message thread;
    // each takes the kit lock for its own work.
    // Stores a cell's markers (sorted) and slicer settings; grid -1 keeps the grid. Publishes nothing.
    void setSlices (int cell, std::vector<float> markers, float sensitivity, int bars, int grid);
    // Puts slice i of the source on cell first + i (re-spreading updates slice cells in place);
    // returns the cells that received a slice, in slice order. Publishes.
    std::vector<int> spreadSlicesToCells (int source, int first);
    // The cell whose last spread covers `cell` with the same sample, else `cell` itself.
    int findSliceSource (int cell) const;
    // Where n slices of `source` should go: its last target, else the first run of n free cells.
    int suggestSliceTarget (int source, int count) const;
    // First cell after `cell` of a run of n free cells (fallback: cell + 1 kept in range).
    int findFreeCells (int cell, int count) const;
    // Turns dropped host text (regions or file addresses) into files to load; failures are
    // posted as the status text. Reads and writes files synchronously.
    juce::StringArray importHostText (const juce::String& text);

    static BusesProperties busesProperties();

private:
    // audio thread: no allocation, no locks.
    void forwardLearnEvents (const SoundEngine::BlockEvents& midi, int numSamples);
    void mixAudition (float* left, float* right, int numSamples) noexcept;

    // Recomputes controllersWanted and notesWanted; the caller holds kitLock.
    // Changes mappings or learn state under the kit lock, refreshes the MIDI flags, then tells the editor.
    void editMappingState (const std::function<void()>& edit);
    void updateMidiFlags();
    // Applies the events the audio thread queued for learning; the processor timer.
    void drainLearnFifo();

    // `subject` names the file or kit the job works on: a job that throws ends with
    // "Laden abgebrochen: " and it, and the pool goes on with the next job.
    void runJob (std::function<void()> job, const juce::String& subject);
    void runSearch (std::function<void()> job, const juce::String& subject);
    // Whether the job running on the calling pool thread should end early: the processor is
    // going or the job's pool cancelled it. Every read, hash and search of a job asks it.
    bool jobShouldStop() const noexcept { return shuttingDown.load() || JobPool::isCallingJobCancelled(); }
    // Decodes the file a job was asked to load; a failure is posted unless the processor is
    // closing or the job was cancelled. Pool threads.
    std::shared_ptr<quib::SampleData> loadForJob (const juce::File& file);
    void queueCounted (JobPool& pool, std::function<void()> job, const juce::String& subject);
    // Adds a text for the editor; the caller holds kitLock.
    void addStatusText (const juce::String& text);

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    juce::ChangeBroadcaster broadcaster;
    SoundEngine engine;

    struct ImpulseMemo
    {
        const quib::SampleData* sample = nullptr;
        float irLen = -1.0f;
        float irSize = -1.0f;
        bool irReverse = false;
        std::atomic<bool> rebuildBusy { false };
    } impulseMemo;

    juce::CriticalSection kitLock;
    Kit kit;                                   // guarded by kitLock
    juce::String kitFile;                      // guarded by kitLock
    int generation = 0;                        // guarded by kitLock
    juce::StringArray searchRoots;             // guarded by kitLock
    juce::StringArray hiddenPlaces;            // guarded by kitLock
    bool previewInContext = true;              // guarded by kitLock
    bool previewLoop = false;                  // guarded by kitLock
    juce::StringArray statusMessages;          // guarded by kitLock
    UiState uiState;                           // guarded by kitLock
    SampleCache sampleCache;
    JobPool samplesPool { "Morvelintaque Samples" };
    JobPool searchPool { "Morvelintaque Suche" };
    std::atomic<bool> resolveRunning { false };
    std::atomic<bool> shuttingDown { false };
    std::atomic<int> pendingJobs { 0 };
    int blockSize = 512;
    MidiLearnEvent learnBuffer[1024] {};
    juce::AbstractFifo learnFifo { 1024 };
    std::atomic<bool> controllersWanted { false };
    std::atomic<bool> notesWanted { false };
    std::atomic<int> midiSelectedCell { -1 };
    int previewCell = -1;                                  // guarded by kitLock
    int previewGeneration = 0;                             // guarded by kitLock
    std::shared_ptr<quib::SampleData> previewSample;       // guarded by kitLock
    std::optional<Cell> previewPreset;                     // guarded by kitLock
    bool previewWithCellParams = true;                     // guarded by kitLock
    bool playOnSelect = true;                              // guarded by kitLock
    std::atomic<int> heldPreviewNote { -1 };
    std::atomic<int> stopCellRequest { -1 };
    int lastPreviewCell = -1;                              // guarded by kitLock
    std::atomic<juce::uint32> previewNoteOffAt { 0 };
    int learnMode = 0;                                     // guarded by kitLock
    std::vector<int> learnCells;                           // guarded by kitLock
    bool learnChromatic = false;                           // guarded by kitLock
    int learnParam = quib::numCellParams;                  // guarded by kitLock
    juce::String learnHostId;                              // guarded by kitLock
    std::shared_ptr<Audition> auditionPending, auditionCurrent, auditionRetired;   // guarded by handoffLock
    double sampleRate = 48000.0;
    juce::SpinLock handoffLock;
    std::shared_ptr<const quib::EngineKit> kitPending, kitCurrent, kitRetired;     // guarded by handoffLock
    juce::int64 lastBuild = 0;      // guarded by kitLock: number of the newest snapshot built
    juce::int64 storedBuild = 0;    // guarded by handoffLock: number of the newest snapshot stored
    std::atomic<float>* rawParams[numMasterParams] {};

    // Audio thread's MIDI scratch, sized in prepareToPlay beyond what can reach it (at most
    // maxKeyStateNotes host notes plus the on-screen keyboard's notes), so it never allocates.
    static constexpr int maxKeyStateNotes = 256;
    juce::MidiBuffer keyStateMidi;   // copies of the host's notes for the key states, then the keyboard's
    juce::MidiBuffer keyboardMidi;   // the on-screen keyboard's notes of the block

    // Preview job body (Preview.cpp); samples pool.
    void runPreviewJob (int cell, const juce::String& path, int previewGen);

    // Missing-sample search (MissingSearch.cpp). The resolve job runs on the search pool and
    // drops its result when the kit generation it was queued for is no longer current.
    void queueResolve (int kitGeneration);
    void resolveAll (int kitGeneration);
    void resolveIr (int kitGeneration);
    // Appends an existing folder unless it is listed already (letter case ignored); the caller
    // holds kitLock.
    void appendSearchRoot (const juce::File& folder);

    // Kit files and cell presets (KitLoadSave.cpp, CellPresetLoad.cpp). The caller of
    // endLearnAndCellPreview holds kitLock and lets the returned preview go after releasing
    // it, so nothing large is freed under the lock; installPresetCell takes the lock itself.
    struct DroppedPreview
    {
        std::shared_ptr<quib::SampleData> sample;
        std::optional<Cell> preset;
    };
    [[nodiscard]] DroppedPreview endLearnAndCellPreview();
    void installPresetCell (int cell, Cell preset);

    // Runs one edit on the kit under the kit lock, then publishes when it is audible and sends
    // a change message; message thread.
    void applyKitEdit (bool audible, const std::function<void (Kit&)>& edit);
    // Sample jobs (SampleJobs.cpp). Gives the loaded sample to every missing layer that names
    // ref's file (by MD5, by name only where an MD5 is unknown); returns how many. The caller
    // holds kitLock; `loaded` was computed before it was taken, so no file is read under it.
    int shareLoadedSample (FileIdentity ref, const FileIdentity& loaded, std::shared_ptr<quib::SampleData> sample);

    friend struct ProcessorTestAccess;   // tests reach the model without the editor
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvelintaqueProcessor)
};
