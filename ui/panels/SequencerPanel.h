#pragma once

// The page of the "Sequencer" tab: the controls bar on top, the playhead's
// time, the seconds ruler, the timeline canvas in a viewport that scrolls its
// lanes vertically, and the list of tracks at the bottom. It keeps the
// ruler's and the canvas's zoom such that the whole loop fits the viewport's
// width, ties the children's callbacks to the sequencer engine and turns
// audio files handed to it into tracks. Message thread only: the engine's
// loop length, playhead and track count are read without the track lock;
// tracks change only through the engine's operations and under its lock.

#include "plugin/PluginProcessor.h"
#include "ui/BackgroundFolderLoad.h"
#include "ui/panels/ActiveSamplesList.h"
#include "ui/panels/SequencerControlsBar.h"
#include "ui/panels/TimelineCanvas.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class SequencerPanel : public juce::Component,
                       public juce::Timer
{
public:
    explicit SequencerPanel (KOVRAAudioProcessor& p);
    ~SequencerPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Every 33 ms: the playhead's time, the list and zoom when the number of
    // tracks changed, and the canvas (the playhead moves).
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

    // Loads the files in the background and then adds a track for each one
    // that loaded (addFileAsTrack), in order. Additions queue behind each
    // other; none of them is dropped by a later one.
    void addFilesAsTracks (const std::vector<juce::File>& files);

    // Whether files handed to addFilesAsTracks are still loading.
    bool isLoadingSamples() const noexcept { return sampleLoad.isLoading(); }

    // The library's folder key of an audio file: the name of its folder, or
    // of the folder above when its own is named exactly "samples".
    static juce::String folderKeyFor (const juce::File& file);

    KOVRAAudioProcessor& processor;
    int accentRoot = 0;
    int lastTrackCount = 0;
    SequencerControlsBar controlsBar;
    std::unique_ptr<TimelineRuler> ruler;
    std::unique_ptr<TimelineCanvas> canvas;
    std::unique_ptr<ActiveSamplesList> activeSamplesList;
    juce::Viewport viewport;
    juce::Label positionLabel;

private:
    void showPosition();
    void tracksChanged();

    // Declared last: its loads stop before the children they add to go.
    BackgroundFolderLoad sampleLoad { processor.sampleLibrary };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerPanel)
};
