#include "support/ProcessorTestAccess.h"
#include "support/RealtimeGuard.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

// The audio thread of a fully loaded kit while every kind of edit, publish, preview,
// parameter change and impulse-response swap happens on other threads.

namespace
{
using namespace quib;

std::shared_ptr<SampleData> noise (int frames, double rate, juce::uint32 seed)
{
    auto s = morvtest::makeSample (frames, rate, 2, 0.0f, 0.0f);
    auto state = seed * 2654435761u + 1u;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            state = state * 1664525u + 1013904223u;
            s->audio.setSample (ch, i, ((float) (state >> 8) / 8388608.0f - 1.0f) * 0.3f);
        }
    return s;
}

// The kit's samples, held here as the sample cache holds loaded files: the audio thread then
// never drops the last reference to one.
const std::vector<std::shared_ptr<SampleData>>& kitSamples()
{
    static const auto samples = []
    {
        std::vector<std::shared_ptr<SampleData>> s;
        for (int c = 0; c < 64; ++c)
            s.push_back (noise (24000 + 100 * c, 44100.0, (juce::uint32) c + 1));
        return s;
    }();
    return samples;
}

// 64 sounding cells with every strip section, all sends and two modulation slots each.
void fillKit (Kit& kit)
{
    for (int c = 0; c < 64; ++c)
    {
        auto& cell = kit.cells[(size_t) c];
        cell.keyLow = cell.keyHigh = 36 + c;
        auto* p = cell.params;
        p[P::filterOn] = p[P::eqOn] = p[P::satOn] = p[P::compOn] = 1.0f;
        p[P::eqLow] = 3.0f;
        p[P::satDrive] = 9.0f;
        p[P::compThreshold] = -20.0f;
        p[P::compRatio] = 4.0f;
        p[P::sendA] = p[P::sendB] = p[P::sendC] = p[P::sendD] = 0.25f;
        p[P::lfoPhaseMode] = (float) (c % 2);
        cell.mods[0] = { 8, P::cutoff, 74, 0.3f, false };
        cell.mods[1] = { 5, P::sendA, 74, 0.2f, false };
        cell.source = c % 8 == 7 ? 1 : 0;

        Layer layer;
        layer.sample = kitSamples()[(size_t) c];
        layer.path = "/generated/noise.wav";
        layer.file = "noise.wav";
        cell.layers.push_back (layer);
    }
}
}

TEST (RealtimeSafety, AudioThreadStaysCleanWhileEverythingElseChanges)
{
    // Under the sanitizers nothing is counted, but the threads still meet: the thread
    // sanitizer then checks every hand-off this test drives.
    const bool counting = morvtest::realtimeCountingAvailable();

    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    constexpr int blockSize = 512;
    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    ProcessorTestAccess::editKit (processor, fillKit);
    for (auto* id : { "d1On", "d2On", "hallOn", "limiter", "mEqOn", "irOn" })
        if (auto* param = processor.getParameterTree().getParameter (id))
            param->setValueNotifyingHost (1.0f);

    morvtest::TempFolder temp;
    const auto wavA = temp.folder.getChildFile ("a.wav"), wavB = temp.folder.getChildFile ("b.wav");
    ASSERT_TRUE (morvtest::writeWav (wavA, 0.5f, 4800) && morvtest::writeWav (wavB, 0.25f, 9600, 44100.0));
    const auto clipboard = processor.copyCellsToText ({ 0, 1, 2 });

    const auto irA = noise (48000, 48000.0, 77);
    const auto irB = noise (30000, 44100.0, 78);
    const auto audition = noise (4000, 96000.0, 79);

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    int block = 0;
    auto playBlock = [&]
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (block * 7) % 64, (juce::uint8) (40 + block % 80)), block % blockSize);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, block % 128), 3);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + (block % 64) * 64), 5);
        ++block;
        processor.processBlock (buffer, midi);
    };

    // Warm up so that every lazily built table exists before counting starts.
    for (int i = 0; i < 50; ++i)
        playBlock();

    auto& keyboard = processor.getKeyboardState();
    const void* keyboardLock = morvtest::firstLockTakenBy ([&] { keyboard.noteOff (1, 1, 0.0f); });

    std::atomic<bool> stop { false };
    std::atomic<int> fileOps { 0 }, edits { 0 };
    std::vector<std::thread> others;

    // Kit edits, each publishing a new snapshot, and the processor timer with its impulse
    // rebuilds: what the message thread does.
    others.emplace_back ([&]
    {
        for (int i = 0; ! stop; ++i)
        {
            const std::vector<int> cells { i % 64, (i * 5) % 64 };
            switch (i % 10)
            {
                case 0: processor.setCellParam (cells, P::cutoff, 300.0f + (float) (i % 50) * 100.0f, cells[0], false); break;
                case 1: processor.setMute (cells, i % 20 == 1); break;
                case 2: processor.setSolo (cells, false); break;
                case 3: processor.setCellModSlot (cells, 2, { 1 + i % 9, P::pan, 74, 0.5f, false }); break;
                case 4: processor.applyDrumPreset ({ 63 }, i % 5, i % 12); break;
                case 5: processor.moveCell (i % 64, 64 + i % 64, true, false); break;
                case 6: processor.setCellSynthParam ({ 7, 15 }, 1, 100.0f + (float) (i % 10)); break;
                case 7: ProcessorTestAccess::editKit (processor, [&] (Kit& k) { k.ir.sample = i % 20 == 7 ? irA : irB; }); break;
                case 8: processor.setOneCellParam (i % 64, P::sendD, 0.1f * (float) (i % 10)); break;
                default: processor.clearCell (64 + i % 64); break;
            }
            processor.timerCallback();
            ++edits;
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // Host automation of master parameters.
    others.emplace_back ([&]
    {
        auto& params = processor.getParameters();
        for (int i = 0; ! stop; ++i)
        {
            params[i % params.size()]->setValueNotifyingHost ((float) (i % 100) / 100.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    // File work as the editor starts it: samples into cells, impulse responses, previews
    // through a cell, pastes, slices spread over cells and, now and then, a new kit.
    others.emplace_back ([&]
    {
        for (int i = 0; ! stop; ++i)
        {
            const auto& wav = i % 2 == 0 ? wavA : wavB;
            switch (i % 7)
            {
                case 0: processor.loadSample (100 + i % 20, wav); break;
                case 1: processor.loadIr (wav.getFullPathName()); break;
                case 2: processor.setPreview (i % 64, wav.getFullPathName()); break;
                case 3: processor.pasteCellsFromText (clipboard, 70 + i % 30); break;
                case 4: processor.setSlices (5, { 0.25f, 0.5f, 0.75f }, 0.5f, 0, 0);
                        processor.spreadSlicesToCells (5, 120); break;
                case 5: processor.stopPreview(); break;
                default: if (i % 70 == 6) { processor.newKit(); ProcessorTestAccess::editKit (processor, fillKit); } break;
            }
            ++fileOps;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // Browser previews starting, looping and stopping, and keyboard notes.
    others.emplace_back ([&]
    {
        for (int i = 0; ! stop; ++i)
        {
            if (i % 3 == 2)
                processor.stopAudition();
            else
                processor.startAudition (audition, 0.1f * (float) (i % 5), 1.0f, i % 2 == 0);
            processor.keyboardNoteOn (36 + i % 64, 0.8f);
            processor.keyboardNoteOff (36 + (i + 32) % 64);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    morvtest::RealtimeCounts total;
    for (int b = 0; b < 1000; ++b)
    {
        std::this_thread::sleep_for (std::chrono::microseconds (500));   // leave the others time to work
        morvtest::RealtimeGuard guard;
        playBlock();
        const auto c = guard.counts();
        total.allocations += c.allocations;
        total.frees += c.frees;
        total.locks += c.locksOtherThan (keyboardLock);
        total.lockWaits += c.lockWaits;
        total.condWaits += c.condWaits;
    }

    stop = true;
    for (auto& t : others)
        t.join();
    ProcessorTestAccess::waitForJobs (processor);
    EXPECT_GT (edits.load(), 100);
    EXPECT_GT (fileOps.load(), 50);

    if (! counting)
        return;

    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.frees, 0);
    EXPECT_EQ (total.locks, 0);
    // With no other mutex taken, any wait was on the keyboard state's lock, which a note from
    // the on-screen keyboard may hold for a moment.
    EXPECT_EQ (total.condWaits, 0);

    bool finite = true;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            finite = finite && std::isfinite (buffer.getSample (ch, i));
    EXPECT_TRUE (finite);
}
