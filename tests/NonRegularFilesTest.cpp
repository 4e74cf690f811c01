#include "support/Deadline.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
// Any digest: the stored MD5 must never make anything read a device.
const char* const someMd5 = "0123456789abcdef0123456789abcdef";

juce::String kitText (const juce::String& layerAttributes)
{
    return "<QuibKit version=\"1\"><Cell slot=\"0\"><Layer " + layerAttributes + "/></Cell></QuibKit>";
}

juce::MemoryBlock stateChunk (const juce::String& kitXml)
{
    juce::MemoryBlock block;
    if (auto xml = juce::parseXML ("<MorvelintaqueState version=\"1\">" + kitXml + "</MorvelintaqueState>"))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Deletes the processor on a thread of its own, waiting at most `ms` for it.
bool destroyWithin (std::unique_ptr<MorvelintaqueProcessor>& processor, int ms)
{
    return morvtest::finishesWithin (ms, [p = processor.release()] { delete p; });
}

// A file name no regular file has: a character device, a link to one, or a pipe nobody writes.
struct Device
{
    const char* what;
    std::function<juce::File (const juce::File& folder)> make;
};

const Device devices[] = {
    { "/dev/zero", [] (const juce::File&) { return juce::File ("/dev/zero"); } },
    { "a link to /dev/zero", [] (const juce::File& folder)
      {
          const auto link = folder.getChildFile ("zero.wav");
          juce::File ("/dev/zero").createSymbolicLink (link, true);
          return link;
      } },
    { "a pipe", [] (const juce::File& folder)
      {
          const auto pipe = folder.getChildFile ("pipe.wav");
          ::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600);
          return pipe;
      } },
};
}

// A kit, state, cell preset or clipboard text from elsewhere may name any path. Devices and
// pipes are never opened or hashed as samples: otherwise the job that tries reads forever,
// every later job of its pool waits behind it, and destroying the processor hangs the host.
TEST (NonRegularFiles, NoWayOfNamingADeviceHoldsUpTheJobsOrTheProcessorsEnd)
{
    using Open = std::function<void (MorvelintaqueProcessor&, const juce::File& folder, const juce::File& device)>;
    struct Way { const char* what; Open open; };
    const Way ways[] = {
        { "kit file", [] (MorvelintaqueProcessor& p, const juce::File& folder, const juce::File& device)
          {
              const auto kit = folder.getChildFile ("Odd.quib");
              kit.replaceWithText (kitText ("file=\"kick.wav\" path=\"" + device.getFullPathName() + "\" md5=\"" + someMd5 + "\""));
              p.loadKit (kit);
          } },
        { "state chunk", [] (MorvelintaqueProcessor& p, const juce::File&, const juce::File& device)
          {
              const auto chunk = stateChunk (kitText ("path=\"" + device.getFullPathName() + "\" md5=\"" + someMd5 + "\""));
              p.setStateInformation (chunk.getData(), (int) chunk.getSize());
          } },
        { "preset preview", [] (MorvelintaqueProcessor& p, const juce::File& folder, const juce::File& device)
          {
              const auto preset = folder.getChildFile ("Odd.quibzelle");
              preset.replaceWithText (kitText ("path=\"" + device.getFullPathName() + "\" md5=\"" + someMd5 + "\""));
              p.setPreview (3, preset.getFullPathName());
          } },
        { "clipboard paste", [] (MorvelintaqueProcessor& p, const juce::File&, const juce::File& device)
          {
              const auto text = "<?xml version=\"1.0\"?><MorvelintaqueZellen version=\"1\" slots=\"0\">"
                              + kitText ("path=\"" + device.getFullPathName() + "\" md5=\"" + someMd5 + "\"")
                              + "</MorvelintaqueZellen>";
              EXPECT_EQ (p.pasteCellsFromText (text, 5), std::vector<int> { 5 });
          } },
        { "search folder holding it under the sample's name", [] (MorvelintaqueProcessor& p, const juce::File& folder, const juce::File& device)
          {
              const auto root = folder.getChildFile ("Library");
              root.createDirectory();
              device.createSymbolicLink (root.getChildFile ("kick.wav"), true);
              p.addSearchRoot (root.getFullPathName());
              const auto kit = folder.getChildFile ("Moved.quib");
              kit.replaceWithText (kitText ("file=\"kick.wav\" md5=\"" + juce::String (someMd5) + "\""));
              p.loadKit (kit);
          } },
    };

    for (const auto& way : ways)
    {
        for (const auto& device : devices)
        {
            SCOPED_TRACE (juce::String (way.what) + ", " + device.what);
            morvtest::ScopedHome home;
            morvtest::TempFolder temp;
            const auto path = device.make (temp.folder);
            auto processor = std::make_unique<MorvelintaqueProcessor>();

            way.open (*processor, temp.folder, path);
            EXPECT_TRUE (ProcessorTestAccess::waitForJobs (*processor, 5000)) << "a job still reads the device";

            // The pools are free: a good kit loads its sample.
            const auto kick = temp.folder.getChildFile ("Good Samples/kick.wav");
            ASSERT_TRUE (morvtest::writeWav (kick, 0.5f));
            const auto id = FileIdentity::fromFile (kick);
            const auto good = temp.folder.getChildFile ("Good.quib");
            good.replaceWithText (kitText ("file=\"kick.wav\" path=\"" + kick.getFullPathName() + "\" size=\""
                                           + juce::String (id.size) + "\" md5=\"" + id.md5 + "\""));
            processor->loadKit (good);
            EXPECT_TRUE (ProcessorTestAccess::waitForJobs (*processor, 5000));
            const auto kit = processor->getKitCopy();
            ASSERT_EQ (kit.cells[0].layers.size(), 1u);
            EXPECT_NE (kit.cells[0].layers[0].sample, nullptr);

            EXPECT_TRUE (destroyWithin (processor, morvtest::hangMs));
        }
    }
}

// Files the user picks or drops are decoded only when they are regular files: a pipe would
// block the samples pool until someone writes to it, a device would be read without end.
TEST (NonRegularFiles, TheDecoderRefusesDevicesAndPipesAtOnce)
{
    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    auto processor = std::make_unique<MorvelintaqueProcessor>();
    for (const auto& device : devices)
    {
        SCOPED_TRACE (device.what);
        const auto file = device.make (temp.folder);
        auto error = std::make_shared<juce::String>();
        auto loaded = std::make_shared<bool> (true);
        ASSERT_TRUE (morvtest::finishesWithin (morvtest::hangMs, [file, error, loaded]
        {
            SampleCache cache;
            *loaded = cache.load (file, *error) != nullptr;
        })) << "still opening or reading";
        EXPECT_FALSE (*loaded);
        EXPECT_EQ (*error, "Kein lesbares Audioformat: " + file.getFileName());

        processor->loadSample (0, file);
        processor->loadIr (file.getFullPathName());
        ProcessorTestAccess::setPreviewOptions (*processor, false, false);
        processor->setPreview (0, file.getFullPathName());
        EXPECT_TRUE (ProcessorTestAccess::waitForJobs (*processor, 5000));
    }
    EXPECT_TRUE (destroyWithin (processor, morvtest::hangMs));
}
