#pragma once

// The page of the "Sequencer" tab: the controls bar on top, the playhead's
// time, the seconds ruler, the timeline canvas in a viewport that scrolls its
// lanes vertically, and the list of tracks at the bottom. It keeps the
// ruler's and the canvas's zoom such that the whole loop fits the viewport's
// width, ties the children's callbacks to the sequencer engine and turns
// audio files handed to it into tracks. Message thread only: the engine's
// loop length and playhead are read as atomics, the tracks through the
// canvas's copy of them (TimelineCanvas::shownTracks); tracks change only
// through the engine's track operations.

#include "plugin/PluginProcessor.h"
#include "ui/BackgroundFolderLoad.h"
#include "ui/SharedTimer.h"
#include "ui/panels/ActiveSamplesList.h"
#include "ui/panels/SequencerControlsBar.h"
#include "ui/panels/TimelineCanvas.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

class SequencerPanel : public juce::Component,
                       public SharedTimer
{
public:
    explicit SequencerPanel (KOVRAAudioProcessor& p);
    ~SequencerPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Every 33 ms: the playhead's time, the list and zoom when the number of
    // tracks changed, the list when the set the tracks fit to changed, and
    // what changed on the canvas: the whole canvas when anything it shows
    // changed (a track, the scale or chord, the library, the zoom), else only
    // the strips the playhead left and entered.
    void timerCallback() override;

    static constexpr int timerIntervalMs = 33;

    // Fits the loop into the viewport's width and sizes the canvas for the
    // lanes (40 pixels each), which scroll vertically.
    void updateZoom();

    // Loads `file` into the library and adds a track for its sample, at 0 s
    // with the sample's length. False when nothing was added (a file that
    // cannot be read, the library busy, the sample not found, or already
    // SequencerEngine::maxTriggeredTracks tracks, beyond which none sounds).
    bool addFileAsTrack (const juce::File& file);

    // Loads the files in the background, then adds a track for each one
    // that loaded (addFileAsTrack), in order, and refreshes the list and
    // canvas. Additions queue behind each other; none of them is dropped by
    // a later one. Files beyond the track limit are left out, and a note
    // beside the playhead's time says how many (limitNoteText), for about
    // three seconds.
    void addFilesAsTracks (const std::vector<juce::File>& files);

    // Whether files handed to addFilesAsTracks are still loading.
    bool isLoadingSamples() const noexcept { return sampleLoad.isLoading(); }

    // "3 samples left out: 512 tracks at most" ("1 sample ...").
    static juce::String limitNoteText (int leftOut);

    static constexpr int limitNoteTicks = 90;

    // The library's folder key of an audio file: the name of its folder, or
    // of the folder above when its own is named exactly "samples".
    static juce::String folderKeyFor (const juce::File& file);

    KOVRAAudioProcessor& processor;
    int accentRoot = 0;
    int lastTrackCount = 0;
    // The scale mask, chord mask and note source the list last fitted to.
    std::tuple<std::uint16_t, std::uint16_t, int> lastFitSets { 0, 0, -1 };
    SequencerControlsBar controlsBar;
    std::unique_ptr<TimelineRuler> ruler;
    std::unique_ptr<TimelineCanvas> canvas;
    std::unique_ptr<ActiveSamplesList> activeSamplesList;
    juce::Viewport viewport;
    juce::Label positionLabel;
    juce::Label limitNoteLabel;
    int limitNoteTicksLeft = 0;

private:
    void showPosition();
    void showLimitNote (int leftOut);
    void tracksChanged();
    void repaintCanvasChanges();

    // Everything the canvas draws that may change without the canvas's own
    // handlers knowing, folded into one number; and the playhead's pixel
    // place, at the last tick.
    juce::uint64 canvasContentKey() const;
    juce::uint64 lastCanvasKey = 0;
    float lastPlayheadX = -1.0f;

    // Declared last: its loads stop before the children they add to go.
    BackgroundFolderLoad sampleLoad { processor.sampleLibrary };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerPanel)
};
