/*
 * Finds and loads, in the background, the kit's samples and impulse response that name a file but
 * hold no audio. queueResolve hands resolveAll and then resolveIr to the search pool, tagged with
 * the kit generation current when queued. Each pass copies what it needs under kitLock, searches
 * and decodes outside it, then retakes the lock. It applies a result only while the generation
 * still matches and the slot still names the same file, so a kit replaced or edited meanwhile
 * keeps its edits. The user is told of decode failures and of files taken although they changed
 * since saving.
 */
#include "processor/MorvelintaqueProcessor.h"

#include "editor/text/Translation.h"
#include "kit/FileSearch.h"
#include "kit/SampleFiles.h"

#include <map>
#include <tuple>

void MorvelintaqueProcessor::queueResolve (int kitGeneration)
{
    // The name is copied under the lock because the kit is guarded; it only labels the job's
    // message if the job throws.
    juce::String kitName;
    {
        const juce::ScopedLock lock (kitLock);
        kitName = kit.name;
    }

    // One search-pool job runs both passes in order, samples first, then the impulse response.
    runSearch ([this, kitGeneration]
    {
        resolveAll (kitGeneration);
        resolveIr (kitGeneration);
    }, kitName);
}

void MorvelintaqueProcessor::searchMissingIn (const juce::File& folder, bool)
{
    // The root is added and the generation read in one locked step, so the search targets the kit
    // the root was added for; a kit loaded later makes the job return at its first check.
    int current = 0;
    {
        const juce::ScopedLock lock (kitLock);
        appendSearchRoot (folder);
        current = generation;
    }
    saveSettings();
    queueResolve (current);
}

void MorvelintaqueProcessor::resolveAll (int kitGeneration)
{
    // One record per missing layer, remembering where it sat and what it named, so results can be
    // matched back after the lock was dropped.
    struct Record
    {
        int cell;
        size_t layer;
        juce::String md5, path;   // the layer must still name this file when the result arrives
        size_t identity;          // index into the distinct identities
    };

    std::vector<Record> records;
    std::vector<FileIdentity> identities;
    juce::File base;
    juce::StringArray roots;
    {
        const juce::ScopedLock lock (kitLock);
        if (kitGeneration != generation)
            return;

        // Layers naming the same file are searched and loaded once.
        std::map<std::tuple<juce::String, juce::String, juce::String>, size_t> distinct;
        for (int c = 0; c < Kit::numCells; ++c)
        {
            auto& layers = kit.cells[(size_t) c].layers;
            for (size_t l = 0; l < layers.size(); ++l)
            {
                auto& layer = layers[l];
                // Layers that already hold audio or name no file are left alone.
                if (layer.sample != nullptr || ! namesAFile (layer))
                    continue;

                // The flag is set before the search, so the layer reads as missing until a result
                // clears it.
                layer.missing = true;
                const auto key = std::make_tuple (layer.md5, layer.path, layer.file);
                auto known = distinct.find (key);
                if (known == distinct.end())
                {
                    known = distinct.emplace (key, identities.size()).first;
                    identities.push_back (static_cast<const FileIdentity&> (layer));
                }
                records.push_back ({ c, l, layer.md5, layer.path, known->second });
            }
        }

        if (kitFile.isNotEmpty())
            base = juce::File (kitFile).getParentDirectory();
        roots = searchRoots;
        // Set while still locked, so isSearching turns true before anyone can see the layers
        // marked missing.
        resolveRunning = ! records.empty();
    }

    if (records.empty())
        return;

    broadcaster.sendChangeMessage();   // the editor shows that a search runs

    const auto stopping = [this] { return jobShouldStop(); };
    // found is parallel to identities; an empty path means not found, and changed means the file
    // differs from the saved identity.
    const auto found = findMissingFiles (identities, base, roots, stopping);

    // A processor being destroyed or a kit replaced meanwhile wants nothing more of this search.
    const auto abandoned = [this, kitGeneration]
    {
        if (jobShouldStop())
            return true;
        const juce::ScopedLock lock (kitLock);
        return kitGeneration != generation;
    };

    struct Loaded
    {
        std::shared_ptr<quib::SampleData> sample;
        FileIdentity identity;   // the stand-in's identity, for a file taken as changed
    };
    std::vector<Loaded> loaded (identities.size());
    juce::StringArray errors, changedNames;

    for (size_t i = 0; i < identities.size(); ++i)
    {
        if (found[i].path.isEmpty())
            continue;

        // Checked only before a real load, so a search that found nothing never locks again here;
        // every early exit clears resolveRunning.
        if (abandoned())
        {
            resolveRunning = false;
            return;
        }

        const juce::File file (found[i].path);
        juce::String error;
        if (auto sample = sampleCache.load (file, error, stopping))
        {
            if (found[i].changed)
            {
                changedNames.add (file.getFileName());
                // A changed file gets the identity of the audio actually loaded, worked out here
                // outside the lock.
                loaded[i].identity = identityOfLoaded (file, *sample);
            }
            loaded[i].sample = std::move (sample);
        }
        else
        {
            errors.add (error);
        }
    }

    // A stop requested during the last load also discards everything.
    if (stopping())
    {
        resolveRunning = false;
        return;
    }

    {
        const juce::ScopedLock lock (kitLock);
        // Cleared before the generation check, so this exit also ends the running state.
        resolveRunning = false;
        if (kitGeneration != generation)
            return;

        for (const auto& record : records)
        {
            auto& layers = kit.cells[(size_t) record.cell].layers;
            // The cell may have lost layers since the records were taken.
            if (record.layer >= layers.size())
                continue;

            auto& layer = layers[record.layer];
            if (layer.md5 != record.md5 || layer.path != record.path || layer.sample != nullptr)
                continue;   // another file was assigned or the identity edited meanwhile

            // record.identity indexes both loaded and found, so layers that share a file share one
            // decoded sample.
            const auto& result = loaded[record.identity];
            if (result.sample == nullptr)
            {
                // Not found or not decoded: the layer keeps showing as missing.
                layer.missing = true;
                continue;
            }

            layer.sample = result.sample;
            // A changed file replaces the whole identity; an unchanged one keeps its MD5 and only
            // takes the new path.
            if (found[record.identity].changed)
                static_cast<FileIdentity&> (layer) = result.identity;
            else
                layer.path = found[record.identity].path;
            layer.missing = false;
        }
    }

    // Published after the lock is released, since publishEngineKit takes kitLock itself.
    publishEngineKit();

    // Both facts reach the user: files that failed and files that stood in changed.
    juce::StringArray lines (errors);
    if (! changedNames.isEmpty())
        lines.add (tr ("Geändert seit dem Speichern, trotzdem geladen: ") + changedNames.joinIntoString (", "));
    if (! lines.isEmpty())
        postMessage (lines.joinIntoString ("\n"));
}

void MorvelintaqueProcessor::resolveIr (int kitGeneration)
{
    FileIdentity wanted;
    juce::File base;
    juce::StringArray roots;
    {
        const juce::ScopedLock lock (kitLock);
        // Nothing to do when the kit was replaced, the slot already holds audio or it names no
        // file.
        if (kitGeneration != generation || kit.ir.sample != nullptr || ! namesAFile (kit.ir))
            return;

        kit.ir.missing = true;
        wanted = kit.ir;
        if (kitFile.isNotEmpty())
            base = juce::File (kitFile).getParentDirectory();
        roots = searchRoots;
    }

    const auto stopping = [this] { return jobShouldStop(); };
    // One identity in, one result out: front() is that result.
    const auto found = findMissingFiles ({ wanted }, base, roots, stopping).front();
    if (found.path.isEmpty() || stopping())
        return;

    {
        // A replaced kit is caught before the decode, so it costs no file read.
        const juce::ScopedLock lock (kitLock);
        if (kitGeneration != generation)
            return;
    }

    const juce::File file (found.path);
    juce::String error;
    auto sample = sampleCache.load (file, error, stopping);
    if (stopping())
        return;

    FileIdentity standIn;
    if (sample != nullptr && found.changed)
        standIn = identityOfLoaded (file, *sample);

    {
        const juce::ScopedLock lock (kitLock);
        if (kitGeneration != generation)
            return;

        auto& ir = kit.ir;
        // Applied only if the slot is still empty and still names the same MD5 and path as when
        // searched.
        if (sample != nullptr && ir.sample == nullptr && ir.md5 == wanted.md5 && ir.path == wanted.path)
        {
            // Not part of the engine snapshot: the processor timer sees the new sample and
            // rebuilds the convolver.
            ir.sample = sample;
            if (found.changed)
                static_cast<FileIdentity&> (ir) = standIn;
            else
                ir.path = found.path;
            ir.missing = false;
        }
    }

    // A failed decode is reported only while the kit is still current; earlier returns stay
    // silent.
    if (sample == nullptr)
        postMessage (error);
}
