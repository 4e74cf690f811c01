/*
 * Turns the paths of a drop into audio files and a cell preset. A dropped folder is searched only
 * at its top level first, and then through its sub-folders only if that top level held no audio
 * file. The folder walk uses an explicit stack of directory iterators and a set of canonical
 * folder paths, so a folder is entered once even through links. The gathered list is sorted
 * naturally by full path and cut to DroppedFiles::maxFiles.
 */
#include "kit/DroppedFiles.h"

#include "kit/SampleFiles.h"

#include <algorithm>
#include <set>

#if ! JUCE_WINDOWS
 #include <climits>
 #include <cstdlib>
#endif

namespace
{
juce::String fileNameOf (const juce::String& path)
{
    // With neither separator the index is −1, so the whole path is the name: "C:\a\b.wav" gives
    // "b.wav", "b.wav" stays "b.wav".
    return path.substring (juce::jmax (path.lastIndexOfChar ('\\'), path.lastIndexOfChar ('/')) + 1);
}

// A path of the drop as a file; relative paths would resolve against the current folder.
juce::File fileFromPath (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// The folder with every link resolved, so a folder reached twice is recognised.
juce::String canonicalFolder (const juce::File& folder)
{
   #if JUCE_WINDOWS
    return folder.getFullPathName().toLowerCase();
   #else
    char resolved[PATH_MAX];

    if (realpath (folder.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::String::fromUTF8 (resolved);

    // An empty key makes enter refuse the folder, so a folder that cannot be resolved is never
    // walked.
    return {};
   #endif
}

// Depth first in the order the file system yields, like the framework's recursive scan, but
// each real folder is entered once (no link cycles) and the walk ends once `limit` files are in.
void collectAudioFiles (const juce::File& folder, bool recursive, int limit, juce::StringArray& found)
{
    std::set<juce::String> entered;
    std::vector<juce::RangedDirectoryIterator> stack;

    auto enter = [&] (const juce::File& f)
    {
        const auto key = canonicalFolder (f);

        // A folder already entered under the same key is skipped, which breaks link cycles.
        if (key.isNotEmpty() && entered.insert (key).second)
            stack.emplace_back (f, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
    };

    enter (folder);

    while (! stack.empty() && found.size() < limit)
    {
        auto& it = stack.back();

        // A default-constructed iterator is the end, so this folder is done and its parent's
        // listing resumes.
        if (it == juce::RangedDirectoryIterator())
        {
            stack.pop_back();
            continue;
        }

        const auto file = it->getFile();
        const bool isFolder = it->isDirectory();
        // The iterator is advanced before enter, because emplace_back may reallocate the stack and
        // leave `it` dangling.
        ++it;

        if (isFolder)
        {
            if (recursive)
                enter (file);
        }
        else if (isAudioFile (file))
        {
            found.add (file.getFullPathName());
        }
    }
}

void sortNatural (juce::StringArray& paths)
{
    std::stable_sort (paths.begin(), paths.end(),
                      [] (const juce::String& a, const juce::String& b) { return a.compareNatural (b) < 0; });
}
}

int compareFileNames (const juce::String& a, const juce::String& b)
{
    return fileNameOf (a).compareNatural (fileNameOf (b));
}

DroppedFiles classifyDroppedFiles (const juce::StringArray& paths)
{
    DroppedFiles result;

    for (const auto& path : paths)
    {
        const auto file = fileFromPath (path);

        if (file == juce::File())
            continue;

        // A preset is checked before the audio test and must be an existing file; a folder of that
        // extension falls through to the folder branch.
        if (file.hasFileExtension ("quibzelle") && file.existsAsFile())
        {
            // Only the first preset in drop order is kept; later ones are ignored.
            if (result.cellPreset.isEmpty())
                result.cellPreset = file.getFullPathName();
        }
        else if (isAudioFile (file))
        {
            result.audioFiles.add (file.getFullPathName());
        }
        else if (file.isDirectory())
        {
            juce::StringArray found;
            // Each folder is capped at maxFiles on its own, so several folders together can exceed
            // it until the cut below.
            collectAudioFiles (file, false, DroppedFiles::maxFiles, found);

            if (found.isEmpty())
                collectAudioFiles (file, true, DroppedFiles::maxFiles, found);

            result.audioFiles.addArray (found);
        }
    }

    sortNatural (result.audioFiles);

    // The cut follows the sort, so the kept files are the first in natural order of the whole
    // drop.
    if (result.audioFiles.size() > DroppedFiles::maxFiles)
        result.audioFiles.removeRange (DroppedFiles::maxFiles, result.audioFiles.size());

    return result;
}

bool offersCellContent (const juce::StringArray& paths)
{
    for (const auto& path : paths)
    {
        // This is the same absolute-path rule as fileFromPath. No existence check is made for
        // presets here, to keep the test cheap during a drag.
        if (! juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        if (isAudioFile (file) || file.isDirectory() || file.hasFileExtension (".quibzelle"))
            return true;
    }
    return false;
}
