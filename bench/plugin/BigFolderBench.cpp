// Large sample folders on the audio thread: every spawn, pad advance and
// refit searches a folder for a sample that fits. 48 kHz, 512-frame blocks;
// the summary gives each case's share of its block.
//
// Nothing fits: a folder of N samples of seven neighbouring pitch classes
// each (no scale or chord holds them at any shift), 8 emitters answering one
// note per block, so that every block searches the whole folder eight times.
//
// Mixed: 10,000 samples of which every 500th fits (C, E, G) and the rest do
// not: 8 emitters answering a note per block, 12 pads iterating through the
// folder (samples of 1,024 frames, so that a pad moves on every other block),
// a sequencer track per fitting sample, and the scale moving between C and D
// every eighth block, which refits the pads and every voice.

#include "BenchReport.h"
#include "ProcessorDriving.h"

#include "plugin/PluginProcessor.h"
#include "plugin/SharedScaleState.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace
{
void initialiseJuce()
{
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}

class BigFolder
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr int sampleFrames = 1024;

    BigFolder (int numSamples, int fittingEvery, bool withPadsAndSequencer)
        : mixed (withPadsAndSequencer),
          recordName ("/kovra_bench_folder_" + std::to_string (getpid()))
    {
        shared.setSize (2, sampleFrames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < sampleFrames; ++i)
                shared.setSample (c, i, 0.01f * std::sin (0.01f * (float) i + (float) c));

        juce::StringArray fitting;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto name = "sample " + juce::String (i);
            std::vector<int> pitchClasses { 0, 4, 7 };

            if (fittingEvery > 0 && i % fittingEvery == fittingEvery - 1)
            {
                fitting.add (name);
            }
            else
            {
                pitchClasses.clear();
                for (int k = 0; k < 7; ++k)
                    pitchClasses.push_back ((i + k) % 12);
            }

            auto sample = std::make_shared<SampleData>();
            sample->name = name;
            sample->pitchClasses = std::move (pitchClasses);
            sample->audio = std::make_unique<juce::AudioBuffer<float>> (shared.getArrayOfWritePointers(), 2, sampleFrames);
            sample->sampleRate = sampleRate;
            sample->numChannels = 2;
            processor.sampleLibrary.add (std::move (sample), "Big");
        }

        record = std::make_unique<SharedScaleState> (recordName.c_str());
        publishRoot (0);
        processor.setSharedScaleStateSource ([this]() -> SharedScaleState& { return *record; });
        setParameter ("syncToCorvisle", 1.0f);

        for (int e = 0; e < EmitterEngine::numEmitters; ++e)
        {
            processor.emitterEngine.setFolder (e, "Big");
            setParameter (KovraParameterIDs::emitter (e, "midiNote"), 61.0f); // note 60
        }

        if (mixed)
        {
            for (int p = 0; p < LooperEngine::numPads; ++p)
            {
                processor.looperEngine.pads[(size_t) p].loopMode = static_cast<int> (LoopMode::Iterate);
                processor.looperEngine.assignFolder (p, "Big");
                setParameter (KovraParameterIDs::padPlaying (p), 1.0f);
            }

            for (const auto& name : fitting)
                processor.sequencerEngine.addTrack (name);

            setParameter ("sequencer_playing", 1.0f);
        }

        processor.prepareToPlay (sampleRate, blockSize);
        audio.setSize (2, blockSize);
        midi.ensureSize (1024);

        for (int b = 0; b < 32; ++b)
            processBlock();
    }

    ~BigFolder()
    {
        record.reset();
        shm_unlink (recordName.c_str());
    }

    void processBlock()
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        if (mixed && blocksDone % 8 == 0)
            publishRoot ((blocksDone / 8) % 2 == 0 ? 2 : 0);

        ++blocksDone;
        processor.processBlock (audio, midi);
    }

    int emitterVoices() const { return processor.emitterEngine.voicePool.getNumActiveVoices(); }

    int padsSounding() const
    {
        int n = 0;
        for (int p = 0; p < LooperEngine::numPads; ++p)
            n += processor.looperEngine.voices[(size_t) p]->isActive() ? 1 : 0;
        return n;
    }

private:
    void publishRoot (int root) { ProcessorDriving::publishRoot (*record, root); }

    void setParameter (const juce::String& id, float plainValue) { ProcessorDriving::setParameter (processor, id, plainValue); }

    const bool mixed;
    const std::string recordName;
    std::unique_ptr<SharedScaleState> record;
    juce::AudioBuffer<float> shared;
    KOVRAAudioProcessor processor;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    int blocksDone = 0;
};

void BM_BigFolderNothingFits (benchmark::State& state)
{
    initialiseJuce();
    BigFolder folder ((int) state.range (0), 0, false);

    for (auto _ : state)
    {
        folder.processBlock();
        benchmark::ClobberMemory();
    }

    state.counters["emitter_voices"] = folder.emitterVoices();
}
BENCHMARK (BM_BigFolderNothingFits)->Arg (2000)->Arg (20000)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_BigFolderMixed (benchmark::State& state)
{
    initialiseJuce();
    BigFolder folder ((int) state.range (0), 500, true);

    for (auto _ : state)
    {
        folder.processBlock();
        benchmark::ClobberMemory();
    }

    state.counters["emitter_voices"] = folder.emitterVoices();
    state.counters["pads_sounding"] = folder.padsSounding();
}
BENCHMARK (BM_BigFolderMixed)->Arg (10000)->Unit (benchmark::kMillisecond)->UseRealTime();

constexpr double blockSeconds = BigFolder::blockSize / BigFolder::sampleRate;

[[maybe_unused]] const bool registered =
    BenchReport::addShareOf ("8 emitters on 20,000 samples where nothing fits: % of a 512-frame block at 48 kHz (target < 5)",
                             "BM_BigFolderNothingFits/20000/real_time", blockSeconds)
    && BenchReport::addShareOf ("emitters, pads and sequencer on 10,000 samples: % of the block (target < 5)",
                                "BM_BigFolderMixed/10000/real_time", blockSeconds);
}
