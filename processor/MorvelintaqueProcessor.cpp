#include "processor/MorvelintaqueProcessor.h"

#include "editor/MorvelintaqueEditor.h"
#include "editor/Translation.h"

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

    for (int i = 0; i < numMasterParams; ++i)
        rawParams[i] = parameters.getRawParameterValue (masterParamId (i));

    loadSettings();
    publishEngineKit();
    startTimer (20);
}

MorvelintaqueProcessor::~MorvelintaqueProcessor()
{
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
    return ! isInput && getBusCount (false) < 16;
}

bool MorvelintaqueProcessor::canRemoveBus (bool isInput) const
{
    return ! isInput && getBusCount (false) > 1;
}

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
    blockSize = juce::jmax (512, samplesPerBlock);
    engine.prepare (sampleRate, blockSize);
    keyboardState.reset();
    pieceMidi.ensureSize ((size_t) 8192);
    updateLatency();
}

void MorvelintaqueProcessor::updateLatency()
{
    auto* limiter = rawParams[48];
    const int wanted = (limiter != nullptr && limiter->load() >= 0.5f) ? engine.limiterLookahead() : 0;
    if (wanted != getLatencySamples())
        setLatencySamples (wanted);
}

void MorvelintaqueProcessor::timerCallback()
{
    updateLatency();

    const int note = heldPreviewNote.load();
    if (note < 0)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    if ((juce::int32) (now - previewNoteOffAt.load()) >= 0)
    {
        int expected = note;
        if (heldPreviewNote.compare_exchange_strong (expected, -1))
            keyboardState.noteOff (1, note, 0.0f);
    }
}

//==============================================================================
void MorvelintaqueProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    if (handoffLock.tryEnter())
    {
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

    if (const int cell = stopCellRequest.exchange (-1); cell >= 0)
        engine.stopCell (cell);

    keyboardState.processNextMidiBuffer (midi, 0, n, true);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);
}

//==============================================================================
void MorvelintaqueProcessor::publishEngineKit()
{
    std::shared_ptr<const quib::EngineKit> snapshot;
    {
        const juce::ScopedLock lock (kitLock);
        snapshot = quib::buildEngineKit (kit);
    }

    std::shared_ptr<const quib::EngineKit> oldPending, oldRetired;
    {
        const juce::SpinLock::ScopedLockType lock (handoffLock);
        oldRetired = std::move (kitRetired);
        oldPending = std::move (kitPending);
        kitPending = std::move (snapshot);
    }
    oldPending.reset();
    oldRetired.reset();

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

UiState MorvelintaqueProcessor::getUiState() const
{
    const juce::ScopedLock lock (kitLock);
    return uiState;
}

void MorvelintaqueProcessor::setUiState (const UiState& state)
{
    const juce::ScopedLock lock (kitLock);
    uiState = state;
}

Kit MorvelintaqueProcessor::getKitCopy() const
{
    const juce::ScopedLock lock (kitLock);
    return kit;
}

//==============================================================================
void MorvelintaqueProcessor::runJob (std::function<void()> job)
{
    ++pendingJobs;
    samplesPool.addJob ([this, job = std::move (job)]
    {
        job();
        --pendingJobs;
        broadcaster.sendChangeMessage();
    });
}

void MorvelintaqueProcessor::runSearch (std::function<void()> job)
{
    ++pendingJobs;
    searchPool.addJob ([this, job = std::move (job)]
    {
        job();
        --pendingJobs;
        broadcaster.sendChangeMessage();
    });
}

//==============================================================================
void MorvelintaqueProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void MorvelintaqueProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

juce::AudioProcessorEditor* MorvelintaqueProcessor::createEditor()
{
    return new MorvelintaqueEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MorvelintaqueProcessor();
}
