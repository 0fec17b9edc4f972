#include "ui/panels/SequencerPanel.h"

#include "engine/TranspositionUtils.h"
#include "ui/KOVRALookAndFeel.h"

SequencerPanel::SequencerPanel (KOVRAAudioProcessor& p)
    : processor (p),
      controlsBar (p)
{
    addAndMakeVisible (controlsBar);
    controlsBar.onLengthChanged = [this] (double) { updateZoom(); };

    ruler = std::make_unique<TimelineRuler>();
    canvas = std::make_unique<TimelineCanvas> (processor);
    activeSamplesList = std::make_unique<ActiveSamplesList> (processor);

    ruler->onSeek = [this] (double seconds)
    {
        processor.sequencerEngine.setPosition (seconds);
        canvas->repaint();
    };

    viewport.setViewedComponent (canvas.get(), false);
    viewport.setScrollBarsShown (true, true);
    addAndMakeVisible (viewport);
    addAndMakeVisible (*ruler);
    addAndMakeVisible (*activeSamplesList);

    positionLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    positionLabel.setJustificationType (juce::Justification::centredRight);
    showPosition();
    addAndMakeVisible (positionLabel);

    activeSamplesList->onRemoveTrack = [this] (int index)
    {
        processor.sequencerEngine.removeTrack (index);
        tracksChanged();
    };
    canvas->onTracksChanged = [this] { activeSamplesList->refresh(); };

    // The library browser keeps copies of these and may outlive the panel.
    controlsBar.onAddSample = [safeThis = juce::Component::SafePointer<SequencerPanel> (this)] (const juce::File& file)
    {
        if (safeThis != nullptr)
            safeThis->addFilesAsTracks ({ file });
    };
    controlsBar.onAddSamples = [safeThis = juce::Component::SafePointer<SequencerPanel> (this)] (const std::vector<juce::File>& files)
    {
        if (safeThis != nullptr)
            safeThis->addFilesAsTracks (files);
    };

    // The list shows the tracks the engine keeps from the start, none included.
    activeSamplesList->refresh();
    startTimer (timerIntervalMs);
}

SequencerPanel::~SequencerPanel()
{
    stopTimer();
}

void SequencerPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (KOVRAPalette::background));
}

void SequencerPanel::resized()
{
    const int top = juce::jmin (getHeight(), 36);
    controlsBar.setBounds (0, 0, getWidth(), top);

    auto area = getLocalBounds().withTrimmedTop (top).reduced (8);
    auto labelRow = area.removeFromTop (30);
    positionLabel.setBounds (labelRow.removeFromRight (80));
    area.removeFromTop (8);

    activeSamplesList->setBounds (area.removeFromBottom (120));
    area.removeFromBottom (8);

    ruler->setBounds (area.removeFromTop (30));
    viewport.setBounds (area);

    updateZoom();
}

void SequencerPanel::updateZoom()
{
    const auto& engine = processor.sequencerEngine;
    const int laneRows = TimelineCanvas::laneHeight * static_cast<int> (engine.tracks.size());
    int width = viewport.getWidth();

    if (width <= 0)
        return;

    // Lanes taller than the view bring the vertical scroll bar, which then
    // covers the canvas's right edge: the loop fits beside it.
    if (laneRows > viewport.getHeight())
        width -= viewport.getScrollBarThickness();

    if (width <= 0)
        return;

    const double loop = engine.loopLength.load();
    const float pixelsPerSecond = loop > 0.0 ? (float) width / (float) loop : 50.0f;

    // The ruler's seconds stand over the canvas's.
    ruler->setSize (width, ruler->getHeight());
    ruler->totalLength = loop;
    ruler->pixelsPerSecond = pixelsPerSecond;
    ruler->repaint();

    canvas->pixelsPerSecond = pixelsPerSecond;
    canvas->repaint();
    canvas->setSize (width, juce::jmax (viewport.getHeight(), laneRows));
}

void SequencerPanel::timerCallback()
{
    showPosition();

    if (const int count = static_cast<int> (processor.sequencerEngine.tracks.size()); count != lastTrackCount)
    {
        lastTrackCount = count;
        updateZoom();
        activeSamplesList->refresh();
    }

    canvas->repaint();
}

void SequencerPanel::showPosition()
{
    positionLabel.setText (juce::String (processor.sequencerEngine.position.load(), 2) + "s", juce::dontSendNotification);
}

void SequencerPanel::tracksChanged()
{
    activeSamplesList->refresh();
    canvas->repaint();
}

//==============================================================================
juce::String SequencerPanel::folderKeyFor (const juce::File& file)
{
    return FolderLoad::fileKey (file);
}

void SequencerPanel::addFilesAsTracks (const std::vector<juce::File>& files)
{
    if (files.empty())
        return;

    FolderLoad::Request request;
    request.kind = FolderLoad::Request::Kind::files;
    request.items = files;

    // Additions add up: each one's tracks come in the order they were asked for.
    sampleLoad.queue (std::move (request), [this] (const FolderLoad::Outcome& outcome)
    {
        // The samples are in the library now: adding their tracks reads no file.
        for (const auto& file : outcome.loadedFiles)
            addFileAsTrack (file);

        tracksChanged();
    });
}

bool SequencerPanel::addFileAsTrack (const juce::File& file)
{
    // Tracks past the engine's limit would never sound: none is added there.
    if ((int) processor.sequencerEngine.tracks.size() >= SequencerEngine::maxTriggeredTracks)
        return false;

    const auto name = file.getFileNameWithoutExtension();
    auto& library = processor.sampleLibrary;

    if (! library.loadSample (file, {}, folderKeyFor (file)))
        return false;

    SamplePtr sample;

    {
        const juce::SpinLock::ScopedTryLockType libraryTry (library.lock);

        if (! libraryTry.isLocked())
            return false;

        if (const auto found = library.samples.find (name); found != library.samples.end())
            sample = found->second;
    }

    if (sample == nullptr)
        return false;

    const double duration = sample->audio != nullptr && sample->sampleRate > 0.0
                                ? sample->audio->getNumSamples() / sample->sampleRate
                                : 0.0;

    // The shift the track plays at, for the list, as a change of the scale
    // would set it (the engine only recomputes it at such a change).
    const auto target = canvas->currentTargetSet();
    int shift = 0;

    if (! sample->pitchClasses.empty() && ! target.empty())
        shift = TranspositionUtils::findTransposition (sample->pitchClasses, target).value_or (0);

    auto& engine = processor.sequencerEngine;
    engine.addTrack (name);

    const juce::SpinLock::ScopedLockType lock (engine.tracksLock);
    auto& track = engine.tracks.back();
    track.start = 0.0;
    track.duration = duration;
    track.transposition = shift;
    return true;
}
