#include "ui/panels/SequencerPanel.h"

#include "engine/TranspositionUtils.h"
#include "ui/HiddenPage.h"
#include "ui/KOVRALookAndFeel.h"

#include <cstring>
#include <set>

namespace
{
constexpr juce::uint32 limitNoteColour = 0xffcc4444;
}

SequencerPanel::SequencerPanel (KOVRAAudioProcessor& p)
    : processor (p),
      controlsBar (p)
{
    addAndMakeVisible (controlsBar);
    controlsBar.onLengthChanged = [this] (double) { updateZoom(); };

    ruler = std::make_unique<TimelineRuler>();
    canvas = std::make_unique<TimelineCanvas> (processor);
    activeSamplesList = std::make_unique<ActiveSamplesList> (processor);

    ruler->onSeek = [this] (double seconds) {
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

    activeSamplesList->onRemoveTrack = [this] (int index) {
        processor.sequencerEngine.removeTrack (index);
        tracksChanged();
    };
    canvas->onTracksChanged = [this] { activeSamplesList->refresh(); };
    activeSamplesList->fitSource = canvas.get();

    // The library browser keeps copies of these and may outlive the panel.
    controlsBar.onAddSample = [safeThis = juce::Component::SafePointer<SequencerPanel> (this)] (const juce::File& file) {
        if (safeThis != nullptr)
            safeThis->addFilesAsTracks ({ file });
    };
    controlsBar.onAddSamples = [safeThis = juce::Component::SafePointer<SequencerPanel> (this)] (const std::vector<juce::File>& files) {
        if (safeThis != nullptr)
            safeThis->addFilesAsTracks (files);
    };

    limitNoteLabel.setColour (juce::Label::textColourId, juce::Colour (limitNoteColour));
    limitNoteLabel.setJustificationType (juce::Justification::centredLeft);
    addChildComponent (limitNoteLabel);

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
    limitNoteLabel.setBounds (labelRow);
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
    const int laneRows = TimelineCanvas::laneHeight * static_cast<int> (canvas->shownTracks().size());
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
    if (limitNoteTicksLeft > 0 && --limitNoteTicksLeft == 0)
        limitNoteLabel.setVisible (false);

    // Behind another tab the page waits: the first tick after it is shown
    // again brings the position, the lanes and the list up to date.
    if (isOnHiddenPage (*this))
        return;

    showPosition();

    auto& engine = processor.sequencerEngine;

    if (const int count = static_cast<int> (canvas->shownTracks().size()); count != lastTrackCount)
    {
        lastTrackCount = count;
        updateZoom();
        activeSamplesList->refresh();
    }

    // A new scale, chord or note source changes the fits the list shows.
    if (const auto sets = std::make_tuple (engine.scaleMask.load(), engine.chordMask.load(), engine.useChord.load());
        sets != lastFitSets)
    {
        lastFitSets = sets;
        activeSamplesList->refresh();
    }

    repaintCanvasChanges();
}

namespace
{
// Folds `value` into `key` (FNV-1a over its 64 bits, a byte at a time).
void fold (juce::uint64& key, juce::uint64 value)
{
    for (int i = 0; i < 8; ++i, value >>= 8)
        key = (key ^ (value & 0xff)) * 0x100000001b3ull;
}

juce::uint64 bitsOf (double value)
{
    juce::uint64 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}
}

juce::uint64 SequencerPanel::canvasContentKey() const
{
    const auto& engine = processor.sequencerEngine;
    auto& library = processor.sampleLibrary;
    juce::uint64 key = 0xcbf29ce484222325ull;

    fold (key, bitsOf (engine.loopLength.load()));
    fold (key, engine.scaleMask.load());
    fold (key, engine.chordMask.load());
    fold (key, (juce::uint64) engine.useChord.load());
    fold (key, (juce::uint64) engine.globalTranspose.load());
    fold (key, bitsOf (canvas->pixelsPerSecond));
    fold (key, (juce::uint64) canvas->accentRoot);
    fold (key, (juce::uint64) canvas->getWidth() << 32 | (juce::uint64) canvas->getHeight());

    // Each lane's sample as the library holds it now (a folder loaded
    // elsewhere may bring or replace it). A busy library counts as a change,
    // so the next tick looks again.
    const juce::SpinLock::ScopedTryLockType libraryTry (library.lock);

    if (! libraryTry.isLocked())
        return lastCanvasKey + 1;

    for (const auto& track : canvas->shownTracks())
    {
        fold (key, (juce::uint64) track.name.hashCode64());
        fold (key, bitsOf (track.start));
        fold (key, bitsOf (track.duration));
        fold (key, track.colour);
        fold (key, (juce::uint64) track.transposition.load());

        const auto found = library.samples.find (track.name);
        fold (key, (juce::uint64) (found != library.samples.end() ? found->second.get() : nullptr));
    }

    return key;
}

void SequencerPanel::repaintCanvasChanges()
{
    const auto key = canvasContentKey();
    const float playheadX = canvas->pixelsPerSecond * (float) processor.sequencerEngine.position.load();

    // A lane drawn while the library was busy showed a plain bar: it is
    // drawn again.
    if (key != lastCanvasKey || canvas->consumeBusyLibraryPaint())
    {
        lastCanvasKey = key;
        lastPlayheadX = playheadX;
        canvas->repaint();
        return;
    }

    if (playheadX != lastPlayheadX)
    {
        canvas->repaint (canvas->getPlayheadArea (lastPlayheadX));
        canvas->repaint (canvas->getPlayheadArea (playheadX));
        lastPlayheadX = playheadX;
    }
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

    // Additions add up: each one's tracks come in the order they were asked for.
    sampleLoad.queue (FolderLoad::files (files), [this, files] (const FolderLoad::Outcome& outcome) {
        const std::set<juce::File> loaded (outcome.loadedFiles.begin(), outcome.loadedFiles.end());
        int leftOut = 0;

        // The samples are in the library now: adding their tracks reads no file.
        for (const auto& file : files)
        {
            if (processor.sequencerEngine.getNumTracks() >= SequencerEngine::maxTriggeredTracks)
                ++leftOut;
            else if (loaded.count (file) != 0)
                addFileAsTrack (file);
        }

        if (leftOut > 0)
            showLimitNote (leftOut);

        tracksChanged();
    });
}

juce::String SequencerPanel::limitNoteText (int leftOut)
{
    return juce::String (leftOut) + (leftOut == 1 ? " sample" : " samples") + " left out: "
           + juce::String (SequencerEngine::maxTriggeredTracks) + " tracks at most";
}

void SequencerPanel::showLimitNote (int leftOut)
{
    limitNoteLabel.setText (limitNoteText (leftOut), juce::dontSendNotification);
    limitNoteLabel.setVisible (true);
    limitNoteTicksLeft = limitNoteTicks;
}

bool SequencerPanel::addFileAsTrack (const juce::File& file)
{
    // Tracks past the engine's limit would never sound: none is added there.
    if (processor.sequencerEngine.getNumTracks() >= SequencerEngine::maxTriggeredTracks)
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

    SequencerTrack track (name);
    track.folder = folderKeyFor (file);
    track.start = 0.0;
    track.duration = duration;
    track.transposition = shift;
    processor.sequencerEngine.addTrack (track);
    return true;
}
