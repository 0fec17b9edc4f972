// The folder browsers' summary of a folder whose samples_data.json lists many
// samples (FolderJsonText.h), read on the message thread when a browser opens:
// 20,000 entries, and 100,000 (8 MB, the summary's limit).

#include "FolderJsonText.h"

#include "engine/SampleLibrary.h"
#include "tests/support/SampleFixtures.h"
#include "ui/FolderSummary.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_FolderSummaryOfManyEntries (benchmark::State& state)
{
    SampleFixtures::TempDir temp;
    const auto folder = temp.getFile().getChildFile ("Big");
    folder.createDirectory();
    folder.getChildFile (SampleLibrary::folderJsonFileName).replaceWithText (folderJsonText ((int) state.range (0)));

    // A summary counts the entries whose audio file is there.
    for (int i = 0; i < (int) state.range (0); ++i)
        folder.getChildFile ("sample " + juce::String (i) + ".wav").create();

    for (auto _ : state)
    {
        const auto info = readFolderInfo (folder);
        benchmark::DoNotOptimize (info.sampleCount);

        if (info.sampleCount != state.range (0))
            state.SkipWithError ("the summary did not count every entry");
    }
}
BENCHMARK (BM_FolderSummaryOfManyEntries)->Arg (20000)->Arg (100000)->Unit (benchmark::kMillisecond);
}
