// The timeline canvas on its own: selecting lanes with clicks, Shift and
// Command (Ctrl on Linux), hits on drawn and wrapped bars, dragging along
// the loop and onto other lanes, the keys, the context menu and its actions
// (also after the canvas is gone), and what each lane is painted with.

#include "tests/ui/panels/SequencerTestSupport.h"

#include "ui/ScaleUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

using namespace KovraUiTest;
using namespace SequencerTest;

namespace
{
// The pitch classes of C major, in semitones above C, which SetUp hands to setSets before each
// test.
const std::vector<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };

// Maps a time and a lane to a canvas point: x = seconds * pixelsPerSecond and y = 40 * lane +
// yInLane, so lanes are 40 pixels tall and the default 20 is a lane's middle. For example, at
// (1.0, 2) gives (100, 100). Callers that change canvas.pixelsPerSecond must pass the same scale
// here, or the point misses the intended time.
juce::Point<float> at (double seconds, int lane, float pixelsPerSecond = 100.0f, int yInLane = 20)
{
    return { (float) (seconds * pixelsPerSecond), (float) (40 * lane + yInLane) };
}

// Fixture for every test. The canvas is built on the processor, the test acts on the processor's
// sequencer engine, and tracksChanged counts the canvas's onTracksChanged callbacks.
class Timeline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setSets (processor, cMajor);
        // Matches the default scale of at(), so points built without a scale land at the intended
        // seconds.
        canvas.pixelsPerSecond = 100.0f;
        // Tests that expect a given number of callbacks reset this counter after their setup
        // edits.
        canvas.onTracksChanged = [this] { ++tracksChanged; };
    }

    // Tracks named t0, t1, ... of 2 s, each starting at its own time
    // and with its own colour, on a canvas sized for them.
    void addNamedTracks (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto name = "t" + juce::String (i);
            addTracks (processor, { { name.toRawUTF8(), 0.0, 2.0 } });
            // Gives each track a different opaque grey: i = 0 gives 0xff101010 and i = 1 gives
            // 0xff202020. The reorder and shuffle tests tell tracks apart by this colour.
            const auto colour = 0xff000000u | (juce::uint32) (0x101010 * (i + 1));
            // The track just added is the last one, so its index is getNumTracks() - 1.
            engine().editTrack (engine().getNumTracks() - 1, [colour] (SequencerTrack& t) { t.colour = colour; });
        }

        // One 40-pixel lane per track, so hits below the last lane fall outside the canvas.
        canvas.setSize (800, 40 * count);
    }

    void setStart (int lane, double seconds) { engine().setTrackStart (lane, seconds); }

    // The start of the track at that lane index, read straight from the engine's track list, in
    // seconds.
    double startOf (int lane) const { return processor.sequencerEngine.getTracks()[(size_t) lane].start; }
    SequencerEngine& engine() { return processor.sequencerEngine; }

    // Declared before canvas, so it is constructed before the canvas that takes it and destroyed
    // after it.
    KOVRAAudioProcessor processor;
    TimelineCanvas canvas { processor };
    int tracksChanged = 0;
};

// The colour a pixel gets from the canvas's layers, bottom first.
juce::Colour layered (std::initializer_list<juce::Colour> layers)
{
    // The opaque colour under all layers; each layer is composited over the result in turn, first
    // layer lowest.
    juce::Colour result (0xff252525);
    for (const auto& layer : layers)
        result = result.overlaidWith (layer);
    return result;
}

// The grey wash that probes expect over every lane's area.
const juce::Colour laneTint = juce::Colour (0xff808080).withAlpha ((juce::uint8) 0x1a);
// The faint white of the grid lines: the 1-second lines and the lines between lanes.
const juce::Colour hairline (0x1affffff);
}

TEST_F (Timeline, ClicksSelectLanesWithShiftAndCommand)
{
    // Five tracks of 0 to 2 s, so a press at 1 s hits the bar of whichever lane it is on.
    addNamedTracks (5);
    using MK = juce::ModifierKeys;

    struct Step
    {
        int lane;
        int mods;
        std::set<int> selection;
        int anchor;
    };
    // Each step depends on the state left by the steps before it. For example, the Shift click on
    // lane 0 with the anchor at 2 replaces {1, 3} with the range {0, 1, 2}, dropping lane 3. The
    // two Command clicks on lane 4 add it and then remove it, while the anchor moves to 4.
    const Step steps[] = {
        { 2, MK::shiftModifier, { 2 }, 2 }, // no anchor yet: a plain click
        { 1, 0, { 1 }, 1 },
        { 3, MK::shiftModifier, { 1, 2, 3 }, 1 }, // a range from the anchor, which stays
        { 2, MK::commandModifier, { 1, 3 }, 2 },  // Ctrl on Linux toggles a lane
        { 0, MK::shiftModifier, { 0, 1, 2 }, 2 },
        { 4, MK::commandModifier, { 0, 1, 2, 4 }, 4 },
        { 4, MK::commandModifier, { 0, 1, 2 }, 4 },
        { 0, 0, { 0 }, 0 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE ("lane " + juce::String (step.lane) + ", modifiers " + juce::String (step.mods));
        // The click lands at 1 s, inside the bar of every lane.
        Mouse (canvas, leftWith (step.mods)).click (at (1.0, step.lane));
        EXPECT_EQ (canvas.selectedTracks, step.selection);
        EXPECT_EQ (canvas.anchorIndex, step.anchor);
        // A press and release with no movement in between must not leave a drag running.
        EXPECT_FALSE (canvas.dragging);
    }

    // Presses that hit no bar change nothing: beside the bar, above or
    // below the bar band, below the last lane.
    for (const auto& miss : { at (2.5, 1), at (1.0, 1, 100.0f, 13), at (1.0, 1, 100.0f, 37), at (1.0, 5) })
    {
        Mouse (canvas).click (miss);
        // The selection {0} from the last step must survive each miss.
        EXPECT_EQ (canvas.selectedTracks, std::set<int> { 0 });
        EXPECT_EQ (canvas.anchorIndex, 0);
    }
}

TEST_F (Timeline, OnlyTheRightButtonOpensTheMenu)
{
    // Counts the menu requests instead of showing a popup, so the test can tell a menu request
    // from a selection change.
    struct MenuCountingCanvas : TimelineCanvas
    {
        using TimelineCanvas::TimelineCanvas;
        void showContextMenu (const juce::MouseEvent&) override { ++menus; }
        int menus = 0;
    };

    MenuCountingCanvas menuCanvas (processor);
    menuCanvas.pixelsPerSecond = 100.0f;
    // addNamedTracks sizes only the fixture's canvas, so this canvas is sized on its own below.
    addNamedTracks (3);
    menuCanvas.setSize (800, 120);
    menuCanvas.selectedTracks = { 0 };
    menuCanvas.anchorIndex = 0;

    // A right press on a lane that is not selected opens the menu but leaves the selection as it
    // was.
    Mouse (menuCanvas, juce::ModifierKeys::rightButtonModifier).click (at (1.0, 2));
    EXPECT_EQ (menuCanvas.menus, 1);
    EXPECT_EQ (menuCanvas.selectedTracks, std::set<int> { 0 });
    EXPECT_FALSE (menuCanvas.dragging);

    // A left press with Ctrl does not open the menu. It toggles lane 2 into the selection, as
    // Command does in the first test.
    Mouse (menuCanvas, leftWith (juce::ModifierKeys::ctrlModifier)).click (at (1.0, 2));
    EXPECT_EQ (menuCanvas.menus, 1);
    EXPECT_EQ (menuCanvas.selectedTracks, (std::set<int> { 0, 2 }));
}

TEST_F (Timeline, BarsAreHitAlongTheirDrawnLength)
{
    addSample (processor, "tone", { 0 }, 2.0);
    // Three tracks: the known sample, a sample missing from the library, and the known sample with
    // a duration of 0.
    addTracks (processor, { { "tone", 0.0, 2.0 }, { "unknown", 0.0, 2.0 }, { "tone", 0.0, 0.0 } });
    canvas.setSize (800, 120);

    // Drawn length = duration / 2^((shift + global transpose) / 12); an
    // unknown sample keeps its duration, a track without one 1 s.
    struct Case
    {
        int lane;
        int transpose;
        double lastHit, firstMiss;
    };
    // Worked cases for the formula above. Lane 0 at -12 gives 2 / 2^(-1) = 4 s, so 3.9 s hits and
    // 4.1 s misses. At +12 it gives 1 s. Lane 1's unknown sample stays at 2 s even at -12. Lane 2
    // gives 1 s at 0 and 2 s at -12.
    const Case cases[] = {
        { 0, -12, 3.9, 4.1 },
        { 0, 0, 1.9, 2.1 },
        { 0, 12, 0.9, 1.1 },
        { 1, -12, 1.9, 2.1 },
        { 2, 0, 0.9, 1.1 },
        { 2, -12, 1.9, 2.1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("lane " + juce::String (c.lane) + ", transpose " + juce::String (c.transpose));
        // The global transpose is stored straight into the engine before each probe; the canvas
        // reads it when asked for a hit.
        engine().globalTranspose.store (c.transpose);
        // trackAt takes an integer point and returns the lane index, or -1 for a miss.
        EXPECT_EQ (canvas.trackAt (at (c.lastHit, c.lane).toInt()), c.lane);
        EXPECT_EQ (canvas.trackAt (at (c.firstMiss, c.lane).toInt()), -1);
    }
}

TEST_F (Timeline, TrackAcrossTheLoopEndIsDrawnAndHitInTwoPieces)
{
    // Peaks rising from 0 to 0.9 along the sample: the waveform shows which
    // end of the sample a piece draws.
    auto& library = processor.sampleLibrary;
    // Each sample's value is 0.9 * i / 3000, so the level grows linearly along the sample's 3000
    // samples.
    const auto sample = TestSamples::make ("rise", 1, 3000, 1000.0, {}, [] (int, int i) { return 0.9f * (float) i / 3000.0f; });
    // The canvas draws from the stored waveform, so it is computed from the audio before the
    // sample goes into the library.
    sample->waveform = SampleLibrary::computeWaveform (*sample->audio);
    {
        // The library's map is written under its spin lock.
        const juce::SpinLock::ScopedLockType lock (library.lock);
        library.samples["rise"] = sample;
    }

    // Lane 0 runs from 7 s to 10 s, and lane 1 starts exactly at the 8-second loop's end.
    addTracks (processor, { { "rise", 7.0, 3.0 }, { "rise", 8.0, 3.0 } });
    canvas.setSize (800, 80);
    canvas.accentRoot = 4; // blue, so that the white label stands out

    // 7 s + 3 s on the 8-second loop: a second at the end and two at the start.
    for (const double seconds : { 7.05, 7.95, 0.05, 1.95 })
        EXPECT_EQ (canvas.trackAt (at (seconds, 0).toInt()), 0) << seconds;
    // The wrapped piece ends at 2 s.
    EXPECT_EQ (canvas.trackAt (at (2.1, 0).toInt()), -1);
    // The track starts at 7 s, so 6.9 s is before it.
    EXPECT_EQ (canvas.trackAt (at (6.9, 0).toInt()), -1);

    const auto image = snapshot (canvas);
    // Counts near-white pixels (every channel above 200) in an area. These are taken as label
    // text.
    const auto whitePixels = [&image] (juce::Rectangle<int> area) {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto c = image.getPixelAt (x, y); c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200)
                    ++count;
        return count;
    };

    // Lane 0: the first piece (7 s to 8 s) carries the label, the piece
    // from 0 s does not.
    EXPECT_GT (whitePixels ({ 703, 15, 94, 11 }), 0);
    // x 3 to 196 lies inside the piece from 0 s to 2 s.
    EXPECT_EQ (whitePixels ({ 3, 15, 194, 11 }), 0);

    // The first piece ends at the peak a third into the sample, where the
    // piece from 0 s goes on: tall at 0 s, taller at 2 s.
    const auto inWave = [&image] (int x, int y) { return ! near (image.getPixelAt (x, y), layered ({ laneTint })); };
    // The bar band's middle in lane 0: its top lies 14 pixels into the lane, and its middle lies
    // 11 below that.
    const int middle = 14 + 11;
    // At 7.02 s the piece is near the sample's start, where the peaks are low: ink 1 pixel above
    // the middle but not 4.
    EXPECT_TRUE (inWave (702, middle - 1));
    EXPECT_FALSE (inWave (702, middle - 4));
    // 0.05 s into the second piece is just past a third of the sample, so the wave is slightly
    // taller than at x 702.
    EXPECT_TRUE (inWave (5, middle - 2));
    EXPECT_FALSE (inWave (5, middle - 5));
    // Near 2 s the piece is close to the sample's end, where the peaks reach about 0.9.
    EXPECT_TRUE (inWave (190, middle - 7));

    // Lane 1 starts at the loop's end, where it never sounds: no bar from
    // 0 s; its name, dimmed, ends at the loop's end, and a press there hits it.
    const int middle1 = 40 + 14 + 11;
    // If lane 1 wrapped like lane 0, it would draw from 0 s to 3 s. No ink at x 3 or x 290 shows
    // that no such piece is drawn.
    EXPECT_FALSE (inWave (3, middle1 - 2));
    EXPECT_FALSE (inWave (290, middle1 - 7));
    EXPECT_EQ (canvas.trackAt (at (2.9, 1).toInt()), -1);
    // The whole of lane 1's label rows carries no white text.
    EXPECT_EQ (whitePixels ({ 0, 55, 800, 11 }), 0);

    // The dimmed name's colour: half-transparent white over the lane tint.
    const auto dimmed = layered ({ laneTint, juce::Colour (0x80ffffff) });
    int dimmedInk = 0, inkLeft = 800;
    // Scans lane 1's rows for ink near the dimmed colour (tolerance 40) and records the leftmost
    // such pixel.
    for (int y = 54; y < 76; ++y)
        for (int x = 0; x < 800; ++x)
            if (near (image.getPixelAt (x, y), dimmed, 40))
            {
                ++dimmedInk;
                inkLeft = juce::jmin (inkLeft, x);
            }
    EXPECT_GT (dimmedInk, 0) << "the dimmed name";
    EXPECT_GT (inkLeft, 740) << "the name ends at the loop's end";
    // The press at x 795 falls on the dimmed name near the right edge; 700 is left of it.
    EXPECT_EQ (canvas.trackAt ({ 795, middle1 }), 1);
    EXPECT_EQ (canvas.trackAt ({ 700, middle1 }), -1);
}

// A track past the loop's end (the loop was shortened) is selected by a
// click on its name, and a drag brings it into the loop at once, as the
// release leaves it.
TEST_F (Timeline, ATrackPastTheLoopsEndIsSelectedAndDraggedIntoTheLoop)
{
    addNamedTracks (2);
    // Lane 1 is moved to 6 s first and the loop then shrinks to 4 s, so its start lies past the
    // loop's end.
    setStart (1, 6.0);
    engine().setLoopLength (4.0);
    canvas.pixelsPerSecond = 200.0f; // the 4-second loop across the 800 pixels
    // Just left of the right edge, in lane 1 below its middle, where the name of a track past the
    // loop's end is drawn.
    const juce::Point<float> name (795.0f, 40.0f + 25.0f);

    Mouse mouse (canvas);
    mouse.down (name);
    EXPECT_EQ (canvas.selectedTracks, std::set<int> { 1 });
    EXPECT_TRUE (canvas.dragging);
    // -100 pixels at 200 per second is -0.5 s. The start 6 - 0.5 = 5.5 wraps by the 4-second loop
    // to 1.5.
    mouse.drag (name + juce::Point<float> (-100.0f, 0.0f));
    EXPECT_NEAR (startOf (1), 1.5, 1e-9) << "6 s - 0.5 s, inside the 4-second loop";
    mouse.up (name + juce::Point<float> (-100.0f, 0.0f));
    EXPECT_NEAR (startOf (1), 1.5, 1e-9);
}

TEST_F (Timeline, DragMovesTheStartAndReleaseWrapsItIntoTheLoop)
{
    addNamedTracks (2);
    canvas.pixelsPerSecond = 50.0f;

    // While dragging, the start is already where the release leaves it.
    struct Case
    {
        double start;
        float dx;
        double whileDragging, released;
    };
    // The 8-second loop wraps each result. For example, 7.0 + 125 / 50 = 9.5 becomes 1.5, and 1.0
    // - 75 / 50 = -0.5 becomes 7.5.
    const Case cases[] = {
        { 1.0, 100.0f, 3.0, 3.0 }, // 100 pixels at 50 per second: 2 s
        { 7.0, 125.0f, 1.5, 1.5 }, // beyond the loop's end
        { 1.0, -75.0f, 7.5, 7.5 }, // before its start
        { 3.0, 0.0f, 3.0, 3.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.start);
        setStart (1, c.start);
        Mouse mouse (canvas);
        // Half a second into lane 1's bar, at the same scale as the canvas.
        const auto press = at (c.start + 0.5, 1, 50.0f);
        mouse.down (press);
        EXPECT_TRUE (canvas.dragging);
        EXPECT_EQ (canvas.dragIndex, 1);
        // The 3-pixel vertical part stays under the reorder threshold, so the move is only along
        // the lane.
        mouse.drag (press + juce::Point<float> (c.dx, 3.0f));
        EXPECT_NEAR (startOf (1), c.whileDragging, 1e-9);
        mouse.up (press + juce::Point<float> (c.dx, 3.0f));
        EXPECT_NEAR (startOf (1), c.released, 1e-9);
        EXPECT_FALSE (canvas.dragging);
        EXPECT_EQ (canvas.dragIndex, -1);
        // Lane 0 is never pressed and must keep its start.
        EXPECT_DOUBLE_EQ (startOf (0), 0.0);
    }

    // Moving a start along its lane never fires onTracksChanged.
    EXPECT_EQ (tracksChanged, 0);
}

TEST_F (Timeline, AVerticalMoveOfMoreThanFifteenPixelsReorders)
{
    addNamedTracks (4);
    canvas.pixelsPerSecond = 50.0f;
    setStart (2, 1.0);

    Mouse mouse (canvas);
    const auto press = at (1.5, 2, 50.0f);
    mouse.down (press);
    // 15 pixels down does not start a reorder yet; the 50 pixels across move the start by 1 s,
    // from 1.0 to 2.0.
    mouse.drag (press + juce::Point<float> (50.0f, 15.0f));
    EXPECT_FALSE (canvas.reordering);
    EXPECT_DOUBLE_EQ (startOf (2), 2.0);

    // At 16 pixels the reorder starts. The press at y 100 moved to 116 still lies in lane 2 (80 to
    // 119), hence target 2. The extra 50 pixels across are not applied.
    mouse.drag (press + juce::Point<float> (100.0f, 16.0f));
    EXPECT_TRUE (canvas.reordering);
    EXPECT_EQ (canvas.reorderTarget, 2);
    EXPECT_DOUBLE_EQ (startOf (2), 2.0) << "the start keeps the last horizontal move";

    // Back on its own lane: only the wrap.
    mouse.up (press + juce::Point<float> (100.0f, 16.0f));
    EXPECT_EQ (trackNames (processor), juce::StringArray ({ "t0", "t1", "t2", "t3" }));
    EXPECT_DOUBLE_EQ (startOf (2), 2.0);
    EXPECT_FALSE (canvas.reordering);
    EXPECT_EQ (canvas.reorderTarget, -1);
    EXPECT_EQ (tracksChanged, 0);
}

TEST_F (Timeline, ReorderMovesTheTrackWithItsFieldsAndShiftsTheLanesBetween)
{
    struct Case
    {
        int from;
        float dropY;
        int target;
        const char* order;
    };
    // Each drop's y picks the target lane: 220 is lane 5 and 43 is lane 1. A y of -30 is clamped
    // to lane 0, and 480, twelve lanes down, is clamped to the last lane, 6.
    const Case cases[] = {
        { 2, 5 * 40 + 20, 5, "t0 t1 t3 t4 t5 t2 t6" },
        { 5, 1 * 40 + 3, 1, "t0 t5 t1 t2 t3 t4 t6" },
        { 3, -30, 0, "t3 t0 t1 t2 t4 t5 t6" },     // above the top: the first lane
        { 1, 12 * 40, 6, "t0 t2 t3 t4 t5 t6 t1" }, // below the last lane: the last
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.order);
        engine().clearAllTracks();
        addNamedTracks (7);
        // Distinct starts of 0, 0.25, ... let the check below tell which track landed where.
        for (int i = 0; i < 7; ++i)
            setStart (i, 0.25 * i);
        // The setup's edits may fire the callback, so counting starts after them.
        tracksChanged = 0;

        // A copy taken before the drag, for comparison with the track that lands.
        const auto moved = engine().getTracks()[(size_t) c.from];
        const auto press = at (0.25 * c.from + 0.5, c.from);
        Mouse mouse (canvas);
        mouse.down (press);
        // The press's x is kept, so only the lane changes and the start stays put.
        mouse.drag ({ press.x, c.dropY });
        EXPECT_EQ (canvas.reorderTarget, c.target);
        mouse.up ({ press.x, c.dropY });

        EXPECT_EQ (trackNames (processor).joinIntoString (" "), c.order);
        const auto landed = engine().getTracks()[(size_t) c.target];
        EXPECT_EQ (landed.name, moved.name);
        EXPECT_DOUBLE_EQ (landed.start, moved.start);
        EXPECT_EQ (landed.colour, moved.colour);
        // The selection and the anchor follow the moved track to its new index.
        EXPECT_EQ (canvas.selectedTracks, std::set<int> { c.target });
        EXPECT_EQ (canvas.anchorIndex, c.target);
        // A reorder to another lane fires exactly one change.
        EXPECT_EQ (tracksChanged, 1);
    }
}

// The yellow mark of a reorder lies where the dragged track lands: between
// the tracks that it sits between after the release, dragged down or up.
TEST_F (Timeline, TheReorderMarkLiesWhereTheTrackLands)
{
    struct Case
    {
        int from;
        int dropLane;
    };
    const Case cases[] = { { 1, 3 }, { 0, 5 }, { 4, 1 }, { 5, 0 }, { 2, 5 } };
    // The opaque yellow of the reorder mark.
    const juce::Colour mark (0xffffff00);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from lane " + juce::String (c.from) + " to lane " + juce::String (c.dropLane));
        engine().clearAllTracks();
        addNamedTracks (6);
        const auto before = trackNames (processor);

        Mouse mouse (canvas);
        const auto press = at (0.5, c.from);
        mouse.down (press);
        // Drags straight down or up to the middle of the drop lane, which is far past the 15-pixel
        // threshold.
        mouse.drag ({ press.x, (float) (40 * c.dropLane + 20) });
        ASSERT_TRUE (canvas.reordering);

        // The mark's rows, in a column no bar reaches.
        const auto image = snapshot (canvas);
        std::vector<int> rows;
        for (int y = 0; y < image.getHeight(); ++y)
            if (pixel (image, 650, y) == mark)
                rows.push_back (y);
        ASSERT_FALSE (rows.empty());
        // The lane boundary nearest the mark's middle: between the tracks of
        // lanes k - 1 and k (at the canvas's edges the mark stays inside).
        const int k = juce::roundToInt ((rows.front() + rows.back() + 1) / 2.0 / 40.0);
        // Four rows spanning 3 means the mark is one solid band, 4 pixels tall.
        EXPECT_EQ (rows.size(), 4u);
        EXPECT_EQ (rows.back() - rows.front(), 3);

        mouse.up ({ press.x, (float) (40 * c.dropLane + 20) });
        const auto after = trackNames (processor);
        // The dragged track is found again by its name, since the names are unique.
        const int landed = after.indexOf (before[c.from]);
        ASSERT_GE (landed, 0);

        // What lies above and below the landed track was above and below the mark.
        const auto aboveMark = k > 0 ? before[k - 1] : juce::String();
        const auto belowMark = k < before.size() ? before[k] : juce::String();
        EXPECT_EQ (landed > 0 ? after[landed - 1] : juce::String(), aboveMark)
            << "mark at y " << rows.front() << ", order " << after.joinIntoString (" ");
        EXPECT_EQ (landed + 1 < after.size() ? after[landed + 1] : juce::String(), belowMark)
            << "mark at y " << rows.front() << ", order " << after.joinIntoString (" ");
    }
}

TEST_F (Timeline, DistributeSpreadsTheSelectedLanesOverTheLoop)
{
    struct Case
    {
        std::set<int> selection;
        double loop;
        std::vector<double> starts;
    };
    // The selected lanes are spaced loop / (number of indices in the selection) apart in ascending
    // order, and the rest keep 5 s. With {0, 2, 4} on 8 s the step is 8/3. With {1, 4, 9} on 9 s
    // the step is 3, so lane 1 gets 0 and lane 4 gets 3, and the share at 6 goes to index 9, which
    // has no track.
    const Case cases[] = {
        { { 0, 2, 4 }, 8.0, { 0.0, 5.0, 8.0 / 3.0, 5.0, 16.0 / 3.0 } },
        { { 3 }, 8.0, { 5.0, 5.0, 5.0, 0.0, 5.0 } },
        // An index that names no track any more keeps its share of the loop.
        { { 1, 4, 9 }, 9.0, { 5.0, 0.0, 5.0, 5.0, 3.0 } },
    };

    for (const auto& c : cases)
    {
        engine().clearAllTracks();
        addNamedTracks (5);
        for (int i = 0; i < 5; ++i)
            setStart (i, 5.0);
        engine().setLoopLength (c.loop);
        canvas.selectedTracks = c.selection;

        // The menu action is called directly, without showing a menu.
        canvas.handleMenuResult (TimelineCanvas::distributeItem);

        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (startOf (i), c.starts[(size_t) i], 1e-9) << "lane " << i;
    }
}

TEST_F (Timeline, RandomizeShufflesOnlyTheTracksOwnFieldsAmongTheSelectedLanes)
{
    addNamedTracks (5);
    // Every field gets a value that differs per lane, so a field moved by the shuffle shows up in
    // the checks.
    engine().editAllTracks ([] (int i, SequencerTrack& t) {
        t.start = 0.5 * i;
        t.duration = 1.0 + i;
        t.transposition = i - 2;
        t.volume = 0.1f * (float) (i + 1);
        t.muted = i == 3;
        t.midiNote = 60 + i;
        t.midiChannel = 1 + i;
    });

    using Own = std::tuple<juce::String, double, double, juce::uint32>;
    const auto own = [this] (int lane) {
        const auto t = engine().getTracks()[(size_t) lane];
        return Own { t.name, t.start, t.duration, t.colour };
    };
    // Each name's own fields before any shuffle; after a shuffle, a lane's own fields must match
    // the entry for the name it now holds.
    std::map<juce::String, Own> byName;
    for (int i = 0; i < 5; ++i)
        byName[engine().getTracks()[(size_t) i].name] = own (i);
    // A copy of the whole list, for the fields that stay with the lane.
    const auto before = engine().getTracks();

    // Lane 1 is not selected, 7 names no track.
    canvas.selectedTracks = { 0, 2, 3, 4, 7 };
    bool orderChanged = false;

    // A single shuffle may leave the order as it was, so twenty rounds are run and any change of
    // order over all of them is enough.
    for (int round = 0; round < 20; ++round)
    {
        canvas.handleMenuResult (TimelineCanvas::randomizeItem);
        std::multiset<juce::String> names;

        for (int i = 0; i < 5; ++i)
        {
            const auto t = engine().getTracks()[(size_t) i];
            const auto& b = before[(size_t) i];
            EXPECT_EQ (own (i), byName[t.name]) << "a track's name, start, duration and colour move together";
            // Transposition, volume, mute and MIDI settings belong to the lane and stay where they
            // were.
            EXPECT_EQ ((int) t.transposition, (int) b.transposition);
            EXPECT_EQ (t.volume, b.volume);
            EXPECT_EQ (t.muted, b.muted);
            EXPECT_EQ (t.midiNote, b.midiNote);
            EXPECT_EQ (t.midiChannel, b.midiChannel);
            names.insert (t.name);
            orderChanged = orderChanged || t.name != b.name;
        }

        EXPECT_EQ (engine().getTracks()[1].name, "t1");
        // The five names are permuted, with none lost or repeated.
        EXPECT_EQ (names, (std::multiset<juce::String> { "t0", "t1", "t2", "t3", "t4" }));
    }

    EXPECT_TRUE (orderChanged);
    // Each of the twenty shuffles fires exactly one change.
    EXPECT_EQ (tracksChanged, 20);

    // One selected lane: nothing to shuffle.
    const auto names = trackNames (processor);
    canvas.selectedTracks = { 2 };
    canvas.handleMenuResult (TimelineCanvas::randomizeItem);
    EXPECT_EQ (trackNames (processor), names);
}

TEST_F (Timeline, KeysClearSelectAllAndDeleteTheSelectionFromTheHighestLaneDown)
{
    using MK = juce::ModifierKeys;
    struct Case
    {
        juce::KeyPress key;
        std::set<int> selectionBefore;
        bool consumed;
        std::set<int> selectionAfter;
        int anchorAfter;
        const char* names;
    };
    // Backspace with {1, 3} removes t1 and t3 and leaves t0 t2 t4: each index still names the
    // track it named before any removal. Index 9 names no track and is skipped. Unconsumed keys
    // leave the selection, the anchor and the tracks alone. Both Command+A cases select every lane
    // and leave the anchor at 2.
    const Case cases[] = {
        { juce::KeyPress (juce::KeyPress::backspaceKey), { 1, 3 }, true, {}, -1, "t0 t2 t4" },
        { juce::KeyPress (juce::KeyPress::deleteKey), { 0, 4, 9 }, true, {}, -1, "t1 t2 t3" },
        { juce::KeyPress (juce::KeyPress::backspaceKey, MK::shiftModifier, 0), { 1 }, false, { 1 }, 2, "t0 t1 t2 t3 t4" },
        { juce::KeyPress (juce::KeyPress::backspaceKey), {}, false, {}, 2, "t0 t1 t2 t3 t4" },
        { juce::KeyPress (juce::KeyPress::escapeKey), { 1, 3 }, true, {}, -1, "t0 t1 t2 t3 t4" },
        { juce::KeyPress (juce::KeyPress::escapeKey, MK::altModifier, 0), { 1 }, false, { 1 }, 2, "t0 t1 t2 t3 t4" },
        { juce::KeyPress ('a', MK::commandModifier, 'a'), { 1 }, true, { 0, 1, 2, 3, 4 }, 2, "t0 t1 t2 t3 t4" },
        { juce::KeyPress ('A', MK (MK::commandModifier | MK::shiftModifier), 'A'), {}, true, { 0, 1, 2, 3, 4 }, 2, "t0 t1 t2 t3 t4" },
        { juce::KeyPress ('a', 0, 'a'), { 1 }, false, { 1 }, 2, "t0 t1 t2 t3 t4" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key.getTextDescription());
        engine().clearAllTracks();
        addNamedTracks (5);
        canvas.selectedTracks = c.selectionBefore;
        // A known anchor before each key shows which keys reset it to -1.
        canvas.anchorIndex = 2;
        tracksChanged = 0;

        EXPECT_EQ (canvas.keyPressed (c.key), c.consumed);
        EXPECT_EQ (canvas.selectedTracks, c.selectionAfter);
        EXPECT_EQ (canvas.anchorIndex, c.anchorAfter);
        EXPECT_EQ (trackNames (processor).joinIntoString (" "), c.names);
    }
}

// Delete pressed in the middle of a drag removes the selection and ends the
// drag: the rest of the gesture moves no other track, on its lane or onto
// another. A dragged track that stays (Ctrl took it out of the selection)
// keeps the move it had when the key came.
TEST_F (Timeline, ARemovalInTheMiddleOfADragEndsTheDrag)
{
    using MK = juce::ModifierKeys;
    struct Case
    {
        const char* what;
        std::set<int> selectionBefore;
        int pressedLane;
        int pressMods;
        juce::Point<float> moveBeforeKey, moveAfterKey;
        const char* names;
        std::vector<double> starts;
    };
    // In the third case, the Command press takes lane 2 out of {1, 2} and drags it 100 pixels, +1
    // s to 3 s. Delete then removes t1, so t2 moves to index 1 with start 3, and the later
    // 300-pixel move is ignored.
    const Case cases[] = {
        { "along its lane", {}, 0, 0, { 100.0f, 0.0f }, { 250.0f, 3.0f }, "t1 t2 t3", { 1.0, 2.0, 3.0 } },
        { "onto another lane", {}, 0, 0, { 0.0f, 100.0f }, { 40.0f, 130.0f }, "t1 t2 t3", { 1.0, 2.0, 3.0 } },
        { "a dragged track outside the selection", { 1, 2 }, 2, MK::commandModifier, { 100.0f, 0.0f }, { 300.0f, 0.0f }, "t0 t2 t3", { 0.0, 3.0, 3.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine().clearAllTracks();
        addNamedTracks (4);
        for (int i = 0; i < 4; ++i)
            setStart (i, (double) i);
        canvas.selectedTracks = c.selectionBefore;
        // No anchor, so a plain press selects the pressed lane alone and Delete removes it.
        canvas.anchorIndex = -1;

        Mouse mouse (canvas, leftWith (c.pressMods));
        // Half a second into the pressed lane's bar, which starts at the lane's index in seconds.
        const auto press = at (c.pressedLane + 0.5, c.pressedLane);
        mouse.down (press);
        ASSERT_TRUE (canvas.dragging);
        mouse.drag (press + c.moveBeforeKey);
        // The key is consumed even while a drag is in progress.
        EXPECT_TRUE (canvas.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
        EXPECT_FALSE (canvas.dragging);
        // The rest of the gesture is replayed after the key to show that it no longer moves or
        // reorders anything.
        mouse.drag (press + c.moveAfterKey);
        mouse.up (press + c.moveAfterKey);

        EXPECT_EQ (trackNames (processor).joinIntoString (" "), c.names);
        for (size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_DOUBLE_EQ (startOf ((int) i), c.starts[i]) << "lane " << i;
        EXPECT_FALSE (canvas.dragging);
        EXPECT_EQ (canvas.dragIndex, -1);
        EXPECT_FALSE (canvas.reordering);
    }
}

TEST_F (Timeline, ContextMenuOffersTheSelectionActionsOnlyWithASelection)
{
    for (const auto& selection : { std::set<int> {}, std::set<int> { 1, 4 } })
    {
        canvas.selectedTracks = selection;
        const auto n = juce::String ((int) selection.size());
        const auto menu = canvas.buildContextMenu();

        // Each item's id, text, enabled flag and separator flag, in menu order.
        std::vector<std::tuple<int, juce::String, bool, bool>> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.emplace_back (item.itemID, item.text, item.isEnabled, item.isSeparator);
        }

        // The selection actions carry the selection's size and are disabled on an empty selection;
        // Clear All Tracks is always enabled, with a separator before it.
        const std::vector<std::tuple<int, juce::String, bool, bool>> expected {
            { 1, "Randomize vertical order (" + n + " selected)", ! selection.empty(), false },
            { 2, "Distribute evenly across timeline (" + n + " selected)", ! selection.empty(), false },
            { 0, "", true, true },
            { 3, "Clear All Tracks", true, false },
        };
        EXPECT_EQ (items, expected);
    }
}

TEST_F (Timeline, MenuResultClearsOnlyWhileTheCanvasExists)
{
    addNamedTracks (3);
    canvas.selectedTracks = { 0, 2 };
    canvas.anchorIndex = 2;

    // Dismissed: nothing.
    canvas.makeMenuResultHandler() (0);
    EXPECT_EQ (engine().getTracks().size(), 3u);

    canvas.makeMenuResultHandler() (TimelineCanvas::clearItem);
    // Clearing also drops the selection and the anchor, since no lane is left.
    EXPECT_TRUE (engine().getTracks().empty());
    EXPECT_TRUE (canvas.selectedTracks.empty());
    EXPECT_EQ (canvas.anchorIndex, -1);
    EXPECT_EQ (tracksChanged, 1);

    // The menu's answer arrives after its canvas was deleted.
    addNamedTracks (3);
    auto gone = std::make_unique<TimelineCanvas> (processor);
    gone->selectedTracks = { 0, 1 };
    // The handler is taken before the canvas is deleted and called after it.
    const auto handler = gone->makeMenuResultHandler();
    gone.reset();

    // Ids 1 to 3 are the randomize, distribute and clear items listed in the menu test; none of
    // them may act once the canvas is gone.
    for (const int item : { 1, 2, 3 })
        handler (item);
    EXPECT_EQ (trackNames (processor), juce::StringArray ({ "t0", "t1", "t2" }));
}

TEST_F (Timeline, PaintsGridSelectionBarsReorderMarkAndPlayhead)
{
    // Lane 2's bar runs from 4 s to 5 s, apart from the others, so the probes at 350 and 450 can
    // tell its edges.
    addTracks (processor, { { "a", 0.0, 2.0 }, { "b", 0.0, 2.0 }, { "c", 4.0, 1.0 }, { "d", 0.0, 2.0 } });
    // A track whose name is empty, which draws no bar.
    engine().editTrack (3, [] (SequencerTrack& t) { t.name = {}; });
    canvas.setSize (800, 200);
    // Index 7 names no track and only lane 2 shows as selected.
    canvas.selectedTracks = { 2, 7 };
    canvas.reordering = true;
    // A reorder in progress, so the mark is drawn above lane 3 without a drag.
    canvas.reorderTarget = 3;
    // The playhead at 3 s is drawn at x 300.
    engine().setPosition (3.0);

    // ROOT_COLOURS[0] is the accent these probes expect with accentRoot left as constructed.
    const auto accent = juce::Colour (ROOT_COLOURS[0]);
    const auto bar = accent.withAlpha ((juce::uint8) 0x99); // unknown samples: a plain bar
    const auto selected = accent.withAlpha ((juce::uint8) 0x26);
    const auto image = snapshot (canvas);

    struct Probe
    {
        int x, y;
        juce::Colour expected;
        const char* what;
    };
    // The layer lists show the paint order, bottom first: the hairlines, then the selection fill
    // and its 2-pixel outline, then the lane tint, then the bar; the playhead and the mark lie on
    // top.
    const Probe probes[] = {
        { 50, 5, layered ({ laneTint }), "lane 0 above its bar" },
        { 50, 39, layered ({}), "the gap under lane 0" },
        { 100, 5, layered ({ hairline, laneTint }), "the 1 s line" },
        { 101, 5, layered ({ laneTint }), "beside the 1 s line" },
        { 50, 40, layered ({ hairline, laneTint }), "the line between lanes 0 and 1" },
        { 50, 25, layered ({ laneTint, bar }), "lane 0's bar" },
        { 199, 25, layered ({ laneTint, bar }), "its last pixel at 2 s" },
        { 201, 25, layered ({ laneTint }), "after it" },
        { 450, 85, layered ({ selected, laneTint }), "lane 2, selected, above its bar" },
        { 450, 100, layered ({ selected, laneTint, bar }), "lane 2's bar at 4 s" },
        { 350, 100, layered ({ selected, laneTint }), "lane 2 before its bar" },
        { 450, 80, layered ({ hairline, selected, accent.withAlpha ((juce::uint8) 0x80), laneTint }), "the selection's outline over the line between lanes" },
        { 450, 81, layered ({ selected, accent.withAlpha ((juce::uint8) 0x80), laneTint }), "the outline's second pixel" },
        { 450, 82, layered ({ selected, laneTint }), "inside the outline" },
        { 50, 145, layered ({ laneTint }), "lane 3, a track without a name: no bar" },
        { 50, 119, juce::Colour (0xffffff00), "the reorder mark above lane 3" },
        { 300, 60, layered ({ hairline, laneTint, juce::Colour (0xccffff00) }), "the playhead at 3 s" },
        { 303, 2, layered ({ laneTint, juce::Colour (0xccffff00) }), "the playhead's triangle" },
        { 290, 2, layered ({ laneTint }), "beside the triangle" },
    };

    // near compares within a tolerance, and the message prints the colour found beside the colour
    // expected.
    for (const auto& p : probes)
        EXPECT_TRUE (near (pixel (image, p.x, p.y), p.expected)) << p.what << ": " << pixel (image, p.x, p.y).toDisplayString (true)
                                                                 << " instead of " << p.expected.toDisplayString (true);
}

TEST_F (Timeline, BarsTakeTheAccentUnlessTheirSampleFitsNoShift)
{
    // A cluster of six semitones fits no shift of C major.
    addSample (processor, "triad", { 0, 4, 7 }, 1.0, "Kit", false);
    addSample (processor, "noise", {}, 1.0, "Kit", false);
    addSample (processor, "cluster", { 0, 1, 2, 3, 4, 5 }, 1.0, "Kit", false);
    // D, F sharp and A fit C major only after a shift of -2.
    addSample (processor, "d_triad", { 2, 6, 9 }, 1.0, "Kit", false);
    addSample (processor, "minor", { 2, 5, 9 }, 1.0, "Kit", false);
    // gone is never added to the library.
    addTracks (processor, { { "triad", 0, 3 }, { "noise", 0, 3 }, { "cluster", 0, 3 }, { "d_triad", 0, 3 }, { "minor", 0, 3 }, { "gone", 0, 3 } });
    canvas.setSize (800, 240);
    canvas.accentRoot = 4; // blue: red and green texts stand out

    const auto accent = juce::Colour (ROOT_COLOURS[4]);
    enum Text
    {
        none,
        green,
        red
    };
    struct Case
    {
        int lane;
        juce::Colour colour;
        Text text;
        const char* what;
    };
    // A sample that fits no shift gets a dark grey bar with the red "(muted)" text. A shift of +0
    // shows green text and a shift of -2 red text. No text is drawn when the sample has no pitch
    // classes or is missing from the library.
    const Case cases[] = {
        { 0, accent, green, "fits at +0" },
        { 1, accent, none, "no pitch classes: no shift text" },
        { 2, juce::Colours::darkgrey, red, "fits no shift: (muted)" },
        { 3, accent, red, "fits at -2" },
        { 4, accent, green, "fits at +0" },
        { 5, accent, none, "not in the library" },
    };

    const auto image = snapshot (canvas);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The top of the lane's bar band; the probe 18 pixels below it falls in the bar's fill at
        // 1.5 s.
        const int y0 = 40 * c.lane + 14;
        EXPECT_TRUE (near (pixel (image, 150, y0 + 18), layered ({ laneTint, c.colour.withAlpha ((juce::uint8) 0x99) })));

        int reds = 0, greens = 0;
        // The label rows, 1 to 11 pixels below the band's top, across the first 300 pixels.
        for (int y = y0 + 1; y < y0 + 12; ++y)
            for (int x = 3; x < 300; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                // A pixel counts as red or green only if that channel beats the others by a wide
                // margin, so the lane tint, the blue accent and white text are not counted.
                reds += p.getRed() > p.getGreen() + 60 && p.getRed() > p.getBlue() + 60 ? 1 : 0;
                greens += p.getGreen() > p.getRed() + 60 && p.getGreen() > p.getBlue() ? 1 : 0;
            }

        EXPECT_EQ (reds > 0, c.text == red) << reds;
        EXPECT_EQ (greens > 0, c.text == green) << greens;
    }
}
