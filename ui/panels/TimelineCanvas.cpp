/*
 * Draws the sequencer's seconds ruler and its timeline canvas, and turns mouse, key and menu input
 * on the canvas into sequencer engine operations. The ruler labels whole seconds and turns a press
 * into a seek through onSeek. The canvas draws one 40-pixel lane per track from its cached copy of
 * the engine's tracks (shownTracks), so lane indices, hit tests and painting agree. Each bar's
 * length and colour come from the library's sample and the transposition that fits the current
 * scale or chord. pixelsPerSecond is set from outside, and selectedTracks, the anchor and the drag
 * fields are shared by the mouse, key and menu handlers. onTracksChanged is called after a
 * reorder, removal, shuffle or clear.
 */
#include "ui/panels/TimelineCanvas.h"

#include "engine/TranspositionUtils.h"
#include "ui/KOVRAFonts.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/ScaleUtils.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
constexpr juce::uint32 rulerBackground = 0xff12121a;
constexpr juce::uint32 canvasBackground = 0xff252525;
constexpr juce::uint32 positiveShiftColour = 0xff44cc44;
constexpr juce::uint32 negativeShiftColour = 0xffcc4444;
constexpr juce::uint32 playheadColour = 0xccffff00;
constexpr juce::uint32 markColour = 0xffffff00;

juce::Font regular (float height) { return KOVRAFonts::FontLoader::getInstance().getRegular (height); }

// The whole-number part of a non-negative pixel position.
int truncated (double value) { return static_cast<int> (value); }
}

//==============================================================================
TimelineRuler::TimelineRuler() = default;
TimelineRuler::~TimelineRuler() = default;

// A press's x is divided by pixelsPerSecond and clamped to 0 through the loop length: at 50 pixels
// per second, x 125 seeks to 2.5 s, or to 2.0 s when the loop is 2 s.
void TimelineRuler::mouseDown (const juce::MouseEvent& e)
{
    if (onSeek)
        onSeek (juce::jlimit (0.0, juce::jmax (0.0, totalLength), (double) e.position.x / (double) pixelsPerSecond));
}

void TimelineRuler::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (rulerBackground));
    g.setColour (juce::Colour (KOVRAPalette::dimmedText));
    g.setFont (regular (10.0f));

    const int width = getWidth();

    // One label per whole second up to the loop length, stopping at the first that falls past the
    // right edge: a 4.5 s loop gets labels 0s to 4s. Each label sits 2 pixels right of its second,
    // in a box 40 pixels wide.
    for (int t = 0; t <= totalLength; ++t)
    {
        const double x = (double) pixelsPerSecond * t;

        if (x > width)
            break;

        if (x >= 0.0)
            g.drawText (juce::String (t) + "s", juce::Rectangle<int> (truncated (x) + 2, 0, 40, getHeight()),
                        juce::Justification::centredLeft, true);
    }
}

//==============================================================================
TimelineCanvas::TimelineCanvas (KOVRAAudioProcessor& p) : processor (p)
{
    // Escape, Command+A and Delete reach keyPressed only with focus, which mouseDown grabs.
    setWantsKeyboardFocus (true);
}

TimelineCanvas::~TimelineCanvas() = default;

void TimelineCanvas::resized() {}

const std::vector<SequencerTrack>& TimelineCanvas::shownTracks() const
{
    // A const method fills trackCopy and trackCopyVersion, which the engine's copyTracksIfChanged
    // refreshes; every reader of lanes goes through here so that its indices match the lanes
    // drawn.
    processor.sequencerEngine.copyTracksIfChanged (trackCopy, trackCopyVersion);
    return trackCopy;
}

std::vector<int> TimelineCanvas::currentTargetSet() const
{
    const auto& engine = processor.sequencerEngine;
    auto chord = SequencerEngine::pitchClassesOfMask (engine.chordMask.load());

    // The chord is the target only when the note source is Chord and its mask holds at least one
    // pitch class; otherwise the scale's pitch classes are the target.
    if (engine.useChord.load() == static_cast<int> (NoteSource::Chord) && ! chord.empty())
        return chord;

    return SequencerEngine::pitchClassesOfMask (engine.scaleMask.load());
}

TimelineCanvas::LaneSample TimelineCanvas::lookUpLane (const SequencerTrack& track, const std::vector<int>& target) const
{
    LaneSample lane;
    // A zero or negative duration is drawn as 1 second, so every named track shows a bar.
    const double duration = track.duration > 0.0 ? track.duration : 1.0;
    lane.drawnLength = duration;

    // A nameless track is a blank lane: no sample is looked up.
    if (track.name.isEmpty())
        return lane;

    auto& library = processor.sampleLibrary;

    {
        // A try-lock keeps painting from waiting on the library; when it is busy the lane gets a
        // plain bar and busyLibraryPaint tells the panel's next tick to draw the canvas again.
        const juce::SpinLock::ScopedTryLockType libraryTry (library.lock);

        if (! libraryTry.isLocked())
        {
            busyLibraryPaint = true;
            return lane;
        }

        if (const auto found = library.samples.find (track.name); found != library.samples.end())
            lane.sample = found->second;
    }

    if (lane.sample == nullptr || lane.sample->pitchClasses.empty() || target.empty())
        return lane;

    lane.shift = TranspositionUtils::findTransposition (lane.sample->pitchClasses, target);
    lane.fits = lane.shift.has_value();

    if (lane.shift.has_value())
    {
        const int semitones = *lane.shift + processor.sequencerEngine.globalTranspose.load();
        // Transposing by n semitones plays 2^(n/12) times faster: a 2 s sample shifted +3 with a
        // global transpose of +9 (12 semitones) is drawn 1 s long, and at -12 it is drawn 4 s
        // long.
        lane.drawnLength = duration / std::pow (2.0, semitones / 12.0);
    }

    return lane;
}

int TimelineCanvas::trackAt (juce::Point<int> position) const
{
    const auto& tracks = shownTracks();
    const int x = position.x, y = position.y;

    if (y < -(laneHeight - 1))
        return -1;

    const int lane = y / laneHeight;

    if (lane < 0 || lane >= static_cast<int> (tracks.size()))
        return -1;

    const auto& track = tracks[static_cast<size_t> (lane)];

    if (track.name.isEmpty())
        return -1;

    // Only the bar's own band counts, from barTop to barTop + barHeight inclusive; the rest of the
    // lane gives -1.
    const int bandTop = lane * laneHeight + barTop;

    if (y < bandTop || y > bandTop + barHeight)
        return -1;

    const double loop = processor.sequencerEngine.loopLength.load();

    // A track starting at or past the loop's end is drawn as a name box at the loop's end, and the
    // hit test uses that same rectangle.
    if (track.start >= loop)
        return outsideLoopArea (lane, track, loop).contains (x, y) ? lane : -1;

    // The transposed length is tested, as it is drawn, not the track's duration.
    const double drawn = lookUpLane (track, currentTargetSet()).drawnLength;
    const double pps = pixelsPerSecond;
    const double barStart = track.start * pps;

    if (x >= barStart && x <= barStart + drawn * pps)
        return lane;

    // The part past the loop's end is drawn from x 0: with a 4 s loop, a start of 3 s and 2 s
    // drawn, the first 1 s of the canvas also hits the lane.
    const double wrapped = track.start + drawn - loop;

    if (wrapped > 0.0 && x >= 0 && x <= wrapped * pps)
        return lane;

    return -1;
}

//==============================================================================
void TimelineCanvas::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();

    // Ctrl with the left button is Command on Linux (a toggle, below): only
    // the right button opens the menu there.
    if (e.mods.isPopupMenu())
    {
        showContextMenu (e);
        return;
    }

    const int lane = trackAt (e.getPosition());

    if (lane >= 0)
    {
        // Shift selects every lane from the anchor to the clicked lane inclusive and keeps the
        // anchor, so further shift-clicks stretch from the same lane: anchor 2 and a click on lane
        // 5 give lanes 2, 3, 4 and 5.
        if (e.mods.isShiftDown() && anchorIndex >= 0)
        {
            selectedTracks.clear();

            for (int i = juce::jmin (anchorIndex, lane); i <= juce::jmax (anchorIndex, lane); ++i)
                selectedTracks.insert (i);
        }
        else if (e.mods.isCommandDown())
        {
            // erase returns 0 when the lane was not selected, and then it is added: Command
            // toggles one lane.
            if (! selectedTracks.erase (lane))
                selectedTracks.insert (lane);

            anchorIndex = lane;
        }
        else
        {
            selectedTracks = { lane };
            anchorIndex = lane;
        }

        // Every press on a bar, with modifiers too, may start a drag; the press's position and the
        // track's start are kept so the drag can measure from them.
        dragging = true;
        reordering = false;
        reorderTarget = -1;
        dragIndex = lane;
        dragStart = e.position;
        dragOriginalStart = trackCopy[static_cast<size_t> (lane)].start;
    }

    repaint();
}

void TimelineCanvas::mouseDrag (const juce::MouseEvent& e)
{
    const int count = static_cast<int> (shownTracks().size());

    if (! dragging || dragIndex < 0 || dragIndex >= count)
        return;

    if (! reordering)
    {
        // Moving further than reorderThreshold vertically turns the gesture into a reorder for the
        // rest of it; the track keeps the start the last horizontal step gave it.
        if (std::abs (e.position.y - dragStart.y) > (float) reorderThreshold)
        {
            reordering = true;
        }
        else
        {
            // Inside the loop while dragging, as the release leaves it: a
            // start past the loop's end would never sound.
            auto& engine = processor.sequencerEngine;
            // The start is the original plus the whole horizontal distance, not a sum of steps, so
            // no rounding builds up: at 50 pixels per second, 75 pixels to the right adds 1.5 s.
            engine.setTrackStart (dragIndex, dragOriginalStart + (double) (e.position.x - dragStart.x) / (double) pixelsPerSecond);
            engine.wrapTrackIntoLoop (dragIndex);
            repaint();
            return;
        }
    }

    const int lane = truncated (e.position.y / (float) laneHeight);
    // Above the canvas the target is lane 0; below the last lane it is the last lane.
    reorderTarget = e.position.y < 0.0f ? 0 : juce::jmin (lane, count - 1);
    repaint();
}

void TimelineCanvas::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;

    // Without a reorder, or when dropped on its own lane, the time drag ends with the track
    // wrapped into the loop once more.
    if (! reordering || reorderTarget < 0 || reorderTarget == dragIndex)
    {
        processor.sequencerEngine.wrapTrackIntoLoop (dragIndex);
    }
    else
    {
        // The selection and anchor move with the track to its new index.
        processor.sequencerEngine.moveTrack (dragIndex, reorderTarget);
        selectedTracks = { reorderTarget };
        anchorIndex = reorderTarget;

        if (onTracksChanged)
            onTracksChanged();
    }

    endDrag();
    repaint();
}

void TimelineCanvas::endDrag()
{
    dragging = false;
    reordering = false;
    reorderTarget = -1;
    dragIndex = -1;
}

void TimelineCanvas::cancelDragForRemoval()
{
    // The dragged lane's index would name another track once lanes go: the
    // drag ends here, its track (if it stays) left where a release without
    // a reorder would leave it, and the rest of the gesture moves nothing.
    if (dragging)
        processor.sequencerEngine.wrapTrackIntoLoop (dragIndex);

    endDrag();
}

bool TimelineCanvas::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();

    // Escape without modifiers clears the selection, Command+A selects every lane, and Backspace
    // or Delete without modifiers removes the selection; any other key returns false so parents
    // can handle it.
    if (code == juce::KeyPress::escapeKey && ! mods.isAnyModifierKeyDown())
    {
        selectedTracks.clear();
        anchorIndex = -1;
    }
    else if ((code == 'A' || code == 'a') && mods.isCommandDown())
    {
        const int count = static_cast<int> (shownTracks().size());
        selectedTracks.clear();

        for (int i = 0; i < count; ++i)
            selectedTracks.insert (i);
    }
    else if ((code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey)
             && ! mods.isAnyModifierKeyDown() && ! selectedTracks.empty())
    {
        removeSelectedTracks();
    }
    else
    {
        return false;
    }

    repaint();
    return true;
}

//==============================================================================
void TimelineCanvas::removeSelectedTracks()
{
    // The drag ends before any lane goes.
    cancelDragForRemoval();

    // From the highest index down, so that the lower ones still name their tracks.
    for (auto lane = selectedTracks.rbegin(); lane != selectedTracks.rend(); ++lane)
        processor.sequencerEngine.removeTrack (*lane);

    selectedTracks.clear();
    anchorIndex = -1;

    if (onTracksChanged)
        onTracksChanged();
}

//==============================================================================
juce::PopupMenu TimelineCanvas::buildContextMenu() const
{
    // Randomize and distribute are enabled with at least one lane selected, though randomizing
    // needs two; clearing is always offered.
    const int n = static_cast<int> (selectedTracks.size());
    const auto selected = "(" + juce::String (n) + " selected)";

    juce::PopupMenu menu;
    menu.addItem (randomizeItem, "Randomize vertical order " + selected, n > 0);
    menu.addItem (distributeItem, "Distribute evenly across timeline " + selected, n > 0);
    menu.addSeparator();
    menu.addItem (clearItem, "Clear All Tracks", true);
    return menu;
}

std::function<void (int)> TimelineCanvas::makeMenuResultHandler()
{
    // The menu answers later: the SafePointer drops the result if the canvas is gone by then, and
    // a dismissed menu's 0 falls to the switch's default.
    return [safeThis = juce::Component::SafePointer<TimelineCanvas> (this)] (int itemId) {
        if (safeThis != nullptr)
            safeThis->handleMenuResult (itemId);
    };
}

void TimelineCanvas::showContextMenu (const juce::MouseEvent& e)
{
    auto menu = buildContextMenu();
    // The editor dismisses open menus before this look and feel goes.
    menu.setLookAndFeel (&getLookAndFeel());

    // A zero-sized target area at the press's screen position opens the menu there.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withTargetScreenArea (juce::Rectangle<int>().withPosition (e.getScreenPosition()));
    menu.showMenuAsync (options, makeMenuResultHandler());
}

void TimelineCanvas::handleMenuResult (int itemId)
{
    switch (itemId)
    {
        case randomizeItem: randomizeSelectedTrackOrder(); break;
        case distributeItem: distributeSelectedTracks(); break;
        case clearItem: clearAllTracks(); break;
        default: break;
    }
}

void TimelineCanvas::randomizeSelectedTrackOrder()
{
    if (selectedTracks.size() < 2)
        return;

    // A fresh seed each time, so repeated randomizations give different orders; the selected
    // indices are passed in ascending order.
    std::random_device seed;
    processor.sequencerEngine.shuffleTracks ({ selectedTracks.begin(), selectedTracks.end() }, seed());

    if (onTracksChanged)
        onTracksChanged();

    repaint();
}

void TimelineCanvas::distributeSelectedTracks()
{
    if (selectedTracks.empty())
        return;

    processor.sequencerEngine.spreadTracks ({ selectedTracks.begin(), selectedTracks.end() });
    repaint();
}

void TimelineCanvas::clearAllTracks()
{
    cancelDragForRemoval();
    processor.sequencerEngine.clearAllTracks();
    selectedTracks.clear();
    anchorIndex = -1;

    if (onTracksChanged)
        onTracksChanged();

    repaint();
}

//==============================================================================
void TimelineCanvas::paint (juce::Graphics& g)
{
    const auto& engine = processor.sequencerEngine;
    const auto& tracks = shownTracks();
    const int count = static_cast<int> (tracks.size());
    const int width = getWidth(), height = getHeight();
    const double loop = engine.loopLength.load();
    const double pps = pixelsPerSecond;
    const auto accent = ScaleUtils::rootColour (accentRoot);

    // Only the lanes that the clip region touches are drawn.
    const auto clip = g.getClipBounds();
    // Lanes that the clip touches: a clip from y 50 to 130 with 40-pixel lanes gives firstLane 1
    // and endLane 4, lanes 1 to 3.
    const int firstLane = juce::jmax (0, clip.getY() / laneHeight);
    const int endLane = juce::jmin (count, clip.getBottom() / laneHeight + 1);

    g.fillAll (juce::Colour (canvasBackground));

    g.setColour (juce::Colour (KOVRAPalette::hairline));

    // Each whole second gets a one-pixel line over the clip's height, up to the loop length or the
    // right edge.
    for (int t = 0; t <= loop; ++t)
    {
        const double x = pps * t;

        if (x > width)
            break;

        if (x >= 0.0)
            g.fillRect (truncated (x), clip.getY(), 1, clip.getHeight());
    }

    // A separator is drawn at each lane's top from lane 1 on, and under the last lane; none is
    // drawn at the canvas's top edge.
    for (int k = juce::jmax (1, firstLane); k <= juce::jmin (count, endLane); ++k)
        g.fillRect (0, laneHeight * k, width, 1);

    for (const int lane : selectedTracks)
    {
        if (lane < firstLane || lane >= endLane)
            continue;

        // Selected lanes in the clip get a faint accent fill and a 2-pixel accent frame.
        const juce::Rectangle<int> area (0, laneHeight * lane, width, laneHeight);
        g.setColour (accent.withAlpha ((juce::uint8) 0x26));
        g.fillRect (area);
        g.setColour (accent.withAlpha ((juce::uint8) 0x80));
        g.drawRect (area, 2);
    }

    if (firstLane < endLane)
    {
        // The target set is read once for every lane this paint draws.
        const auto target = currentTargetSet();

        for (int i = firstLane; i < endLane; ++i)
        {
            // The renderer sizes the edge table of every path it fills to
            // the clip: within the lane it holds 40 rows, not the canvas's.
            const juce::Graphics::ScopedSaveState laneClip (g);
            g.reduceClipRegion (0, laneHeight * i, width, laneHeight);

            const auto& track = tracks[static_cast<size_t> (i)];
            paintLane (g, i, track, lookUpLane (track, target), loop, width);
        }
    }

    if (reordering && reorderTarget >= 0)
    {
        // Where the track will land: a track dragged down goes below the
        // one now in the target lane, a track dragged up above it.
        const bool below = dragIndex >= 0 && reorderTarget > dragIndex;
        g.setColour (juce::Colour (markColour));
        // The 4-pixel mark starts 2 pixels above the lane boundary, centring it on the line.
        const int y = laneHeight * (reorderTarget + (below ? 1 : 0)) - 2;
        // Kept whole inside the canvas at its top and bottom edges.
        g.fillRect (0, juce::jmax (0, juce::jmin (y, height - 4)), width, 4);
    }

    // The playhead is a one-pixel line with a 12-pixel-wide triangle at the top; getPlayheadArea
    // covers the same width for the panel's partial repaints.
    const double playhead = pps * engine.position.load();

    if (playhead >= 0.0 && playhead <= width)
    {
        const auto x = (float) playhead;
        g.setColour (juce::Colour (playheadColour));
        g.fillRect (truncated (playhead), 0, 1, height);

        juce::Path triangle;
        triangle.addTriangle (x - 6.0f, 0.0f, x + 6.0f, 0.0f, x, 10.0f);
        g.fillPath (triangle);
    }
}

const TimelineCanvas::WaveformShape& TimelineCanvas::waveformShapeFor (int index, bool first, const SamplePtr& sample,
                                                                       int fromPeak, int toPeak, float x, float width,
                                                                       float top) const
{
    // Two cached shapes per lane: the even slot for the segment before the loop's end, the odd one
    // for the wrapped part; lane 3 uses slots 6 and 7.
    const size_t slot = 2 * (size_t) index + (first ? 0 : 1);
    const size_t lanes = trackCopy.size();

    // Lanes gone take their shapes (and their samples) with them.
    waveformShapes.resize (juce::jmax (2 * lanes, slot + 1));
    auto& shape = waveformShapes[slot];

    // A shape is reused only for the same sample, peak range and exact geometry; anything else
    // rebuilds it.
    if (shape.sample == sample && shape.fromPeak == fromPeak && shape.toPeak == toPeak
        && shape.x == x && shape.width == width && shape.top == top)
        return shape;

    shape.sample = sample;
    shape.fromPeak = fromPeak;
    shape.toPeak = toPeak;
    shape.x = x;
    shape.width = width;
    shape.top = top;

    // The m peaks are spread over the width, the top edge at middle minus 9 times each peak and
    // the bottom mirrored: a peak of 1 spans top + 2 to top + 20. Callers pass fromPeak < toPeak,
    // so m is at least 1.
    const int m = toPeak - fromPeak;
    const float step = width / (float) m;
    const float middle = top + 11.0f;
    const float* peak = sample->waveform.data() + fromPeak;

    auto& outline = shape.outline;
    outline.clear();
    outline.preallocateSpace (6 * m + 8);
    outline.startNewSubPath (x, middle - 9.0f * peak[0]);

    for (int j = 1; j < m; ++j)
        outline.lineTo (x + (float) j * step, middle - 9.0f * peak[j]);

    for (int j = m - 1; j >= 0; --j)
        outline.lineTo (x + (float) j * step, middle + 9.0f * peak[j]);

    outline.closeSubPath();

    shape.stroke.clear();
    // The outline's one-pixel edge, filled brighter over the outline's faint fill.
    juce::PathStrokeType (1.0f).createStrokedPath (shape.stroke, outline);
    return shape;
}

juce::Rectangle<int> TimelineCanvas::getPlayheadArea (float x) const
{
    // The triangle's 12 pixels around x, rounded out to whole pixels and widened 1 pixel on each
    // side: x 100.5 gives 93 to 108.
    return juce::Rectangle<float> (x - 6.0f, 0.0f, 12.0f, (float) getHeight()).getSmallestIntegerContainer().expanded (1, 0);
}

void TimelineCanvas::paintLane (juce::Graphics& g, int index, const SequencerTrack& track, const LaneSample& lane,
                                double loop, int width) const
{
    // Track-coloured tint, one pixel short so the lane separator below stays visible.
    g.setColour (juce::Colour (track.colour).withAlpha ((juce::uint8) 0x1a));
    g.fillRect (0, laneHeight * index, width, laneHeight - 1);

    if (track.name.isEmpty())
        return;

    const double s = track.start, d = lane.drawnLength;

    if (s >= loop)
    {
        paintOutsideLoop (g, index, track, loop);
        return;
    }

    // A bar crossing the loop's end is split there: loop 4 s, start 3 s, 2 s drawn gives 1 s at 3
    // s showing the first half of the peaks, and 1 s at 0 s showing the second half.
    if (s + d > loop)
    {
        if (loop - s > 0.0)
            paintSegment (g, index, track, lane, s, loop - s, 0.0, (loop - s) / d, true);

        if (s + d - loop > 0.0)
            paintSegment (g, index, track, lane, 0.0, s + d - loop, (loop - s) / d, 1.0, false);
    }
    else
    {
        paintSegment (g, index, track, lane, s, d, 0.0, 1.0, true);
    }
}

juce::Rectangle<int> TimelineCanvas::outsideLoopArea (int index, const SequencerTrack& track, double loop) const
{
    // The name's width and a margin, ending at the loop's end (or the
    // canvas's right edge), never wider than the loop.
    const int end = juce::jmin (truncated (juce::jmax (0.0, loop) * (double) pixelsPerSecond), getWidth());
    // Name width plus 8 pixels, capped at the loop's end: a zero-length loop gives an empty box,
    // which paintOutsideLoop leaves undrawn.
    const int w = juce::jmin (end, (int) regular (9.0f).getStringWidthFloat (track.name) + 8);
    return { end - w, laneHeight * index + barTop, w, barHeight };
}

void TimelineCanvas::paintOutsideLoop (juce::Graphics& g, int index, const SequencerTrack& track, double loop) const
{
    const auto area = outsideLoopArea (index, track, loop);

    if (area.isEmpty())
        return;

    g.setColour (juce::Colour (KOVRAPalette::dimmedText).withMultipliedAlpha (0.5f));
    g.drawRect (area, 1);
    g.setColour (juce::Colour (KOVRAPalette::dimmedText));
    g.setFont (regular (9.0f));
    g.drawText (track.name, area.reduced (4, 0), juce::Justification::centredRight, true);
}

void TimelineCanvas::paintSegment (juce::Graphics& g, int index, const SequencerTrack& track, const LaneSample& lane,
                                   double segmentStart, double segmentLength, double fromFraction, double toFraction,
                                   bool first) const
{
    const double pps = pixelsPerSecond;
    const float x = (float) (segmentStart * pps);
    const float w = (float) (segmentLength * pps);
    const float y0 = (float) (laneHeight * index + barTop);
    // Grey only when the sample was found and does not fit; a fitting, missing or busy-library
    // sample takes the accent colour.
    const auto colour = lane.sample != nullptr && ! lane.fits ? juce::Colours::darkgrey
                                                              : ScaleUtils::rootColour (accentRoot);

    const std::vector<float>* peaks = lane.sample != nullptr && ! lane.sample->waveform.empty() ? &lane.sample->waveform : nullptr;

    if (peaks != nullptr)
    {
        const int numPeaks = static_cast<int> (peaks->size());
        // Fractions map onto peak indices: with 200 peaks, 0.5 to 1 gives peaks 100 to 200.
        const int a = juce::jlimit (0, numPeaks, truncated (fromFraction * numPeaks));
        const int b = juce::jlimit (0, numPeaks, truncated (toFraction * numPeaks));

        if (a < b)
        {
            const auto& shape = waveformShapeFor (index, first, lane.sample, a, b, x, w, y0);
            g.setColour (colour.withAlpha ((juce::uint8) 0x66));
            g.fillPath (shape.outline);
            g.setColour (colour.withAlpha ((juce::uint8) 0xcc));
            g.fillPath (shape.stroke);
        }
    }
    else
    {
        // Without peaks (no sample, a busy library or an empty waveform) a solid bar is drawn.
        g.setColour (colour.withAlpha ((juce::uint8) 0x99));
        g.fillRect (juce::Rectangle<float> (x, y0, w, (float) barHeight));
    }

    // The dragged track gets a 3-pixel frame on each of its segments.
    if (dragging && index == dragIndex)
    {
        g.setColour (juce::Colour (markColour));
        g.drawRect (juce::Rectangle<float> (x, y0, w, (float) barHeight), 3.0f);
    }

    // The name and shift label go on the first segment only.
    if (! first)
        return;

    const auto font = regular (9.0f);
    // The label sits 3 pixels in from the bar's left and is 6 pixels narrower than the bar; bars 6
    // pixels wide or less get no text.
    const juce::Rectangle<int> label (truncated (x) + 3, truncated (y0) + 1, truncated (w) - 6, 11);

    if (label.getWidth() <= 0)
        return;

    g.setFont (font);
    g.setColour (juce::Colours::white);
    g.drawText (track.name, label, juce::Justification::left, true);

    // No shift label without a sample or pitch classes, or when the lane fits without a shift.
    if (lane.sample == nullptr || lane.sample->pitchClasses.empty() || (lane.fits && ! lane.shift.has_value()))
        return;

    const int nameWidth = (int) font.getStringWidthFloat (track.name);
    const auto rest = label.withTrimmedLeft (nameWidth);

    if (rest.getWidth() <= 0)
        return;

    juce::String text;
    juce::uint32 textColour = negativeShiftColour;

    if (lane.shift.has_value())
    {
        const int shift = *lane.shift;
        // The sample's own shift, without the global transpose: "+3st" and "+0st" in green, "-2st"
        // in red; a sample that fits no transposition reads "(muted)" in red.
        text = " (" + juce::String (shift >= 0 ? "+" : "") + juce::String (shift) + "st)";
        textColour = shift >= 0 ? positiveShiftColour : negativeShiftColour;
    }
    else
    {
        text = " (muted)";
    }

    g.setColour (juce::Colour (textColour));
    g.drawText (text, rest, juce::Justification::left, true);
}
