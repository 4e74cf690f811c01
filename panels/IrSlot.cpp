/*
 * Draws and drives the impulse-response slot. setInfo stores the name, missing flag and length
 * that paint and the text helpers read, and a change to these or to the drag highlight repaints.
 * Input arrives three ways: a left click calls onBrowse, a right click opens menu(), and both file
 * drops and browser drags end in offerFiles, which passes at most one audio file on through
 * onFileChosen. Drag enter, exit and drop all go through setDragOver, so the highlight is cleared
 * before a dropped file is offered.
 */
#include "panels/IrSlot.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"
#include "kit/SampleFiles.h"

#include <cmath>

IrSlot::IrSlot() = default;

void IrSlot::setInfo (const juce::String& name, bool missing, double seconds)
{
    // The comparison is exact, the double included, so repeated calls with unchanged values cause
    // no redraw.
    if (name == irName && missing == irMissing && seconds == irSeconds)
        return;
    irName = name;
    irMissing = missing;
    irSeconds = seconds;
    repaint();
}

bool IrSlot::offerFiles (const juce::StringArray& paths)
{
    for (const auto& path : paths)
    {
        // Empty and relative paths are skipped before a File is built from them; the loop then
        // tries the next path instead of giving up.
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        if (! isAudioFile (file))
            continue;
        if (onFileChosen)
            onFileChosen (file.getFullPathName());
        // Only the first audio file is used and later paths are ignored; true is returned even
        // when onFileChosen is unset.
        return true;
    }
    return false;
}

juce::String IrSlot::secondsText (double seconds, int decimals)
{
    // String (double, n) rounds exact ties to even ("7.2" for 7.25).
    const double scale = std::pow (10.0, decimals);
    // Rounding half up by hand. For 7.25 s with one decimal, scale is 10, floor(72.5 + 0.5) gives
    // 73 units, so whole is 7 and fraction is 3, giving "7.3".
    const auto units = (juce::int64) std::floor (seconds * scale + 0.5);
    const auto whole = units / (juce::int64) scale;
    const auto fraction = units % (juce::int64) scale;
    auto text = juce::String (whole);
    if (decimals > 0)
        text << "." << juce::String (fraction).paddedLeft ('0', decimals);
    return text;
}

juce::String IrSlot::shownName() const
{
    // Either separator: a Linux path holds no backslash, and its folders are not the name.
    auto name = irName.substring (juce::jmax (irName.lastIndexOfChar ('\\'), irName.lastIndexOfChar ('/')) + 1);
    // Only the last dot counts, so "hall.large.wav" shows as "hall.large". A name without a dot is
    // shown whole.
    const int dot = name.lastIndexOfChar ('.');
    return dot >= 0 ? name.substring (0, dot) : name;
}

juce::String IrSlot::detailText() const
{
    if (irMissing)
        return tr ("fehlt");
    // A length above 6 s gets one decimal plus the translated note about the first 6 s. Exactly
    // 6.0 still takes the two-decimal branch below.
    if (irSeconds > 6.0)
        return secondsText (irSeconds, 1) + " s " + tr ("(nur die ersten 6 s)");
    return secondsText (irSeconds, 2) + " s";
}

juce::PopupMenu IrSlot::menu()
{
    juce::PopupMenu m;
    // SafePointer lets the callbacks of the asynchronously shown menu see that the slot was
    // deleted while the menu was open, and then do nothing.
    const juce::Component::SafePointer<IrSlot> safe (this);
    m.addItem (tr (juce::String::fromUTF8 ("IR laden …")), [safe]
    {
        if (safe != nullptr && safe->onBrowse)
            safe->onBrowse();
    });
    // The remove item is greyed out while no name is set.
    m.addItem (tr ("IR entfernen"), irName.isNotEmpty(), false, [safe]
    {
        if (safe != nullptr && safe->onClear)
            safe->onClear();
    });
    return m;
}

void IrSlot::mouseUp (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    // A release outside the bounds, after the press was dragged off the slot, cancels the click.
    if (pos.x < 0 || pos.y < 0 || pos.x >= getWidth() || pos.y >= getHeight())
        return;
    // A right button opens the menu, placed by menuOptionsFor; any other button browses.
    if (e.mods.isRightButtonDown())
        menu().showMenuAsync (menuOptionsFor (*this));
    else if (onBrowse)
        onBrowse();
}

void IrSlot::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    // The box is inset one pixel on each side and clamped, so a component smaller than 2 px gives
    // an empty box rather than a negative one.
    const auto box = juce::Rectangle<float> (1.0f, 1.0f, (float) juce::jmax (width - 2, 0), (float) juce::jmax (height - 2, 0));
    g.setColour (dragOver ? juce::Colour (Palette::highlight).withAlpha ((juce::uint8) 0x24)
                          : juce::Colour (Palette::background).withAlpha ((juce::uint8) 0xbf));
    g.fillRoundedRectangle (box, 7.0f);

    // Frame colour priority: drag highlight first, then the missing-file colour, then loaded, then
    // the empty outline.
    const auto frameColour = dragOver ? Palette::highlight
                           : irMissing ? Palette::orange
                           : irName.isNotEmpty() ? Palette::accent
                           : Palette::outline;
    g.setColour (juce::Colour (frameColour));
    const float w = juce::jmax (0.0f, box.getWidth() - 1.0f), h = juce::jmax (0.0f, box.getHeight() - 1.0f);
    const auto frame = juce::Rectangle<float> (1.5f, 1.5f, w, h);
    // A loaded or drag-hovered slot gets a solid frame. An empty slot gets a dashed outline whose
    // corner radius is clamped to half a side, so a 10 px high slot uses radius 5.
    if (irName.isNotEmpty() || dragOver)
    {
        g.drawRoundedRectangle (frame, 7.0f, 1.2f);
    }
    else
    {
        juce::Path outline;
        outline.addRoundedRectangle (frame.getX(), frame.getY(), w, h, juce::jmin (7.0f, w / 2.0f), juce::jmin (7.0f, h / 2.0f));
        juce::Path dashed;
        const float dashes[] = { 4.0f, 3.0f };
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
        g.fillPath (dashed);
    }

    // The text area is inset 8 px at the sides and 4 px at top and bottom: a 100×50 slot gives
    // textW 84 and a 42.
    const int textW = juce::jmax (width - 16, 0), a = juce::jmax (height - 8, 0);
    if (irName.isEmpty())
    {
        g.setColour (juce::Colour (Palette::dimText));
        g.setFont (spacedUiFont (12.0f));
        g.drawFittedText (tr (juce::String::fromUTF8 ("IR laden …\noder Datei hierher ziehen")), 8, 4, textW, a,
                          juce::Justification::centred, 2);
        return;
    }

    // The name gets half the area plus 4 px, bottom-aligned, and the detail gets the rest,
    // top-aligned, so both meet near the middle. With a = 42, n is 25 and the detail gets 17 px.
    // The jmin keeps n within a when a is below 8.
    const int n = juce::jmin (a, a / 2 + 4);
    g.setColour (juce::Colour (irMissing ? Palette::orange : Palette::white));
    g.setFont (spacedUiFont (12.5f, juce::Font::bold));
    // At most two lines, squeezed horizontally to 80% before the text is shortened.
    g.drawFittedText (shownName(), 8, 4, textW, n, juce::Justification::centredBottom, 2, 0.8f);

    g.setColour (juce::Colour (irMissing ? Palette::orange : Palette::dimText));
    g.setFont (spacedUiFont (11.5f));
    g.drawText (detailText(), 8, 4 + n, textW, a - n, juce::Justification::centredTop, true);
}

//==============================================================================
void IrSlot::setDragOver (bool over)
{
    dragOver = over;
    repaint();
}

bool IrSlot::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && isAudioFile (juce::File (path)))
            return true;
    return false;
}

void IrSlot::fileDragEnter (const juce::StringArray&, int, int) { setDragOver (true); }
void IrSlot::fileDragExit (const juce::StringArray&) { setDragOver (false); }

void IrSlot::filesDropped (const juce::StringArray& files, int, int)
{
    // The highlight goes off first. offerFiles' result is ignored, so a drop without an audio file
    // has no effect.
    setDragOver (false);
    offerFiles (files);
}

bool IrSlot::isInterestedInDragSource (const SourceDetails& details)
{
    // Only a string description equal to the browser's tag is accepted; any other internal drag is
    // refused.
    return details.description.toString() == "morvelintaque-browser" && details.description.isString();
}

void IrSlot::itemDragEnter (const SourceDetails&) { setDragOver (true); }
void IrSlot::itemDragExit (const SourceDetails&) { setDragOver (false); }

void IrSlot::itemDropped (const SourceDetails&)
{
    setDragOver (false);
    // The drag description carries no paths, so the browser's current selection is fetched through
    // the callback and offered like dropped files.
    if (getBrowserSelection)
        offerFiles (getBrowserSelection());
}
