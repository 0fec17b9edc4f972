#pragma once

// The strip at the bottom of the sequencer page: "Active Samples (n)" and one
// row per named track of the sequencer engine, sorted by sample name, with
// its folder, pitch classes, current shift and an "X" that removes the track.
// The rows show a copy of the tracks made by refresh(), which the panel calls
// whenever the tracks change and whenever the set they fit to does. The
// shift is the one the timeline draws (TimelineCanvas::lookUpLane, when the
// panel sets fitSource): "muted" where no shift fits. Message thread only: the engine's tracks are
// read through SequencerEngine::getTracks(), the library only under a try of
// its lock.

#include "plugin/PluginProcessor.h"
#include "ui/panels/TimelineCanvas.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class ActiveSamplesList : public juce::Component,
                          public juce::ListBoxModel
{
public:
    explicit ActiveSamplesList (KOVRAAudioProcessor& p);
    ~ActiveSamplesList() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existingComponentToUpdate) override;

    // Rebuilds the rows from the engine's tracks.
    void refresh();

    // "[" + the note names of `pitchClasses` in their order, separated by
    // ", ", + "]"; "[]" for none.
    static juce::String pitchText (const std::vector<int>& pitchClasses);

    static constexpr int rowHeight = 26;

    struct SampleInfo
    {
        juce::String name;
        juce::String folder;
        int trackIndex = -1;
        double start = 0.0;
        std::vector<int> pitchClasses;
        int transposition = 0;
        bool muted = false; // the sample fits the current set at no shift
    };

    // The timeline whose fits the rows show; without one, or where it draws
    // no fit, the tracks' own transpositions, none muted.
    const TimelineCanvas* fitSource = nullptr;

    // Removes the track of that index and refreshes; set by the panel. The
    // rows call it from the message loop, after their click has finished.
    std::function<void (int trackIndex)> onRemoveTrack;

    KOVRAAudioProcessor& processor;
    int accentRoot = 0;
    juce::ListBox listBox;
    juce::Label header;
    std::vector<SampleInfo> items;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActiveSamplesList)
};

// One row of the list: the "X", folder > name, pitch classes and shift.
class ActiveSampleRowComponent : public juce::Component
{
public:
    explicit ActiveSampleRowComponent (ActiveSamplesList& ownerList);
    ~ActiveSampleRowComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    ActiveSamplesList& owner;
    juce::String name;
    juce::String folder;
    int trackIndex = -1;
    bool isSelected = false;
    juce::String pitchText;
    int transposition = 0;
    bool muted = false;
    juce::TextButton removeButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActiveSampleRowComponent)
};
