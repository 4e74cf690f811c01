#include "kit/SampleFiles.h"

#include <juce_cryptography/juce_cryptography.h>

juce::AudioFormatManager& sharedFormatManager()
{
    static juce::AudioFormatManager manager;
    static const bool registered = [] { manager.registerBasicFormats(); return true; }();
    juce::ignoreUnused (registered);
    return manager;
}

bool isAudioFile (const juce::File& file)
{
    return file.existsAsFile() && file.hasFileExtension ("wav;wave;aif;aiff;flac;ogg;mp3");
}

const juce::String& audioFileWildcard()
{
    static const juce::String wildcard ("*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3");
    return wildcard;
}

FileIdentity identityOfLoaded (const juce::File& file, const quib::SampleData& sample)
{
    FileIdentity id;
    id.path = file.getFullPathName();
    id.file = file.getFileName();
    id.size = file.getSize();
    id.md5 = sample.md5.isNotEmpty() ? sample.md5 : md5OfFile (file);
    return id;
}

juce::String md5OfFile (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return juce::MD5().toHexString();   // the all-zero digest

    // MD5 pulls 512 bytes at a time; unbuffered that is a system call each.
    juce::BufferedInputStream buffered (in, 1 << 18);
    return juce::MD5 (buffered).toHexString();
}

FileIdentity FileIdentity::fromFile (const juce::File& file)
{
    FileIdentity identity;
    identity.path = file.getFullPathName();
    identity.file = file.getFileName();
    identity.size = file.getSize();
    identity.md5 = md5OfFile (file);
    return identity;
}

template <typename Md5Source>
static bool matchesIdentityWith (const juce::File& file, const FileIdentity& identity, Md5Source&& md5)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;

    if (identity.size >= 1 && identity.size != file.getSize())
        return false;

    return identity.md5.isEmpty() || identity.md5 == md5();
}

bool matchesIdentity (const juce::File& file, const FileIdentity& identity)
{
    return matchesIdentityWith (file, identity, [&] { return md5OfFile (file); });
}

const juce::String& cachedMd5 (Md5Memo& memo, const juce::File& file)
{
    const auto path = file.getFullPathName();
    auto found = memo.find (path);

    if (found == memo.end())
        found = memo.emplace (path, md5OfFile (file)).first;

    return found->second;
}

bool matchesIdentityCached (Md5Memo& memo, const juce::File& file, const FileIdentity& identity)
{
    return matchesIdentityWith (file, identity, [&] { return cachedMd5 (memo, file); });
}
