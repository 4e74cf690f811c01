/*
 * Makes a source stream read as if a few four-byte spans held other bytes, and opens a reader
 * through it. Patches are sorted by offset once, at construction. read lets the source fill the
 * buffer, then overwrites any bytes that fall inside a patch; position, length and seeking pass
 * straight through. openThroughPatches wraps the source only when there are patches, and settles
 * who deletes it on failure.
 */
#include "kit/PatchedInputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <tuple>

namespace
{
std::vector<StreamPatch> byOffset (std::vector<StreamPatch> patches)
{
    // read's binary search relies on this order.
    std::sort (patches.begin(), patches.end(), [] (const StreamPatch& a, const StreamPatch& b) { return a.offset < b.offset; });
    return patches;
}
}

PatchedInputStream::PatchedInputStream (juce::InputStream* s, std::vector<StreamPatch> p)
    : source (s), patches (byOffset (std::move (p))) {}

PatchedInputStream::~PatchedInputStream() = default;

juce::InputStream* PatchedInputStream::releaseSource() { return source.release(); }

juce::int64 PatchedInputStream::getTotalLength()                  { return source->getTotalLength(); }
bool PatchedInputStream::isExhausted()                            { return source->isExhausted(); }
juce::int64 PatchedInputStream::getPosition()                     { return source->getPosition(); }
bool PatchedInputStream::setPosition (juce::int64 newPosition)    { return source->setPosition (newPosition); }
void PatchedInputStream::skipNextBytes (juce::int64 numBytesToSkip) { source->skipNextBytes (numBytesToSkip); }

int PatchedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    const auto start = source->getPosition();
    const auto got = source->read (destBuffer, maxBytesToRead);
    const auto end = start + (juce::int64) std::max (0, got);
    constexpr auto patchBytes = (juce::int64) std::tuple_size<decltype (StreamPatch::bytes)>::value;

    // The reader reads a few bytes per chunk: a search keeps a file of many patches linear.
    auto patch = std::upper_bound (patches.begin(), patches.end(), start - patchBytes,
                                   [] (juce::int64 at, const StreamPatch& p) { return at < p.offset; });

    // The walk starts at the first patch whose offset is above start minus four, so a patch that
    // began up to three bytes before start still reaches in. With start 10, a patch at 7 covers
    // byte 10, and only its byte 3 is written.
    for (; patch != patches.end() && patch->offset < end; ++patch)
    {
        const auto from = std::max (start, patch->offset);
        const auto to = std::min (end, patch->offset + patchBytes);

        for (auto i = from; i < to; ++i)
            static_cast<char*> (destBuffer)[i - start] = patch->bytes[(size_t) (i - patch->offset)];
    }

    return got;
}

juce::AudioFormatReader* openThroughPatches (juce::InputStream* source, std::vector<StreamPatch> patches,
                                             bool deleteSourceIfOpeningFails,
                                             const std::function<juce::AudioFormatReader* (juce::InputStream*)>& open)
{
    std::unique_ptr<PatchedInputStream> view;
    if (! patches.empty())
        view = std::make_unique<PatchedInputStream> (source, std::move (patches));

    if (auto* reader = open (view != nullptr ? view.get() : source))
    {
        view.release();   // the reader's now
        return reader;
    }

    // With a view, its destructor deletes the source unless the source is released first; without
    // one, the source is deleted here only when asked.
    if (view != nullptr && ! deleteSourceIfOpeningFails)
        view->releaseSource();
    else if (view == nullptr && deleteSourceIfOpeningFails)
        delete source;

    return nullptr;
}
