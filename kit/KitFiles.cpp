#include "kit/KitFiles.h"

#include "editor/text/Translation.h"
#include "kit/FileSearch.h"
#include "kit/KitXml.h"
#include "kit/SampleData.h"
#include "kit/SampleFiles.h"
#include "kit/WholeFiles.h"

#include <cerrno>
#include <limits>
#include <set>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
// Far beyond any kit or preset of 128 cells; a larger file is not read into memory.
constexpr juce::int64 maxDocumentBytes = 64 * 1024 * 1024;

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

// Whether nothing at all, not even a broken symbolic link, has the name: only such a name is
// taken for a copy, so a save never replaces anything of the user's.
bool isFreeName (const juce::File& file)
{
   #if JUCE_WINDOWS
    return ! file.exists();
   #else
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT;
   #endif
}

// Whether two paths name one folder as the file system sees them: the same device and inode
// where both exist (a link, a second mount), else the same path, in case too where the file
// system tells case apart ("drums samples" is not "Drums Samples" on Linux).
bool isSameFolder (const juce::File& a, const juce::File& b)
{
   #if ! JUCE_WINDOWS
    struct stat first, second;
    if (::stat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
   #endif
    return a == b;   // compares case only where file names are case-sensitive
}

// Copies to a free name through a temporary file beside it that must hold the source's size,
// so a copy that fails half-way (a full disk included) leaves no truncated sample that a later
// save would take for a different file. The source is read once only: it may be a pipe.
bool copyInPlace (const juce::File& source, const juce::File& destination)
{
    return writeThroughTemporary (
        destination,
        [&] (const juce::File& temporary) { return copyFileContent (source, temporary); },
        [&] (const juce::File& written) { return written.getSize() == source.getSize() && isFreeName (destination); });
}

// A stored relative path, as opposed to a full path of some platform that a kit from there holds.
bool isRelativeText (const juce::String& path)
{
    return path.isNotEmpty() && ! path.startsWithChar ('/') && ! path.startsWithChar ('\\') && path[1] != ':';
}

// Where a layer's relative path pointed from the folder it was stored for; none without one.
juce::File formerPlace (const Layer& layer, const juce::File& relativeBase)
{
    if (relativeBase == juce::File() || ! isRelativeText (layer.relative))
        return {};
    return relativeBase.getChildFile (layer.relative.replaceCharacter ('/', juce::File::getSeparatorChar()));
}

// The file a layer plays or names, as it lies on the disk now: a loaded sample's own file, else
// the first known place holding the file named (the relative path first, as a load takes it).
// None when it cannot be found there; nothing is searched.
juce::File currentFile (const Layer& layer, const juce::File& relativeBase, Md5Memo& memo)
{
    if (layer.sample != nullptr)
    {
        const auto& path = layer.sample->path;
        return isPlatformAbsolutePath (path) && juce::File (path).existsAsFile() ? juce::File (path) : juce::File();
    }

    if (! namesAFile (layer))
        return {};
    if (const auto place = formerPlace (layer, relativeBase); place != juce::File() && matchesIdentityCached (memo, place, layer))
        return place;
    if (isPlatformAbsolutePath (layer.path) && matchesIdentityCached (memo, juce::File (layer.path), layer))
        return juce::File (layer.path);
    return {};
}

// The file name of a stored path of any platform.
juce::String nameOfPath (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
}

// Only a regular file is opened to ask: a pipe gives its content to one reader only.
bool isReadable (const juce::File& file)
{
    if (! isRegularFile (file))
        return true;
    juce::FileInputStream in (file);
    return in.openedOk();
}

// Points `layer` at its copy of `source` in the samples folder, copying when needed.
bool placeSample (Layer& layer, const juce::File& source, const juce::File& samplesFolder, Md5Memo& memo, juce::String& error)
{
    if (isSameFolder (source.getParentDirectory(), samplesFolder))
    {
        layer.path = source.getFullPathName();
        layer.file = source.getFileName();
        return true;
    }

    // A layer that never had its digest stored still knows it through its decoded sample.
    // The first name that is free or holds a regular file with the same content is taken;
    // anything else of that name (a folder, a link, a device, another file) stays as it is.
    const auto wanted = layer.md5.isNotEmpty() ? layer.md5
                      : layer.sample != nullptr ? layer.sample->md5
                                                : cachedMd5 (memo, source);
    juce::File candidate;
    for (int n = 1;; ++n)
    {
        candidate = numberedCandidate (samplesFolder, source.getFileName(), n);
        if (isFreeName (candidate) || (isRegularFile (candidate) && cachedMd5 (memo, candidate) == wanted))
            break;
    }

    if (isFreeName (candidate) && candidate != source && ! copyInPlace (source, candidate))
    {
        error = tr ("Kopieren fehlgeschlagen: ") + source.getFullPathName();
        return false;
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

bool writeKitFile (Kit& kit, const juce::File& target, bool withSamples, juce::String& error,
                   const juce::File& relativeBase, juce::StringArray* samplesNotCopied)
{
    if (samplesNotCopied != nullptr)
        samplesNotCopied->clear();

    const auto folder = target.getParentDirectory();
    if (! folder.createDirectory())
    {
        error = tr ("Ordner lässt sich nicht anlegen: ") + folder.getFullPathName();
        return false;
    }

    // Refused before anything else changes: no samples folder, no copies.
    if (! mayRewriteUserFile (target))
    {
        error = tr ("Datei lässt sich nicht schreiben: ") + target.getFullPathName();
        return false;
    }

    std::vector<Layer*> layers;
    for (auto& cell : kit.cells)
        for (auto& layer : cell.layers)
            layers.push_back (&layer);
    layers.push_back (&kit.ir);

    Md5Memo memo;
    std::vector<juce::File> files;
    files.reserve (layers.size());
    for (const auto* layer : layers)
        files.push_back (currentFile (*layer, relativeBase, memo));

    std::vector<bool> placed (layers.size(), false);
    if (withSamples)
    {
        // Samples that cannot be copied leave the kit depending on them: named once each,
        // as the missing samples of a kit are counted.
        std::set<juce::String> notCopied;
        juce::StringArray namesNotCopied;
        const auto samplesFolder = samplesFolderFor (target);
        for (size_t i = 0; i < layers.size(); ++i)
        {
            auto& layer = *layers[i];
            if (layer.sample == nullptr && ! namesAFile (layer))
                continue;
            if (files[i] == juce::File() || ! isReadable (files[i]))
            {
                if (notCopied.insert (layer.file + "|" + layer.md5).second)
                    namesNotCopied.add (layer.file.isNotEmpty() ? layer.file : nameOfPath (layer.sample != nullptr ? layer.sample->path : layer.path));
                continue;
            }
            if (! samplesFolder.createDirectory())
            {
                error = tr ("Ordner lässt sich nicht anlegen: ") + samplesFolder.getFullPathName();
                return false;
            }
            if (! placeSample (layer, files[i], samplesFolder, memo, error))
                return false;
            placed[i] = true;
        }
        if (samplesNotCopied != nullptr)
            *samplesNotCopied = namesNotCopied;
    }

    // Every relative path is written from the file it leads to. A layer still waiting for its
    // file (not loaded, not copied) keeps the place its old relative path led to from the old
    // folder, even while nothing lies there (a drive not mounted): from the new folder the old
    // text would lead elsewhere.
    for (size_t i = 0; i < layers.size(); ++i)
    {
        auto& layer = *layers[i];
        const auto place = formerPlace (layer, relativeBase);
        if (! placed[i] && layer.sample == nullptr && place != juce::File())
            layer.relative = relativePathFrom ((files[i] != juce::File() ? files[i] : place).getFullPathName(), folder);
        else
            layer.relative = relativePathFor (layer, folder);
    }

    // The relative paths are in place, so the document takes them as they are. Its text is the
    // one the framework's file writer would write, put in place only once read back: that
    // writer takes a write cut short by a full disk for a whole one.
    const auto document = writeKitXml (kit, juce::File());
    juce::MemoryOutputStream text;
    if (document != nullptr)
        document->writeTo (text, juce::XmlElement::TextFormat());
    if (document == nullptr || ! rewriteUserFile (target, text.getData(), text.getDataSize()))
    {
        error = tr ("Datei lässt sich nicht schreiben: ") + target.getFullPathName();
        return false;
    }
    return true;
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file)
{
    if (! isRegularFile (file) || file.getSize() > maxDocumentBytes)
        return nullptr;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() == 0)
        return nullptr;

    // UTF-8, as our own files are, is checked as it lies, so that a document the checks refuse
    // (a flood of elements, say) never takes a second copy of its size as text.
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();
    const bool utf16 = size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                                     || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data));
    const auto bom = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data) ? 3 : 0;

    if (! utf16 && juce::CharPointer_UTF8::isValidString (data + bom, (int) (size - (size_t) bom)))
    {
        bytes.append ("", 1);   // the text's end for the check
        if (! passesDocumentCheck (juce::CharPointer_UTF8 (static_cast<char*> (bytes.getData()) + bom)))
            return nullptr;
        bytes.setSize (size);
    }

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
