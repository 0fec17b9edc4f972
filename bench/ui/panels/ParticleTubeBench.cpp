// The particle tube with every voice of the emitter pool sounding (512): one
// tick (the pass over the pool, the dots rebuilt, sorted and spread) plus one
// paint of the expanded row's 672 x 40 tube, on the calling thread. Args: how
// many of the 512 voices are this tube's emitter's (64 = eight emitters at
// their particle limit, the most an emitter can have; 512 = all of them, which
// the engine never lets happen), and the pitch classes per sample (3, or all
// 12). Target: under 2 ms for a tick and a paint together.

#include "tests/support/DisplayedVoices.h"
#include "ui/panels/ParticleTube.h"

#include <benchmark/benchmark.h>

namespace
{
void tubeWithFullPool (benchmark::State& state, bool tick, bool paint)
{
    const int numVoices = 512;
    const int ownVoices = (int) state.range (0);
    const int classes = (int) state.range (1);
    DisplayedVoices pool (numVoices);
    std::vector<SamplePtr> samples;

    for (int i = 0; i < 32; ++i)
    {
        std::vector<int> pitchClasses;
        pitchClasses.reserve ((size_t) classes);
        for (int c = 0; c < classes; ++c)
            pitchClasses.push_back ((i + c * (classes == 3 ? 4 : 7)) % 12); // 3: 0, 4 and 8 steps above; 12: every class
        samples.push_back (DisplayedVoices::makeSample ("sample " + juce::String (i), pitchClasses, 48000,
                                                        [i] (int k) { return (float) ((k * 7 + i * 13) % 100) / 100.0f; }));
    }

    // This emitter's voices spread over the pool, the others belong to emitters 1..7.
    const int every = numVoices / ownVoices;
    for (int v = 0; v < numVoices; ++v)
    {
        const int owner = v % every == 0 ? 0 : 1 + v % 7;
        pool.show (v, samples[(size_t) v % samples.size()],
                   { (double) ((v * 37) % 512) / 512.0, (v % 5) - 2,
                     v % 9 == 0 ? VoiceState::CreativeExit : VoiceState::Playing, v % 9 == 0 ? 0.3f : 0.0f, owner });
    }

    ParticleTube tube (0);
    tube.setSize (672, 40);
    tube.voices = pool.view();
    tube.stopTimer(); // ticks only where the benchmark asks

    for (int i = 0; i < 5; ++i) // trails full
        tube.timerCallback();

    juce::Image image (juce::Image::ARGB, 672, 40, true);

    for (auto _ : state)
    {
        if (tick)
            tube.timerCallback();

        if (paint)
        {
            juce::Graphics g (image);
            tube.paint (g);
        }

        benchmark::DoNotOptimize (image.getPixelAt (336, 20));
    }

    state.counters["dots"] = (double) tube.particles.size();
}

void BM_ParticleTubeTickAndPaint (benchmark::State& state) { tubeWithFullPool (state, true, true); }
void BM_ParticleTubeTick (benchmark::State& state) { tubeWithFullPool (state, true, false); }
void BM_ParticleTubePaint (benchmark::State& state) { tubeWithFullPool (state, false, true); }

void cases (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "own", "classes" })->Args ({ 64, 3 })->Args ({ 64, 12 })->Args ({ 512, 3 })->Unit (benchmark::kMicrosecond);
}

BENCHMARK (BM_ParticleTubeTickAndPaint)->Apply (cases);
BENCHMARK (BM_ParticleTubeTick)->Apply (cases);
BENCHMARK (BM_ParticleTubePaint)->Apply (cases);
}
