#include "kit/FileSearch.h"

#include <benchmark/benchmark.h>

// The missing-sample search over a tree of 10,000 audio files (100 folders of 100) with one
// missing sample. Every 400th file shares a size, so 26 files (the renamed one included) agree in size with the missing
// one: the counters show that only those are hashed, however large the tree.

namespace
{
constexpr int numFolders = 100;
constexpr int filesPerFolder = 100;
constexpr int numSizes = 400;

int sizeOf (int index) { return 1024 + (index % numSizes) * 4; }

void writeFile (const juce::File& file, juce::uint32 seed, int size)
{
    juce::MemoryBlock bytes ((size_t) size);
    auto state = seed * 2654435761u + 1u;
    for (int i = 0; i < size; ++i)
        static_cast<char*> (bytes.getData())[i] = (char) ((state = state * 1664525u + 1013904223u) >> 24);
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

struct SearchTree
{
    SearchTree()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("morv-bench-search-", "", false);

        // The missing sample sits, renamed, near the end of the tree with the size of file 7.
        const int renamedIndex = numFolders * filesPerFolder - 93;
        for (int f = 0; f < numFolders; ++f)
        {
            const auto folder = root.getChildFile ("folder " + juce::String (f));
            folder.createDirectory();
            for (int i = 0; i < filesPerFolder; ++i)
            {
                const int index = f * filesPerFolder + i;
                const auto file = folder.getChildFile ("take " + juce::String (index) + ".wav");
                const bool isMissingOne = index == renamedIndex;
                const int size = sizeOf (isMissingOne ? 7 : index);
                writeFile (file, isMissingOne ? 0u : (juce::uint32) index + 1, size);
                sizeMatches += size == sizeOf (7) ? 1 : 0;
            }
        }

        const auto original = root.getChildFile ("kick.wav");
        writeFile (original, 0, sizeOf (7));
        renamed = FileIdentity::fromFile (original);
        renamed.path = "/nowhere/kick.wav";
        original.deleteFile();

        absent = renamed;
        absent.md5 = "00112233445566778899aabbccddeeff";
    }

    ~SearchTree() { root.deleteRecursively(); }

    juce::File root;
    FileIdentity renamed, absent;
    int sizeMatches = 0;   // files of the missing sample's size, itself included
};

SearchTree& tree()
{
    static SearchTree t;
    return t;
}

void runSearch (benchmark::State& state, const FileIdentity& id, bool expectFound)
{
    auto& t = tree();
    const juce::StringArray roots { t.root.getFullPathName() };
    juce::int64 walked = 0;
    size_t hashed = 0;

    for (auto _ : state)
    {
        Md5Memo memo;
        const auto found = findMissingFiles ({ id }, {}, roots, [&] { ++walked; return false; }, memo);
        if (found[0].path.isNotEmpty() != expectFound)
            state.SkipWithError ("unexpected search result");
        hashed = memo.size();
    }

    state.counters["files_per_second"] = benchmark::Counter ((double) walked, benchmark::Counter::kIsRate);
    state.counters["files_walked"] = (double) walked / (double) state.iterations();
    state.counters["md5_computed"] = (double) hashed;
    state.counters["size_matches"] = (double) t.sizeMatches;
}

// Found by size and MD5 after the whole tree was walked.
void SearchRenamedSampleIn10000Files (benchmark::State& state) { runSearch (state, tree().renamed, true); }

// Nowhere to be found: every size match is hashed, nothing else.
void SearchAbsentSampleIn10000Files (benchmark::State& state) { runSearch (state, tree().absent, false); }
}

BENCHMARK (SearchRenamedSampleIn10000Files)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (SearchAbsentSampleIn10000Files)->UseRealTime()->Unit (benchmark::kMillisecond);
