// What the open editor costs the message thread: the whole editor, on each of
// its four tabs, in a window of this benchmark's own (no display: a peer that
// paints what is asked of it with JUCE's software renderer, as the Linux peer
// does, at the display's 60 Hz), while the message loop runs its timers for a
// few seconds. Idle: nothing plays. Loaded: eight emitters with 64 voices
// each, twelve pads and 200 sequencer tracks play, rendered by an audio thread
// of the benchmark's own in real time (48 kHz, blocks of 512).
//
// Figures per case:
//   cpu_%          the message thread's CPU time per wall time of the run, in
//                  percent of one core (CLOCK_THREAD_CPUTIME_ID)
//   repaints/tick  repaint calls that reached the window, per 33 ms
//   paints/tick    paint passes of the window per 33 ms (at most 2: 60 Hz)
//   kpx/tick       thousands of pixels painted per 33 ms
//   wakeups/tick   messages the loop woke for per 33 ms (timer callbacks
//                  come in batches of the timers due together)
// Targets: idle at most 0.5 % on every tab, loaded at most 4 %.
// BM_WindowWithoutEditor is the floor under them: the window and processor
// alone.
//
// The seconds of message-loop time per case come from KOVRA_EDITOR_BENCH_SECONDS
// (default 3); the smoke test runs them short.

#include "plugin/KOVRASettings.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/SampleFixtures.h"
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <time.h>

namespace
{
// JUCE's message manager for the whole run (never destroyed, as in the
// processor's benchmarks).
void initialiseJuce()
{
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// The message loop as an application runs it: asleep until a message or a
// timer is due (MessageLoop::runFor polls every millisecond, which would cost
// more than the editor itself).
// Returns the messages dispatched (timer callbacks among them).
int runMessageLoopFor (double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
    int messages = 0;

    while (juce::Time::getMillisecondCounterHiRes() < end)
        messages += juce::dispatchNextMessageOnSystemQueue (false) ? 1 : 0;

    return messages;
}

double secondsPerCase()
{
    if (const char* text = std::getenv ("KOVRA_EDITOR_BENCH_SECONDS"))
        if (const double seconds = std::atof (text); seconds > 0.0)
            return seconds;

    return 3.0;
}

// Runs the message loop for the case's seconds in each iteration and sets
// cpu_% and wakeups/tick; returns the number of 33 ms ticks measured.
double measureMessageThread (benchmark::State& state)
{
    const double seconds = secondsPerCase();
    double cpu = 0.0, wall = 0.0;
    int messages = 0;

    for (auto _ : state)
    {
        const double cpuBefore = threadCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        messages += runMessageLoopFor (seconds);
        cpu += threadCpuSeconds() - cpuBefore;
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
    }

    const double ticks = wall * 1000.0 / KOVRAAudioProcessorEditor::timerIntervalMs;
    state.counters["cpu_%"] = 100.0 * cpu / wall;
    state.counters["wakeups/tick"] = messages / ticks;
    return ticks;
}

//==============================================================================
// Twelve one-second samples of a folder under a samples root of this run's own.
class BenchKit
{
public:
    static const BenchKit& get()
    {
        static const BenchKit kit;
        return kit;
    }

    BenchKit()
    {
        const char* notes[] = { "C", "D", "E", "F", "G", "A", "B", "C#", "F#", "G#", "A#", "D#" };
        SampleFixtures::Folder folder;

        for (int s = 0; s < numSamples; ++s)
        {
            auto& sample = folder.samples.emplace_back ("kit " + juce::String (s),
                                                        std::vector<juce::String> { notes[s % 12], notes[(s + 4) % 12], notes[(s + 7) % 12] });
            sample.audio.content = SampleFixtures::Content::sine;
            sample.audio.numSamples = 48000;
            sample.audio.sampleRate = 48000.0;
        }

        SampleFixtures::writeSampleFolder (dir.getFile(), name, folder);
    }

    juce::File root() const { return dir.getFile(); }

    static constexpr const char* name = "Bench Kit";
    static constexpr int numSamples = 12;

private:
    SampleFixtures::TempDir dir;
};

// The processor with its audio callback on a thread of its own, paced as a
// 48 kHz device with blocks of 512 would call it.
class AudioThread
{
public:
    AudioThread (KOVRAAudioProcessor& p, std::function<void()> beforeFirstBlock)
        : processor (p),
          thread ([this, first = std::move (beforeFirstBlock)] {
              juce::AudioBuffer<float> audio (2, blockSize);
              juce::MidiBuffer midi;
              const auto period = std::chrono::microseconds (1000000 * blockSize / 48000);
              auto next = std::chrono::steady_clock::now();

              if (first)
                  first();

              while (! stopping.load())
              {
                  audio.clear();
                  midi.clear();
                  processor.processBlock (audio, midi);
                  next += period;
                  std::this_thread::sleep_until (next);
              }
          })
    {
    }

    ~AudioThread()
    {
        stopping.store (true);
        thread.join();
    }

    static constexpr int blockSize = 512;

private:
    KOVRAAudioProcessor& processor;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

void setParameter (KOVRAAudioProcessor& processor, const juce::String& id, float value)
{
    if (auto* parameter = processor.parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Everything the loaded cases play, set up before the audio thread starts.
void startPlaying (KOVRAAudioProcessor& processor, KOVRAAudioProcessorEditor& editor)
{
    const auto& kit = BenchKit::get();

    for (int e = 0; e < EmitterEngine::numEmitters; ++e)
    {
        processor.setEmitterFolder (e, BenchKit::name);
        setParameter (processor, KovraParameterIDs::emitter (e, "maxParticles"), 64.0f);
        setParameter (processor, KovraParameterIDs::emitterPlaying (e), 1.0f);
    }

    editor.looperPanel->setPadCount (LooperEngine::numPads);

    for (int p = 0; p < LooperEngine::numPads; ++p)
    {
        processor.looperEngine.assignFolder (p, BenchKit::name);
        processor.looperEngine.play (p);
    }

    auto& sequencer = processor.sequencerEngine;
    sequencer.setLoopLength (16.0);

    for (int t = 0; t < 200; ++t)
    {
        SequencerTrack track ("kit " + juce::String (t % BenchKit::numSamples));
        track.start = std::fmod (t * 0.37, 15.0);
        track.duration = 1.0;
        sequencer.addTrack (track);
    }

    setParameter (processor, "sequencer_playing", 1.0f);
    juce::ignoreUnused (kit);
}

// On the audio thread, before its first block: 64 looping voices for each
// emitter in the emitter pool (the host's transport is stopped, so the
// emitters spawn none of their own).
void fillEmitterPool (KOVRAAudioProcessor& processor)
{
    auto& voices = processor.emitterEngine.voicePool.voices;
    std::vector<SamplePtr> samples;

    {
        const juce::SpinLock::ScopedLockType lock (processor.sampleLibrary.lock);
        for (const auto& entry : processor.sampleLibrary.samples)
            samples.push_back (entry.second);
    }

    for (size_t v = 0; v < voices.size() && ! samples.empty(); ++v)
        voices[v]->startPlaying (samples[v % samples.size()], (int) (v % 5) - 2, true, (int) (v / 64) % EmitterEngine::numEmitters);
}

void BM_EditorCost (benchmark::State& state)
{
    initialiseJuce();
    const int tab = (int) state.range (0);
    const bool loaded = state.range (1) != 0;
    const auto& kit = BenchKit::get();
    KOVRASettings::getInstance().setSamplesRoot (kit.root());

    KOVRAAudioProcessor processor;
    processor.prepareToPlay (48000.0, AudioThread::blockSize);

    if (loaded)
        processor.sampleLibrary.loadFolder (kit.root().getChildFile (BenchKit::name), BenchKit::name);

    std::unique_ptr<KOVRAAudioProcessorEditor> editor (dynamic_cast<KOVRAAudioProcessorEditor*> (processor.createEditorIfNeeded()));
    RecordingWindow window (*editor);

    if (loaded)
        startPlaying (processor, *editor);

    AudioThread audio (processor, [&processor, loaded] {
        if (loaded)
            fillEmitterPool (processor);
    });

    editor->tabs.setCurrentTabIndex (tab);

    // The start-up overlay and the pad grid's overlay go; then one more
    // second so that every page has drawn what it shows.
    MessageLoop::runUntil ([&] { return ! editor->loadingOverlay->isVisible()
                                        && ! editor->looperPanel->loadingOverlay.isVisible(); }, 5000);
    MessageLoop::runFor (1000);

    auto& peer = window.peer();
    peer.resetCounts();
    const double ticks = measureMessageThread (state);
    state.counters["repaints/tick"] = peer.repaintCalls / ticks;
    state.counters["paints/tick"] = peer.paintPasses / ticks;
    state.counters["kpx/tick"] = (double) peer.paintedPixels / 1000.0 / ticks;
    state.SetLabel (juce::String (editor->tabs.getCurrentTabName() + (loaded ? " loaded" : " idle")).toStdString());
}

// The floor under every case above: the same window and processor, with an
// empty component the editor's size in the window instead of the editor. What
// it costs is the window's own 60 Hz frame clock (the Linux peer's) and the
// processor's drain, which an editor cannot take away.
void BM_WindowWithoutEditor (benchmark::State& state)
{
    initialiseJuce();
    KOVRAAudioProcessor processor;
    processor.prepareToPlay (48000.0, AudioThread::blockSize);

    juce::Component empty;
    empty.setSize (900, 700);
    RecordingWindow window (empty);
    AudioThread audio (processor, {});
    MessageLoop::runFor (1000);

    measureMessageThread (state);
    state.SetLabel ("window without editor");
}

BENCHMARK (BM_WindowWithoutEditor)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK (BM_EditorCost)
    ->ArgNames ({ "tab", "loaded" })
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
}
