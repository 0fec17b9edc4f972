// The emitter page: the accordion of rows and its layout, Start All / Stop
// All and the bar's tint, the loading overlay; a row's layouts, summary,
// controls bound to the emitter's parameters, badge, pulse, background
// clicks and its deferred folder load; and a folder chosen in a row that
// plays, is saved with the project and comes back.

#include "tests/ui/EditorTestSupport.h"

#include "plugin/KOVRASettings.h"
#include "plugin/ParameterIDs.h"
#include "tests/plugin/WiredProcessor.h"
#include "tests/support/SampleFixtures.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/ScaleUtils.h"
#include "ui/panels/EmitterPanel.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;

namespace
{
// Compared against the play button's text in the tests below: the first is what a stopped row
// shows, the second what a playing row shows after its tick, and the third joins the parts of a
// row's summary.
const juce::String play = juce::String::fromUTF8 ("\xe2\x96\xb6"); // ▶
const juce::String stop = juce::String::fromUTF8 ("\xe2\x96\xa0"); // ■
const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");    // " · "

// The page as the editor's tab gives it: 884 wide (rows of 868).
struct Page
{
    // The default of 640 is the height the other tests assume; the tests on the layout pass
    // smaller heights to see what the last rows get.
    explicit Page (int height = 640)
    {
        // The rows are laid out 8 pixels in from each side, so 884 gives each row 8 + 868 + 8, the
        // width the row tests expect.
        panel.setSize (884, height);
        panel.setVisible (true); // as the current tab is: clicks find their targets
    }

    // No range check: i must be one of the panel's eight rows, 0 to 7.
    EmitterRow& row (int i) { return *panel.rows[(size_t) i]; }

    // The ID is built from the emitter's index and the key, so every emitter has its own copy of
    // each key; a key that resolves to nothing is reported with its name.
    juce::RangedAudioParameter& parameter (int emitter, const char* key)
    {
        auto* p = processor.parameters.getParameter (KovraParameterIDs::emitter (emitter, key));
        EXPECT_NE (p, nullptr) << key;
        return *p;
    }

    // Returns the normalised value in 0..1, not the plain one; comparisons of plain values
    // elsewhere go through convertFrom0to1 first.
    float value (int emitter, const char* key) { return parameter (emitter, key).getValue(); }

    // Takes a plain value and converts it to 0..1 first, so set (3, "glide", 250.0f) reaches the
    // glide slider as 250 ms; notifying the host makes the row's bound widgets follow at once, as
    // automation would.
    void set (int emitter, const char* key, float plainValue)
    {
        auto& p = parameter (emitter, key);
        p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    }

    // The emitter can start: the engine has a folder for it.
    void giveFolder (int emitter) { processor.setEmitterFolder (emitter, "Kit " + juce::String (emitter)); }

    // A press on row i's badge, in the page's coordinates.
    juce::Component* clickBadge (int i)
    {
        // The badge area is in the row's coordinates, so the row's position is added: row 1,
        // collapsed at (8, 80) with the badge area (4, 8, 32, 24), is clicked at (8 + 20, 80 + 20)
        // = (28, 100).
        return click (panel, row (i).getBounds().getPosition() + row (i).getBadgeArea().getCentre());
    }

    // Declared before the panel, so it is built first and destroyed last: the panel is built with
    // a reference to it and must not outlive it.
    KOVRAAudioProcessor processor;
    EmitterPanel panel { processor };
};

// The expanded rows of the page, in order.
std::vector<int> expandedRows (EmitterPanel& panel)
{
    // Reads each row's own expanded flag rather than the panel's expandedIndex, so a test can
    // check that the two agree.
    std::vector<int> found;
    for (int i = 0; i < 8; ++i)
        if (panel.rows[(size_t) i]->expanded)
            found.push_back (i);
    return found;
}

// Points the settings' samples root at a folder of the test's own, and
// back at the Music folder (the other tests' root) afterwards.
struct ScopedSamplesRoot
{
    explicit ScopedSamplesRoot (const juce::File& root) { KOVRASettings::getInstance().setSamplesRoot (root); }
    // Runs on scope exit, so the root is put back even when an ASSERT ends the test early.
    ~ScopedSamplesRoot() { KOVRASettings::getInstance().setSamplesRoot (sampleLibrary()); }
};

// A folder the library can load: `count` short samples, each with note C.
juce::File writeFolder (const juce::File& root, const juce::String& name, int count)
{
    // Each sample gets the name s0, s1, ... and the single note C; writeSampleFolder puts them on
    // disk under root and returns the new folder.
    SampleFixtures::Folder folder;
    for (int i = 0; i < count; ++i)
        folder.samples.emplace_back ("s" + juce::String (i), std::vector<juce::String> { "C" });
    return SampleFixtures::writeSampleFolder (root, name, folder);
}

// Chooses `name` in the folder popup of `row`'s button, as a click on
// its list row does; false when the popup does not list it.
bool chooseFolderInPopup (EmitterRow& row, const juce::String& name)
{
    row.folderButton->popupInsideWindow = true; // no windows, even where a display is open
    // A press at the button's centre opens its popup; the popup is then looked up rather than
    // assumed, since the click may open nothing.
    click (*row.folderButton, row.folderButton->getLocalBounds().getCentre());
    auto* popup = row.folderButton->getOpenPopup();

    if (popup == nullptr)
        return false;

    // The list's row index is taken to be the index in filteredFolders, the names the popup
    // currently shows.
    const int index = popup->filteredFolders.indexOf (name);

    if (index < 0)
        return false;

    // Without the scroll a row far down the list would have no on-screen position and the click
    // would land on another row or none.
    popup->list.scrollToEnsureRowIsOnscreen (index);
    // The position is relative to the list, so the list's own position within the popup is added
    // before the click.
    const auto rowArea = popup->list.getRowPosition (index, true);
    click (*popup, popup->list.getPosition() + rowArea.getCentre());
    return true;
}
}

//==============================================================================
TEST (EmitterPanel, AtMostOneRowIsExpanded)
{
    // Each step runs on the state left by the one before, so their order matters.
    Page page;
    auto& panel = page.panel;

    // Each step names what it does, runs its action, and gives the expandedIndex and the set of
    // expanded rows expected after it.
    struct Step
    {
        const char* what;
        std::function<void()> action;
        int expandedIndex;
        std::vector<int> expanded;
    };
    // expandRow (9) stores 9 as the index but matches no row, so every row stays collapsed; the
    // next badge click replaces it with 4.
    const Step steps[] = {
        { "built: all collapsed", [] {}, -1, {} },
        { "row 1's badge clicked", [&] { page.clickBadge (1); }, 1, { 1 } },
        { "row 3's badge clicked while row 1 is expanded", [&] { page.clickBadge (3); }, 3, { 3 } },
        { "row 3's badge clicked again", [&] { page.clickBadge (3); }, -1, {} },
        { "expandRow (2)", [&] { panel.expandRow (2); }, 2, { 2 } },
        { "expandRow (2) again keeps it", [&] { panel.expandRow (2); }, 2, { 2 } },
        { "the toggle of row 2 collapses it", [&] { panel.rows[2]->onExpandToggle (2); }, -1, {} },
        { "the toggle with nothing expanded and -1 does nothing", [&] { panel.toggleRow (-1); }, -1, {} },
        { "expandRow (5)", [&] { panel.expandRow (5); }, 5, { 5 } },
        { "expandRow (9) collapses it and expands nothing", [&] { panel.expandRow (9); }, 9, {} },
        { "row 4's toggle replaces the 9", [&] { page.clickBadge (4); }, 4, { 4 } },
        { "expandRow (-1)", [&] { panel.expandRow (-1); }, -1, {} },
    };

    for (const auto& step : steps)
    {
        step.action();
        EXPECT_EQ (panel.expandedIndex, step.expandedIndex) << step.what;
        EXPECT_EQ (expandedRows (panel), step.expanded) << step.what;

        // Heights are checked for all eight rows: 140 for the expanded one, 40 for the others, so
        // an out-of-range index such as 9 leaves every row at 40.
        for (int i = 0; i < 8; ++i)
        {
            const bool expanded = i == step.expandedIndex;
            EXPECT_EQ (page.row (i).getHeight(), expanded ? 140 : 40) << step.what << ", row " << i;
        }
    }
}

TEST (EmitterPanel, LayoutGivesWhatIsLeftToTheLastRows)
{
    // The height of the page, the row to expand (-1 for none) and the bounds each of the eight
    // rows must get.
    struct Case
    {
        int height;
        int expandedRow;
        std::vector<juce::Rectangle<int>> rows;
    };
    // Rows start 4 pixels below the bar at x 8: with a 36-high bar the first row is at y 40, each
    // collapsed row adds 40, so at 640 the eighth ends at 360; at 20 the bar is 20 high and the
    // rows sit at y 24 with no height.
    const Case cases[] = {
        { 640, -1, { { 8, 40, 868, 40 }, { 8, 80, 868, 40 }, { 8, 120, 868, 40 }, { 8, 160, 868, 40 }, { 8, 200, 868, 40 }, { 8, 240, 868, 40 }, { 8, 280, 868, 40 }, { 8, 320, 868, 40 } } },
        { 640, 7, { { 8, 40, 868, 40 }, { 8, 80, 868, 40 }, { 8, 120, 868, 40 }, { 8, 160, 868, 40 }, { 8, 200, 868, 40 }, { 8, 240, 868, 40 }, { 8, 280, 868, 40 }, { 8, 320, 868, 140 } } },
        // Bar 36, 256 free pixels: 140 + 40 + 40 + 36, then nothing.
        { 300, 0, { { 8, 40, 868, 140 }, { 8, 180, 868, 40 }, { 8, 220, 868, 40 }, { 8, 260, 868, 36 }, { 8, 296, 868, 0 }, { 8, 296, 868, 0 }, { 8, 296, 868, 0 }, { 8, 296, 868, 0 } } },
        // Lower than the bar: the bar takes it all, the rows nothing.
        { 20, -1, { { 8, 24, 868, 0 }, { 8, 24, 868, 0 }, { 8, 24, 868, 0 }, { 8, 24, 868, 0 }, { 8, 24, 868, 0 }, { 8, 24, 868, 0 }, { 8, 24, 868, 0 }, { 8, 24, 868, 0 } } },
    };

    for (const auto& c : cases)
    {
        Page page (c.height);
        page.panel.expandRow (c.expandedRow);

        // The bar is 36 high unless the page is lower, in which case it takes the whole page.
        EXPECT_EQ (page.panel.controlsBar->getBounds(), juce::Rectangle<int> (0, 0, 884, std::min (c.height, 36))) << c.height;
        EXPECT_EQ (page.panel.loadingOverlay.getBounds(), juce::Rectangle<int> (0, 0, 884, c.height));
        // The Start All button is inset 6 from the left and 4 from top and bottom: at 300 it is 36
        // - 8 = 28 high, at 20 it is 20 - 8 = 12, never below 0.
        EXPECT_EQ (page.panel.controlsBar->startAllButton.getBounds(),
                   juce::Rectangle<int> (6, 4, 76, std::max (std::min (c.height, 36) - 8, 0)));

        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (page.row (i).getBounds(), c.rows[(size_t) i]) << "height " << c.height << ", row " << i;
    }
}

TEST (EmitterPanel, StartAllFollowsTheEnginesPlayingFlags)
{
    Page page;
    auto& bar = *page.panel.controlsBar;

    // Checks the normalised playing switch of all eight emitters against one value.
    const auto allParameters = [&] (float expected) {
        for (int i = 0; i < 8; ++i)
            if (page.value (i, "playing") != expected)
                return false;
        return true;
    };

    // No emitter has a folder: every click switches all eight on, none starts.
    for (int round = 0; round < 2; ++round)
    {
        // With nothing playing each click switches every emitter on again, so two rounds in a row
        // both end with all eight switches at 1.
        click (bar, bar.startAllButton.getBounds().getCentre());
        EXPECT_TRUE (allParameters (1.0f)) << "round " << round;
        EXPECT_FALSE (bar.isAnyEmitterPlaying());
        // Called by hand because nothing pumps the timers in this test; the text and anyPlaying
        // only change on a tick.
        bar.timerCallback();
        EXPECT_EQ (bar.startAllButton.getButtonText(), "Start All");
        EXPECT_FALSE (bar.anyPlaying);
    }

    // Only emitter 5 has a folder: switched off and on again, only it starts.
    for (int i = 0; i < 8; ++i)
        page.set (i, "playing", 0.0f);
    // Given a folder after the switches are cleared, so the next click shows that only emitter 5
    // can start.
    page.giveFolder (5);
    click (bar, bar.startAllButton.getBounds().getCentre());
    EXPECT_TRUE (allParameters (1.0f));

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (page.processor.emitterEngine.settings[i].playing.load(), i == 5) << i;

    EXPECT_EQ (bar.startAllButton.getButtonText(), "Start All") << "the text follows on the next tick";
    bar.timerCallback();
    EXPECT_EQ (bar.startAllButton.getButtonText(), "Stop All");

    // Now an emitter plays, so the same button stops: every switch goes back to 0 and the engine
    // stops emitter 5.
    click (bar, bar.startAllButton.getBounds().getCentre());
    EXPECT_TRUE (allParameters (0.0f));
    EXPECT_FALSE (page.processor.emitterEngine.settings[5].playing.load());
    bar.timerCallback();
    EXPECT_EQ (bar.startAllButton.getButtonText(), "Start All");

    // Switches left on by a click without folders: an emitter that gets a
    // folder afterwards starts with the next click.
    page.processor.setEmitterFolder (5, "");
    // Nothing plays, so the click switches all eight on, though none has a folder to start with.
    click (bar, bar.startAllButton.getBounds().getCentre());
    ASSERT_TRUE (allParameters (1.0f));
    ASSERT_FALSE (bar.isAnyEmitterPlaying());
    // Emitter 2's switch is already on; the next click still starts it, because the bar decides by
    // whether any emitter plays, not by the switches.
    page.giveFolder (2);
    click (bar, bar.startAllButton.getBounds().getCentre());
    EXPECT_TRUE (allParameters (1.0f));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (page.processor.emitterEngine.settings[i].playing.load(), i == 2) << i;
    EXPECT_EQ (page.processor.parameters.getParameter ("emitter_playing"), nullptr)
        << "there is no all-emitters switch the bar might have set";
}

TEST (EmitterPanel, BarIsTintedWithTheAccentOnlyWhileAnEmitterPlays)
{
    Page page;
    auto& bar = *page.panel.controlsBar;
    KOVRALookAndFeel lookAndFeel;
    // Painted under the snapshot as the page's own background, so an untinted pixel reads back as
    // exactly this colour.
    const juce::Colour page0 (0xff0a0a0f);
    // inside is in the middle of the 36-high bar; hairline is its bottom pixel row, which carries
    // a faint white line even while idle.
    const juce::Point<int> inside (400, 18), hairline (400, 35);

    // A tick first so that anyPlaying reflects the engine before the bar paints.
    bar.timerCallback();
    auto image = snapshotWith (bar, lookAndFeel, page0);
    EXPECT_EQ (pixel (image, inside.x, inside.y), page0);
    EXPECT_TRUE (near (pixel (image, hairline.x, hairline.y), page0.overlaidWith (juce::Colour (0x1affffff))));

    // 19 is past the twelve root colours and wraps with % 12 to 7, the same tint as 7.
    for (int accent : { 0, 7, 19 })
    {
        page.giveFolder (2);
        page.set (2, "playing", 1.0f);
        // Set directly instead of through a root note change, so the tint can be checked for
        // chosen values.
        bar.accentRoot = accent;
        bar.timerCallback();
        ASSERT_TRUE (bar.anyPlaying);

        image = snapshotWith (bar, lookAndFeel, page0);
        // The expected tint is the accent's root colour at alpha 0x1a, laid over page0; for 19
        // that is ROOT_COLOURS[7].
        const auto tint = juce::Colour (ROOT_COLOURS[accent % 12]).withAlpha ((juce::uint8) 0x1a);
        EXPECT_TRUE (near (pixel (image, inside.x, inside.y), page0.overlaidWith (tint))) << accent;
    }

    // Once the emitter stops and the bar ticks, the inside pixel is plain page0 again.
    page.set (2, "playing", 0.0f);
    bar.timerCallback();
    EXPECT_EQ (pixel (snapshotWith (bar, lookAndFeel, page0), inside.x, inside.y), page0);
}

//==============================================================================
TEST (EmitterRow, LayoutsMatchTheirSizes)
{
    Page page;
    auto& row = page.row (0);

    // Collapsed, in a row 868 by 40.
    EXPECT_EQ (row.getBounds().getWidth(), 868);
    // Bounds in the row's coordinates for a collapsed 868 by 40 row: play button, folder button,
    // tube, summary and volume slider, left to right.
    const std::pair<juce::Component*, juce::Rectangle<int>> collapsed[] = {
        { &row.playButton, { 44, 6, 24, 28 } },
        { row.folderButton.get(), { 76, 6, 76, 28 } },
        { row.tube.get(), { 162, 8, 420, 24 } },
        { &row.summaryLabel, { 590, 6, 112, 28 } },
        { &row.volumeSlider, { 708, 8, 156, 24 } },
    };
    for (const auto& [component, bounds] : collapsed)
    {
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();
        EXPECT_TRUE (component->isVisible()) << bounds.toString();
    }
    // Controls of the expanded layout that a collapsed row keeps hidden.
    for (juce::Component* hidden : { (juce::Component*) &row.volumeLabel, (juce::Component*) &row.voicesSlider,
                                     (juce::Component*) &row.modeCombo, (juce::Component*) &row.rhythmCombo,
                                     (juce::Component*) &row.noteSourceCombo, (juce::Component*) &row.glideSlider,
                                     (juce::Component*) &row.midiNoteCombo, (juce::Component*) &row.sourceLabel })
        EXPECT_FALSE (hidden->isVisible());
    // The badge sits at the left edge, before the play button at x 44.
    EXPECT_EQ (row.getBadgeArea(), juce::Rectangle<int> (4, 8, 32, 24));

    // Expanded, in a row 868 by 140, MIDI note "Off".
    page.panel.expandRow (0);
    // In the expanded row the folder button moves to the top line, the play button and tube to the
    // middle band, and the note, rate, order, glide and voices controls to the two lines below.
    const std::pair<juce::Component*, juce::Rectangle<int>> expanded[] = {
        { row.folderButton.get(), { 44, 4, 136, 24 } },
        { &row.playButton, { 6, 38, 32, 36 } },
        { row.tube.get(), { 48, 36, 672, 40 } },
        { &row.volumeLabel, { 726, 34, 140, 14 } },
        { &row.volumeSlider, { 728, 50, 136, 26 } },
        { &row.sourceLabel, { 2, 84, 44, 20 } },
        { &row.noteSourceCombo, { 50, 84, 236, 20 } },
        { &row.noteLabel, { 290, 84, 32, 20 } },
        { &row.midiNoteCombo, { 326, 84, 248, 20 } },
        { &row.rateLabel, { 290, 106, 32, 20 } },
        { &row.rhythmCombo, { 326, 106, 248, 20 } },
        { &row.orderLabel, { 578, 84, 36, 16 } },
        { &row.modeCombo, { 618, 84, 244, 16 } },
        { &row.glideLabel, { 578, 102, 36, 18 } },
        { &row.glideSlider, { 618, 102, 244, 18 } },
        { &row.voicesLabel, { 578, 120, 44, 18 } },
        { &row.voicesSlider, { 626, 120, 236, 18 } },
    };
    for (const auto& [component, bounds] : expanded)
    {
        EXPECT_EQ (component->getBounds(), bounds) << bounds.toString();
        EXPECT_TRUE (component->isVisible()) << bounds.toString();
    }
    // Only the collapsed row shows the summary; the expanded one has its controls instead.
    EXPECT_FALSE (row.summaryLabel.isVisible());
    // The badge shrinks to 20 high and moves up to y 6 to sit beside the folder button.
    EXPECT_EQ (row.getBadgeArea(), juce::Rectangle<int> (4, 6, 32, 20));

    // Captions read as the row names them.
    EXPECT_EQ (row.volumeLabel.getText(), "Vol");
    EXPECT_EQ (row.noteLabel.getText(), "Note");
    EXPECT_EQ (row.voicesLabel.getText(), "Voices");
    EXPECT_EQ (row.orderLabel.getText(), "Order");
    EXPECT_EQ (row.rateLabel.getText(), "Rate");
    EXPECT_EQ (row.sourceLabel.getText(), "Source");
    EXPECT_EQ (row.glideLabel.getText(), "Glide");
}

TEST (EmitterRow, ControlsAreBoundToTheEmittersParameters)
{
    Page page;
    auto& row = page.row (3);
    // Expanded so the controls that only the expanded layout shows are visible while they are
    // driven.
    page.panel.expandRow (3);

    // From the parameters to the widgets (as host automation or a restored
    // project does)...
    page.set (3, "volume", 0.25f);
    page.set (3, "glide", 250.0f);
    page.set (3, "maxParticles", 12.0f);
    // Mode index 1 shows as "Alpha" and rhythm index 2 as "1/2", as the combo texts below confirm.
    page.set (3, "mode", 1.0f);
    page.set (3, "rhythm", 2.0f);
    EXPECT_NEAR (row.volumeSlider.getValue(), 0.25, 1e-6);
    EXPECT_NEAR (row.glideSlider.getValue(), 250.0, 1e-3);
    EXPECT_EQ (row.glideSlider.getTextFromValue (row.glideSlider.getValue()), "250 ms");
    EXPECT_EQ ((int) row.voicesSlider.getValue(), 12);
    EXPECT_EQ (row.modeCombo.getText(), "Alpha");
    EXPECT_EQ (row.rhythmCombo.getText(), "1/2");

    // ... and back, only for this emitter.
    row.voicesSlider.setValue (20.0, juce::sendNotificationSync);
    row.modeCombo.setSelectedId (1, juce::sendNotificationSync);
    // Item ids are index + 1: id 4 is rhythm index 3 and id 1 of the mode is index 0.
    row.rhythmCombo.setSelectedId (4, juce::sendNotificationSync);
    row.glideSlider.setValue (1500.0, juce::sendNotificationSync);
    EXPECT_EQ (page.parameter (3, "maxParticles").convertFrom0to1 (page.value (3, "maxParticles")), 20.0f);
    EXPECT_EQ (page.parameter (3, "mode").convertFrom0to1 (page.value (3, "mode")), 0.0f);
    EXPECT_EQ (page.parameter (3, "rhythm").convertFrom0to1 (page.value (3, "rhythm")), 3.0f);
    EXPECT_NEAR (page.parameter (3, "glide").convertFrom0to1 (page.value (3, "glide")), 1500.0f, 0.01f);
    // Emitter 2 keeps 8 voices: a change in row 3 touches only emitter 3's parameters.
    EXPECT_EQ (page.parameter (2, "maxParticles").convertFrom0to1 (page.value (2, "maxParticles")), 8.0f);

    // The play button switches the playing parameter as it shows: without a
    // folder the emitter cannot start and "▶" keeps switching it on; with
    // one, "▶" starts it (the switch already on) and "■" stops it.
    struct Click
    {
        // Whether emitter 3 has a folder, its switch before and after the click, and whether the
        // engine plays it afterwards.
        bool folder;
        float switchBefore;
        float switchAfter;
        bool plays;
    };
    // The cases run in order on one row, each starting from the switch the previous one left: off
    // without a folder turns on but stays silent, a second click keeps it on, a folder lets the
    // next click start it, then it stops and starts again.
    for (const auto& c : { Click { false, 0.0f, 1.0f, false }, Click { false, 1.0f, 1.0f, false },
                           Click { true, 1.0f, 1.0f, true }, Click { true, 1.0f, 0.0f, false },
                           Click { true, 0.0f, 1.0f, true } })
    {
        if (c.folder)
            page.giveFolder (3);
        EXPECT_EQ (page.value (3, "playing"), c.switchBefore);
        click (row, row.playButton.getBounds().getCentre());
        EXPECT_EQ (page.value (3, "playing"), c.switchAfter) << c.folder << " " << c.switchBefore;
        EXPECT_EQ (page.processor.emitterEngine.settings[3].playing.load(), c.plays) << c.folder << " " << c.switchBefore;
    }
    // Switched off so the note source checks run on a stopped emitter.
    page.set (3, "playing", 0.0f);

    // The note source goes to the engine and is Chord at every build.
    EXPECT_EQ (row.noteSourceCombo.getSelectedId(), 2);
    EXPECT_EQ ((NoteSource) page.processor.emitterEngine.settings[3].noteSource.load(), NoteSource::Chord);
    // Id 1 is Scale and id 2 Chord; the engine's setting follows the combo at once.
    row.noteSourceCombo.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ ((NoteSource) page.processor.emitterEngine.settings[3].noteSource.load(), NoteSource::Scale);
}

// The combo boxes list their parameter's choices, item id = index + 1: the
// order and rate as the parameter names them (the order shortened), a note
// by its name without the number.
TEST (EmitterRow, CombosListTheirParametersChoices)
{
    Page page;
    auto& row = page.row (5);

    struct Case
    {
        juce::ComboBox& box;
        const char* key;
        int numItems;
        int index;
        const char* text;
    };
    // midiNote has 129 choices, "Off" first: index 61 reads "C3" and index 0 "Off"; rhythm index 3
    // reads "1".
    for (const auto& c : { Case { row.modeCombo, "mode", 2, 1, "Alpha" }, Case { row.rhythmCombo, "rhythm", 4, 3, "1" },
                           Case { row.midiNoteCombo, "midiNote", 129, 61, "C3" },
                           Case { row.midiNoteCombo, "midiNote", 129, 0, "Off" } })
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&page.parameter (5, c.key));
        ASSERT_NE (choice, nullptr) << c.key;
        // Asserted first so that the per-item checks never read past the parameter's choices.
        ASSERT_EQ (c.box.getNumItems(), choice->choices.size()) << c.key;
        EXPECT_EQ (c.box.getNumItems(), c.numItems) << c.key;
        EXPECT_EQ (c.box.getItemId (c.index), c.index + 1) << c.key;
        EXPECT_EQ (c.box.getItemText (c.index), c.text) << c.key;
        // startsWith rather than equality because the combo may shorten a choice's name.
        EXPECT_TRUE (choice->choices[c.index].startsWith (c.box.getItemText (c.index))) << c.key;
    }
}

TEST (EmitterRow, MidiNoteHidesTheRateAndNamesItselfInTheSummary)
{
    Page page;
    auto& row = page.row (1);
    page.set (1, "rhythm", 0.0f); // 1/8
    page.set (1, "mode", 0.0f);   // Random

    ASSERT_EQ (row.midiNoteCombo.getNumItems(), 129);
    EXPECT_EQ (row.midiNoteCombo.getItemText (0), "Off");
    EXPECT_EQ (row.midiNoteCombo.getItemText (1), "C-2");
    EXPECT_EQ (row.midiNoteCombo.getItemText (2), "C#-2");
    EXPECT_EQ (row.midiNoteCombo.getItemText (128), "G8");
    // Only the part before the order is compared: with MIDI note Off the summary reads source then
    // rate, "Chord · 1/8".
    EXPECT_EQ (row.summaryLabel.getText().upToFirstOccurrenceOf (dot + "Random", false, false), "Chord" + dot + "1/8");

    page.panel.expandRow (1);
    EXPECT_TRUE (row.rhythmCombo.isVisible() && row.rateLabel.isVisible());
    EXPECT_TRUE (row.rhythmCombo.isEnabled());

    // Id 62 is index 61, "C3"; with a note chosen the rate no longer applies.
    row.midiNoteCombo.setSelectedId (62, juce::sendNotificationSync);
    ASSERT_EQ (row.midiNoteCombo.getText(), "C3");
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&page.parameter (1, "midiNote"));
    ASSERT_NE (choice, nullptr);
    EXPECT_EQ (choice->getIndex(), 61);
    EXPECT_FALSE (row.rhythmCombo.isVisible());
    EXPECT_FALSE (row.rateLabel.isVisible());
    EXPECT_FALSE (row.rhythmCombo.isEnabled());
    // Empty bounds as well as hidden, so the layout gives the rate no space while a note is set.
    EXPECT_TRUE (row.rhythmCombo.getBounds().isEmpty() && row.rateLabel.getBounds().isEmpty());
    // The rate's caption is dimmed to half-transparent white while disabled.
    EXPECT_EQ (row.rateLabel.findColour (juce::Label::textColourId), juce::Colour (0x80ffffff));

    page.panel.expandRow (-1);
    // Collapsed again: the note takes the rate's place in the summary, followed by the order and
    // the default 8 voices.
    EXPECT_EQ (row.summaryLabel.getText(), "Chord" + dot + "C3" + dot + "Random" + dot + "8v");

    // Back to "Off" through the parameter (automation): the rate returns.
    page.set (1, "midiNote", 0.0f);
    EXPECT_EQ (row.summaryLabel.getText(), "Chord" + dot + "1/8" + dot + "Random" + dot + "8v");
    page.panel.expandRow (1);
    EXPECT_TRUE (row.rhythmCombo.isVisible() && row.rhythmCombo.isEnabled());
    // The same bounds as in the expanded layout test: the rate gets its place back.
    EXPECT_EQ (row.rhythmCombo.getBounds(), juce::Rectangle<int> (326, 106, 248, 20));
    EXPECT_EQ (row.rateLabel.findColour (juce::Label::textColourId), juce::Colours::white);
}

TEST (EmitterRow, SummaryNamesSourceRateOrNoteOrderAndVoices)
{
    struct Case
    {
        int sourceId;
        float midiChoice;
        float rhythm;
        float mode;
        float voices;
        const char* expected;
    };
    // The expected text is Source|rate or note|Order|voices with | turned into the dot: midiChoice
    // 0 is Off and leaves the rate, 61 and 128 put C3 and G8 in its place, and rhythm 3 reads "1".
    const Case cases[] = {
        { 2, 0.0f, 1.0f, 0.0f, 8.0f, "Chord|1/4|Random|8v" },
        { 2, 0.0f, 1.0f, 1.0f, 8.0f, "Chord|1/4|Alpha|8v" },
        { 1, 61.0f, 0.0f, 0.0f, 16.0f, "Scale|C3|Random|16v" },
        { 1, 0.0f, 3.0f, 1.0f, 64.0f, "Scale|1|Alpha|64v" },
        { 2, 128.0f, 2.0f, 0.0f, 1.0f, "Chord|G8|Random|1v" },
    };

    Page page;
    auto& row = page.row (6);

    // Every case sets all five inputs, so nothing from the case before leaks into the summary.
    for (const auto& c : cases)
    {
        // The source is chosen on the widget, the rest through the parameters, so both ways reach
        // the summary.
        row.noteSourceCombo.setSelectedId (c.sourceId, juce::sendNotificationSync);
        page.set (6, "midiNote", c.midiChoice);
        page.set (6, "rhythm", c.rhythm);
        page.set (6, "mode", c.mode);
        page.set (6, "maxParticles", c.voices);
        EXPECT_EQ (row.summaryLabel.getText(), juce::String (c.expected).replace ("|", dot)) << c.expected;
    }
}

TEST (EmitterRow, RootNoteColoursTheBadgeAndTheTube)
{
    Page page;
    auto& row = page.row (2);

    // Root notes are wrapped into 0..11 even when negative: 19 and -5 both give 7, 12 and -12 give
    // 0.
    for (const auto& [root, expected] : std::vector<std::pair<int, int>> { { 19, 7 }, { -5, 7 }, { 12, 0 }, { -12, 0 }, { 4, 4 } })
    {
        row.setRootNote (root);
        EXPECT_EQ (row.rootNote, expected) << root;
        // Row 2's factors: saturation 0.85 + 0.05 * 2 = 0.95 and brightness 0.9 + 0.05 * (2 % 3) =
        // 1.0.
        EXPECT_EQ (row.tube->colour, juce::Colour (ROOT_COLOURS[expected]).withMultipliedSaturation (0.95f).withMultipliedBrightness (1.0f))
            << root;
    }

    // The factors of the eight rows.
    for (int n = 0; n < 8; ++n)
    {
        // The factors cycle over the rows: row 5 gets saturation 0.85 + 0.05 * 1 = 0.90 and
        // brightness 0.9 + 0.05 * 2 = 1.0.
        const float s = 0.85f + 0.05f * (float) (n % 4), b = 0.9f + 0.05f * (float) (n % 3);
        const juce::Colour c (0xff336699);
        EXPECT_EQ (page.row (n).rowColour (c), c.withMultipliedSaturation (s).withMultipliedBrightness (b)) << n;
    }
}

TEST (EmitterRow, BadgeShowsPlayingInTheRootColourWithReadableText)
{
    KOVRALookAndFeel lookAndFeel;
    const juce::Colour page0 (0xff0a0a0f);

    struct Case
    {
        int root;
        bool playing;
    };
    for (const auto& c : { Case { 0, false }, Case { 0, true }, Case { 4, true }, Case { 9, true } })
    {
        // A fresh page for each case, so a playing emitter from one case never carries into the
        // next.
        Page page;
        auto& row = page.row (2);
        row.setRootNote (c.root);

        if (c.playing)
        {
            page.giveFolder (2);
            page.set (2, "playing", 1.0f);
        }

        // A tick updates isPlaying from the engine before the row paints.
        row.timerCallback();
        ASSERT_EQ (row.isPlaying, c.playing);

        const auto image = snapshotWith (row, lookAndFeel, page0);
        // Playing badges take the root colour, idle ones a dark grey, both through the row's
        // factors.
        const auto badge = row.rowColour (c.playing ? juce::Colour (ROOT_COLOURS[c.root]) : juce::Colour (0xff2a2a2a));
        // (6, 20) lies inside the badge area (4, 8, 32, 24) near its left edge, away from the
        // number.
        EXPECT_TRUE (near (pixel (image, 6, 20), badge)) << c.root << " " << c.playing;

        // The ink of the number "3": the pixel of the badge farthest from its colour.
        const bool dark = c.playing && (float) std::max ({ badge.getRed(), badge.getGreen(), badge.getBlue() }) / 255.0f > 0.5f;
        const auto text = dark ? juce::Colours::black : juce::Colours::white;
        bool inkFound = false;
        // Searches the badge's right part, x 16 to 35 and y 8 to 31, for a pixel near the text
        // colour within a tolerance of 40.
        for (int y = 8; y < 32 && ! inkFound; ++y)
            for (int x = 16; x < 36 && ! inkFound; ++x)
                inkFound = near (pixel (image, x, y), text, 40);
        EXPECT_TRUE (inkFound) << "number drawn in " << text.toString() << " on " << badge.toString();

        // The pulse dot beside the badge only while playing.
        EXPECT_EQ (near (pixel (image, 43, 20), page0, 8), ! c.playing) << c.root;
    }
}

TEST (EmitterRow, PlayButtonTextFollowsTheEngineOnTheFirstTick)
{
    Page page;
    page.giveFolder (4);
    page.set (4, "playing", 1.0f);

    // A row built while its emitter plays: "▶" until its first tick.
    EmitterRow row (page.processor, 4);
    row.setSize (868, 40);
    EXPECT_EQ (row.playButton.getButtonText(), play);
    // The timer starts at 50 ms, then a tick sets 100 ms for a collapsed row and expanding sets 33
    // ms.
    EXPECT_EQ (row.getTimerInterval(), 50);
    row.timerCallback();
    EXPECT_EQ (row.playButton.getButtonText(), stop);
    EXPECT_EQ (row.getTimerInterval(), 100) << "collapsed";

    row.setExpanded (true);
    EXPECT_EQ (row.getTimerInterval(), 33);
    page.set (4, "playing", 0.0f);
    row.timerCallback();
    EXPECT_EQ (row.playButton.getButtonText(), play);
}

TEST (EmitterRow, PulseLightsTwoTicksInSixCollapsedAndSixInTwentyExpanded)
{
    struct Case
    {
        bool expanded;
        int period;
        int lit;
    };

    // Collapsed: 2 lit ticks in every 6; expanded: 6 lit in every 20.
    for (const auto& c : { Case { false, 6, 2 }, Case { true, 20, 6 } })
    {
        Page page;
        page.giveFolder (0);
        page.set (0, "playing", 1.0f);
        auto& row = page.row (0);
        // Set before the first tick, so every tick counted uses the case's period.
        row.setExpanded (c.expanded);

        // Ticks driven by hand (nothing pumps the timers here).
        std::vector<bool> lit;
        // Five periods, enough to check the pattern repeats after the first lit tick.
        for (int tick = 0; tick < 5 * c.period; ++tick)
        {
            row.timerCallback();
            lit.push_back (row.pulseOn);
        }

        // The phase depends on a counter the rows share, so the pattern is checked from the first
        // lit tick, which must come within one period.
        const auto first = (int) (std::find (lit.begin(), lit.end(), true) - lit.begin());
        ASSERT_LT (first, c.period) << c.expanded;

        // Collapsed with first at 3: ticks 3 and 4 lit, 5 to 8 dark, 9 and 10 lit again.
        for (int tick = first; tick < (int) lit.size(); ++tick)
            EXPECT_EQ (lit[(size_t) tick], (tick - first) % c.period < c.lit) << "expanded " << c.expanded << ", tick " << tick;
    }

    // Two playing rows advance the one counter: their pulses interleave.
    Page page;
    for (int i : { 0, 1 })
    {
        page.giveFolder (i);
        page.set (i, "playing", 1.0f);
    }
    int both = 0, any = 0;
    // Each tick advances the shared counter twice, once per row, so the two rows see different
    // phases.
    for (int tick = 0; tick < 60; ++tick)
    {
        page.row (0).timerCallback();
        page.row (1).timerCallback();
        both += page.row (0).pulseOn && page.row (1).pulseOn ? 1 : 0;
        any += page.row (0).pulseOn || page.row (1).pulseOn ? 1 : 0;
    }
    EXPECT_GT (any, 0);
    // Some ticks light one row and not the other: the pulses are not in step.
    EXPECT_LT (both, any);
}

TEST (EmitterRow, OnlyBackgroundPressesToggleTheRow)
{
    Page page;
    auto& row = page.row (0);
    std::vector<int> toggles;
    // Records the toggles instead of reaching the panel, so each press can be checked on its own.
    row.onExpandToggle = [&toggles] (int index) { toggles.push_back (index); };

    struct Case
    {
        const char* what;
        juce::Point<int> position;
        bool toggles;
    };
    // (39, 20) lies between the badge, ending at x 36, and the play button at x 44; presses on
    // controls that take the mouse must not toggle.
    const Case cases[] = {
        { "badge", { 20, 20 }, true },
        { "gap between badge and play button", { 39, 20 }, true },
        { "tube", row.tube->getBounds().getCentre(), true },
        { "summary", row.summaryLabel.getBounds().getCentre(), true },
        { "play button", row.playButton.getBounds().getCentre(), false },
        { "volume slider", row.volumeSlider.getBounds().getCentre(), false },
    };

    for (const auto& c : cases)
    {
        toggles.clear();
        // Asserted so that every position lands on something in the row.
        const auto* target = componentAt (row, c.position);
        ASSERT_NE (target, nullptr) << c.what;

        // The press as the row sees it (for the tube and the summary, the
        // row's own handler is asked what lies under the point).
        const auto now = juce::Time::getCurrentTime();
        // The row is both the event's component and its originator and positions are in its
        // coordinates, as a press dispatched to the row would be.
        const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), c.position.toFloat(),
                                      juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &row, &row, now,
                                      c.position.toFloat(), now, 1, false);
        // Called directly, bypassing dispatch, so the row's handler alone decides from the point
        // whether to toggle.
        row.mouseDown (press);
        EXPECT_EQ (toggles, c.toggles ? std::vector<int> { 0 } : std::vector<int> {}) << c.what;
    }

    // Real clicks on the page: the badge expands, the play button and a
    // combo box of the expanded row change nothing of the layout.
    row.onExpandToggle = [&page] (int index) { page.panel.toggleRow (index); };
    page.clickBadge (0);
    EXPECT_EQ (page.panel.expandedIndex, 0);
    click (page.panel, row.getPosition() + row.playButton.getBounds().getCentre());
    // A press on the combo opens its menu; the row stays expanded.
    click (page.panel, row.getPosition() + row.modeCombo.getBounds().getCentre());
    EXPECT_EQ (page.panel.expandedIndex, 0);
    // Closes the menu the combo opened, so none stays open after the test.
    juce::PopupMenu::dismissAllActiveMenus();
}

//==============================================================================
TEST (EmitterRow, ChosenFolderLoadsBehindTheOverlayAndBecomesTheEmittersFolder)
{
    SampleFixtures::TempDir dir;
    writeFolder (dir.getFile(), "Drums", 3);
    // A loose file at the root, not a folder, to be refused like a missing name.
    dir.getFile().getChildFile ("loose.wav").create();
    const ScopedSamplesRoot root (dir.getFile());

    Page page;
    auto& row = page.row (2);
    auto& overlay = page.panel.loadingOverlay;

    // No folder of that name, or no name: no overlay, nothing changes.
    for (const char* name : { "", "Nothing", "loose.wav", "../Drums" })
    {
        row.onFolderSelected (name);
        EXPECT_FALSE (overlay.isVisible()) << name;
    }
    // Time for any deferred load to run; none happens, so emitter 2 still has no folder.
    pumpFor (120);
    EXPECT_EQ (page.processor.getEmitterFolder (2), "");

    row.folderButton->currentFolder = "Drums"; // as the button stores it before calling the row
    row.onFolderSelected ("Drums");
    // The overlay shows at once with the folder's name, before the folder is set.
    EXPECT_TRUE (overlay.isVisible() && overlay.isActive());
    EXPECT_EQ (overlay.message, "Loading Drums...");
    EXPECT_EQ (page.processor.getEmitterFolder (2), "") << "the load is deferred";

    // The load runs only after the overlay has shown; when it hides the folder is set and the
    // message cleared.
    ASSERT_TRUE (pumpUntil ([&] { return ! overlay.isVisible(); }));
    EXPECT_EQ (overlay.message, "");
    EXPECT_EQ (page.processor.getEmitterFolder (2), "Drums");
    EXPECT_EQ (page.processor.sampleLibrary.getSampleNames ("Drums").size(), 3);
    // The button reads the folder name with its sample count: 3 samples give "Drums (3)".
    EXPECT_EQ (row.folderButton->getButtonText(), "Drums (3)");

    // Only the row that chose the folder changes: every other emitter has none.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (page.processor.getEmitterFolder (i), i == 2 ? "Drums" : "") << i;

    // A reopened page shows the folder on the row's button.
    EmitterPanel again (page.processor);
    EXPECT_EQ (again.rows[2]->folderButton->getButtonText(), "Drums (3)");
}

TEST (EmitterRow, FolderChosenJustBeforeTheEditorClosesLoadsNothing)
{
    sampleLibrary();
    KOVRAAudioProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);

    // Chosen straight through the row's callback, which shows the overlay and defers the load.
    editor->emitterPanel->rows[0]->onFolderSelected ("Bells");
    EXPECT_TRUE (editor->emitterPanel->loadingOverlay.isVisible());
    // The editor goes while the overlay still shows, before the deferred load runs.
    editor.reset();

    // Pumped past the overlay's duration, so any load that were still pending would have run.
    pumpFor (KOVRAAudioProcessorEditor::overlayDurationMs + 100);
    EXPECT_EQ (processor.getEmitterFolder (0), "");
    EXPECT_TRUE (processor.sampleLibrary.getSampleNames ("Bells").isEmpty());
}

TEST (EmitterRow, FolderChosenInARowPlaysIsSavedAndComesBack)
{
    sampleLibrary();
    KovraTest::WiredProcessor host;
    auto& processor = host.processor;
    host.playHead.set (120.0, true);
    processor.setPlayHead (&host.playHead);

    // Declared outside the block so the saved state outlives the editor.
    juce::MemoryBlock state;
    {
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);
        auto& row = *editor->emitterPanel->rows[1];

        // Through the popup, as a user picks a folder, rather than by calling the row directly.
        ASSERT_TRUE (chooseFolderInPopup (row, "Bells"));
        ASSERT_TRUE (pumpUntil ([&] { return processor.getEmitterFolder (1) == "Bells"; }));
        EXPECT_EQ (row.folderButton->getButtonText(), "Bells (3)");

        click (row, row.playButton.getBounds().getCentre());
        ASSERT_TRUE (processor.emitterEngine.settings[1].playing.load());
        // The button's text follows on the row's next tick, so it is pumped for.
        ASSERT_TRUE (pumpUntil ([&] { return row.playButton.getButtonText() == stop; }));

        // The host's transport runs: the emitter's particles sound.
        float loudest = 0.0f;
        // Up to 200 blocks of 512, stopping at the first peak above 1e-3 on channel 0.
        for (int block = 0; block < 200 && loudest < 1.0e-3f; ++block)
        {
            host.midi.clear();
            host.render (512);
            loudest = std::max (loudest, host.audio.getMagnitude (0, 512));
        }
        EXPECT_GT (loudest, 1.0e-3f) << "the emitter's folder sounds";
        // The sound comes from emitter 1's own voices.
        EXPECT_FALSE (host.emitterVoices (1).empty());

        // Saved while the editor is open; the pump lets its deferred work finish before the editor
        // is destroyed.
        processor.getStateInformation (state);
        pumpFor (KOVRAAudioProcessorEditor::overlayDurationMs + 100);
    }

    // A fresh processor restores the folder, loaded, and shows it on row 1.
    KOVRAAudioProcessor restored;
    // A processor that never saw the folder chosen loads it from the state alone.
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.getEmitterFolder (1), "Bells");
    EXPECT_EQ (restored.sampleLibrary.getSampleNames ("Bells").size(), 3);

    EmitterPanel panel (restored);
    EXPECT_EQ (panel.rows[1]->folderButton->getButtonText(), "Bells (3)");
    // Row 0 never had a folder and shows the default text.
    EXPECT_EQ (panel.rows[0]->folderButton->getButtonText(), "Select folder...");
}

// The host restores a project while the window is open: the rows' buttons
// follow the emitters' folders on their next tick, an emitter saved playing
// plays and its row says so; a folder being chosen in a row meanwhile keeps
// showing on its button until it has loaded.
TEST (EmitterRow, StateRestoredWhileThePageIsOpenShowsOnTheRows)
{
    SampleFixtures::TempDir dir;
    writeFolder (dir.getFile(), "Drums", 3);
    SampleFixtures::Folder keys;
    keys.samples.emplace_back ("k0", std::vector<juce::String> { "C" });
    keys.samples.emplace_back ("k1", std::vector<juce::String> { "C" });
    // Keys has 2 samples and Drums 3, so the buttons' counts tell the folders apart.
    SampleFixtures::writeSampleFolder (dir.getFile(), "Keys", keys);
    const ScopedSamplesRoot root (dir.getFile());

    KOVRAAudioProcessor source;
    source.setEmitterFolder (1, "Keys");
    source.setEmitterFolder (4, "Drums");
    // Emitter 4 is saved with its switch on, to be seen playing after the restore.
    source.parameters.getParameter (KovraParameterIDs::emitter (4, "playing"))->setValueNotifyingHost (1.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    Page page;
    auto& row1 = page.row (1);
    auto& row4 = page.row (4);
    // Loaded into the library first, so the button can show the count once the folder is set.
    page.processor.sampleLibrary.loadFolder (dir.getFile().getChildFile ("Drums"), "Drums");
    page.processor.setEmitterFolder (1, "Drums");
    // The button follows the emitter's folder on the row's tick, so it is pumped for.
    EXPECT_TRUE (pumpUntil ([&] { return row1.folderButton->getButtonText() == "Drums (3)"; }));
    EXPECT_EQ (row4.folderButton->getButtonText(), "Select folder...");

    // Restored into the open page's processor, replacing Drums on emitter 1 with Keys and giving
    // emitter 4 Drums.
    page.processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (pumpUntil ([&] { return row1.folderButton->getButtonText() == "Keys (2)"
                                         && row4.folderButton->getButtonText() == "Drums (3)"; }))
        << row1.folderButton->getButtonText() << " / " << row4.folderButton->getButtonText();
    EXPECT_TRUE (page.processor.emitterEngine.settings[4].playing.load());
    EXPECT_TRUE (pumpUntil ([&] { return row4.playButton.getButtonText() == stop; }));
    // Emitter 1 was saved stopped, so its row keeps the play symbol.
    EXPECT_EQ (row1.playButton.getButtonText(), play);

    // Chosen in row 1's popup while the emitter still has "Keys": the button
    // shows the choice throughout the deferred load, never "Keys" again.
    ASSERT_TRUE (chooseFolderInPopup (row1, "Drums"));
    // Set if any pump shows text other than the chosen folder.
    bool showedOther = false;
    // The predicate samples the button on each pump until the folder is set and the overlay gone.
    EXPECT_TRUE (pumpUntil ([&] {
        showedOther = showedOther || ! row1.folderButton->getButtonText().startsWith ("Drums");
        return page.processor.getEmitterFolder (1) == "Drums" && ! page.panel.loadingOverlay.isVisible();
    }));
    // Pumped further so a later tick reverting the button to "Keys" would still be caught.
    pumpFor (250);
    EXPECT_FALSE (showedOther);
    EXPECT_EQ (row1.folderButton->getButtonText(), "Drums (3)");
}
