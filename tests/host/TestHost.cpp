// Loads the built Morvelintaque.vst3 through JUCE's VST3 hosting, as a DAW would, and checks
// what a host sees: identity, buses, parameters, rendering, state and the editor.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <dlfcn.h>
#include <iostream>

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
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: morv_test_host <Morvelintaque.vst3> [--render] [--state] [--editor]\n";
        return 2;
    }
    juce::StringArray args;
    for (int i = 2; i < argc; ++i)
        args.add (argv[i]);

    juce::ScopedJuceInitialiser_GUI juceInit;
    if (args.contains ("--editor"))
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

    // What a host shows for a few of our parameters: the German names and value texts.
    struct Shown { const char* id; const char* name; const char* text; };
    const Shown shown[] = {
        { "delayTime", "Delay 1 Zeit", "375 ms" },
        { "d2Mode", "Delay 2 Modus", "Ping-Pong" },
        { "hallType", "Hall Typ", "Halle" },
        { "limiter", "Master Limiter", "Aus" },
        { "volume", "Master Pegel", "0.0 dB" },
    };
    if (own > 0)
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

    plugin.reset();
    std::cout << passed << " passed, " << failed << " failed" << std::endl;
    return failed == 0 ? 0 : 1;
}
