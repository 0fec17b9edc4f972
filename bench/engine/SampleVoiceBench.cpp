// Cost of rendering voices, in nanoseconds per output frame (counter
// ns_per_frame), against JUCE's linear interpolator doing the same steady
// work; and the share of a block's real time that a full pool takes.
#include "BenchReport.h"

#include "engine/SampleReleaseQueue.h"
#include "engine/VoicePool.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double outputRate = 48000.0;
// The file rate differs from the output rate, so every voice resamples even when untransposed:
// 44,100 / 48,000 = 0.91875 input frames per output frame.
constexpr double fileRate = 44100.0;
constexpr int blockSize = 512;
// Two semitones up scales that step by 2^(2/12), about 1.1225, which gives about 1.0313.
constexpr int transposition = 2;
constexpr float level = 0.8f;

// Fills every channel with seeded noise in [-1, 1), so a given seed gives the same audio on each
// run; length is in frames at fileRate, so 88,200 frames last 2 s.
SamplePtr makeSample (const char* name, int numChannels, int length, int seed, std::vector<int> pitchClasses = {})
{
    auto s = std::make_shared<SampleData>();
    s->name = name;
    s->pitchClasses = std::move (pitchClasses);
    s->sampleRate = fileRate;
    s->numChannels = numChannels;
    s->audio = std::make_unique<juce::AudioBuffer<float>> (numChannels, length);
    juce::Random random (seed);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
            s->audio->setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return s;
}

// Call this after the loop: kIsRate divides the frame total by the elapsed time and kInvert turns
// the result into seconds per frame, so 5 ms over 1,000 blocks of 512 frames gives 9.77e-9 s.
void setFramesCounter (benchmark::State& state, int framesPerIteration)
{
    state.counters["ns_per_frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * framesPerIteration,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A voice looping a 2-second sample at +2 semitones, resampled from 44.1 kHz.
void prepareVoice (SampleVoice& voice, const SamplePtr& sample)
{
    voice.setFadeTime (0.0f);
    voice.setLevel (level);
    voice.prepare (outputRate);
    voice.startPlaying (sample, transposition, true, -1);
    // One block is rendered before timing, so first-block work stays out of the measurement.
    juce::AudioBuffer<float> warm (2, blockSize);
    voice.processBlock (warm);
}

void BM_Voice_Steady (benchmark::State& state)
{
    // The output is always stereo, so the one-channel run measures a mono sample played into two
    // channels.
    const auto sample = makeSample ("steady", static_cast<int> (state.range (0)), 88200, 1);
    SampleVoice voice;
    prepareVoice (voice, sample);
    juce::AudioBuffer<float> out (2, blockSize);
    out.clear();

    for (auto _ : state)
    {
        voice.processBlock (out);
        benchmark::DoNotOptimize (out.getReadPointer (0));
        // DoNotOptimize and ClobberMemory keep the compiler from treating the rendered block as
        // unused and dropping the work.
        benchmark::ClobberMemory();
    }

    setFramesCounter (state, blockSize);
    voice.reset();
}
// ArgName yields run names such as BM_Voice_Steady/channels:2, which the registrations at the end
// must match exactly.
BENCHMARK (BM_Voice_Steady)->ArgName ("channels")->Arg (2)->Arg (1);

// Glides that never settle: a new target whenever one is reached (1 s each).
void BM_Voice_Glide (benchmark::State& state)
{
    const auto sample = makeSample ("glide", static_cast<int> (state.range (0)), 88200, 2);
    SampleVoice voice;
    prepareVoice (voice, sample);
    // The second argument is the glide curve index, 0 to 6, labelled by the registrations below.
    voice.setGlideType (static_cast<int> (state.range (1)));
    voice.setGlideTime (1.0f);
    voice.setScale ({ 0, 2, 4, 5, 7, 9, 11 });
    juce::AudioBuffer<float> out (2, blockSize);
    out.clear();
    bool up = true;

    for (auto _ : state)
    {
        // This is checked once per block: when a glide completes, the target alternates between +7
        // and -4, so with a 1 s glide and 10.67 ms blocks about 94 blocks pass per glide.
        if (voice.getGlideProgress() >= 1.0)
        {
            voice.setTransposition (up ? 7 : -4);
            up = ! up;
        }
        voice.processBlock (out);
        benchmark::DoNotOptimize (out.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    setFramesCounter (state, blockSize);
    voice.reset();
}
// Two channel counts by seven curves make 14 runs, named like BM_Voice_Glide/channels:2/curve:0.
BENCHMARK (BM_Voice_Glide)->ArgNames ({ "channels", "curve" })->ArgsProduct ({ { 2, 1 }, { 0, 1, 2, 3, 4, 5, 6 } });

// A creative exit with stutter, filter sweep and Doppler drop (2 s each; a new
// one starts when the last has ended); `gliding` runs an S-curve glide of 2 s
// up by 3 semitones through each exit.
void renderExits (benchmark::State& state, bool gliding)
{
    const auto sample = makeSample ("exit", static_cast<int> (state.range (0)), 88200, 3);
    SampleVoice voice;
    if (gliding)
    {
        voice.setGlideType (static_cast<int> (GlideType::SCurve));
        voice.setGlideTime (2.0f);
    }
    prepareVoice (voice, sample);
    const ExitModes all { true, true, true };
    // In the gliding case each exit starts with a new target of transposition + 3, that is, 5
    // semitones.
    auto startExit = [&] {
        if (gliding)
            voice.setTransposition (transposition + 3);
        voice.stopWithCreativeExit (all, 2.0f);
    };
    startExit();
    juce::AudioBuffer<float> out (2, blockSize);
    out.clear();

    for (auto _ : state)
    {
        // When an exit has ended, the voice is inactive; restarting it here keeps every timed
        // block inside an exit, and the restart's cost is timed too.
        if (! voice.isActive())
        {
            voice.startPlaying (sample, transposition, true, -1);
            startExit();
        }
        voice.processBlock (out);
        benchmark::DoNotOptimize (out.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    setFramesCounter (state, blockSize);
    voice.reset();
    SampleReleaseQueue::getInstance().drain();
}

void BM_Voice_CreativeExit (benchmark::State& state) { renderExits (state, false); }
BENCHMARK (BM_Voice_CreativeExit)->ArgName ("channels")->Arg (2)->Arg (1);

void BM_Voice_CreativeExitGliding (benchmark::State& state) { renderExits (state, true); }
BENCHMARK (BM_Voice_CreativeExitGliding)->ArgName ("channels")->Arg (2)->Arg (1);

// The library baseline: juce::LinearInterpolator::processAdding on both
// channels of the same sample, at the voice's rate and gain.
void BM_JuceLinearInterpolator_Steady (benchmark::State& state)
{
    const auto sample = makeSample ("juce", 2, 88200, 1);
    // About 1.0313 input frames per output frame, rounded to float precision and then widened to
    // the double the interpolator takes.
    const float rate = static_cast<float> (static_cast<float> (std::exp2 (transposition / 12.0)) * (fileRate / outputRate));
    const double ratio = rate;
    juce::LinearInterpolator interpolators[2];
    juce::AudioBuffer<float> out (2, blockSize);
    out.clear();
    const int length = sample->audio->getNumSamples();
    // This bounds the input used per block: ceil(1.0313 × 512) = 529, plus 4 frames of margin,
    // which makes 533.
    const int maxUse = static_cast<int> (std::ceil (ratio * blockSize)) + 4;
    int offset = 0;

    for (auto _ : state)
    {
        // Restarts before a block could read past the 88,200-frame end; resetting drops the
        // interpolators' history from the old position.
        if (offset + maxUse > length)
        {
            offset = 0; // loop: start the input stream again
            for (auto& interpolator : interpolators)
                interpolator.reset();
        }

        int used = 0;
        // processAdding adds into out at the given gain and returns the input frames consumed;
        // both channels consume the same count, so the last one advances the shared offset.
        for (int c = 0; c < 2; ++c)
            used = interpolators[c].processAdding (ratio, sample->audio->getReadPointer (c, offset),
                                                   out.getWritePointer (c), blockSize, level);
        offset += used;
        benchmark::DoNotOptimize (out.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    setFramesCounter (state, blockSize);
}
BENCHMARK (BM_JuceLinearInterpolator_Steady);

// A full pool: 512 voices sounding at once over 64 different 1-second samples
// (half stereo, half mono) at transpositions -9..+5, one 512-frame block per
// iteration, display publication included. `gliding` keeps every voice in a
// glide of 0.5 s.
void BM_Pool_512Voices_Block (benchmark::State& state)
{
    const bool gliding = state.range (0) != 0;
    std::vector<SamplePtr> samples;
    samples.reserve (64);
    // 64 one-second samples: even indices are mono and odd ones stereo, each with its own seed.
    for (int i = 0; i < 64; ++i)
        samples.push_back (makeSample (("pool" + std::to_string (i)).c_str(), 1 + i % 2, 44100, 10 + i));

    VoicePool pool (VoicePool::defaultNumVoices);
    pool.setFadeInTime (0.005f);
    pool.setGlideType (static_cast<int> (GlideType::SCurve));
    pool.glideTimeMs = 500.0f;
    pool.gain = 0.05f;
    pool.prepare (outputRate, blockSize);

    // Voice i plays sample i % 64 at i % 15 - 9 semitones, so voice 20 plays sample 20 at -4.
    for (int i = 0; i < VoicePool::defaultNumVoices; ++i)
        pool.startVoice (samples[(size_t) (i % 64)], i % 15 - 9, true, -1, true);

    juce::AudioBuffer<float> out (2, blockSize);
    // Four blocks of 512 frames last 42.7 ms, against a 5 ms fade-in.
    for (int i = 0; i < 4; ++i) // past the fade-in
        pool.processBlock (out);

    int round = 0;
    for (auto _ : state)
    {
        // Requests are applied at the top of each timed block, so any pending-request cost is
        // measured with the block.
        pool.applyPendingRequests();
        // A voice whose 0.5 s glide (about 47 blocks) has completed takes its next target from a
        // rotating counter, which cycles through -9..+5.
        if (gliding)
            for (auto& voice : pool.voices)
                if (voice->getGlideProgress() >= 1.0)
                    voice->setTransposition ((round++ % 15) - 9);
        // The buffer is cleared each block, so every iteration starts from silence.
        out.clear();
        pool.processBlock (out);
        benchmark::DoNotOptimize (out.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    // Any voice that stopped marks the run as an error; BenchReport skips errored runs, so the
    // share figure is then left out.
    if (pool.getNumActiveVoices() != VoicePool::defaultNumVoices)
        state.SkipWithError ("a voice stopped sounding");

    setFramesCounter (state, blockSize);
    for (auto& voice : pool.voices)
        voice->reset();
    pool.publishDisplayStates();
    SampleReleaseQueue::getInstance().drain();
}
BENCHMARK (BM_Pool_512Voices_Block)->ArgName ("gliding")->Arg (0)->Arg (1);

// 512 / 48,000 s, the 10.67 ms named in the share labels.
constexpr double blockSeconds = blockSize / outputRate;

// Each name must match a reported run name exactly, or its figure is silently left out; every add
// returns true, so the && chain registers all of them at static initialisation.
const bool registered =
    BenchReport::addRatio ("stereo voice, steady / JUCE LinearInterpolator (2 channels)",
                           "BM_Voice_Steady/channels:2", "BM_JuceLinearInterpolator_Steady")
    && BenchReport::addRatio ("mono voice into stereo, steady / JUCE LinearInterpolator (2 channels)",
                              "BM_Voice_Steady/channels:1", "BM_JuceLinearInterpolator_Steady")
    && BenchReport::addRatio ("stereo voice, linear glide / JUCE LinearInterpolator",
                              "BM_Voice_Glide/channels:2/curve:0", "BM_JuceLinearInterpolator_Steady")
    && BenchReport::addRatio ("mono voice, linear glide / JUCE LinearInterpolator",
                              "BM_Voice_Glide/channels:1/curve:0", "BM_JuceLinearInterpolator_Steady")
    && BenchReport::addRatio ("stereo voice, creative exit (all three) / JUCE LinearInterpolator",
                              "BM_Voice_CreativeExit/channels:2", "BM_JuceLinearInterpolator_Steady")
    && BenchReport::addRatio ("mono voice, creative exit (all three) / JUCE LinearInterpolator",
                              "BM_Voice_CreativeExit/channels:1", "BM_JuceLinearInterpolator_Steady")
    && BenchReport::addRatio ("stereo voice, linear glide / steady",
                              "BM_Voice_Glide/channels:2/curve:0", "BM_Voice_Steady/channels:2")
    && BenchReport::addRatio ("stereo voice, exponential glide / steady",
                              "BM_Voice_Glide/channels:2/curve:1", "BM_Voice_Steady/channels:2")
    && BenchReport::addRatio ("stereo voice, logarithmic glide / steady",
                              "BM_Voice_Glide/channels:2/curve:2", "BM_Voice_Steady/channels:2")
    && BenchReport::addRatio ("stereo voice, stepped (chromatic) glide / steady",
                              "BM_Voice_Glide/channels:2/curve:3", "BM_Voice_Steady/channels:2")
    && BenchReport::addRatio ("stereo voice, stepped (scale) glide / steady",
                              "BM_Voice_Glide/channels:2/curve:4", "BM_Voice_Steady/channels:2")
    && BenchReport::addRatio ("stereo voice, S-curve glide / steady",
                              "BM_Voice_Glide/channels:2/curve:5", "BM_Voice_Steady/channels:2")
    && BenchReport::addRatio ("stereo voice, Velmora glide / steady",
                              "BM_Voice_Glide/channels:2/curve:6", "BM_Voice_Steady/channels:2")
    && BenchReport::addRatio ("stereo voice, creative exit / steady",
                              "BM_Voice_CreativeExit/channels:2", "BM_Voice_Steady/channels:2")
    && BenchReport::addRatio ("mono voice into stereo, creative exit / steady",
                              "BM_Voice_CreativeExit/channels:1", "BM_Voice_Steady/channels:1")
    && BenchReport::addShareOf ("512 sounding voices, one 512-frame block: % of its 10.67 ms at 48 kHz",
                                "BM_Pool_512Voices_Block/gliding:0", blockSeconds)
    && BenchReport::addShareOf ("512 gliding voices, one 512-frame block: % of its 10.67 ms at 48 kHz",
                                "BM_Pool_512Voices_Block/gliding:1", blockSeconds);
} // namespace
