// The processor on its own: how long a host waits for a new instance, the
// audio callback's fixed cost per block, and a block with every voice of the
// three engines sounding, steadily or every one of them gliding. After the
// table comes the summary of ratios (BenchReport, shared with the engine
// benchmarks and their main).

#include "BenchReport.h"
#include "ProcessorDriving.h"

#include "plugin/PluginProcessor.h"
#include "plugin/SharedScaleState.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// JUCE's message manager for the processors' timers, for the whole run. It is
// never destroyed: JUCE's own objects that outlive main would otherwise be
// deleted twice.
void initialiseJuce()
{
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}

void setFramesCounter (benchmark::State& state, int framesPerIteration)
{
    state.counters["ns_per_frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * framesPerIteration,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProcessorConstruction (benchmark::State& state)
{
    initialiseJuce();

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
    initialiseJuce();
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
    setFramesCounter (state, blockSize);
}
BENCHMARK (BM_ProcessBlockIdle)->Arg (64)->Arg (512)->Arg (2048);

// What every block with sync on pays to look at the companion's record: the
// change counter copied by pread (the plug-in's way, which a record that
// another process shrinks cannot fault), against a load from a mapping of the
// record (which such a shrink turns into SIGBUS), kept here as the measure.
void BM_SharedRecordCounterRead (benchmark::State& state)
{
    const bool throughMapping = state.range (0) != 0;
    const std::string name = "/kovra_bench_counter_" + std::to_string (getpid());
    {
        SharedScaleState record (name.c_str());
        const int fd = shm_open (name.c_str(), O_RDONLY, 0);
        void* mapping = mmap (nullptr, SharedScaleState::recordSize, PROT_READ, MAP_SHARED, fd, 0);

        if (! record.isMapped() || mapping == MAP_FAILED)
        {
            state.SkipWithError ("no record");
        }
        else
        {
            const auto* counter = static_cast<const std::uint64_t*> (mapping);

            for (auto _ : state)
            {
                std::uint64_t value = 0;

                if (throughMapping)
                    value = __atomic_load_n (counter, __ATOMIC_ACQUIRE);
                else
                    record.readChangeCounter (value);

                benchmark::DoNotOptimize (value);
            }

            munmap (mapping, SharedScaleState::recordSize);
        }

        if (fd >= 0)
            close (fd);
    }
    shm_unlink (name.c_str());
}
BENCHMARK (BM_SharedRecordCounterRead)->ArgName ("through_mapping")->Arg (0)->Arg (1);

//==============================================================================
// Every pool full: 512 emitter particles (8 emitters of 64), 512 sequencer
// voices and all 24 looper voices (12 pads crossfading over and over, so that
// each pad's old voice is still fading out), stereo samples of 30 s that fit
// the scale as they are. 48 kHz, 512-frame blocks. Reports the block's share
// of its own duration on one core.
//
// The samples are at the output's rate, so that a steady voice plays at a
// rate of exactly 1; `resampled` makes them 44.1 kHz files, so that every
// voice resamples (as for any transposition).
//
// Steady: sync with the companion off. Gliding: the processor follows a
// shared scale record of this run's own, whose root moves between C and D
// every fourth block (43 ms) once the pools are full, so that every voice
// keeps gliding by two semitones with the default glide settings (emitters
// 1 s, sequencer portamento and pads 50 ms, the S-curve), as right after a
// scale change; a fourth of the blocks refit every voice.
class FullPools
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr int sampleFrames = 30 * 48000;

    FullPools (bool glidingVoices, bool resampledSamples)
        : gliding (glidingVoices),
          fileRate (resampledSamples ? 44100.0 : sampleRate),
          recordName ("/kovra_bench_pools_" + std::to_string (getpid()))
    {
        // One block of audio that every sample refers to: the samples need
        // names of their own (a pool plays each name on one voice at a time).
        shared.setSize (2, sampleFrames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < sampleFrames; ++i)
                shared.setSample (c, i, 0.01f * std::sin (0.01f * (float) i + (float) c));

        if (gliding)
        {
            record = std::make_unique<SharedScaleState> (recordName.c_str());
            publishRoot (0);
            processor.setSharedScaleStateSource ([this]() -> SharedScaleState& { return *record; });
        }

        setParameter ("syncToCorvisle", gliding ? 1.0f : 0.0f);
        setParameter ("fade_in", 200.0f);

        // The sequencer's portamento reaches its pool when it changes: set
        // to its default of 50 ms, so that the sequencer's voices glide too.
        setParameter ("seq_portamento", 49.0f);
        setParameter ("seq_portamento", 50.0f);

        for (int e = 0; e < EmitterEngine::numEmitters; ++e)
        {
            const juce::String folder = "emitter" + juce::String (e);
            for (int i = 0; i < 64; ++i)
                addSample (folder, folder + "_" + juce::String (i));

            processor.emitterEngine.setFolder (e, folder);
            setParameter (KovraParameterIDs::emitter (e, "maxParticles"), 64.0f);
            setParameter (KovraParameterIDs::emitter (e, "midiNote"), 61.0f); // note 60
        }

        for (int p = 0; p < LooperEngine::numPads; ++p)
        {
            const juce::String folder = "pad" + juce::String (p);
            addSample (folder, folder + "_a");
            addSample (folder, folder + "_b");
            processor.looperEngine.assignFolder (p, folder);
            setParameter (KovraParameterIDs::padPlaying (p), 1.0f);
        }

        addSample ("sequencer", "sequenced");
        for (int t = 0; t < SequencerEngine::numVoices; ++t)
            processor.sequencerEngine.addTrack ("sequenced");
        setParameter ("sequencer_playing", 1.0f);

        processor.prepareToPlay (sampleRate, blockSize);
        audio.setSize (2, blockSize);
        midi.ensureSize (1024);

        for (int b = 0; b < 64; ++b)
            processBlock();
    }

    ~FullPools()
    {
        if (record != nullptr)
        {
            record.reset();
            shm_unlink (recordName.c_str());
        }
    }

    void processBlock()
    {
        // A note-on every block: the emitters take particles up to their maximum.
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        // From the 64th block on, when the pools are full (a scale change
        // sends the emitters back to their first sample).
        if (gliding && blocksDone >= 64 && blocksDone % 4 == 0)
            publishRoot ((blocksDone / 4) % 2 == 0 ? 2 : 0);

        // The pads crossfade every 64 ms; the old voice fades for 200 ms.
        if (blocksDone++ % 6 == 0)
            for (int p = 0; p < LooperEngine::numPads; ++p)
                processor.looperEngine.crossfadeToSample (p, (blocksDone / 6) % 2);

        processor.processBlock (audio, midi);
    }

    int emitterVoices() const { return processor.emitterEngine.voicePool.getNumActiveVoices(); }
    int sequencerVoices() const { return processor.sequencerEngine.voicePool.getNumActiveVoices(); }

    int looperVoices() const
    {
        int n = 0;
        for (int p = 0; p < LooperEngine::numPads; ++p)
            n += (processor.looperEngine.voices[(size_t) p]->isActive() ? 1 : 0)
                 + (processor.looperEngine.fadingVoices[(size_t) p]->isActive() ? 1 : 0);
        return n;
    }

    const juce::AudioBuffer<float>& output() const { return audio; }

    // Sounding voices of the three engines whose glide runs.
    int glidingVoices() const
    {
        int n = 0;
        auto count = [&n] (const SampleVoice& v) { n += v.isActive() && v.getGlideProgress() < 1.0 ? 1 : 0; };
        for (auto& v : processor.emitterEngine.voicePool.voices)
            count (*v);
        for (auto& v : processor.sequencerEngine.voicePool.voices)
            count (*v);
        for (int p = 0; p < LooperEngine::numPads; ++p)
        {
            count (*processor.looperEngine.voices[(size_t) p]);
            count (*processor.looperEngine.fadingVoices[(size_t) p]);
        }
        return n;
    }

private:
    void publishRoot (int root) { ProcessorDriving::publishRoot (*record, root); }

    void setParameter (const juce::String& id, float plainValue) { ProcessorDriving::setParameter (processor, id, plainValue); }

    void addSample (const juce::String& folder, const juce::String& name)
    {
        auto sample = std::make_shared<SampleData>();
        sample->name = name;
        sample->pitchClasses = { 0, 4, 7 };
        sample->audio = std::make_unique<juce::AudioBuffer<float>> (shared.getArrayOfWritePointers(), 2, sampleFrames);
        sample->sampleRate = fileRate;
        sample->numChannels = 2;

        auto& library = processor.sampleLibrary;
        const juce::SpinLock::ScopedLockType lock (library.lock);
        library.samples[name] = std::move (sample);
        library.folderContents[folder].add (name);
    }

    const bool gliding;
    const double fileRate;
    const std::string recordName;
    std::unique_ptr<SharedScaleState> record;
    juce::AudioBuffer<float> shared;
    KOVRAAudioProcessor processor;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    int blocksDone = 0;
};

void BM_ProcessBlockFullPools (benchmark::State& state)
{
    initialiseJuce();
    const bool gliding = state.range (0) != 0;
    FullPools pools (gliding, state.range (1) != 0);
    int fewestGliding = 4 * FullPools::blockSize;

    for (auto _ : state)
    {
        pools.processBlock();
        benchmark::DoNotOptimize (pools.output().getReadPointer (0));
        if (gliding)
        {
            // The check walks every voice: outside the measured time.
            state.PauseTiming();
            fewestGliding = std::min (fewestGliding, pools.glidingVoices());
            state.ResumeTiming();
        }
    }

    // The pools were full all along when they are full at the end (voices
    // outlive the run; the emitters refill at once).
    state.counters["emitter_voices"] = pools.emitterVoices();
    state.counters["sequencer_voices"] = pools.sequencerVoices();
    state.counters["looper_voices"] = pools.looperVoices();
    if (gliding)
        state.counters["gliding_voices_at_least"] = fewestGliding;
    setFramesCounter (state, FullPools::blockSize);
}
BENCHMARK (BM_ProcessBlockFullPools)->ArgNames ({ "gliding", "resampled" })->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->UseRealTime();

constexpr double blockSeconds = FullPools::blockSize / FullPools::sampleRate;

[[maybe_unused]] const bool registered =
    BenchReport::addShareOf ("processor, all pools sounding: % of a 512-frame block at 48 kHz",
                             "BM_ProcessBlockFullPools/gliding:0/resampled:0/real_time", blockSeconds)
    && BenchReport::addShareOf ("processor, every voice gliding after scale changes: % of the block",
                                "BM_ProcessBlockFullPools/gliding:1/resampled:0/real_time", blockSeconds)
    && BenchReport::addShareOf ("processor, all pools sounding, 44.1 kHz samples: % of the block",
                                "BM_ProcessBlockFullPools/gliding:0/resampled:1/real_time", blockSeconds)
    && BenchReport::addShareOf ("processor, every voice gliding, 44.1 kHz samples: % of the block",
                                "BM_ProcessBlockFullPools/gliding:1/resampled:1/real_time", blockSeconds)
    && BenchReport::addRatio ("all pools sounding / no voice, 512-frame blocks, per frame",
                              "BM_ProcessBlockFullPools/gliding:0/resampled:0/real_time", "BM_ProcessBlockIdle/512")
    && BenchReport::addRatio ("no voice, 64- / 2048-frame blocks, per frame (a block's fixed cost)",
                              "BM_ProcessBlockIdle/64", "BM_ProcessBlockIdle/2048");
}
