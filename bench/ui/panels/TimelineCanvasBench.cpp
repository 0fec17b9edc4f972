// The sequencer's timeline canvas, which repaints every 33 ms while the page
// is shown: a 60-second loop with 200 tracks of samples with their 200-peak
// waveforms (some fitting the scale, some not, some wrapping across the
// loop's end), painted at the editor's size. Two figures: what a repaint
// costs through the viewport (the lanes that show), and the whole canvas of
// 200 lanes at once.

#include "plugin/PluginProcessor.h"
#include "ui/panels/TimelineCanvas.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
class BusyTimeline
{
public:
    static constexpr int numTracks = 200;
    static constexpr double loopSeconds = 60.0;
    static constexpr int canvasWidth = 878; // the editor's viewport beside its scroll bar
    static constexpr int viewHeight = 366;

    BusyTimeline()
    {
        auto& engine = processor.sequencerEngine;
        engine.setLoopLength (loopSeconds);
        engine.scaleMask.store (SequencerEngine::maskOfPitchClasses ({ 0, 2, 4, 5, 7, 9, 11 }));

        // Twenty samples of 0.5 to 4.3 s; a six-semitone cluster fits no
        // shift of the scale.
        const std::vector<std::vector<int>> sets { { 0, 4, 7 }, { 2, 6, 9 }, { 0, 1, 2, 3, 4, 5 }, { 9 }, {} };

        for (int s = 0; s < 20; ++s)
        {
            auto sample = std::make_shared<SampleData>();
            sample->name = "sample_" + juce::String (s);
            sample->folder = "Bench";
            sample->pitchClasses = sets[(size_t) s % sets.size()];
            sample->sampleRate = 48000.0;
            for (int p = 0; p < SampleLibrary::waveformSize; ++p)
                sample->waveform.push_back (0.5f + 0.5f * std::sin (0.05f * (float) (p * (s + 1))));

            const juce::SpinLock::ScopedLockType lock (processor.sampleLibrary.lock);
            processor.sampleLibrary.samples[sample->name] = std::move (sample);
        }

        for (int t = 0; t < numTracks; ++t)
        {
            SequencerTrack track ("sample_" + juce::String (t % 20));
            track.start = std::fmod (t * 7.3, loopSeconds);
            track.duration = 0.5 + 0.2 * (t % 20);
            engine.addTrack (track);
        }

        engine.setPosition (12.5);
        canvas.setSize (canvasWidth, numTracks * TimelineCanvas::laneHeight);
        canvas.pixelsPerSecond = (float) canvasWidth / (float) loopSeconds;
        canvas.selectedTracks = { 40, 41, 42, 90 };
    }

    // Paints `area` of the canvas into `image`, as a repaint of that area does.
    void paint (juce::Image& image, juce::Rectangle<int> area)
    {
        juce::Graphics g (image);
        g.setOrigin (-area.getPosition());
        g.reduceClipRegion (area);
        canvas.paintEntireComponent (g, false);
    }

    KOVRAAudioProcessor processor;
    TimelineCanvas canvas { processor };
};

void BM_TimelineRepaintThroughViewport (benchmark::State& state)
{
    BusyTimeline timeline;
    const juce::Rectangle<int> view (0, 40 * 40, BusyTimeline::canvasWidth, BusyTimeline::viewHeight);
    juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);

    for (auto _ : state)
    {
        timeline.paint (image, view);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }

    state.counters["lanes"] = (double) view.getHeight() / TimelineCanvas::laneHeight;
}
BENCHMARK (BM_TimelineRepaintThroughViewport)->Unit (benchmark::kMillisecond);

void BM_TimelineRepaintWholeCanvas (benchmark::State& state)
{
    BusyTimeline timeline;
    const auto whole = timeline.canvas.getLocalBounds();
    juce::Image image (juce::Image::ARGB, whole.getWidth(), whole.getHeight(), true);

    for (auto _ : state)
    {
        timeline.paint (image, whole);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }

    state.counters["lanes"] = BusyTimeline::numTracks;
}
BENCHMARK (BM_TimelineRepaintWholeCanvas)->Unit (benchmark::kMillisecond);
}
