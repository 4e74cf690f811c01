#include "engine/SoundEngine.h"
#include "engine/CellChannel.h"

#include <cmath>

SoundEngine::SoundEngine()
{
    for (auto& p : playhead)     p.store (-1.0f);
    for (auto& t : triggerCount) t.store (0);
    for (auto& g : cellCompGrDb) g.store (0.0f);
    masterChain.prepare (sampleRate, blockSize);
}

void SoundEngine::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize < 2 ? 1 : newBlockSize;

    if (cellBuses.getNumChannels() != 2 * numCells || cellBuses.getNumSamples() != blockSize)
        cellBuses.setSize (2 * numCells, blockSize);
    if (sendBuses.getNumChannels() != 8 || sendBuses.getNumSamples() != blockSize)
        sendBuses.setSize (8, blockSize);
    cellBuses.clear();
    sendBuses.clear();
    masterChain.prepare (sampleRate, blockSize);

    resetVoices();
}

void SoundEngine::resetVoices()
{
    for (auto& v : voices)
    {
        v.active = false;
        v.position = 0.0;
        v.sample.reset();
    }
    resetCellStates (cellState);
    for (auto& p : playhead)
        p.store (-1.0f);
}

int SoundEngine::countActiveVoices() const noexcept
{
    int n = 0;
    for (auto& v : voices)
        n += v.active ? 1 : 0;
    return n;
}

void SoundEngine::clearCellBus (int cell, int numSamples) noexcept
{
    cellBuses.clear (2 * cell, 0, numSamples);
    cellBuses.clear (2 * cell + 1, 0, numSamples);
}

//==============================================================================
void SoundEngine::render (const quib::EngineKit& kit, const juce::MidiBuffer& midi, const OutputBuses& outputs,
                          int numSamples, const float* master)
{
    const int n = juce::jmin (blockSize, numSamples);
    if (n <= 0)
        return;

    for (auto& state : cellState)
        state.busActive = false;
    for (auto& v : voices)
        if (v.active)
            clearCellBus (v.cell, n);
    for (int ch = 0; ch < sendBuses.getNumChannels(); ++ch)
        sendBuses.clear (ch, 0, n);

    int last = 0;
    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        if (metadata.numBytes < 1)
            continue;
        const int status = data[0] & 0xF0;
        const int d1 = metadata.numBytes > 1 ? (data[1] & 0x7F) : 0;
        const int d2 = metadata.numBytes > 2 ? (data[2] & 0x7F) : 0;

        const bool isNoteOn = status == 0x90 && d2 > 0;
        const bool isNoteOff = status == 0x80 || (status == 0x90 && d2 == 0);
        const bool matters = isNoteOn || isNoteOff || status == 0xB0 || status == 0xE0 || status == 0xD0 || status == 0xA0;
        if (! matters)
            continue;

        const int pos = juce::jlimit (0, n, metadata.samplePosition);
        renderVoices (kit, last, pos - last);
        last = pos;

        if (status == 0xB0)
        {
            controllers[(size_t) d1] = (float) d2 / 127.0f;
            if (d1 == 1)
                modWheel = (float) d2 / 127.0f;
        }
        else if (status == 0xE0)
        {
            pitchBend = juce::jlimit (-1.0f, 1.0f, (float) (((d2 << 7) | d1) - 8192) / 8191.0f);
        }
        else if (status == 0xD0)
        {
            aftertouch = (float) d1 / 127.0f;
        }
        else if (status == 0xA0)
        {
            aftertouch = (float) d2 / 127.0f;
        }
        eventOffset = pos;

        if (isNoteOn)
            noteOn (kit, d1, (float) d2 / 127.0f);
        else if (isNoteOff)
            releaseNote (kit, d1);
        else if (status == 0xB0 && (d1 == 120 || d1 == 123))
            for (auto& v : voices)
                if (v.active && v.stage != 5)
                {
                    v.releaseFrom = v.level;
                    v.stage = 5;
                    v.stageTime = 0.0;
                }
    }
    renderVoices (kit, last, n - last);

    for (int c = 0; c < numCells; ++c)
        if (cellState[(size_t) c].busActive)
            processCellChannel (c, kit.cells[(size_t) c], n, outputs);

    applyMasterModulation (kit, master, n);
    processMaster (outputs, n);

    for (int c = 0; c < numCells; ++c)
    {
        const Voice* newest = nullptr;
        for (auto& v : voices)
            if (v.active && v.cell == c && (newest == nullptr || v.serial > newest->serial))
                newest = &v;
        float value = -1.0f;
        if (newest != nullptr && ! newest->isSynth && newest->sample != nullptr)
            value = (float) (newest->position / (double) juce::jmax (1, newest->sample->audio.getNumSamples()));
        if (playhead[(size_t) c].load (std::memory_order_relaxed) != value)
            playhead[(size_t) c].store (value, std::memory_order_relaxed);
    }

    sampleCounter += n;
    eventOffset = 0;
}

void SoundEngine::renderVoices (const quib::EngineKit& kit, int start, int count)
{
    if (count <= 0)
        return;
    for (auto& v : voices)
        if (v.active)
        {
            cellState[(size_t) v.cell].busActive = true;
            renderVoice (v, kit.cells[(size_t) v.cell], start, count);
        }
}

void SoundEngine::noteOn (const quib::EngineKit& kit, int note, float velocity)
{
    const auto& cells = kit.noteMap[(size_t) (note & 127)];
    if (cells.empty())
        return;

    for (int c : cells)
    {
        bool hasVoice = false;
        for (auto& v : voices)
            hasVoice = hasVoice || (v.active && v.cell == c);
        if (! hasVoice && ! cellState[(size_t) c].busActive)
            clearCellBus (c, blockSize);
    }

    for (int c : cells)
    {
        triggerCount[(size_t) c].fetch_add (1, std::memory_order_relaxed);
        startVoice (kit, c, note, velocity);
    }
}

void SoundEngine::releaseNote (const quib::EngineKit& kit, int note)
{
    for (auto& v : voices)
        if (v.active && v.note == note && v.stage < 4
            && kit.cells[(size_t) v.cell].params[quib::P::envMode] >= 0.5f)
        {
            v.releaseFrom = v.level;
            v.stage = 4;
            v.stageTime = 0.0;
        }
}

void SoundEngine::stopCell (int cell) noexcept
{
    for (auto& v : voices)
        if (v.active && v.cell == cell && v.stage != 5)
        {
            v.releaseFrom = v.level;
            v.stage = 5;
            v.stageTime = 0.0;
        }
}

//==============================================================================
// The simplest voice: the first layer that holds the velocity, played straight at its own rate.
void SoundEngine::startVoice (const quib::EngineKit& kit, int cell, int note, float velocity)
{
    const auto& engineCell = kit.cells[(size_t) cell];
    if (engineCell.isSynth || engineCell.layers.empty())
        return;

    const int velocityStep = juce::jlimit (1, 127, (int) std::lround (velocity * 127.0f));
    const quib::EngineLayer* layer = nullptr;
    for (auto& l : engineCell.layers)
        if (velocityStep >= l.velLow && velocityStep <= l.velHigh)
        {
            layer = &l;
            break;
        }
    if (layer == nullptr)
        return;

    Voice* slot = nullptr;
    for (auto& v : voices)
        if (! v.active) { slot = &v; break; }
    if (slot == nullptr)
    {
        slot = &voices[0];
        for (auto& v : voices)
            if (v.serial < slot->serial)
                slot = &v;
    }

    auto& v = *slot;
    v.active = true;
    v.cell = cell;
    v.note = note;
    v.serial = ++voiceSerial;
    v.isSynth = false;
    v.sample = layer->sample;
    v.position = 0.0;
    v.step = layer->sample->sampleRate / sampleRate;
    v.regionEnd = (double) layer->sample->audio.getNumSamples();
    v.gain = 1.0f;
    v.stage = 0;
    v.stageTime = 0.0;
    v.level = 1.0f;
    v.releaseFrom = 0.0f;
}

void SoundEngine::renderVoice (Voice& v, const quib::EngineCell& cell, int start, int count)
{
    if (v.sample == nullptr)
    {
        v.active = false;
        return;
    }

    const auto& audio = v.sample->audio;
    const float* left = audio.getReadPointer (0);
    const float* right = audio.getReadPointer (juce::jmin (1, audio.getNumChannels() - 1));
    float* outL = cellBuses.getWritePointer (2 * v.cell, start);
    float* outR = cellBuses.getWritePointer (2 * v.cell + 1, start);

    const double releaseSamples = juce::jmax (1.0, cell.params[quib::P::release] * 0.001 * sampleRate);
    const double fastSamples = juce::jmax (1.0, 0.004 * sampleRate);

    for (int i = 0; i < count; ++i)
    {
        const int index = (int) v.position;
        if (index >= (int) v.regionEnd || (v.stage >= 4 && v.level <= 0.0f))
        {
            v.active = false;
            v.sample.reset();
            return;
        }

        if (v.stage == 4 || v.stage == 5)
        {
            const double length = v.stage == 4 ? releaseSamples : fastSamples;
            v.level = v.releaseFrom * (float) juce::jmax (0.0, 1.0 - v.stageTime / length);
            v.stageTime += 1.0;
        }

        const float g = v.gain * v.level;
        outL[i] += left[index] * g;
        outR[i] += right[index] * g;
        v.position += v.step;
    }
}

//==============================================================================
void SoundEngine::processCellChannel (int cell, const quib::EngineCell& engineCell, int numSamples, const OutputBuses& outputs)
{
    if (engineCell.muted)
        return;

    float params[quib::numCellParams];
    std::copy (std::begin (engineCell.params), std::end (engineCell.params), std::begin (params));

    processCellStrip (params, cellState[(size_t) cell],
                      cellBuses.getWritePointer (2 * cell), cellBuses.getWritePointer (2 * cell + 1),
                      outputs, sendBuses.getArrayOfWritePointers(), numSamples, sampleRate,
                      cellCompGrDb[(size_t) cell]);
}

void SoundEngine::applyMasterModulation (const quib::EngineKit&, const float* master, int)
{
    if (master != nullptr)
        std::copy (master, master + masterValues.size(), masterValues.begin());
}

void SoundEngine::processMaster (const OutputBuses& outputs, int numSamples)
{
    if (outputs[0].left == nullptr || outputs[0].right == nullptr)
        return;
    masterChain.process (outputs[0].left, outputs[0].right, sendBuses.getArrayOfReadPointers(),
                         masterValues.data(), bpm, numSamples);
}
