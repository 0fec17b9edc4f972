// An emitter row's folder choice: from the call of the row (what a click in
// its folder popup does) until the page's loading overlay goes again, for a
// folder of 200 samples: the 50 ms in which the overlay is drawn, then the
// load on the message thread, which the window waits for. And the load on
// its own. Arguments: seconds per sample and channels.

#include "plugin/KOVRASettings.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/SampleFixtures.h"
#include "ui/panels/EmitterPanel.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>

namespace
{
// JUCE's message manager for the row's timers and deferred load, for the
// whole run (never destroyed, as in the processor's benchmarks).
void initialiseJuce()
{
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}

constexpr int numSamples = 200;
constexpr double sampleRate = 44100.0;

// A samples root holding one folder "Two Hundred" of 200 16-bit WAV files,
// each with its note names, for one length and channel count; written once.
class LargeFolder
{
public:
    static const LargeFolder& get (int seconds, int channels)
    {
        static std::map<std::pair<int, int>, std::unique_ptr<LargeFolder>> folders;
        auto& folder = folders[{ seconds, channels }];
        if (folder == nullptr)
            folder = std::make_unique<LargeFolder> (seconds, channels);
        return *folder;
    }

    LargeFolder (int seconds, int channels)
    {
        const char* notes[] = { "C", "D", "E", "F", "G", "A", "B" };
        SampleFixtures::Folder folder;

        for (int s = 0; s < numSamples; ++s)
        {
            auto& sample = folder.samples.emplace_back ("sample " + juce::String (s),
                                                        std::vector<juce::String> { notes[s % 7], notes[(s + 2) % 7] });
            sample.audio.content = SampleFixtures::Content::sine;
            sample.audio.numChannels = channels;
            sample.audio.numSamples = (int) sampleRate * seconds;
            sample.audio.sampleRate = sampleRate;
        }

        SampleFixtures::writeSampleFolder (dir.getFile(), name, folder);
    }

    juce::File root() const { return dir.getFile(); }

    static constexpr const char* name = "Two Hundred";

private:
    SampleFixtures::TempDir dir;
};

void BM_EmitterRowFolderChoice (benchmark::State& state)
{
    initialiseJuce();
    const auto& folder = LargeFolder::get ((int) state.range (0), (int) state.range (1));
    KOVRASettings::getInstance().setSamplesRoot (folder.root());

    KOVRAAudioProcessor processor;
    EmitterPanel panel (processor);
    panel.setSize (884, 640);
    auto& row = *panel.rows[0];

    for (auto _ : state)
    {
        state.PauseTiming();
        processor.sampleLibrary.clear();
        state.ResumeTiming();

        row.onFolderSelected (LargeFolder::name);
        MessageLoop::runUntil ([&panel] { return ! panel.loadingOverlay.isVisible(); }, 600000);
    }

    state.counters["samples"] = (double) processor.sampleLibrary.getSampleNames (LargeFolder::name).size();
}
BENCHMARK (BM_EmitterRowFolderChoice)->Args ({ 1, 1 })->Args ({ 2, 2 })->Unit (benchmark::kMillisecond)->UseRealTime();

// The part of it that blocks the message thread: the library reading the
// folder.
void BM_EmitterFolderLoad (benchmark::State& state)
{
    initialiseJuce();
    const auto& folder = LargeFolder::get ((int) state.range (0), (int) state.range (1));
    SampleLibrary library;

    for (auto _ : state)
    {
        state.PauseTiming();
        library.clear();
        state.ResumeTiming();

        library.loadFolder (folder.root().getChildFile (LargeFolder::name), LargeFolder::name);
    }

    state.counters["samples"] = (double) library.getSampleNames (LargeFolder::name).size();
}
BENCHMARK (BM_EmitterFolderLoad)->Args ({ 1, 1 })->Args ({ 2, 2 })->Unit (benchmark::kMillisecond)->UseRealTime();
}
