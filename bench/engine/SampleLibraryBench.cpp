#include "engine/SampleLibrary.h"
#include "engine/SampleReleaseQueue.h"
#include "tests/support/SampleFixtures.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace
{
namespace fx = SampleFixtures;

// 200 stereo 16-bit WAVs of 31,250 frames: 25 MB on disk, 50 MB decoded.
constexpr int numFiles = 200;
constexpr int framesPerFile = 31250;
constexpr double decodedBytes = double (numFiles) * framesPerFile * 2 * sizeof (float);

struct WavFolder
{
    fx::TempDir temp;
    juce::File folder;
    juce::Array<juce::File> files;
    juce::int64 fileBytes = 0;

    WavFolder()
    {
        fx::Folder kit;
        kit.useSamplesSubfolder = true;

        for (int i = 0; i < numFiles; ++i)
        {
            fx::Sample sample ("tone " + juce::String (i), { "C", "E", "G" });
            sample.audio.content = fx::Content::sine;
            sample.audio.frequency = 110.0 + i;
            sample.audio.numChannels = 2;
            sample.audio.numSamples = framesPerFile;
            kit.samples.push_back (sample);
        }

        folder = fx::writeSampleFolder (temp.getFile(), "Bench", kit);
        files = folder.getChildFile ("samples").findChildFiles (juce::File::findFiles, false, "*.wav");

        for (const auto& f : files)
            fileBytes += f.getSize();
    }
};

WavFolder& wavFolder()
{
    static WavFolder folder;
    return folder;
}

// Reads every file of the folder, each into a block freed before the next
// (the allocator hands the same memory back): the plain cost of reading.
void readAllBytes (const WavFolder& wavs)
{
    for (const auto& file : wavs.files)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        benchmark::DoNotOptimize (block.getData());
    }
}

double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_ReadBytes_200StereoWavs (benchmark::State& state)
{
    auto& wavs = wavFolder();

    for (auto _ : state)
        readAllBytes (wavs);

    state.SetBytesProcessed (state.iterations() * wavs.fileBytes);
}
BENCHMARK (BM_ReadBytes_200StereoWavs)->Unit (benchmark::kMillisecond);

// bytes_per_second and decodedMBps: decoded float audio per second of
// loading. plainReadMBps: the same files merely read (readAllBytes), measured
// in this run; vsPlainRead: load time / that read time. heapOverhead: heap
// bytes per loaded sample beyond its decoded float audio.
//
// Loading maps 50 MB of fresh pages for the decoded audio, which the plain
// read (reusing its memory) does not: where page faults are dear (virtual
// machines) that is much of the load time. Running with
// GLIBC_TUNABLES=glibc.malloc.hugetlb=1 shows the cost without it.
void BM_LoadFolder_200StereoWavs (benchmark::State& state)
{
    auto& wavs = wavFolder();

    double bestRead = 1.0e9;
    for (int i = 0; i < 5; ++i)
        bestRead = std::min (bestRead, secondsOf ([&] { readAllBytes (wavs); }));

    double loadSeconds = 0.0;
    double overheadPerSample = 0.0;

    for (auto _ : state)
    {
        SampleLibrary library;
        const auto heapBefore = heapInUse();

        loadSeconds += secondsOf ([&] {
            if (! library.loadFolder (wavs.folder, "Bench"))
                state.SkipWithError ("the folder did not load");
        });

        overheadPerSample = (double (heapInUse()) - double (heapBefore) - decodedBytes) / numFiles;

        state.PauseTiming();
        library.clear();
        state.ResumeTiming();
    }

    const double perLoad = loadSeconds / double (state.iterations());
    state.SetBytesProcessed (state.iterations() * juce::int64 (decodedBytes));
    state.counters["plainReadMBps"] = double (wavs.fileBytes) / bestRead / 1.0e6;
    state.counters["decodedMBps"] = decodedBytes / perLoad / 1.0e6;
    state.counters["vsPlainRead"] = perLoad / bestRead;
    state.counters["heapOverhead"] = overheadPerSample;
}
BENCHMARK (BM_LoadFolder_200StereoWavs)->Unit (benchmark::kMillisecond);
} // namespace
