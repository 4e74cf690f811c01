/*
 * Drives one IrSlot in the shared test window through the Driver's mouse and checks its visible
 * texts, which dropped or dragged paths reach onFileChosen, what clicks and menu items trigger,
 * and when it repaints. Each test gets a fresh CountingSlot placed by SetUp, with its three
 * callbacks wired to counters and a list the tests read afterwards. Tests call setInfo and offer
 * or drop files directly, then pump the message loop so paints and menus happen before checking.
 */
#include "gui/GuiDriver.h"

#include "panels/IrSlot.h"
#include "support/TestHelpers.h"

// The impulse-response slot through a real window: what it shows, which dropped or dragged
// files it offers, what clicks do, and that telling it what it already shows paints nothing.

using namespace morvgui;

namespace
{
// The slot with its paints counted.
struct CountingSlot : IrSlot
{
    // Counts before delegating, so RepeatedInfoDoesNotRepaint can tell a repaint caused by setInfo
    // from none.
    void paint (juce::Graphics& g) override
    {
        ++paints;
        IrSlot::paint (g);
    }
    int paints = 0;
};

class IrSlotTest : public GuiTest
{
protected:
    // GuiTest::SetUp must run first, since it sets `window`; the final pump lets the slot show and
    // paint once before any test looks at it.
    void SetUp() override
    {
        GuiTest::SetUp();
        window->setSize (400, 200);
        window->place (slot, { 20, 20, 162, 72 });
        slot.onBrowse = [this] { ++browses; };
        slot.onClear = [this] { ++clears; };
        slot.onFileChosen = [this] (const juce::String& path) { chosen.add (path); };
        pump (10);
    }

    // Writes one character so the file exists and is not empty; with withContent false only the
    // path is returned and nothing is created.
    juce::File file (const char* name, bool withContent = true)
    {
        auto f = temp.folder.getChildFile (name);
        if (withContent)
            f.replaceWithText ("x");
        return f;
    }

    CountingSlot slot;
    morvtest::TempFolder temp;
    int browses = 0, clears = 0;
    juce::StringArray chosen;
};
}

TEST_F (IrSlotTest, NameAndLengthTextsRoundHalvesUp)
{
    struct Case { const char* name; bool missing; double seconds; const char* shownName; const char* detail; };
    // A length over 6 s gets one decimal and a note (7.25 gives "7.3 s"), otherwise two decimals
    // (0.125 gives "0.13"), so halves round up. Only the last extension is dropped, after either
    // kind of path separator, and a missing file shows "fehlt" whatever its length.
    const Case cases[] = {
        { "hall.wav", false, 7.25, "hall", "7.3 s (nur die ersten 6 s)" },
        { "hall.wav", false, 2.0, "hall", "2.00 s" },
        { "hall.wav", false, 6.0, "hall", "6.00 s" },
        { "plate.aif", false, 0.125, "plate", "0.13 s" },
        { "room.wav", true, 0.0, "room", "fehlt" },
        { "kick.room.wav", false, 1.0, "kick.room", "1.00 s" },
        { "noextension", false, 1.0, "noextension", "1.00 s" },
        { "/home/me/IRs.v2/hall", false, 1.0, "hall", "1.00 s" },
        { "C:\\IRs\\Spring.Tank.aif", false, 1.0, "Spring.Tank", "1.00 s" },
    };
    for (const auto& c : cases)
    {
        slot.setInfo (c.name, c.missing, c.seconds);
        EXPECT_EQ (slot.shownName(), c.shownName) << c.name;
        EXPECT_EQ (slot.detailText(), juce::String::fromUTF8 (c.detail)) << c.name << " " << c.seconds;
    }
}

TEST_F (IrSlotTest, OnlyReadableAudioFilesAreOfferedFirstOneWins)
{
    const auto notes = file ("notes.txt"), hall = file ("hall.wav"), plate = file ("plate.WAV");
    const auto folder = temp.folder.getChildFile ("Impulses.wav");
    folder.createDirectory();
    const auto gone = temp.folder.getChildFile ("gone.wav").getFullPathName();

    // The text file comes first, so the expected result shows it is skipped and hall.wav is
    // chosen, not just whatever entry is first.
    const juce::StringArray drop { notes.getFullPathName(), hall.getFullPathName() };
    EXPECT_TRUE (slot.isInterestedInFileDrag (drop));
    slot.fileDragEnter (drop, 5, 5);
    EXPECT_TRUE (slot.isDragOver());
    slot.filesDropped (drop, 5, 5);
    EXPECT_FALSE (slot.isDragOver());
    EXPECT_EQ (chosen, juce::StringArray { hall.getFullPathName() }) << "only hall.wav offered";

    EXPECT_FALSE (slot.isInterestedInFileDrag ({ notes.getFullPathName(), folder.getFullPathName(), gone }))
        << "a text file, a folder named like audio and a missing file";
    chosen.clear();
    // An empty path, a missing file and a folder named like audio all fail, so the result is false
    // and the callback never fires.
    EXPECT_FALSE (slot.offerFiles ({ "", gone, folder.getFullPathName() }));
    EXPECT_TRUE (chosen.isEmpty());
    // plate.WAV is before hall.wav and wins, which also shows an upper-case extension counts as
    // audio.
    EXPECT_TRUE (slot.offerFiles ({ gone, plate.getFullPathName(), hall.getFullPathName() }));
    EXPECT_EQ (chosen, juce::StringArray { plate.getFullPathName() });
}

TEST_F (IrSlotTest, BrowserDragsOfferTheBrowsersSelection)
{
    const auto hall = file ("hall.wav");
    const auto folder = temp.folder.getChildFile ("Rooms");
    folder.createDirectory();
    juce::StringArray selection { folder.getFullPathName(), hall.getFullPathName() };
    slot.getBrowserSelection = [&] { return selection; };

    juce::Component source;
    const juce::DragAndDropTarget::SourceDetails browser ("morvelintaque-browser", &source, {});
    // Differs only by a trailing space, so the slot must compare the description exactly.
    const juce::DragAndDropTarget::SourceDetails other ("morvelintaque-browser ", &source, {});
    EXPECT_TRUE (slot.isInterestedInDragSource (browser));
    EXPECT_FALSE (slot.isInterestedInDragSource (other));

    slot.itemDragEnter (browser);
    EXPECT_TRUE (slot.isDragOver());
    slot.itemDropped (browser);
    EXPECT_FALSE (slot.isDragOver());
    EXPECT_EQ (chosen, juce::StringArray { hall.getFullPathName() });

    // With only a folder selected, the drop must choose nothing rather than fail.
    selection = { folder.getFullPathName() };
    chosen.clear();
    slot.itemDropped (browser);
    EXPECT_TRUE (chosen.isEmpty()) << "folders alone load nothing";
}

TEST_F (IrSlotTest, ClickBrowsesReleaseOutsideDoesNothingRightClickOpensTheMenu)
{
    // The slot is 162 wide, so x = 200 is outside it; a press inside ending outside must not
    // browse.
    mouse.press (slot, { 80.0f, 36.0f });
    mouse.dragTo (slot, { 200.0f, 36.0f });
    mouse.release();
    EXPECT_EQ (browses, 0) << "released outside";

    mouse.click (slot);
    EXPECT_EQ (browses, 1);

    // The menu is read through the iterator without showing it; on an empty slot removal is
    // disabled.
    auto menu = slot.menu();
    std::vector<std::pair<juce::String, bool>> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.push_back ({ it.getItem().text, it.getItem().isEnabled });
    using Items = std::vector<std::pair<juce::String, bool>>;
    EXPECT_EQ (items, (Items { { juce::String::fromUTF8 ("IR laden …"), true }, { "IR entfernen", false } })) << "empty slot";

    slot.setInfo ("hall.wav", false, 2.0);
    // A right click opens the shown menu and must not also browse.
    mouse.click (slot, { 80.0f, 36.0f }, {}, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (browses, 1);
    EXPECT_TRUE (pumpUntil ([] { return Driver::findMenuItem ("IR entfernen") != nullptr; }));
    juce::PopupMenu::dismissAllActiveMenus();
    pump (20);
    EXPECT_EQ (browses, 1);

    // With an IR set, every item is enabled and running each action calls onBrowse once and
    // onClear once.
    menu = slot.menu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        EXPECT_TRUE (it.getItem().isEnabled) << it.getItem().text;
        it.getItem().action();
    }
    EXPECT_EQ (browses, 2);
    EXPECT_EQ (clears, 1);
}

TEST_F (IrSlotTest, RepeatedInfoDoesNotRepaint)
{
    pump (30);
    slot.setInfo ("hall.wav", false, 2.0);
    EXPECT_TRUE (pumpUntil ([this] { return slot.paints > 0; }));
    // A stray expose of the window may paint once; a repaint by setInfo would paint every time.
    bool quiet = false;
    // Up to three tries, so one stray expose does not fail the test, while a repaint from each
    // setInfo would.
    for (int attempt = 0; attempt < 3 && ! quiet; ++attempt)
    {
        pump (30);
        const int painted = slot.paints;
        slot.setInfo ("hall.wav", false, 2.0);
        pump (60);
        quiet = slot.paints == painted;
    }
    EXPECT_TRUE (quiet);
    // Each tuple changes one field from the one before (name case, then missing, then seconds),
    // and each change must cause a new paint.
    for (auto [name, missing, seconds] : { std::tuple ("Hall.wav", false, 2.0), std::tuple ("Hall.wav", true, 2.0),
                                           std::tuple ("Hall.wav", true, 2.5) })
    {
        const int before = slot.paints;
        slot.setInfo (name, missing, seconds);
        EXPECT_TRUE (pumpUntil ([&] { return slot.paints > before; })) << name << missing << seconds;
    }
}

TEST_F (IrSlotTest, PicturesEmptyLoadedMissingAndLong)
{
    auto folder = morvtest::testOutputFolder().getChildFile ("screens");
    folder.createDirectory();
    struct Shot { const char* name; const char* ir; bool missing; double seconds; };
    const Shot shots[] = { { "ir-slot-empty", "", false, 0.0 }, { "ir-slot-loaded", "Big Hall.wav", false, 2.0 },
                           { "ir-slot-long", "Cathedral.wav", false, 7.25 }, { "ir-slot-missing", "Plate.wav", true, 0.0 } };
    for (const auto& s : shots)
    {
        slot.setInfo (s.ir, s.missing, s.seconds);
        // Scale 2 gives pictures at double resolution for people to look at.
        const auto image = slot.createComponentSnapshot (slot.getLocalBounds(), true, 2.0f);
        EXPECT_TRUE (writePng (image, folder.getChildFile (juce::String (s.name) + ".png"))) << s.name;
    }

    // The empty frame is dashed: its top edge alternates between the outline and the ground.
    slot.setInfo ({}, false, 0.0);
    // Scale 1 makes image pixels match slot coordinates; row 1 is the top edge, and 120 pixels
    // from x = 20 must show both over 40 bright and over 20 dark ones.
    const auto image = slot.createComponentSnapshot (slot.getLocalBounds(), true, 1.0f);
    int onLine = 0, offLine = 0;
    for (int x = 20; x < 140; ++x)
        (image.getPixelAt (x, 1).getBrightness() > 0.3f ? onLine : offLine)++;
    EXPECT_GT (onLine, 40);
    EXPECT_GT (offLine, 20);
}
