// Writes the peer benchmark's workload into a folder: generated stereo 48 kHz WAV files,
// the same kit as a Morvelintaque kit file (and one with the cells' strips off) and as a
// DrumGizmo kit with its MIDI map, and the
// notes as a standard MIDI file beside an empty one. Everything follows from fixed seeds, so
// two runs write the same bytes.
// Usage: morv_peer_workload <folder>
#include "kit/KitXml.h"
#include "processor/model/KitModel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
constexpr int instruments = 16, layers = 4, robins = 2;
constexpr int totalNotes = 2980;
constexpr double rate = 48000.0, seconds = 60.0, targetVoices = 43.0;
constexpr double length = 62.0;   // the notes and the last ones ringing out: how long a renderer runs
constexpr int firstKey = 36;

struct Random
{
    juce::uint32 state;
    juce::uint32 next() { return state = state * 1664525u + 1013904223u; }
    double unit() { return (next() >> 8) / 16777216.0; }   // 0..1
};

// Spread over 0.5 to 2 s: instrument by instrument, a little longer with each layer and robin.
double sampleSeconds (int instrument, int layer, int robin)
{
    return 0.5 + 1.5 * (instrument + (layer * robins + robin) / double (layers * robins)) / instruments;
}

juce::String sampleName (int instrument, int layer, int robin)
{
    return juce::String::formatted ("i%02d_v%d_r%d.wav", instrument, layer + 1, robin + 1);
}

// A drum-like hit: a falling sine under decaying noise, louder by layer, still audible at its
// last frame so that no sampler can end it early as silence.
bool writeSample (const juce::File& file, int instrument, int layer, int robin)
{
    const auto frames = (int) std::lround (sampleSeconds (instrument, layer, robin) * rate);
    juce::AudioBuffer<float> audio (2, frames);
    Random random { (juce::uint32) (instrument * 97 + layer * 7 + robin + 1) };
    const double pitch = 60.0 + 40.0 * instrument;
    const float gain = 0.2f * (float) (layer + 1);
    double phase = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const auto t = (double) i / frames;
        const auto envelope = (float) std::exp (-4.0 * t);   // -35 dB at the end
        phase += juce::MathConstants<double>::twoPi * pitch * (1.0 + std::exp (-30.0 * t)) / rate;
        const auto tone = (float) std::sin (phase);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto noise = (float) (random.unit() * 2.0 - 1.0);
            audio.setSample (ch, i, gain * envelope * (0.6f * tone + 0.4f * noise));
        }
    }
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

struct Note
{
    double time;
    int instrument, velocity;
};

// Shorter instruments are hit more often, as hi-hats are against crashes: notes per instrument
// go as length^-skew, with the skew found so that the lengths of all hits sum to the target
// number of voices over the minute.
std::vector<Note> makeNotes (double& voices, int& peakVoices)
{
    const auto meanLength = [] (int instrument) { return sampleSeconds (instrument, 0, 0) + 1.5 * 3.5 / (layers * robins) / instruments; };
    std::vector<int> counts (instruments);
    const auto distribute = [&] (double skew)
    {
        double sum = 0.0;
        for (int i = 0; i < instruments; ++i)
            sum += std::pow (meanLength (i), -skew);
        int given = 0;
        double noteSeconds = 0.0;
        for (int i = 0; i < instruments; ++i)
        {
            counts[(size_t) i] = i + 1 < instruments ? (int) std::lround (totalNotes * std::pow (meanLength (i), -skew) / sum)
                                                     : totalNotes - given;
            given += counts[(size_t) i];
            noteSeconds += counts[(size_t) i] * meanLength (i);
        }
        return noteSeconds / seconds;
    };
    double low = 0.0, high = 8.0;
    for (int step = 0; step < 60; ++step)
    {
        const double mid = 0.5 * (low + high);
        (distribute (mid) > targetVoices ? low : high) = mid;
    }
    distribute (high);

    Random random { 12345u };
    std::vector<Note> notes;
    for (int i = 0; i < instruments; ++i)
    {
        const double spacing = seconds / counts[(size_t) i];
        const double offset = random.unit() * spacing;
        for (int n = 0; n < counts[(size_t) i]; ++n)
        {
            const double jitter = (random.unit() - 0.5) * 0.3 * spacing;
            const double time = juce::jlimit (0.0, seconds - 0.001, offset + n * spacing + jitter);
            const int layer = (int) (random.next() >> 30);   // 0..3
            notes.push_back ({ time, i, juce::jmin (127, 1 + layer * 32 + (int) (random.next() >> 27)) });
        }
    }
    std::sort (notes.begin(), notes.end(), [] (const Note& a, const Note& b) { return a.time < b.time; });

    // Voices as the samplers will play them: round robins alternate within each layer.
    std::vector<int> turn ((size_t) (instruments * layers));
    std::vector<std::pair<double, int>> changes;   // voice starts (+1) and ends (-1)
    double noteSeconds = 0.0;
    for (const auto& note : notes)
    {
        const int layer = (note.velocity - 1) / 32;
        auto& robin = turn[(size_t) (note.instrument * layers + layer)];
        const auto sounding = sampleSeconds (note.instrument, layer, robin);
        noteSeconds += std::min (sounding, seconds - note.time);
        changes.push_back ({ note.time, 1 });
        changes.push_back ({ note.time + sounding, -1 });
        robin = (robin + 1) % robins;
    }
    voices = noteSeconds / seconds;
    std::sort (changes.begin(), changes.end());
    peakVoices = 0;
    int now = 0;
    for (const auto& change : changes)
        peakVoices = std::max (peakVoices, now += change.second);
    return notes;
}

// 120 bpm at 960 ticks a quarter: 1920 ticks a second. Both files end at the same time, since
// DrumGizmo's MIDI file input stops at the end of the track.
bool writeMidi (const juce::File& file, const std::vector<Note>& notes)
{
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    for (const auto& note : notes)
    {
        const auto tick = std::round (note.time * 1920.0);
        track.addEvent (juce::MidiMessage::noteOn (1, firstKey + note.instrument, (juce::uint8) note.velocity), tick);
        track.addEvent (juce::MidiMessage::noteOff (1, firstKey + note.instrument), tick + 96);   // 50 ms
    }
    track.addEvent (juce::MidiMessage::endOfTrack(), length * 1920.0);
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && midi.writeTo (out, 1);
}

// Our kit: a cell per instrument, its eight files as layers by velocity band, room for every
// overlapping hit (16 voices a cell) and the master effects off. `plain` also turns off the
// sections of each cell's strip, which a new cell has on at neutral settings: what plain
// sample playback costs.
bool writeOurKit (const juce::File& file, const juce::File& samples, bool plain)
{
    Kit kit;
    kit.name = "Peer";
    for (int i = 0; i < instruments; ++i)
    {
        auto& cell = kit.cells[(size_t) i];
        cell.name = juce::String::formatted ("i%02d", i);
        cell.keyLow = cell.keyHigh = firstKey + i;
        cell.params[quib::P::voices] = 16.0f;
        if (plain)
            for (const int section : { quib::P::filterOn, quib::P::eqOn, quib::P::satOn, quib::P::compOn, quib::P::humOn })
                cell.params[section] = 0.0f;
        for (int v = 0; v < layers; ++v)
            for (int r = 0; r < robins; ++r)
            {
                Layer layer;
                static_cast<FileIdentity&> (layer) = FileIdentity::fromFile (samples.getChildFile (sampleName (i, v, r)));
                layer.velLow = 1 + 32 * v;
                layer.velHigh = juce::jmin (127, 32 * (v + 1));
                layer.rr = r;
                cell.layers.push_back (std::move (layer));
            }
    }
    for (const char* id : { "d1On", "d2On", "hallOn", "mEqOn", "limiter", "irOn" })
        kit.masterParams.push_back ({ id, 0.0f });
    auto xml = writeKitXml (kit, file.getParentDirectory());
    return xml != nullptr && xml->writeTo (file);
}

// DrumGizmo's kit format 2.0: a drum kit file naming instrument files whose samples carry a
// power (the velocity they answer), two samples per power for the round robins.
bool writeDrumGizmoKit (const juce::File& folder)
{
    juce::XmlElement kit ("drumkit");
    kit.setAttribute ("version", "2.0");
    kit.setAttribute ("name", "Peer");
    kit.setAttribute ("samplerate", "48000");
    auto* channels = kit.createNewChildElement ("channels");
    for (const char* name : { "L", "R" })
        channels->createNewChildElement ("channel")->setAttribute ("name", name);
    auto* list = kit.createNewChildElement ("instruments");
    juce::XmlElement midimap ("midimap");
    bool ok = true;
    for (int i = 0; i < instruments; ++i)
    {
        const auto name = juce::String::formatted ("i%02d", i);
        auto* entry = list->createNewChildElement ("instrument");
        entry->setAttribute ("name", name);
        entry->setAttribute ("file", "instruments/" + name + ".xml");
        for (const char* channel : { "L", "R" })
        {
            auto* map = entry->createNewChildElement ("channelmap");
            map->setAttribute ("in", channel);
            map->setAttribute ("out", channel);
            map->setAttribute ("main", "true");
        }
        auto* note = midimap.createNewChildElement ("map");
        note->setAttribute ("note", firstKey + i);
        note->setAttribute ("instr", name);

        juce::XmlElement instrument ("instrument");
        instrument.setAttribute ("version", "2.0");
        instrument.setAttribute ("name", name);
        auto* samples = instrument.createNewChildElement ("samples");
        for (int v = 0; v < layers; ++v)
            for (int r = 0; r < robins; ++r)
            {
                auto* sample = samples->createNewChildElement ("sample");
                sample->setAttribute ("name", juce::String::formatted ("v%d_r%d", v + 1, r + 1));
                sample->setAttribute ("power", juce::String ((32 * v + 16) / 127.0, 4));
                for (int ch = 0; ch < 2; ++ch)
                {
                    auto* audio = sample->createNewChildElement ("audiofile");
                    audio->setAttribute ("channel", ch == 0 ? "L" : "R");
                    audio->setAttribute ("file", "../../samples/" + sampleName (i, v, r));
                    audio->setAttribute ("filechannel", ch + 1);
                }
            }
        ok = ok && instrument.writeTo (folder.getChildFile ("instruments/" + name + ".xml"));
    }
    return ok && kit.writeTo (folder.getChildFile ("drumkit.xml")) && midimap.writeTo (folder.getChildFile ("midimap.xml"));
}
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: morv_peer_workload <folder>\n";
        return 2;
    }
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto samples = folder.getChildFile ("samples");
    const auto drumgizmo = folder.getChildFile ("drumgizmo");
    if (! samples.createDirectory() || ! drumgizmo.getChildFile ("instruments").createDirectory())
        return 1;

    for (int i = 0; i < instruments; ++i)
        for (int v = 0; v < layers; ++v)
            for (int r = 0; r < robins; ++r)
                if (! writeSample (samples.getChildFile (sampleName (i, v, r)), i, v, r))
                    return 1;

    double voices = 0.0;
    int peakVoices = 0;
    const auto notes = makeNotes (voices, peakVoices);
    if (! writeMidi (folder.getChildFile ("notes.mid"), notes) || ! writeMidi (folder.getChildFile ("empty.mid"), {})
        || ! writeOurKit (folder.getChildFile ("peer.quib"), samples, false)
        || ! writeOurKit (folder.getChildFile ("peer-plain.quib"), samples, true) || ! writeDrumGizmoKit (drumgizmo))
        return 1;

    std::cout << instruments * layers * robins << " samples, " << notes.size() << " notes over " << seconds
              << " s, " << juce::String (voices, 1) << " voices sounding on average, " << peakVoices << " at most" << std::endl;
    return 0;
}
