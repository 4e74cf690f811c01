#include "kit/KitFiles.h"

#include "editor/text/Translation.h"
#include "kit/KitXml.h"
#include "kit/SampleData.h"
#include "kit/SampleFiles.h"

#include <limits>

namespace
{
// Far beyond any kit or preset of 128 cells; a larger file is not read into memory.
constexpr juce::int64 maxDocumentBytes = 64 * 1024 * 1024;

bool holdsLoadedSample (const Kit& kit)
{
    if (kit.ir.sample != nullptr)
        return true;
    for (const auto& cell : kit.cells)
        for (const auto& layer : cell.layers)
            if (layer.sample != nullptr)
                return true;
    return false;
}

// "kick.wav", then "kick 2.wav", "kick 3.wav", …
juce::File numberedCandidate (const juce::File& folder, const juce::String& fileName, int n)
{
    if (n < 2)
        return folder.getChildFile (fileName);
    const int dot = fileName.lastIndexOfChar ('.');
    const auto stem = dot >= 0 ? fileName.substring (0, dot) : fileName;
    const auto extension = dot >= 0 ? fileName.substring (dot) : juce::String();
    return folder.getChildFile (stem + " " + juce::String (n) + extension);
}

// Copies through a temporary file beside the destination, so a copy that fails half-way
// leaves no truncated sample that a later save would take for a different file.
bool copyInPlace (const juce::File& source, const juce::File& destination)
{
    if (destination.exists() && ! destination.deleteRecursively())
        return false;
    juce::TemporaryFile temp (destination, juce::TemporaryFile::useHiddenFile);
    return source.copyFileTo (temp.getFile()) && temp.overwriteTargetFileWithTemporary();
}

// Points `layer` at its copy in the samples folder, copying when needed.
bool placeSample (Layer& layer, const juce::File& samplesFolder, Md5Memo& memo, juce::String& error)
{
    const auto sourcePath = layer.sample->path;
    if (! isPlatformAbsolutePath (sourcePath))
    {
        error = tr ("Kopieren fehlgeschlagen: ") + sourcePath;
        return false;
    }

    const juce::File source (sourcePath);
    if (source.getParentDirectory().getFullPathName().equalsIgnoreCase (samplesFolder.getFullPathName()))
        return true;

    // A layer that never had its digest stored still knows it through its decoded sample.
    const auto& wanted = layer.md5.isNotEmpty() ? layer.md5 : layer.sample->md5;
    juce::File candidate;
    for (int n = 1;; ++n)
    {
        candidate = numberedCandidate (samplesFolder, source.getFileName(), n);
        if (! candidate.existsAsFile() || cachedMd5 (memo, candidate) == wanted)
            break;
    }

    if (! candidate.existsAsFile() && candidate != source)
    {
        if (! source.existsAsFile() || ! copyInPlace (source, candidate))
        {
            error = tr ("Kopieren fehlgeschlagen: ") + source.getFullPathName();
            return false;
        }
    }

    layer.path = candidate.getFullPathName();
    layer.file = candidate.getFileName();
    return true;
}
}

juce::File samplesFolderFor (const juce::File& kitFile)
{
    return kitFile.getParentDirectory().getChildFile (kitFile.getFileNameWithoutExtension() + " Samples");
}

bool writeKitFile (Kit& kit, const juce::File& target, bool withSamples, juce::String& error)
{
    const auto folder = target.getParentDirectory();
    if (! folder.createDirectory())
    {
        error = tr ("Ordner lässt sich nicht anlegen: ") + folder.getFullPathName();
        return false;
    }

    if (withSamples && holdsLoadedSample (kit))
    {
        const auto samplesFolder = samplesFolderFor (target);
        if (! samplesFolder.createDirectory())
        {
            error = tr ("Ordner lässt sich nicht anlegen: ") + samplesFolder.getFullPathName();
            return false;
        }

        Md5Memo memo;
        for (auto& cell : kit.cells)
            for (auto& layer : cell.layers)
                if (layer.sample != nullptr && ! placeSample (layer, samplesFolder, memo, error))
                    return false;
        if (kit.ir.sample != nullptr && ! placeSample (kit.ir, samplesFolder, memo, error))
            return false;
    }

    // The framework's file writer goes through a temporary file and replaces the target.
    const auto document = writeKitXml (kit, folder);
    if (document == nullptr || ! document->writeTo (target, juce::XmlElement::TextFormat()))
    {
        error = tr ("Datei lässt sich nicht schreiben: ") + target.getFullPathName();
        return false;
    }
    return true;
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > maxDocumentBytes)
        return nullptr;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() == 0)
        return nullptr;
    return parseXmlText (textFromBytes (bytes.getData(), bytes.getSize()));
}

juce::String textFromBytes (const void* data, size_t size)
{
    return juce::String::createStringFromData (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));
}

bool isPlatformAbsolutePath (const juce::String& path)
{
   #if JUCE_WINDOWS
    // "C:\..." or "C:/...", or a network path "\\server\...": not "C:name", which is relative
    // to the drive's current folder.
    return (path.length() > 2 && juce::CharacterFunctions::isLetter (path[0]) && path[1] == ':'
            && (path[2] == '\\' || path[2] == '/'))
        || path.startsWith ("\\\\");
   #else
    return path.startsWithChar ('/');
   #endif
}

juce::String relativePathFrom (const juce::String& path, const juce::File& folder)
{
    if (! isPlatformAbsolutePath (path))
        return {};
    return juce::File (path).getRelativePathFrom (folder).replaceCharacter ('\\', '/');
}
