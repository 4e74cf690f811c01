// Loads the built Morvelintaque.vst3 through JUCE's VST3 hosting, as a DAW would, and checks
// what a host sees: identity, buses, parameters, rendering, state and the editor.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_cryptography/juce_cryptography.h>
#include <pluginterfaces/vst/ivstunits.h>
#include "support/RealtimeGuard.h"
#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>
#include <atomic>
#include <iostream>
#include <optional>
#include <thread>

namespace
{
int passed = 0, failed = 0;

void check (bool ok, const juce::String& what)
{
    (ok ? passed : failed)++;
    std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
}

// Under a bare Xvfb JUCE asks for atoms no window manager provides; Xlib's default handler
// would end the process.
void installXErrorHandler()
{
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto* setHandler = (void* (*) (int (*) (void*, void*))) dlsym (x11, "XSetErrorHandler"))
            setHandler ([] (void*, void*) { return 0; });
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats,
                                                 const juce::PluginDescription& desc, juce::String& error)
{
    return formats.createPluginInstance (desc, 48000.0, 512, error);
}

int countOwnParameters (juce::AudioPluginInstance& plugin, juce::StringArray& ids)
{
    // The VST3 wrapper adds hidden MIDI-controller parameters and "Bypass": count ours by id.
    int n = 0;
    for (auto* p : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
        {
            auto id = withId->getParameterID();
            if (p->getName (64).startsWith ("MIDI CC") || id.isEmpty() || p == plugin.getBypassParameter())
                continue;
            ids.add (id);
            ++n;
        }
    return n;
}

float renderPeak (juce::AudioPluginInstance& plugin, int blocks, bool withNote)
{
    juce::AudioBuffer<float> buffer (juce::jmax (2, plugin.getTotalNumOutputChannels()), 512);
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (withNote && b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 120), 10);
        buffer.clear();
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, 512));
    }
    return peak;
}

//==============================================================================
// The names in the plug-in's program lists, read as a VST3 host reads them, through the
// component's IUnitInfo: JUCE's host lists programs only behind a program-change parameter,
// which a plug-in with a single program does not have.
juce::StringArray programListNames (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        void* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);

    juce::StringArray names;
    auto* component = static_cast<Steinberg::FUnknown*> (visitor.component);
    Steinberg::Vst::IUnitInfo* units = nullptr;
    if (component == nullptr
        || component->queryInterface (Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units)) != Steinberg::kResultOk
        || units == nullptr)
        return names;

    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};
        if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;
        for (Steinberg::int32 i = 0; i < info.programCount; ++i)
        {
            Steinberg::Vst::String128 name {};
            units->getProgramName (info.id, i, name);
            names.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
        }
    }
    units->release();
    return names;
}

// State as a VST3 host stores it: the JUCE host wraps the plug-in's component state in XML.
juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState, component;
    plugin.getStateInformation (hostState);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* c = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (c->getAllSubText());
    return component;
}

void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& component)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (xml, hostState);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

// What the X server shows inside `area` now, as a person would see it: the plug-in draws into
// a window of its own that the host cannot paint into an image, so the screen is read back.
juce::Image grabScreen (juce::Rectangle<int> area, const juce::File& file)
{
    juce::ChildProcess grab;
    const juce::String crop = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight())
                              + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY());
    file.deleteFile();
    if (! grab.start (juce::StringArray { "import", "-window", "root", "-crop", crop, "+repage", file.getFullPathName() }))
        return {};
    grab.waitForProcessToFinish (20000);
    return juce::ImageFileFormat::loadFrom (file);
}

int pixelsApart (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return std::numeric_limits<int>::max();
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++n;
    return n;
}

// A knob set from the host while open may land a rounding away from one opened at that value,
// which moves a few edge pixels of its arc; a different value redraws its arc and text.
bool looksAlike (const juce::Image& a, const juce::Image& b) { return pixelsApart (a, b) < 100; }

// Whether anything is drawn: before the editor paints, its window is one flat colour.
bool painted (const juce::Image& image)
{
    if (! image.isValid())
        return false;
    const auto first = image.getPixelAt (0, 0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != first)
                return true;
    return false;
}

// The screen inside `area` once the editor has painted it, and, where `unlike` is given, has
// redrawn it to look other than that: the grab is drawn, differs from `unlike` and the next grab
// shows the same. A busy machine paints late, so this waits, up to `boundMs`; past that it gives
// the last grab for the checks to judge.
juce::Image grabOncePainted (juce::Rectangle<int> area, const juce::File& file, const juce::Image& unlike = {},
                             int boundMs = 30000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    juce::Image before;
    for (;;)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        auto shot = grabScreen (area, file);
        const bool settled = painted (shot) && (! unlike.isValid() || ! looksAlike (shot, unlike)) && pixelsApart (shot, before) == 0;
        if (settled || juce::Time::getMillisecondCounter() >= end)
            return shot;
        before = shot;
    }
}

// Audio from a thread of the host's own, paced like a sound card, counting what the plug-in
// allocates or frees on it once it has warmed up. The warm-up moves `moved` and puts it back;
// the host hands both values to its controller later, on the message thread, so `moved` must be
// one the caller leaves alone.
class HostAudioThread
{
public:
    HostAudioThread (juce::AudioPluginInstance& p, juce::AudioProcessorParameter& moved)
        : plugin (p), parameter (moved), thread ([this] { run(); })
    {
        // Nothing on the message thread may hand the warm-up's values to the plug-in before its
        // blocks do.
        warmedUp.wait();
    }

    ~HostAudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    long blocks() const { return numBlocks.load(); }
    long allocations() const { return allocs.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (juce::jmax (2, plugin.getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        // JUCE's host side sizes its channel, event and parameter-change lists on first use, and
        // the plug-in's wrapper touches its thread-local storage the first time a block brings a
        // value the plug-in does not hold yet, which glibc allocates once per thread and library.
        // A block first with a note and such a change, then one putting the value back; only what
        // follows counts. Set from this thread, the values reach the plug-in with the blocks, not
        // through the controller before them.
        const auto held = parameter.getValue();
        parameter.setValue (held < 0.5f ? 1.0f : 0.0f);
        midi.addEvent (juce::MidiMessage::noteOn (1, 120, (juce::uint8) 100), 0);
        plugin.processBlock (buffer, midi);
        parameter.setValue (held);
        midi.clear();
        plugin.processBlock (buffer, midi);
        warmedUp.signal();
        morvtest::RealtimeGuard guard;
        while (running)
        {
            midi.clear();
            if (numBlocks % 40 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 120, (juce::uint8) 100), 0);
            buffer.clear();
            plugin.processBlock (buffer, midi);
            ++numBlocks;
            const auto c = guard.counts();
            allocs = c.allocations + c.frees;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    juce::AudioPluginInstance& plugin;
    juce::AudioProcessorParameter& parameter;
    juce::WaitableEvent warmedUp;
    std::atomic<bool> running { true };
    std::atomic<long> numBlocks { 0 }, allocs { 0 };
    std::thread thread;
};

// The instrument's own document inside its component state (the wrapper appends private data).
std::unique_ptr<juce::XmlElement> stateDocument (const juce::MemoryBlock& component)
{
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

bool writeWav (const juce::File& file, float level)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> audio (1, 4800);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, level);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// A chunk as the instrument writes it, made by hand: a kit whose cells 0 and 1 (keys 36 and
// 38) play two generated WAV files found through paths relative to the kit file, a controller
// 21 mapped to the master volume and a UI state of its own.
juce::MemoryBlock handMadeChunk (const juce::File& folder)
{
    juce::XmlElement root ("MorvelintaqueState");
    root.setAttribute ("version", 1);
    root.setAttribute ("kitFile", folder.getChildFile ("Host Kit.quib").getFullPathName());
    auto* kit = root.createNewChildElement ("QuibKit");
    kit->setAttribute ("version", 1);
    kit->setAttribute ("name", "Host Kit");
    const char* names[] = { "kick.wav", "snare.wav" };
    for (int slot = 0; slot < 2; ++slot)
    {
        const auto wav = folder.getChildFile ("Host Kit Samples").getChildFile (names[slot]);
        writeWav (wav, slot == 0 ? 0.5f : 0.25f);
        auto* cell = kit->createNewChildElement ("Cell");
        cell->setAttribute ("slot", slot);
        cell->setAttribute ("name", slot == 0 ? "Kick" : "Snare");
        cell->setAttribute ("keyLow", 36 + 2 * slot);
        cell->setAttribute ("keyHigh", 36 + 2 * slot);
        auto* layer = cell->createNewChildElement ("Layer");
        layer->setAttribute ("file", wav.getFileName());
        layer->setAttribute ("path", "/nowhere/" + wav.getFileName());   // found through the relative path
        layer->setAttribute ("relative", "Host Kit Samples/" + wav.getFileName());
        layer->setAttribute ("size", (double) wav.getSize());
        layer->setAttribute ("md5", juce::MD5 (wav).toHexString());
    }
    kit->createNewChildElement ("IR");
    auto* midi = kit->createNewChildElement ("Midi");
    midi->setAttribute ("cc", 21);
    midi->setAttribute ("channel", 0);
    midi->setAttribute ("host", "volume");
    auto* ui = root.createNewChildElement ("Ui");
    ui->setAttribute ("focus", 1);
    ui->setAttribute ("selection", "0,1");
    ui->setAttribute ("scale", 125);

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);
    return chunk;
}

// Whether a note on `key` sounds, waiting up to timeoutMs for the instrument's background
// jobs to load the samples.
bool noteSounds (juce::AudioPluginInstance& plugin, int key, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    juce::AudioBuffer<float> buffer (juce::jmax (2, plugin.getTotalNumOutputChannels()), 512);
    do
    {
        float peak = 0.0f;
        for (int b = 0; b < 4; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 120), 0);
            if (b == 3)
                midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);
            buffer.clear();
            plugin.processBlock (buffer, midi);
            peak = juce::jmax (peak, buffer.getMagnitude (0, 0, 512));
        }
        if (peak > 0.01f)
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    while (juce::Time::getMillisecondCounter() < end);
    return false;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const char* name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (128) == juce::String (juce::CharPointer_UTF8 (name)))
            return p;
    return nullptr;
}

// "id value" lines for every parameter of ours.
juce::String parameterValues (juce::AudioPluginInstance& plugin)
{
    juce::String text;
    for (auto* p : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (! p->getName (64).startsWith ("MIDI CC") && withId->getParameterID().isNotEmpty())
                text << withId->getParameterID() << " " << juce::String (p->getValue(), 7) << "\n";
    return text;
}

struct ValueWatcher : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float newValue) override { values.push_back (newValue); }
    void parameterGestureChanged (int, bool) override {}
    std::vector<float> values;
};

// Controller 21 is mapped to the master volume in the restored kit: sent as MIDI it must move
// the host parameter, and the host must hear of it.
void checkMappedController (juce::AudioPluginInstance& plugin)
{
    auto* volume = parameterNamed (plugin, "Master Pegel");
    check (volume != nullptr, "the master volume is there");
    if (volume == nullptr)
        return;

    ValueWatcher watcher;
    volume->addListener (&watcher);
    for (const int value : { 127, 100 })
    {
        watcher.values.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, value), 0);
        juce::AudioBuffer<float> buffer (juce::jmax (2, plugin.getTotalNumOutputChannels()), 512);
        plugin.processBlock (buffer, midi);

        const auto expected = (float) value / 127.0f;
        for (int i = 0; i < 50 && std::abs (volume->getValue() - expected) > 1.0e-4f; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        check (std::abs (volume->getValue() - expected) < 1.0e-4f,
               "controller 21 at " + juce::String (value) + " moves the master volume to " + juce::String (volume->getValue()));
        check (! watcher.values.empty() && std::abs (watcher.values.back() - expected) < 1.0e-4f,
               "the host hears of the change (" + juce::String ((int) watcher.values.size()) + " notifications)");
    }
    volume->removeListener (&watcher);
}

bool writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

// The stream of a .vstpreset as the VST3 SDK defines it, which Ardour also uses for the state in
// its sessions: a header with the class id, the data chunks, then a list naming each chunk.
struct Vst3Stream
{
    juce::String classId;
    std::vector<std::pair<juce::String, juce::MemoryBlock>> chunks;

    static std::optional<Vst3Stream> parse (const juce::MemoryBlock& bytes)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto size = bytes.getSize();
        if (size < 48 || juce::String (data, 4) != "VST3")
            return std::nullopt;
        Vst3Stream stream;
        stream.classId = juce::String (data + 8, 32);
        const auto list = (size_t) juce::ByteOrder::littleEndianInt64 (data + 40);
        if (list + 8 > size || juce::String (data + list, 4) != "List")
            return std::nullopt;
        const auto entries = (size_t) juce::ByteOrder::littleEndianInt (data + list + 4);
        for (size_t i = 0; i < entries; ++i)
        {
            const auto entry = list + 8 + 20 * i;
            if (entry + 20 > size)
                return std::nullopt;
            const auto offset = (size_t) juce::ByteOrder::littleEndianInt64 (data + entry + 4);
            const auto length = (size_t) juce::ByteOrder::littleEndianInt64 (data + entry + 12);
            if (offset + length > size)
                return std::nullopt;
            stream.chunks.emplace_back (juce::String (data + entry, 4), juce::MemoryBlock (data + offset, length));
        }
        return stream;
    }

    juce::MemoryBlock write() const
    {
        juce::MemoryOutputStream out;
        out.write ("VST3", 4);
        out.writeInt (1);
        out.write (classId.toRawUTF8(), 32);
        juce::int64 offset = 48;
        for (const auto& c : chunks)
            offset += (juce::int64) c.second.getSize();
        out.writeInt64 (offset);
        for (const auto& c : chunks)
            out.write (c.second.getData(), c.second.getSize());
        out.write ("List", 4);
        out.writeInt ((int) chunks.size());
        offset = 48;
        for (const auto& c : chunks)
        {
            out.write (c.first.toRawUTF8(), 4);
            out.writeInt64 (offset);
            out.writeInt64 ((juce::int64) c.second.getSize());
            offset += (juce::int64) c.second.getSize();
        }
        return out.getMemoryBlock();
    }

    juce::MemoryBlock* find (const char* id)
    {
        for (auto& c : chunks)
            if (c.first == id)
                return &c.second;
        return nullptr;
    }
};

juce::MemoryBlock presetComponent (const juce::File& preset)
{
    juce::MemoryBlock bytes;
    preset.loadFileAsData (bytes);
    auto stream = Vst3Stream::parse (bytes);
    auto* component = stream ? stream->find ("Comp") : nullptr;
    return component != nullptr ? *component : juce::MemoryBlock();
}

// Puts a component state into the instrument's state in an Ardour session file, in place of
// the one Ardour saved there.
bool injectIntoArdourSession (const juce::File& session, const juce::MemoryBlock& component)
{
    auto text = session.loadFileAsString();
    const int processor = text.indexOf ("unique-id=\"ABCDEF019182FAEB4F7374724D727671\"");
    const int start = text.indexOf (processor, "<chunk>");
    const int end = text.indexOf (start, "</chunk>");
    if (processor < 0 || start < 0 || end < 0)
        return false;

    juce::MemoryOutputStream decoded;
    const auto oldText = text.substring (start + 7, end);
    if (! juce::Base64::convertFromBase64 (decoded, oldText.trim()))
        return false;
    auto stream = Vst3Stream::parse (decoded.getMemoryBlock());
    auto* comp = stream ? stream->find ("Comp") : nullptr;
    if (comp == nullptr)
        return false;
    *comp = component;
    const auto block = stream->write();
    text = text.substring (0, start + 7) + juce::Base64::toBase64 (block.getData(), block.getSize()) + text.substring (end);
    return session.replaceWithText (text);
}

// The kit and UI of two state documents are the same (parameters may differ).
bool sameKitAndUi (const juce::XmlElement& a, const juce::XmlElement& b)
{
    auto* kitA = a.getChildByName ("QuibKit");
    auto* kitB = b.getChildByName ("QuibKit");
    auto* uiA = a.getChildByName ("Ui");
    auto* uiB = b.getChildByName ("Ui");
    return kitA != nullptr && kitB != nullptr && uiA != nullptr && uiB != nullptr
        && kitA->isEquivalentTo (kitB, false) && uiA->isEquivalentTo (uiB, false)
        && a.getStringAttribute ("kitFile") == b.getStringAttribute ("kitFile");
}

// The CPU time (user + system, of the whole process) the instrument takes to render a MIDI
// file through the kit in `kitFile` and its master values, in blocks of `block` frames at
// 48 kHz, after its samples have loaded: what the peer benchmark compares.
bool renderMidiFile (juce::AudioPluginInstance& plugin, const juce::File& kitFile, const juce::File& midiFile,
                     double seconds, int block)
{
    auto kitXml = juce::parseXML (kitFile);
    juce::FileInputStream midiIn (midiFile);
    juce::MidiFile midi;
    if (kitXml == nullptr || ! midiIn.openedOk() || ! midi.readFrom (midiIn))
        return false;
    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence events;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        events.addSequence (*midi.getTrack (t), 0.0);
    events.sort();

    // The kit file's master values become the host parameters, as loading it in the editor would.
    juce::XmlElement root ("MorvelintaqueState");
    root.setAttribute ("version", 1);
    root.setAttribute ("kitFile", kitFile.getFullPathName());
    auto* params = root.createNewChildElement ("MORVELINTAQUE");
    if (auto* master = kitXml->getChildByName ("Master"))
        for (auto* p : master->getChildWithTagNameIterator ("Param"))
        {
            auto* param = params->createNewChildElement ("PARAM");
            param->setAttribute ("id", p->getStringAttribute ("id"));
            param->setAttribute ("value", p->getStringAttribute ("value"));
        }
    root.addChildElement (kitXml.release());
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);

    if (block < 1)
        return false;
    plugin.prepareToPlay (48000.0, juce::jmax (block, 512));   // the load check plays 512-frame blocks
    setComponentState (plugin, chunk);
    // The kit's samples arrive together; the test notes must ring out before the timed run.
    if (! noteSounds (plugin, 36, 60000))
        return false;
    juce::AudioBuffer<float> buffer (juce::jmax (2, plugin.getTotalNumOutputChannels()), block);
    juce::MidiBuffer blockMidi;
    blockMidi.ensureSize (4096);
    for (int at = 0; at < 48000 * 3; at += block)
    {
        buffer.clear();
        plugin.processBlock (buffer, blockMidi);
    }
    const auto frames = (juce::int64) std::llround (seconds * 48000.0);
    int next = 0;
    float peak = 0.0f;
    const auto cpuSeconds = []
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
             + 1.0e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    const auto start = cpuSeconds();
    for (juce::int64 at = 0; at < frames; at += block)
    {
        blockMidi.clear();
        for (; next < events.getNumEvents(); ++next)
        {
            const auto& message = events.getEventPointer (next)->message;
            const auto frame = (juce::int64) std::llround (message.getTimeStamp() * 48000.0);
            if (frame >= at + block)
                break;
            if (! message.isMetaEvent())
                blockMidi.addEvent (message, (int) juce::jmax ((juce::int64) 0, frame - at));
        }
        buffer.clear();
        plugin.processBlock (buffer, blockMidi);
        peak = juce::jmax (peak, buffer.getMagnitude (0, 0, block), buffer.getMagnitude (1, 0, block));
    }
    const auto used = cpuSeconds() - start;
    plugin.releaseResources();
    std::cout << "rendered " << seconds << " s: " << juce::String (used, 4) << " CPU s, "
              << juce::String (used / seconds, 5) << " CPU s per audio second, peak " << juce::String (peak, 3) << std::endl;
    return true;
}

// The host opens and closes the editor 20 times while its audio runs on another thread and it
// moves `feedback`: each editor must show the host's value, the audio thread must not allocate,
// and the cycles must not leave memory behind. The audio's warm-up moves `untouched`. Pictures of
// every cycle go to `shots`.
void editorJourney (juce::AudioPluginInstance& plugin, juce::AudioProcessorParameter& feedback,
                    juce::AudioProcessorParameter& untouched, const juce::File& shots)
{
    feedback.setValueNotifyingHost (0.5f);
    HostAudioThread audio (plugin, untouched);
    const float values[2] = { 0.2f, 0.8f };
    juce::Image seen[2];
    juce::Image changedWhileOpen;
    size_t heapAfterWarmUp = 0;
    bool allEqual = true;
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        const int which = cycle % 2;
        feedback.setValueNotifyingHost (values[which]);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        if (editor == nullptr)
        {
            check (false, "cycle " + juce::String (cycle) + " creates its editor");
            break;
        }
        juce::DocumentWindow window ("host", juce::Colours::black, 0);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);
        const auto area = editor->getScreenBounds();
        const auto shot = grabOncePainted (area, shots.getChildFile ("editor-cycle-" + juce::String (cycle).paddedLeft ('0', 2) + ".png"));
        if (cycle < 2)
            seen[which] = shot;
        else if (! looksAlike (shot, seen[which]))
        {
            allEqual = false;
            check (false, "cycle " + juce::String (cycle) + " shows what cycle " + juce::String (which) + " showed for the same value");
        }
        if (cycle == 0)
        {
            // A move while the editor is open reaches it too.
            feedback.setValueNotifyingHost (values[1]);
            changedWhileOpen = grabOncePainted (area, shots.getChildFile ("editor-moved-while-open.png"), shot);
        }
        window.clearContentComponent();
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        if (cycle == 3)
            heapAfterWarmUp = mallinfo2().uordblks;
    }
    const size_t heapAtEnd = mallinfo2().uordblks;
    audio.stop();
    check (seen[0].isValid() && seen[1].isValid(), "the screen could be read back (ImageMagick's import)");
    check (pixelsApart (seen[0], seen[1]) > 300, "the editor looks different for delay times 0.2 and 0.8 ("
                                                    + juce::String (pixelsApart (seen[0], seen[1])) + " pixels)");
    check (allEqual, "every reopened editor shows the host's value");
    check (looksAlike (changedWhileOpen, seen[1]), "a host move while the editor is open shows like opening at that value");
    check (audio.blocks() > 100, "audio ran on its own thread all along (" + juce::String (audio.blocks()) + " blocks)");
    if (morvtest::realtimeCountingAvailable())
        check (audio.allocations() == 0, "the audio thread neither allocated nor freed ("
                                             + juce::String (audio.allocations()) + ")");
    const auto growth = (long long) heapAtEnd - (long long) heapAfterWarmUp;
    std::cout << "heap in use after cycle 4: " << heapAfterWarmUp << " bytes, after cycle 20: " << heapAtEnd << std::endl;
    check (growth < 512 * 1024, "16 more editors leave under 512 KB behind (" + juce::String (growth) + " bytes)");
    check (plugin.getActiveEditor() == nullptr, "no editor is left after 20 cycles");
}
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: morv_test_host <Morvelintaque.vst3> [--render] [--state] [--editor] [--editor-cycles] [--editor-journey <folder>] [--english]\n"
                     "           [--render-midi <kit file> <MIDI file> <seconds> [block frames]]\n"
                     "           [--kit-save <folder>] [--kit-reopen <folder>] [--make-kit <folder>]\n"
                     "       morv_test_host --inject-kit <folder> <Ardour session file>\n"
                     "       morv_test_host --compare-presets <folder> <preset> <preset>\n";
        return 2;
    }
    juce::StringArray args;
    for (int i = 2; i < argc; ++i)
        args.add (argv[i]);
    // The n-th word after a flag.
    const auto argAfter = [&] (const char* flag, int n)
    {
        const int i = args.indexOf (flag);
        return i >= 0 && i + n < args.size() ? args[i + n] : juce::String();
    };

    juce::ScopedJuceInitialiser_GUI juceInit;

    if (juce::String (argv[1]) == "--inject-kit")
    {
        args.insert (0, argv[1]);
        juce::MemoryBlock component;
        juce::File (argAfter ("--inject-kit", 1)).getChildFile ("component.bin").loadFileAsData (component);
        check (component.getSize() > 0 && injectIntoArdourSession (juce::File (argAfter ("--inject-kit", 2)), component),
               "the kit's state is in the session file");
        return failed == 0 ? 0 : 1;
    }

    if (juce::String (argv[1]) == "--compare-presets")
    {
        // Files another host wrote: the state it saved twice after reopening a session.
        args.insert (0, argv[1]);
        const juce::File folder (argAfter ("--compare-presets", 1));
        juce::MemoryBlock saved;
        folder.getChildFile ("component.bin").loadFileAsData (saved);
        const auto a = presetComponent (juce::File (argAfter ("--compare-presets", 2)));
        const auto b = presetComponent (juce::File (argAfter ("--compare-presets", 3)));
        check (a.getSize() > 0, "the reopened session's state was saved (" + juce::String ((int) a.getSize()) + " bytes)");
        check (a == b, "getting the reopened state twice gives identical bytes");
        const auto savedDoc = stateDocument (saved);
        const auto reopenedDoc = stateDocument (a);
        check (savedDoc != nullptr && reopenedDoc != nullptr && sameKitAndUi (*savedDoc, *reopenedDoc),
               "the reopened session holds the same kit, kit file and UI state");
        std::cout << passed << " passed, " << failed << " failed" << std::endl;
        return failed == 0 ? 0 : 1;
    }
    if (args.contains ("--editor") || args.contains ("--editor-cycles") || args.contains ("--editor-journey"))
        installXErrorHandler();

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    auto* vst3 = formats.getFormat (0);

    juce::OwnedArray<juce::PluginDescription> found;
    vst3->findAllTypesForFile (found, argv[1]);
    check (found.size() == 1, "the bundle holds one plug-in class (found " + juce::String (found.size()) + ")");
    if (found.isEmpty())
        return 1;

    const auto& desc = *found[0];
    check (desc.name == "Morvelintaque", "name " + desc.name);
    check (desc.manufacturerName == "Ostrel Soft", "vendor " + desc.manufacturerName);
    check (desc.version == "1.0.0", "version " + desc.version);
    check (desc.isInstrument, "is an instrument");
    check (desc.category.contains ("Instrument") && desc.category.contains ("Drum") && desc.category.contains ("Sampler"),
           "sub-categories " + desc.category);

    juce::String error;
    auto plugin = load (formats, desc, error);
    check (plugin != nullptr, "instantiates " + error);
    if (plugin == nullptr)
        return 1;

    if (args.contains ("--render-midi"))
    {
        check (renderMidiFile (*plugin, juce::File (argAfter ("--render-midi", 1)), juce::File (argAfter ("--render-midi", 2)),
                               argAfter ("--render-midi", 3).getDoubleValue(),
                               argAfter ("--render-midi", 4).isEmpty() ? 512 : argAfter ("--render-midi", 4).getIntValue()),
               "renders the MIDI file through the kit");
        return failed == 0 ? 0 : 1;
    }

    check (plugin->acceptsMidi(), "accepts MIDI");
    check (! plugin->producesMidi(), "produces no MIDI");
    check (plugin->getBusCount (false) == 16, "16 output buses (" + juce::String (plugin->getBusCount (false)) + ")");
    check (plugin->getBusCount (true) == 0, "no input bus");
    check (plugin->getMainBusNumOutputChannels() == 2, "main output is stereo");

    juce::StringArray ids;
    const int own = countOwnParameters (*plugin, ids);
    std::cout << "own parameters: " << own << std::endl;
    if (const auto expected = juce::SystemStats::getEnvironmentVariable ("MORV_EXPECT_PARAMS", {}); expected.isNotEmpty())
        check (own == expected.getIntValue(), "host sees " + expected + " parameters of ours");

    // Every parameter of ours has a title of its own, or automation lanes cannot be told
    // apart; the three EQ frequencies are named by their band, in the host's language.
    const bool english = args.contains ("--english");
    {
        juce::StringArray titles, repeated;
        for (auto* p : plugin->getParameters())
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (ids.contains (withId->getParameterID()))
                {
                    if (titles.contains (p->getName (128)))
                        repeated.addIfNotAlreadyThere (p->getName (128));
                    titles.add (p->getName (128));
                }
        check (own > 0 && repeated.isEmpty(), "our parameter titles are distinct" + (repeated.isEmpty() ? juce::String() : ": " + repeated.joinIntoString (", ") + " repeat"));
        const char* const eqTitles[2][3] = { { "Master Tief Frequenz", "Master Mitte Frequenz", "Master Hoch Frequenz" },
                                             { "Master Low Freq", "Master Mid Freq", "Master High Freq" } };
        for (const auto* title : eqTitles[english ? 1 : 0])
            check (titles.contains (juce::String (juce::CharPointer_UTF8 (title))), juce::String ("a parameter is titled ") + title);
    }

    // VST3 checkers refuse a program list holding a program without a name.
    const auto programs = programListNames (*plugin);
    check (programs.size() == 1 && programs[0].isNotEmpty(),
           "the program list names its one program (\"" + programs.joinIntoString ("\", \"") + "\")");

    // What a host shows for a few of our parameters: the German names and value texts.
    struct Shown { const char* id; const char* name; const char* text; };
    const Shown shown[] = {
        { "delayTime", "Delay 1 Zeit", "375 ms" },
        { "d2Mode", "Delay 2 Modus", "Ping-Pong" },
        { "hallType", "Hall Typ", "Halle" },
        { "limiter", "Master Limiter", "Aus" },
        { "volume", "Master Pegel", "0.0 dB" },
    };
    if (own > 0 && ! english)
        for (const auto& s : shown)
        {
            // A VST3 host knows parameters by numeric id and title, so look ours up by title.
            juce::AudioProcessorParameter* param = nullptr;
            for (auto* p : plugin->getParameters())
                if (p->getName (128) == juce::String (juce::CharPointer_UTF8 (s.name)))
                    param = p;
            check (param != nullptr, juce::String ("parameter ") + s.id + " is there");
            if (param == nullptr)
                continue;
            check (param->getName (128) == juce::String (juce::CharPointer_UTF8 (s.name)),
                   juce::String ("name of ") + s.id + ": " + param->getName (128));
            check (param->getCurrentValueAsText() == juce::String (juce::CharPointer_UTF8 (s.text)),
                   juce::String ("default text of ") + s.id + ": " + param->getCurrentValueAsText());
        }

    if (args.contains ("--render"))
    {
        plugin->prepareToPlay (48000.0, 512);
        const float peak = renderPeak (*plugin, 50, true);
        check (std::isfinite (peak), "renders finite audio (peak " + juce::String (peak) + ")");
        plugin->releaseResources();
    }

    if (args.contains ("--state"))
    {
        juce::MemoryBlock first, second;
        plugin->getStateInformation (first);
        plugin->getStateInformation (second);
        check (first.getSize() > 0, "state chunk is not empty");
        check (first == second, "getting the state twice gives identical bytes");

        auto other = load (formats, desc, error);
        check (other != nullptr, "a second instance loads");
        if (other != nullptr)
        {
            other->setStateInformation (first.getData(), (int) first.getSize());
            juce::MemoryBlock restored;
            other->getStateInformation (restored);
            check (restored == first, "state restores into a new instance unchanged");
        }
    }

    if (args.contains ("--kit-save"))
    {
        // First process: a kit with generated samples and a controller mapping goes in through
        // the state; the samples must load, the mapping must work; the state is kept for the
        // second process.
        const juce::File folder (argAfter ("--kit-save", 1));
        plugin->prepareToPlay (48000.0, 512);
        setComponentState (*plugin, handMadeChunk (folder));
        check (noteSounds (*plugin, 36, 10000), "the restored kit's first sample loads and plays");
        check (noteSounds (*plugin, 38, 10000), "the restored kit's second sample loads and plays");
        checkMappedController (*plugin);
        if (auto* p = parameterNamed (*plugin, "Delay 1 Zeit"))
            p->setValueNotifyingHost (0.25f);
        // A host's change reaches a playing instrument with its next block.
        noteSounds (*plugin, 36, 0);

        const auto first = componentState (*plugin);
        const auto second = componentState (*plugin);
        check (first.getSize() > 0 && first == second, "getting the state twice gives identical bytes");
        const auto doc = stateDocument (first);
        auto* kit = doc != nullptr ? doc->getChildByName ("QuibKit") : nullptr;
        check (kit != nullptr && kit->getNumChildElements() >= 4, "the state holds the kit");
        check (writeBytes (folder.getChildFile ("component.bin"), first)
                   && folder.getChildFile ("params.txt").replaceWithText (parameterValues (*plugin)),
               "state written for the second process");
        plugin->releaseResources();
    }

    if (args.contains ("--kit-reopen"))
    {
        // Second process: the saved state gives the same kit, parameters and loaded samples.
        const juce::File folder (argAfter ("--kit-reopen", 1));
        juce::MemoryBlock saved;
        folder.getChildFile ("component.bin").loadFileAsData (saved);
        check (saved.getSize() > 0, "the first process left its state");
        setComponentState (*plugin, saved);
        plugin->prepareToPlay (48000.0, 512);
        const auto now = juce::StringArray::fromLines (parameterValues (*plugin));
        const auto then = juce::StringArray::fromLines (folder.getChildFile ("params.txt").loadFileAsString());
        juce::String differences;
        for (int i = 0; i < juce::jmax (now.size(), then.size()); ++i)
            if (now[i] != then[i])
                differences << " [" << then[i] << " -> " << now[i] << "]";
        check (differences.isEmpty(), "every parameter has its saved value" + differences);
        check (noteSounds (*plugin, 36, 10000), "the first sample is loaded again");
        check (noteSounds (*plugin, 38, 10000), "the second sample is loaded again");
        const auto restored = componentState (*plugin);
        check (restored == saved, "the reopened instrument gives back the saved state byte for byte");
        check (componentState (*plugin) == restored, "getting the state twice gives identical bytes");
        plugin->releaseResources();
    }

    if (args.contains ("--make-kit"))
    {
        // For another host: the hand-made kit's state as the instrument itself writes it.
        const juce::File folder (argAfter ("--make-kit", 1));
        plugin->prepareToPlay (48000.0, 512);
        setComponentState (*plugin, handMadeChunk (folder));
        check (noteSounds (*plugin, 36, 10000), "the kit's samples load");
        check (writeBytes (folder.getChildFile ("component.bin"), componentState (*plugin)), "state written");
        plugin->releaseResources();
    }

    if (args.contains ("--editor"))
    {
        plugin->prepareToPlay (48000.0, 512);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        check (editor != nullptr, "creates its editor");
        if (editor != nullptr)
        {
            juce::DocumentWindow window ("host", juce::Colours::black, 0);
            window.setContentNonOwned (editor.get(), true);
            window.setVisible (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
            check (editor->getWidth() > 0 && editor->getHeight() > 0, "editor has a size");
            window.clearContentComponent();
            editor.reset();
        }
        plugin->releaseResources();
    }

    if (args.contains ("--editor-cycles"))
    {
        // A host opens and closes the editor many times in one process; each new editor comes
        // back at the zoom the last one was left at, alternately 60 % and 200 %.
        plugin->prepareToPlay (48000.0, 512);
        juce::Point<int> expected;
        for (int cycle = 0; cycle < 20; ++cycle)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            check (editor != nullptr, "cycle " + juce::String (cycle) + " creates its editor");
            if (editor == nullptr)
                break;
            juce::DocumentWindow window ("host", juce::Colours::black, 0);
            window.setContentNonOwned (editor.get(), true);
            window.setVisible (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
            const juce::Point<int> opened (editor->getWidth(), editor->getHeight());
            if (cycle > 0)
                check (opened == expected, "cycle " + juce::String (cycle) + " opens at " + opened.toString()
                                               + " (left at " + expected.toString() + ")");
            expected = cycle % 2 == 0 ? juce::Point<int> (576, 432) : juce::Point<int> (1920, 1440);
            editor->setSize (expected.x, expected.y);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
            window.clearContentComponent();
            editor.reset();
        }
        check (plugin->getActiveEditor() == nullptr, "no editor is left after 20 cycles");
        plugin->releaseResources();
    }

    if (args.contains ("--editor-journey"))
    {
        const juce::File shots (argAfter ("--editor-journey", 1));
        shots.createDirectory();
        // A VST3 host knows parameters by numeric id and title.
        auto* feedback = parameterNamed (*plugin, "Delay 1 Zeit");
        auto* untouched = parameterNamed (*plugin, "Master Pegel");
        check (feedback != nullptr && untouched != nullptr, "the first delay's time and the master volume are there");

        // The editor opens on the page it was left on: the delays, where that knob is.
        auto component = componentState (*plugin);
        if (auto doc = stateDocument (component))
        {
            for (auto* ui : doc->getChildWithTagNameIterator ("Ui"))
                ui->setAttribute ("panel", 10);
            juce::MemoryBlock patched;
            juce::AudioProcessor::copyXmlToBinary (*doc, patched);
            setComponentState (*plugin, patched);
        }

        plugin->prepareToPlay (48000.0, 512);
        if (feedback != nullptr && untouched != nullptr)
            editorJourney (*plugin, *feedback, *untouched, shots);
        plugin->releaseResources();
    }

    plugin.reset();
    std::cout << passed << " passed, " << failed << " failed" << std::endl;
    return failed == 0 ? 0 : 1;
}
