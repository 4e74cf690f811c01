#include "kit/Mp3AudioFormat.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
const char* const mp3FormatName = "MP3 file";
constexpr int readChunkFrames = 4096;

bool libraryReady()
{
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}
}

class Mp3AudioFormat::Reader : public juce::AudioFormatReader
{
public:
    explicit Reader (juce::InputStream* source) : juce::AudioFormatReader (source, mp3FormatName) {}

    ~Reader() override
    {
        if (handle != nullptr)
            mpg123_delete (handle);   // leaves the stream to the base class
    }

    // Hands the stream back to a caller who keeps it when opening fails.
    void releaseInput() noexcept { input = nullptr; }

    bool open()
    {
        if (! libraryReady())
            return false;

        int error = MPG123_OK;
        handle = mpg123_new (nullptr, &error);

        if (handle == nullptr)
            return false;

        // Encoder delay and padding stay in the audio, so the positions of slices and loops
        // within a file mean the same whichever decoder read it; ID3 tags are skipped unread.
        // Frames may switch channel mode (the library's "Frankenstein" streams): they are
        // decoded to the first frame's channels, and only a change of rate ends the stream.
        if (mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0) != MPG123_OK
            || mpg123_param (handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0) != MPG123_OK
            || ! allowFloatOutput (0, MPG123_MONO | MPG123_STEREO))
            return false;

        if (mpg123_replace_reader_handle (handle, readFrom, seekIn, nullptr) != MPG123_OK
            || mpg123_open_handle (handle, input) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
            || encoding != MPG123_ENC_FLOAT_32 || rate <= 0 || (channels != 1 && channels != 2))
            return false;

        // Every later frame is decoded to the first frame's channels: a mono frame into both
        // of a stereo stream's, a stereo or dual channel frame mixed down in a mono stream.
        if (! allowFloatOutput (rate, channels == 1 ? MPG123_MONO : MPG123_STEREO))
            return false;

        const auto frames = framesAtFirstRate (rate);

        if (mpg123_seek (handle, 0, SEEK_SET) != 0)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = frames;
        interleaved.resize ((size_t) readChunkFrames * (size_t) channels);
        return true;
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (startSampleInFile != position)
        {
            // Past the length lie frames at another rate, which the library would resample.
            if (startSampleInFile >= lengthInSamples)
                ended = true;
            else
            {
                const auto reached = (juce::int64) mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET);
                ended = reached != startSampleInFile;
            }
        }

        const auto channels = (int) numChannels;
        int done = 0;
        int idleReads = 0;

        while (done < numSamples && ! ended)
        {
            // Never a sample past the length: the library decodes no frame it is not asked for.
            const auto wanted = (int) std::min<juce::int64> ({ numSamples - done, readChunkFrames,
                                                               lengthInSamples - (startSampleInFile + done) });

            if (wanted <= 0)
            {
                ended = true;
                break;
            }

            size_t bytes = 0;
            const auto result = mpg123_read (handle, interleaved.data(),
                                             (size_t) wanted * (size_t) channels * sizeof (float), &bytes);
            const auto got = std::min (wanted, (int) (bytes / ((size_t) channels * sizeof (float))));

            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                if (destSamples[ch] == nullptr)
                    continue;

                auto* dest = reinterpret_cast<float*> (destSamples[ch]) + startOffsetInDestBuffer + done;
                const auto* src = interleaved.data() + std::min (ch, channels - 1);

                for (int i = 0; i < got; ++i)
                    dest[i] = src[i * channels];
            }

            done += got;

            if (result == MPG123_NEW_FORMAT)
                ended = ! formatIsUnchanged();
            else if (result != MPG123_OK || (got == 0 && ++idleReads > 8))
                ended = true;   // the end, or damage: the rest is silence
        }

        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destSamples[ch] != nullptr)
                juce::zeromem (destSamples[ch] + startOffsetInDestBuffer + done,
                               (size_t) (numSamples - done) * sizeof (float));

        position = startSampleInFile + numSamples;
        return true;
    }

private:
    // The audio frames of the MPEG frames from the first (the one the format was read from) up
    // to the first at another rate or the stream's end, counted frame by frame: an Info header
    // or the file size would only be a claim. Leaves the stream wherever the walk stopped.
    juce::int64 framesAtFirstRate (long rate)
    {
        juce::int64 frames = 0;

        for (int result = MPG123_OK; result == MPG123_OK || result == MPG123_NEW_FORMAT;
             result = mpg123_framebyframe_next (handle))
        {
            mpg123_frameinfo2 frame {};
            const auto samples = mpg123_spf (handle);

            if (mpg123_info2 (handle, &frame) != MPG123_OK || frame.rate != rate || samples <= 0)
                break;

            frames += samples;
        }

        return frames;
    }

    bool allowFloatOutput (long rate, int channelChoice)
    {
        if (mpg123_format_none (handle) != MPG123_OK)
            return false;

        if (rate > 0)
            return mpg123_format (handle, rate, channelChoice, MPG123_ENC_FLOAT_32) == MPG123_OK;

        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates (&rates, &numRates);

        for (size_t i = 0; i < numRates; ++i)
            if (mpg123_format (handle, rates[i], channelChoice, MPG123_ENC_FLOAT_32) != MPG123_OK)
                return false;

        return numRates > 0;
    }

    bool formatIsUnchanged()
    {
        long rate = 0;
        int channels = 0, encoding = 0;
        return mpg123_getformat (handle, &rate, &channels, &encoding) == MPG123_OK
               && (double) rate == sampleRate && channels == (int) numChannels && encoding == MPG123_ENC_FLOAT_32;
    }

    static mpg123_ssize_t readFrom (void* stream, void* buffer, size_t bytes)
    {
        const auto wanted = (int) std::min<size_t> (bytes, 1 << 30);
        return (mpg123_ssize_t) static_cast<juce::InputStream*> (stream)->read (buffer, wanted);
    }

    static off_t seekIn (void* stream, off_t offset, int whence)
    {
        auto& in = *static_cast<juce::InputStream*> (stream);
        juce::int64 target = offset;

        if (whence == SEEK_CUR)
            target += in.getPosition();
        else if (whence == SEEK_END)
        {
            const auto total = in.getTotalLength();

            if (total < 0)
                return -1;

            target += total;
        }

        if (target < 0 || ! in.setPosition (target))
            return -1;

        return (off_t) in.getPosition();
    }

    mpg123_handle* handle = nullptr;
    std::vector<float> interleaved;
    juce::int64 position = 0;   // the file sample that the next read without a seek returns
    bool ended = false;         // nothing more decodes from `position` on
};

Mp3AudioFormat::Mp3AudioFormat() : juce::AudioFormat (mp3FormatName, ".mp3") {}

juce::Array<int> Mp3AudioFormat::getPossibleSampleRates() { return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }; }
juce::Array<int> Mp3AudioFormat::getPossibleBitDepths()   { return {}; }
bool Mp3AudioFormat::canDoStereo()                        { return true; }
bool Mp3AudioFormat::canDoMono()                          { return true; }
bool Mp3AudioFormat::isCompressed()                       { return true; }

juce::AudioFormatReader* Mp3AudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<Reader> (source);

    if (reader->open())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->releaseInput();

    return nullptr;
}

juce::AudioFormatWriter* Mp3AudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                          const juce::StringPairArray&, int)
{
    return nullptr;
}
