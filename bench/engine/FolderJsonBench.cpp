// Reading samples_data.json files of many entries (FolderJsonText.h): the
// reader alone (text in memory) and the library's read of the file, at 20,000
// and 100,000 entries.

#include "FolderJsonText.h"

#include "engine/FolderJson.h"
#include "engine/SampleLibrary.h"
#include "tests/support/SampleFixtures.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_FolderJsonParse (benchmark::State& state)
{
    // The text is built once, outside the loop, so only the parse is timed.
    const auto text = folderJsonText ((int) state.range (0));

    for (auto _ : state)
    {
        const auto json = FolderJson::parse (text);
        benchmark::DoNotOptimize (json.get());

        // A whole read has one property per entry plus _library_type: 20,001 for 20,000 entries.
        if (json == nullptr || json->getProperties().size() != (size_t) state.range (0) + 1)
            state.SkipWithError ("the text did not read whole");
    }

    // Reports throughput as bytes of text per second.
    state.SetBytesProcessed (state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
BENCHMARK (BM_FolderJsonParse)->Arg (20000)->Arg (100000)->Unit (benchmark::kMillisecond);

void BM_ReadFolderJsonFile (benchmark::State& state)
{
    SampleFixtures::TempDir temp;
    const auto file = temp.getFile().getChildFile (SampleLibrary::folderJsonFileName);
    // The file is written once, so each iteration times only the library's read of it.
    file.replaceWithText (folderJsonText ((int) state.range (0)));

    for (auto _ : state)
    {
        const auto json = SampleLibrary::readFolderJson (file);
        benchmark::DoNotOptimize (json.get());

        if (json == nullptr)
            state.SkipWithError ("the file did not read");
    }

    // The file's size is a plain counter, not a rate, so the table shows it beside the time.
    state.counters["bytes"] = (double) file.getSize();
}
BENCHMARK (BM_ReadFolderJsonFile)->Arg (20000)->Arg (100000)->Unit (benchmark::kMillisecond);
}
