#pragma once

// The sequencer's timeline: TimelineRuler, the strip of whole-second labels
// above it on which a click moves the playhead, and TimelineCanvas, one
// 40-pixel lane per track of the sequencer engine with the track's waveform
// at its start, the seconds grid, the selection and the playhead. On the
// canvas the user selects tracks (click, Shift for a range, Command, which is
// Ctrl on Linux, to toggle one), drags them along the loop or onto another
// lane, deletes them with Backspace or Delete, and shuffles, spreads out or
// clears them from the context menu. A drag keeps its track's start inside
// the loop; a track left past the loop's end (the loop was shortened) shows
// only its dimmed name at the loop's end.
//
// Message thread only. Painting and hit tests read a copy of the engine's
// tracks, brought up to date whenever the engine counts a change
// (SequencerEngine::copyTracksIfChanged); every edit of a track is one of the
// engine's track operations. The library's lock is only tried: a busy lock
// draws a plain bar for a frame.

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class TimelineRuler : public juce::Component
{
public:
    TimelineRuler();
    ~TimelineRuler() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Called with the clicked time, 0 to totalLength seconds.
    std::function<void (double seconds)> onSeek;
    double totalLength = 8.0;
    float pixelsPerSecond = 50.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimelineRuler)
};

class TimelineCanvas : public juce::Component
{
public:
    explicit TimelineCanvas (KOVRAAudioProcessor& p);
    ~TimelineCanvas() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    static constexpr int laneHeight = 40;
    static constexpr int barTop = 14; // the bar band of a lane, from its top
    static constexpr int barHeight = 22;
    static constexpr int reorderThreshold = 15; // vertical pixels a drag may move before it reorders

    // Menu item ids.
    enum MenuItem
    {
        randomizeItem = 1,
        distributeItem = 2,
        clearItem = 3
    };

    // Builds the context menu and shows it at the mouse, asynchronously.
    virtual void showContextMenu (const juce::MouseEvent&);

    // The context menu for the current selection.
    juce::PopupMenu buildContextMenu() const;

    // What the shown menu calls with the chosen item (0: dismissed). It does
    // nothing once this canvas is gone.
    std::function<void (int)> makeMenuResultHandler();

    // The menu's actions.
    void handleMenuResult (int itemId);
    void randomizeSelectedTrackOrder();
    void distributeSelectedTracks();
    void clearAllTracks();

    // Called after the canvas changed the tracks (moved lanes, shuffled,
    // removed or cleared them); the panel refreshes its list.
    std::function<void()> onTracksChanged;

    KOVRAAudioProcessor& processor;
    float pixelsPerSecond = 50.0f;
    int accentRoot = 0;
    std::set<int> selectedTracks;
    int anchorIndex = -1;
    bool dragging = false;
    int dragIndex = -1;
    juce::Point<float> dragStart;
    double dragOriginalStart = 0.0;
    bool reordering = false;
    int reorderTarget = -1;

    // What painting and hit tests need of one lane's sample, looked up once
    // (the library's lock tried once).
    struct LaneSample
    {
        SamplePtr sample;         // null: lock busy or name unknown
        std::optional<int> shift; // the fitting shift, when both sets are non-empty and one fits
        bool fits = true;         // false: both sets non-empty and nothing fits
        double drawnLength = 1.0; // seconds on the timeline
    };

    // The engine's tracks as the canvas shows them, brought up to date first.
    const std::vector<SequencerTrack>& shownTracks() const;

    // The set the tracks fit to, as the engine chooses it.
    std::vector<int> currentTargetSet() const;

    // `track`'s sample and drawn length for `target`.
    LaneSample lookUpLane (const SequencerTrack& track, const std::vector<int>& target) const;

    // The lane index of the track whose bar lies under `position` (whole
    // pixels), or -1.
    int trackAt (juce::Point<int> position) const;

    // The strip that the playhead at pixel `x` covers: its line and its
    // triangle, with a pixel to spare on each side.
    juce::Rectangle<int> getPlayheadArea (float x) const;

    // Whether a lane was drawn while the library was busy (a plain bar in
    // place of its waveform) since the last call; clears it.
    bool consumeBusyLibraryPaint() { return std::exchange (busyLibraryPaint, false); }

private:
    mutable bool busyLibraryPaint = false;

    mutable std::vector<SequencerTrack> trackCopy;
    mutable uint64_t trackCopyVersion = ~uint64_t { 0 };

    // A segment's waveform as last drawn: its outline and the outline's
    // stroke, kept for as long as the sample, the peaks shown and the
    // segment's place and zoom stay as they were (the playhead's strips
    // repaint the lanes under it at every tick).
    struct WaveformShape
    {
        SamplePtr sample;
        int fromPeak = 0, toPeak = 0;
        float x = 0.0f, width = 0.0f, top = 0.0f;
        juce::Path outline, stroke;
    };

    // Two per lane: a segment and, for a track that wraps round the loop's
    // end, its continuation at the start.
    mutable std::vector<WaveformShape> waveformShapes;

    const WaveformShape& waveformShapeFor (int index, bool first, const SamplePtr& sample, int fromPeak, int toPeak,
                                           float x, float width, float top) const;

    void removeSelectedTracks();
    void endDrag();
    // Ends a drag in progress before lanes are removed.
    void cancelDragForRemoval();
    void paintLane (juce::Graphics&, int index, const SequencerTrack&, const LaneSample&, double loop, int width) const;
    // A track whose start lies at or past the loop's end never sounds: its
    // name, dimmed, in a frame that ends at the loop's end, where a click
    // selects it.
    juce::Rectangle<int> outsideLoopArea (int index, const SequencerTrack&, double loop) const;
    void paintOutsideLoop (juce::Graphics&, int index, const SequencerTrack&, double loop) const;
    void paintSegment (juce::Graphics&, int index, const SequencerTrack&, const LaneSample&,
                       double segmentStart, double segmentLength, double fromFraction, double toFraction,
                       bool first) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimelineCanvas)
};
