#include "kit/FileSearch.h"

#include <map>
#include <set>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
bool isAbsolutePathText (const juce::String& path)
{
    if (path.startsWithChar ('/'))
        return true;
   #if JUCE_WINDOWS
    return path.startsWithChar ('\\') || (path.length() > 1 && path[1] == ':');
   #else
    // "C:\..." from a kit saved on Windows would resolve against the current folder here.
    return false;
   #endif
}

juce::File childAt (const juce::File& base, const juce::String& relative)
{
    return base.getChildFile (relative.replaceCharacter ('/', juce::File::getSeparatorChar()));
}

bool isAudioFileName (const juce::String& name)
{
    // Any letter case, as isAudioFile: a JUCE wildcard would be case-sensitive on Linux.
    static const auto patterns = juce::StringArray::fromTokens (audioFileWildcard(), ";", {});
    for (auto& pattern : patterns)
        if (name.matchesWildcard (pattern, true))
            return true;
    return false;
}

// Every real folder entered once, so roots reached twice and symbolic links that lead back
// into a walked folder (cycles included) are not walked again.
class EnteredFolders
{
public:
    bool enter (const juce::File& folder)
    {
       #if JUCE_WINDOWS
        const auto target = folder.isSymbolicLink() ? folder.getLinkedTarget() : folder;
        return seen.insert (target.getFullPathName().toLowerCase()).second;
       #else
        struct stat info;
        if (stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        return seen.insert ({ (juce::uint64) info.st_dev, (juce::uint64) info.st_ino }).second;
       #endif
    }

private:
   #if JUCE_WINDOWS
    std::set<juce::String> seen;
   #else
    std::set<std::pair<juce::uint64, juce::uint64>> seen;
   #endif
};

using FileVisitor = std::function<bool (const juce::File&, juce::int64 size)>;
using NameCheck = std::function<bool (const juce::String& name)>;

// Depth first, in listing order, entering each sub-folder where the listing names it (the order
// of a recursive JUCE iterator); the size comes from the listing. Only regular files are
// visited: a device or pipe of a sample's name would be read without end. Between the visits
// `abort` is also asked every few thousand other entries, so a folder of countless other files
// cannot hold up a shut-down either. Files of other extensions are visited when `isWanted` (may
// be empty) takes their name: a kit may name a sample ".aifc", which the browser does not offer
// but the loader reads. Returns false when the visitor or `abort` stopped the walk.
bool walkAudioFiles (const juce::File& root, EnteredFolders& entered, const FileVisitor& visit, const StopCheck& abort,
                     const NameCheck& isWanted)
{
    if (! root.isDirectory() || ! entered.enter (root))
        return true;

    constexpr int what = juce::File::findFilesAndDirectories;
    const juce::RangedDirectoryIterator end;
    std::vector<juce::RangedDirectoryIterator> stack;   // explicit, so deep trees need no deep call stack
    stack.emplace_back (root, false, "*", what);
    int sinceAsked = 0;

    while (! stack.empty())
    {
        auto& current = stack.back();
        if (current == end)
        {
            stack.pop_back();
            continue;
        }

        if (++sinceAsked == 4096)
        {
            sinceAsked = 0;
            if (abort != nullptr && abort())
                return false;
        }

        const auto entry = *current;
        ++current;
        const auto file = entry.getFile();

        if (entry.isDirectory())
        {
            if (entered.enter (file))
                stack.emplace_back (file, false, "*", what);
        }
        else if ((isAudioFileName (file.getFileName()) || (isWanted != nullptr && isWanted (file.getFileName())))
                 && isRegularFile (file) && ! visit (file, entry.getFileSize()))
        {
            return false;
        }
    }
    return true;
}

// Existing folders in listed order, without repeats (letter case ignored) and without folders
// inside another listed folder.
juce::Array<juce::File> rootsToWalk (const juce::StringArray& roots)
{
    juce::Array<juce::File> folders;
    for (auto& root : roots)
        if (isAbsolutePathText (root) && juce::File (root).isDirectory())
            folders.add (juce::File (root));

    juce::Array<juce::File> result;
    juce::StringArray taken;
    for (auto& folder : folders)
    {
        bool nested = false;
        for (auto& other : folders)
            if (other.getFullPathName() != folder.getFullPathName() && folder.isAChildOf (other))
                nested = true;

        if (! nested && ! taken.contains (folder.getFullPathName(), true))
        {
            taken.add (folder.getFullPathName());
            result.add (folder);
        }
    }
    return result;
}
}

bool namesAFile (const FileIdentity& identity)
{
    return identity.path.isNotEmpty() || identity.relative.isNotEmpty() || identity.md5.isNotEmpty();
}

std::vector<FoundFile> findMissingFiles (const std::vector<FileIdentity>& ids, const juce::File& base,
                                         const juce::StringArray& roots, std::function<bool()> abort)
{
    Md5Memo memo;
    return findMissingFiles (ids, base, roots, std::move (abort), memo);
}

std::vector<FoundFile> findMissingFiles (const std::vector<FileIdentity>& ids, const juce::File& base,
                                         const juce::StringArray& roots, std::function<bool()> abort,
                                         Md5Memo& memo)
{
    std::vector<FoundFile> result (ids.size());
    const bool haveBase = base != juce::File() && base.isDirectory();

    // Known places first: most kits are found here without walking anything.
    std::vector<size_t> missing;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const auto& id = ids[i];
        if (id.relative.isNotEmpty() && haveBase)
        {
            const auto candidate = childAt (base, id.relative);
            if (matchesIdentityCached (memo, candidate, id, abort))
            {
                result[i].path = candidate.getFullPathName();
                continue;
            }
        }
        if (isAbsolutePathText (id.path) && matchesIdentityCached (memo, juce::File (id.path), id, abort))
        {
            result[i].path = juce::File (id.path).getFullPathName();
            continue;
        }
        missing.push_back (i);
    }

    if (missing.empty())
        return result;

    // Lookups by name and by size, so each walked file costs two map searches however many
    // identities are missing.
    std::map<juce::String, std::vector<size_t>> byName;
    std::map<juce::int64, std::vector<size_t>> bySize;
    for (auto i : missing)
    {
        byName[ids[i].file.toLowerCase()].push_back (i);
        if (ids[i].size >= 1 && ids[i].md5.isNotEmpty())
            bySize[ids[i].size].push_back (i);
    }

    struct Candidates { std::vector<juce::File> sameName, sameSize; };
    std::vector<Candidates> candidates (ids.size());
    size_t unresolved = missing.size();
    bool aborted = false;

    const auto visit = [&] (const juce::File& file, juce::int64 size)
    {
        if (abort && abort())
        {
            aborted = true;
            return false;
        }

        const auto name = file.getFileName();
        if (const auto named = byName.find (name.toLowerCase()); named != byName.end())
        {
            for (auto i : named->second)
            {
                if (result[i].path.isNotEmpty())
                    continue;

                const auto& id = ids[i];
                if ((id.size < 1 || id.size == size) && (id.md5.isEmpty() || id.md5 == cachedMd5 (memo, file, abort)))
                {
                    result[i].path = file.getFullPathName();
                    --unresolved;
                }
                else
                {
                    candidates[i].sameName.push_back (file);
                }
            }
        }

        if (const auto sized = bySize.find (size); sized != bySize.end())
            for (auto i : sized->second)
                if (result[i].path.isEmpty() && ! name.equalsIgnoreCase (ids[i].file))
                    candidates[i].sameSize.push_back (file);

        return unresolved > 0;
    };

    const StopCheck walkAbort = [&] { return aborted = aborted || (abort && abort()); };
    const NameCheck named = [&byName] (const juce::String& name) { return byName.count (name.toLowerCase()) > 0; };
    EnteredFolders entered;
    for (auto& root : rootsToWalk (roots))
        if (! walkAudioFiles (root, entered, visit, walkAbort, named))
            break;

    if (aborted)
        return result;

    // Content: only files whose size already agrees are hashed, each at most once. A hash that
    // `abort` ended gives no digest, so nothing is taken after it.
    for (auto i : missing)
    {
        if (result[i].path.isNotEmpty())
            continue;
        for (auto& file : candidates[i].sameSize)
        {
            const auto md5 = cachedMd5 (memo, file, abort);
            if (md5.isEmpty())
                return result;
            if (md5 == ids[i].md5)
            {
                result[i].path = file.getFullPathName();
                break;
            }
        }
    }

    // Fallbacks: better a changed file than silence; the caller tells the user.
    for (auto i : missing)
    {
        if (result[i].path.isNotEmpty())
            continue;

        const auto& id = ids[i];
        juce::File fallback;
        if (isAbsolutePathText (id.path) && isRegularFile (juce::File (id.path)))
            fallback = juce::File (id.path);
        else if (id.relative.isNotEmpty() && haveBase && isRegularFile (childAt (base, id.relative)))
            fallback = childAt (base, id.relative);
        else if (! candidates[i].sameName.empty())
            fallback = candidates[i].sameName.front();

        if (fallback != juce::File())
            result[i] = { fallback.getFullPathName(), true };
    }

    return result;
}

juce::String findMissingFile (const FileIdentity& id, const juce::File& base, const juce::StringArray& roots,
                              std::function<bool()> abort)
{
    const auto aborted = [&abort] { return abort != nullptr && abort(); };

    if (id.relative.isNotEmpty() && base != juce::File() && base.isDirectory())
    {
        const auto candidate = childAt (base, id.relative);
        if (matchesIdentity (candidate, id, abort))
            return candidate.getFullPathName();
    }
    if (isAbsolutePathText (id.path) && matchesIdentity (juce::File (id.path), id, abort))
        return juce::File (id.path).getFullPathName();

    juce::String found;
    std::vector<juce::File> sameSize;
    for (auto& root : roots)
    {
        if (! isAbsolutePathText (root))
            continue;

        EnteredFolders entered;
        const bool walked = walkAudioFiles (juce::File (root), entered, [&] (const juce::File& file, juce::int64 size)
        {
            if (aborted())
                return false;
            if (id.size > 0 && id.size != size)
                return true;

            if (file.getFileName().equalsIgnoreCase (id.file))
            {
                if (matchesIdentity (file, id, abort))
                    found = file.getFullPathName();
            }
            else if (id.size > 0 && id.md5.isNotEmpty())
            {
                sameSize.push_back (file);
            }
            return found.isEmpty();
        }, abort, [&id] (const juce::String& name) { return name.equalsIgnoreCase (id.file); });

        if (found.isNotEmpty())
            return found;
        if (! walked)
            return {};
    }

    for (auto& file : sameSize)
    {
        if (aborted())
            return {};
        if (md5OfFile (file, abort) == id.md5)
            return file.getFullPathName();
    }

    return {};
}
