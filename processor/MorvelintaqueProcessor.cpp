/*
 * Plugin processor that owns the kit model guarded by kitLock, the sound engine, the MIDI keyboard
 * state and two job pools. Message-thread and pool code edit the model under kitLock and then call
 * publishEngineKit, which builds an engine snapshot and parks it as pending under handoffLock.
 * processBlock swaps the pending snapshot in at block start only when it gets that lock without
 * waiting and the retired slot is empty, so the audio thread never frees a snapshot. The audio
 * thread queues MIDI learn events in a lock-free FIFO that the 20 ms timer drains; the timer also
 * does latency, impulse and preview note-off upkeep. Background jobs are counted in pendingJobs
 * and report through postMessage and the change broadcaster.
 */
#include "processor/MorvelintaqueProcessor.h"

#include "editor/MorvelintaqueEditor.h"
#include "editor/text/Translation.h"
#include "processor/HostParameters.h"

// Sixteen stereo outputs: Main is enabled, Out 2 to Out 16 start disabled for the host to switch
// on.
MorvelintaqueProcessor::BusesProperties MorvelintaqueProcessor::busesProperties()
{
    BusesProperties props;
    props = props.withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    for (int i = 2; i <= 16; ++i)
        props = props.withOutput ("Out " + juce::String (i), juce::AudioChannelSet::stereo(), false);
    return props;
}

MorvelintaqueProcessor::MorvelintaqueProcessor()
    : juce::AudioProcessor (busesProperties()),
      parameters (*this, nullptr, "MORVELINTAQUE", createLayout())
{
    letterSpacingSetting();

    // Parameter atomics are cached once so processBlock can read them without lookups.
    for (int i = 0; i < numMasterParams; ++i)
        rawParams[i] = parameters.getRawParameterValue (masterParamId (i));

    loadSettings();
    publishEngineKit();
    // The audio thread plays nothing until its first block swaps in the snapshot published just
    // above.
    startTimer (20);
}

MorvelintaqueProcessor::~MorvelintaqueProcessor()
{
    // The timer stops first so no upkeep runs during teardown, and shuttingDown makes every job's
    // jobShouldStop true.
    stopTimer();
    shuttingDown = true;

    // A job that overruns the bounded wait still uses our members: wait for it rather than
    // destroying them under its feet. Jobs poll shuttingDown, so this ends quickly.
    searchPool.removeAllJobs (10000);
    samplesPool.removeAllJobs (10000);
    searchPool.waitUntilIdle();
    samplesPool.waitUntilIdle();
}

//==============================================================================
bool MorvelintaqueProcessor::canAddBus (bool isInput) const
{
    // Only output buses, from 1 up to 16.
    return ! isInput && getBusCount (false) < 16;
}

bool MorvelintaqueProcessor::canRemoveBus (bool isInput) const
{
    return ! isInput && getBusCount (false) > 1;
}

// A new bus is named after its position, e.g. with three buses present it becomes "Out 4".
bool MorvelintaqueProcessor::canApplyBusCountChange (bool isInput, bool isAddingBuses, BusProperties& outNewBusProperties)
{
    if (! juce::AudioProcessor::canApplyBusCountChange (isInput, isAddingBuses, outNewBusProperties))
        return false;

    if (isAddingBuses)
    {
        outNewBusProperties.busName = "Out " + juce::String (getBusCount (false) + 1);
        outNewBusProperties.defaultLayout = juce::AudioChannelSet::stereo();
    }
    return true;
}

// Inputs must be absent or disabled, Main stereo, and every other output either disabled or
// stereo.
bool MorvelintaqueProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.inputBuses.isEmpty() && ! layouts.inputBuses.getReference (0).isDisabled())
        return false;

    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        const auto& set = layouts.outputBuses.getReference (i);
        if (! set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

//==============================================================================
void MorvelintaqueProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    // Host blocks up to 512 samples render in one piece; larger ones are split in processBlock.
    blockSize = juce::jmax (512, samplesPerBlock);
    engine.prepare (sampleRate, blockSize);
    keyboardState.reset();
    // Room for the MIDI scratch buffers is reserved here so the audio thread never grows them.
    keyStateMidi.ensureSize ((size_t) 32768);
    keyboardMidi.ensureSize ((size_t) 32768);
    updateLatency();
}

void MorvelintaqueProcessor::updateLatency()
{
    auto* limiter = rawParams[48];
    // When master value 48 is at least 0.5 the reported latency is the engine's limiter lookahead,
    // otherwise zero.
    const int wanted = (limiter != nullptr && limiter->load() >= 0.5f) ? engine.limiterLookahead() : 0;
    // The timer calls this every tick, so the host is only told when the value actually changes.
    if (wanted != getLatencySamples())
        setLatencySamples (wanted);
}

void MorvelintaqueProcessor::timerCallback()
{
    drainLearnFifo();
    engine.getIrReverb().freeRetired();
    updateImpulse();
    updateLatency();

    const int note = heldPreviewNote.load();
    if (note < 0)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    // The difference is read as signed, so the test survives the 32-bit millisecond counter
    // wrapping: now 5 against a deadline of 0xFFFFFFF0 gives 21, which is due.
    if ((juce::int32) (now - previewNoteOffAt.load()) >= 0)
    {
        int expected = note;
        // The note-off goes out only if the held note is still the one read, so a preview note set
        // meanwhile is not cut off.
        if (heldPreviewNote.compare_exchange_strong (expected, -1))
            keyboardState.noteOff (1, note, 0.0f);
    }
}

//==============================================================================
void MorvelintaqueProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // tryEnter keeps the audio thread from waiting; when the lock is busy the swap waits for the
    // next block.
    if (handoffLock.tryEnter())
    {
        // Only swapped into an empty retired slot, so the last reference to an old snapshot is
        // dropped by publishEngineKit, not here.
        if (kitPending != nullptr && kitRetired == nullptr)
        {
            kitRetired = std::move (kitCurrent);
            kitCurrent = std::move (kitPending);
        }
        if (auditionPending != nullptr && auditionRetired == nullptr)
        {
            auditionRetired = std::move (auditionCurrent);
            auditionCurrent = std::move (auditionPending);
        }
        handoffLock.exit();
    }

    // The exchange consumes one stop request per block.
    if (const int cell = stopCellRequest.exchange (-1); cell >= 0)
        engine.stopCell (cell);

    // One pass of the keyboard state (a second would drop notes queued between the two): it
    // reads copies of the host's notes, parked at -1, and adds its queued notes at 0..n-1 (at
    // 0 in a 0-sample block), which then move to a buffer of their own; the engine reads the
    // host's events where they lie. Only notes and all-notes-off are copied, as many as fit:
    // reading a SysEx as a juce::MidiMessage allocates. Notes past that still sound, only the
    // key states miss them.
    keyStateMidi.clear();
    int keyRoom = maxKeyStateNotes;
    for (const auto m : hostMidi)
    {
        if (keyRoom == 0)
            break;
        const int status = m.data[0] & 0xF0;
        // Only three-byte note-offs, note-ons and controller 123 (all notes off) are copied.
        if (m.numBytes == 3 && (status == 0x80 || status == 0x90 || (status == 0xB0 && m.data[1] == 123)))
        {
            keyStateMidi.addEvent (m.data, 3, -1);
            --keyRoom;
        }
    }
    // jmax (1, n) gives a zero-sample block a one-sample range, so the keyboard's queued notes
    // land at position 0.
    keyboardState.processNextMidiBuffer (keyStateMidi, 0, juce::jmax (1, n), true);
    keyboardMidi.clear();
    // Starting at 0 skips the host copies parked at -1, leaving only the keyboard's own notes.
    for (auto i = keyStateMidi.findNextSamplePosition (0); i != keyStateMidi.cend(); ++i)
        keyboardMidi.addEvent ((*i).data, (*i).numBytes, (*i).samplePosition);
    const SoundEngine::BlockEvents midi { &hostMidi, &keyboardMidi };

    // No input buses are allowed, so every channel starts silent.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            if (const auto hostBpm = position->getBpm())
                engine.setTempo (*hostBpm > 20.0 ? *hostBpm : 120.0);
            const auto ppq = position->getPpqPosition();
            // -1 means no song position: transport stopped, no PPQ, or no position from the host.
            engine.setSongPosition (position->getIsPlaying() && ppq ? *ppq : -1.0);
        }
        else
        {
            engine.setSongPosition (-1.0);
        }
    }
    else
    {
        engine.setSongPosition (-1.0);
    }

    forwardLearnEvents (midi, n);

    SoundEngine::OutputBuses outputs {};
    {
        // Buses lie channel after channel in the buffer; e.g. two stereo buses put bus 1 on
        // channels 2 and 3. A bus is used only when enabled, at least stereo and fully inside the
        // buffer.
        const int numBuses = juce::jmin (getBusCount (false), 16);
        int offset = 0;
        for (int b = 0; b < numBuses; ++b)
        {
            const auto* bus = getBus (false, b);
            const int channels = bus != nullptr ? bus->getNumberOfChannels() : 0;
            if (bus != nullptr && bus->isEnabled() && channels >= 2 && offset + 1 < buffer.getNumChannels())
                outputs[(size_t) b] = { buffer.getWritePointer (offset), buffer.getWritePointer (offset + 1) };
            offset += channels;
        }
    }

    // Nothing renders without the main bus or before the first snapshot is swapped in.
    if (outputs[0].left == nullptr || kitCurrent == nullptr)
        return;

    float values[numMasterParams];
    // Parameter values are read once per block, so every piece of a split block uses the same
    // values.
    for (int i = 0; i < numMasterParams; ++i)
        values[i] = rawParams[i]->load (std::memory_order_relaxed);

    if (n <= blockSize)
    {
        engine.render (*kitCurrent, midi, outputs, n, values);
    }
    else
    {
        // A synced LFO locks to the song position, so each piece gets the position it starts at.
        const double blockPpq = engine.getSongPosition();
        // Example: n = 1200 and blockSize 512 give pieces at 0, 512 and 1024, the last 176 samples
        // long. At 48000 Hz and 120 BPM, the piece at 512 starts 512 / 48000 × 2 ≈ 0.0213 beats
        // later.
        for (int pos = 0; pos < n; pos += blockSize)
        {
            const int len = juce::jmin (blockSize, n - pos);
            if (blockPpq >= 0.0)
                engine.setSongPosition (blockPpq + (double) pos / engine.getSampleRate() * engine.getTempo() / 60.0);
            auto piece = midi;
            piece.start = pos;
            piece.takesEarly = pos == 0;
            piece.takesLate = pos + len >= n;

            auto pieceOutputs = outputs;
            // Each piece's output pointers are moved forward to where the piece starts; missing
            // buses stay null.
            for (auto& pair : pieceOutputs)
                if (pair.left != nullptr)
                {
                    pair.left += pos;
                    pair.right += pos;
                }
            engine.render (*kitCurrent, piece, pieceOutputs, len, values);
        }
    }

    // The audition goes only to the main bus, over the whole block.
    mixAudition (outputs[0].left, outputs[0].right, n);
}

void MorvelintaqueProcessor::forwardLearnEvents (const SoundEngine::BlockEvents& midi, int numSamples)
{
    const bool wantControllers = controllersWanted.load();
    const bool wantNotes = notesWanted.load();
    if (! wantControllers && ! wantNotes)
        return;

    midi.forEach (numSamples, [this, wantControllers, wantNotes] (const juce::MidiMessageMetadata& m, int)
    {
        if (m.numBytes < 3)
            return;
        const int status = m.data[0] & 0xF0;
        const bool isController = status == 0xB0;
        // A note-on with velocity 0 counts as a note-off and is not forwarded.
        const bool isNoteOn = status == 0x90 && m.data[2] > 0;
        if (! ((isController && wantControllers) || (isNoteOn && wantNotes)))
            return;

        // Channels are stored 1 to 16; isNote is 1 for note-ons and 0 for controllers.
        const MidiLearnEvent event { (juce::uint8) (isNoteOn ? 1 : 0), (juce::uint8) ((m.data[0] & 0x0F) + 1),
                                     (juce::uint8) (m.data[1] & 0x7F), (juce::uint8) (m.data[2] & 0x7F) };
        // When the FIFO is full both block sizes are zero and the event is dropped, so the audio
        // thread never waits.
        const auto scope = learnFifo.write (1);
        if (scope.blockSize1 > 0)
            learnBuffer[scope.startIndex1] = event;
        else if (scope.blockSize2 > 0)
            learnBuffer[scope.startIndex2] = event;
    });
}

int MorvelintaqueProcessor::readLearnEvents (MidiLearnEvent* destination, int maxEvents)
{
    // destination must hold maxEvents entries; the read covers both halves of a wrapped ring.
    const auto scope = learnFifo.read (juce::jmin (maxEvents, learnFifo.getNumReady()));
    int n = 0;
    for (int i = 0; i < scope.blockSize1; ++i) destination[n++] = learnBuffer[scope.startIndex1 + i];
    for (int i = 0; i < scope.blockSize2; ++i) destination[n++] = learnBuffer[scope.startIndex2 + i];
    return n;
}

//==============================================================================
void MorvelintaqueProcessor::publishEngineKit()
{
    std::shared_ptr<quib::EngineKit> snapshot;
    juce::int64 build = 0;
    {
        const juce::ScopedLock lock (kitLock);
        // Build numbers are taken under kitLock, so their order follows the order of model
        // changes.
        build = ++lastBuild;
        if (previewCell >= 0 && previewPreset.has_value())
        {
            // A preset preview replaces the cell in a copy of the kit but keeps the cell's key
            // range.
            auto copy = kit;
            const auto keyLow = copy.cells[(size_t) previewCell].keyLow;
            const auto keyHigh = copy.cells[(size_t) previewCell].keyHigh;
            copy.cells[(size_t) previewCell] = *previewPreset;
            copy.cells[(size_t) previewCell].keyLow = keyLow;
            copy.cells[(size_t) previewCell].keyHigh = keyHigh;
            snapshot = quib::buildEngineKit (copy);
        }
        else
        {
            snapshot = quib::buildEngineKit (kit);
        }

        // A sample preview puts a single 0 to 127 layer into the snapshot's cell only; the kit
        // itself is left untouched.
        if (previewCell >= 0 && previewSample != nullptr && ! previewPreset.has_value())
        {
            auto& cell = snapshot->cells[(size_t) previewCell];
            cell.layers.clear();
            cell.layers.push_back ({ previewSample, 0, 127 });
            cell.isSynth = false;
            cell.loop = previewLoop;
            if (! previewWithCellParams)
            {
                // Unless the cell's own settings are wanted, every parameter is reset to its
                // default except output, choke and voices.
                float defaults[quib::numCellParams];
                defaultCellParams (defaults);
                for (int i = 0; i < quib::numCellParams; ++i)
                    if (i != quib::P::output && i != quib::P::choke && i != quib::P::voices)
                        cell.params[i] = defaults[i];
            }
        }
    }

    std::shared_ptr<const quib::EngineKit> oldPending, oldRetired, refused;
    {
        const juce::SpinLock::ScopedLockType lock (handoffLock);
        // Two publishers can reach this point out of build order: the newer model must win.
        if (build < storedBuild)
        {
            refused = std::move (snapshot);
        }
        else
        {
            storedBuild = build;
            // Emptying the retired slot lets the audio thread take the next pending snapshot.
            oldRetired = std::move (kitRetired);
            oldPending = std::move (kitPending);
            kitPending = std::move (snapshot);
        }
    }
    // The old snapshots are released after the spin lock is let go, so freeing them never holds up
    // the audio thread.
    oldPending.reset();
    oldRetired.reset();
    refused.reset();

    sampleCache.purge();
}

void MorvelintaqueProcessor::keyboardNoteOn (int note, float velocity)
{
    keyboardState.noteOn (1, note, velocity);
}

void MorvelintaqueProcessor::keyboardNoteOff (int note)
{
    keyboardState.noteOff (1, note, 0.0f);
}

void MorvelintaqueProcessor::addStatusText (const juce::String& text)
{
    // Without an editor nobody takes them: keep the newest few, and each text once.
    constexpr int mostKept = 32;
    // An empty text clears every waiting message.
    if (text.isEmpty())
        statusMessages.clear();
    else if (! statusMessages.contains (text))
        statusMessages.add (text);
    // Oldest texts go first: with 33 kept, the first one is removed.
    if (statusMessages.size() > mostKept)
        statusMessages.removeRange (0, statusMessages.size() - mostKept);
}

void MorvelintaqueProcessor::postMessage (const juce::String& text)
{
    {
        const juce::ScopedLock sl (kitLock);
        addStatusText (text);
    }
    // Sent after the lock is released.
    broadcaster.sendChangeMessage();
}

juce::String MorvelintaqueProcessor::takeStatusMessage()
{
    const juce::ScopedLock sl (kitLock);
    const auto texts = statusMessages.joinIntoString ("\n");
    statusMessages.clear();
    return texts;
}

UiState MorvelintaqueProcessor::getUiState() const
{
    const juce::ScopedLock lock (kitLock);
    return uiState;
}

void MorvelintaqueProcessor::setUiState (const UiState& state)
{
    const juce::ScopedLock lock (kitLock);
    uiState = state;
    updateMidiFlags();   // midiSelect decides whether notes are forwarded
}

Kit MorvelintaqueProcessor::getKitCopy() const
{
    const juce::ScopedLock lock (kitLock);
    return kit;
}

//==============================================================================
void MorvelintaqueProcessor::runJob (std::function<void()> job, const juce::String& subject)
{
    queueCounted (samplesPool, std::move (job), subject);
}

void MorvelintaqueProcessor::runSearch (std::function<void()> job, const juce::String& subject)
{
    queueCounted (searchPool, std::move (job), subject);
}

void MorvelintaqueProcessor::queueCounted (JobPool& pool, std::function<void()> job, const juce::String& subject)
{
    // Counted before queuing, so getPendingJobs also covers jobs still waiting in the pool.
    ++pendingJobs;
    pool.addJob ([this, job = std::move (job), subject]
    {
        // Failures are the job's to report; one that throws (memory ran out) still ends here,
        // so the user hears of it and the busy count comes down.
        try
        {
            job();
        }
        catch (...)
        {
            // A job stopped by shutdown or cancellation ends without a message.
            if (! jobShouldStop())
                postMessage (tr ("Laden abgebrochen: ") + subject);
        }

        // The count comes down and the editor is told whether the job finished or threw.
        --pendingJobs;
        broadcaster.sendChangeMessage();
    });
}

//==============================================================================
juce::AudioProcessorEditor* MorvelintaqueProcessor::createEditor()
{
    return new MorvelintaqueEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MorvelintaqueProcessor();
}
