#include "kit/FlacFrames.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// The instrument keeps a file's first two channels.
constexpr int maxKeptChannels = 2;
}

struct FlacFrames::Callbacks
{
    static FlacFrames& self (void* data) { return *static_cast<FlacFrames*> (data); }

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        const auto got = self (data).file.read (buffer, (int) std::min<size_t> (*bytes, 1 << 30));
        *bytes = (size_t) std::max (0, got);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        return offset <= (FLAC__uint64) std::numeric_limits<juce::int64>::max() && self (data).file.setPosition ((juce::int64) offset)
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = (FLAC__uint64) self (data).file.getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* data)
    {
        *bytes = (FLAC__uint64) std::max ((juce::int64) 0, self (data).file.getTotalLength());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eof (const FLAC__StreamDecoder*, void* data)
    {
        return self (data).file.isExhausted();
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;

        auto& s = self (data);
        const auto& info = block->data.stream_info;

        // A second STREAMINFO that says otherwise leaves no telling which holds.
        if (s.haveInfo)
        {
            s.agree = s.agree && (int) info.channels == s.numChannels && (int) info.bits_per_sample == s.bits
                      && (double) info.sample_rate == s.rate;
            return;
        }

        s.haveInfo = true;
        s.numChannels = (int) info.channels;
        s.bits = (int) info.bits_per_sample;
        s.rate = (double) info.sample_rate;
        s.maxFrameBytes = (int) info.max_framesize;
    }

    // libFLAC goes on after damage, as `flac -d -F` does: a frame whose checksum fails comes as
    // silence of its length, and where the next frame's number shows frames lost, libFLAC hands
    // over their silence.
    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data)
    {
        return take (self (data), frame->header, buffer) ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                                                         : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }

    static bool take (FlacFrames& s, const FLAC__FrameHeader& header, const FLAC__int32* const samples[])
    {
        // Scaled by another frame's bit depth, or given channels it does not carry, a frame would
        // play as noise or as the wrong sound.
        if ((int) header.channels != s.numChannels || (int) header.bits_per_sample != s.bits
            || (double) header.sample_rate != s.rate)
        {
            s.agree = false;
            return false;
        }

        // libFLAC turns every frame's number into its first sample's.
        const auto number = (juce::int64) header.number.sample_number;
        const auto frames = (int) header.blocksize;
        s.numbersFollow = s.numbersFollow && number == s.nextNumber;
        s.nextNumber = number + frames;
        ++s.framesTaken;

        const auto kept = std::min (s.numChannels, maxKeptChannels);
        const auto scale = std::ldexp (1.0f, 1 - s.bits);
        const auto direct = s.firstPending == s.pending.size() ? std::min (frames, s.targetRoom) : 0;

        if (s.target != nullptr)
            for (int ch = 0; ch < std::min (kept, s.targetChannels); ++ch)
                juce::FloatVectorOperations::convertFixedToFloat (s.target[ch] + s.delivered, samples[ch], scale, direct);

        s.delivered += direct;
        s.targetRoom -= direct;

        if (direct == frames)
            return true;

        Piece piece;
        piece.offset = s.held.size();
        piece.frames = frames - direct;
        s.held.resize (piece.offset + (size_t) kept * (size_t) piece.frames);

        for (int ch = 0; ch < kept; ++ch)
            juce::FloatVectorOperations::convertFixedToFloat (s.held.data() + piece.offset + (size_t) ch * (size_t) piece.frames,
                                                              samples[ch] + direct, scale, piece.frames);

        s.pending.push_back (piece);
        return true;
    }
};

FlacFrames::FlacFrames (const juce::File& source, juce::int64 first, bool seek)
    : file (source)
{
    if (! file.openedOk() || ! open() || first <= 0)
        return;

    // libFLAC's seek goes by the frames' numbers, which say where the start-to-end decode puts a
    // frame only where they count the frames from 0 as they come. Where the first two do not,
    // they are already decoded, and decoding goes on from them.
    if (seek && startsInOrder())
    {
        dropPending();
        position = first;

        // The frame the seek lands in may come during the seek or with the next decode.
        if (FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) first))
            return;

        close();
        dropPending();
        position = 0;
        agree = true;
        haveInfo = false;

        if (! open())
            return;
    }

    skip (first);
}

bool FlacFrames::startsInOrder()
{
    nextNumber = 0;
    numbersFollow = true;

    while (! ended && framesTaken < 2)
        decodeFrame();

    return agree && framesTaken > 0 && numbersFollow;
}

juce::int64 FlacFrames::endOfLastFrame (const juce::File& source)
{
    FlacFrames probe (source);
    FLAC__uint64 firstFrame = 0;

    if (! probe.opened || ! FLAC__stream_decoder_get_decode_position (probe.decoder, &firstFrame) || ! probe.startsInOrder())
        return -1;

    // Room for the last frame and the one before it, so that the search for a frame's start
    // that begins inside one still finds the last whole; no frame of 8 channels of 65,535
    // samples of 32 bits needs more.
    const auto tailBytes = probe.maxFrameBytes > 0 ? std::min (2 * (juce::int64) probe.maxFrameBytes + 1024, juce::int64 (1) << 22)
                                                   : juce::int64 (1) << 18;
    const auto tail = std::max ((juce::int64) firstFrame, probe.file.getTotalLength() - tailBytes);

    probe.dropPending();
    const auto before = probe.framesTaken;

    if (! FLAC__stream_decoder_flush (probe.decoder) || ! probe.file.setPosition (tail))
        return -1;

    probe.ended = false;
    probe.skip (std::numeric_limits<juce::int64>::max());
    return probe.consistent() && probe.framesTaken > before ? probe.nextNumber : -1;
}

FlacFrames::~FlacFrames()
{
    close();
}

bool FlacFrames::open()
{
    file.setPosition (0);
    ended = false;
    decoder = FLAC__stream_decoder_new();

    if (decoder == nullptr)
        return false;

    opened = FLAC__stream_decoder_init_stream (decoder, Callbacks::read, Callbacks::seek, Callbacks::tell, Callbacks::length,
                                               Callbacks::eof, Callbacks::write, Callbacks::metadata, Callbacks::error, this)
                 == FLAC__STREAM_DECODER_INIT_STATUS_OK
             && FLAC__stream_decoder_process_until_end_of_metadata (decoder) && haveInfo && agree;

    if (! opened)
    {
        numChannels = 0;
        ended = true;
    }

    return opened;
}

void FlacFrames::close()
{
    if (decoder != nullptr)
    {
        FLAC__stream_decoder_finish (decoder);
        FLAC__stream_decoder_delete (decoder);
    }

    decoder = nullptr;
    opened = false;
}

void FlacFrames::decodeFrame()
{
    const auto before = framesTaken;

    while (! ended && framesTaken == before)
    {
        const auto going = FLAC__stream_decoder_process_single (decoder);
        const auto state = FLAC__stream_decoder_get_state (decoder);

        if (! going || state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
            ended = true;
    }
}

void FlacFrames::dropPending()
{
    pending.clear();
    firstPending = 0;
    held.clear();
}

juce::int64 FlacFrames::takePending (float* const* dest, int numDestChannels, int done, juce::int64 maxFrames)
{
    juce::int64 taken = 0;

    while (taken < maxFrames && firstPending < pending.size())
    {
        auto& piece = pending[firstPending];
        const auto n = (int) std::min ((juce::int64) (piece.frames - piece.used), maxFrames - taken);

        for (int ch = 0; dest != nullptr && ch < numDestChannels; ++ch)
            std::memcpy (dest[ch] + done + taken, held.data() + piece.offset + (size_t) ch * (size_t) piece.frames + (size_t) piece.used,
                         (size_t) n * sizeof (float));
        piece.used += n;
        taken += n;

        if (piece.used == piece.frames && ++firstPending == pending.size())
            dropPending();   // the memory of `held` stays for the next frames that wait
    }

    return taken;
}

int FlacFrames::read (float* const* dest, int numDestChannels, int maxFrames)
{
    const auto channels = std::min ({ numDestChannels, numChannels, maxKeptChannels });
    int done = 0;

    while (done < maxFrames)
    {
        if (firstPending < pending.size())
        {
            done += (int) takePending (dest, channels, done, maxFrames - done);
            continue;
        }

        if (ended)
            break;

        float* into[maxKeptChannels] = {};
        for (int ch = 0; ch < channels; ++ch)
            into[ch] = dest[ch] + done;

        target = into;
        targetChannels = channels;
        targetRoom = maxFrames - done;
        delivered = 0;
        decodeFrame();
        target = nullptr;
        targetRoom = 0;
        done += delivered;
    }

    position += done;
    return done;
}

juce::int64 FlacFrames::skip (juce::int64 numFrames, const std::function<bool()>& shouldStop)
{
    juce::int64 done = 0;

    while (done < numFrames && ! stopRequested (shouldStop))
    {
        if (firstPending < pending.size())
        {
            done += takePending (nullptr, 0, 0, numFrames - done);
            continue;
        }

        if (ended)
            break;

        // Frames within the count are not converted; the rest of the last one waits.
        targetRoom = (int) std::min (numFrames - done, (juce::int64) std::numeric_limits<int>::max());
        delivered = 0;
        decodeFrame();
        targetRoom = 0;
        done += delivered;
    }

    position += done;
    return done;
}
