// The processor on its own: how long a host waits for a new instance, and the
// audio callback's fixed cost per block (no voices yet).

#include "plugin/PluginProcessor.h"
#include "plugin/SharedScaleState.h"

#include <benchmark/benchmark.h>

#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace
{
void BM_ProcessorConstruction (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto processor = std::make_unique<KOVRAAudioProcessor>();
        benchmark::DoNotOptimize (processor.get());
    }
}
BENCHMARK (BM_ProcessorConstruction)->Unit (benchmark::kMillisecond);

// One block of the given size with sync on, against a record of this run's
// own that does not change.
void BM_ProcessBlockIdle (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const std::string name = "/kovra_bench_" + std::to_string (getpid());
    {
        SharedScaleState record (name.c_str());
        KOVRAAudioProcessor processor;
        processor.setSharedScaleStateSource ([&record]() -> SharedScaleState& { return record; });
        processor.prepareToPlay (48000.0, blockSize);

        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;

        for (auto _ : state)
        {
            processor.processBlock (audio, midi);
            benchmark::DoNotOptimize (audio.getReadPointer (0));
        }
    }
    shm_unlink (name.c_str());
}
BENCHMARK (BM_ProcessBlockIdle)->Arg (64)->Arg (512)->Arg (2048);
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
