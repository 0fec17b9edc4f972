// The sequencer's controls bar: its layout, the play button and the state
// it shows, the loop length between 1 and 60 s, the glide text, the note
// source at every opening of the editor, and the Library button's hook.

#include "tests/ui/panels/SequencerTestSupport.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;

namespace
{
const juce::String play = juce::String::fromUTF8 ("\xe2\x96\xb6");
const juce::String stop = juce::String::fromUTF8 ("\xe2\x96\xa0");

juce::Point<int> centreOf (juce::Component& child) { return child.getBounds().getCentre(); }

class ControlsBar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bar.setSize (900, 36);
        bar.setVisible (true);
    }

    KOVRAAudioProcessor processor;
    SequencerControlsBar bar { processor };
};
}

// Each width follows from the gaps between pieces: the play button ends at 40 and the volume label
// starts 5 later at 45; the slider starts 2 after the label's end at 73; the glide slider starts 9
// after 143; and each height is the bar's 36 less a 4-pixel margin above and below.
TEST_F (ControlsBar, LaysOutItsPiecesFromTheLeft)
{
    using R = juce::Rectangle<int>;
    EXPECT_EQ (bar.playButton.getBounds(), R (4, 4, 36, 28));
    EXPECT_EQ (bar.volumeLabel.getBounds(), R (45, 4, 28, 28));
    EXPECT_EQ (bar.volumeSlider.getBounds(), R (75, 4, 68, 28));
    EXPECT_EQ (bar.glideSlider.getBounds(), R (152, 4, 136, 28));
    EXPECT_EQ (bar.lengthDownButton.getBounds(), R (295, 4, 24, 28));
    EXPECT_EQ (bar.lengthLabel.getBounds(), R (321, 4, 38, 28));
    EXPECT_EQ (bar.lengthUpButton.getBounds(), R (361, 4, 24, 28));
    EXPECT_EQ (bar.sourceLabel.getBounds(), R (390, 4, 42, 28));
    EXPECT_EQ (bar.sourceBox.getBounds(), R (434, 4, 74, 28));
    EXPECT_EQ (bar.libraryButton.getBounds(), R (515, 4, 70, 28));

    // Too narrow for the volume slider (fewer than 5 pixels after its
    // label) and everything after it.
    bar.setSize (80, 20);
    // At 80 by 20 the height shrinks to 20 - 8 = 12, and only 80 - 4 - 73 = 3 pixels remain after
    // the volume label, so the slider and every later piece get no width.
    EXPECT_EQ (bar.playButton.getBounds(), R (4, 4, 36, 12));
    EXPECT_EQ (bar.volumeLabel.getBounds(), R (45, 4, 28, 12));
    EXPECT_TRUE (bar.volumeSlider.getBounds().isEmpty());
    EXPECT_EQ (bar.glideSlider.getWidth(), 0);
    EXPECT_EQ (bar.libraryButton.getWidth(), 0);

    // A hairline along the bottom edge, nothing else.
    bar.setSize (900, 36);
    // The bar is painted into an image so that single pixels can be checked: the bottom row must
    // match the hairline colour and the row above it must be fully transparent.
    const auto image = snapshot (bar);
    EXPECT_TRUE (near (pixel (image, 700, 35), juce::Colour (0x1affffff)));
    EXPECT_EQ (pixel (image, 700, 34).getAlpha(), 0);
}

TEST_F (ControlsBar, PlayButtonTogglesTheSequencerAndShowsItsStateAtTheNextTick)
{
    // The play state lives in the processor's parameter tree; the test fails at once if the
    // parameter ID is not found.
    auto* playing = processor.parameters.getParameter ("sequencer_playing");
    ASSERT_NE (playing, nullptr);
    EXPECT_EQ (bar.getTimerInterval(), 100);
    EXPECT_EQ (bar.playButton.getButtonText(), play);

    // Three clicks alternate the state on, off and on, so both directions are checked and the
    // second start follows a stop.
    for (const bool on : { true, false, true })
    {
        SCOPED_TRACE (on);
        click (bar, centreOf (bar.playButton));
        // The parameter holds a normalised value, so more than 0.5 is read as playing.
        EXPECT_EQ (playing->getValue() > 0.5f, on);
        EXPECT_EQ (processor.sequencerEngine.isPlaying.load(), on);
        // A click changes the parameter and the engine but not the button text; the old text stays
        // until the timer has run.
        EXPECT_EQ (bar.playButton.getButtonText(), on ? play : stop) << "until the next tick";

        // The timer callback is called directly instead of waiting 100 ms. It copies the engine's
        // state into lastPlaying and then swaps the text.
        bar.timerCallback();
        EXPECT_EQ (bar.lastPlaying, on);
        EXPECT_EQ (bar.playButton.getButtonText(), on ? stop : play);
    }
}

TEST_F (ControlsBar, LoopLengthStepsBySecondsBetweenOneAndSixty)
{
    std::vector<double> reported;
    // Every reported length is collected so that a click at a limit can be shown to report nothing
    // at all.
    bar.onLengthChanged = [&reported] (double seconds) { reported.push_back (seconds); };

    struct Case
    {
        double from;
        bool up;
        double to;
    };
    // Each case gives a start, a direction and the expected result. Steps are 1 s, and 60 up and 1
    // down stay where they are.
    const Case cases[] = {
        { 8, true, 9 },
        { 8, false, 7 },
        { 59, true, 60 },
        { 60, true, 60 },
        { 2, false, 1 },
        { 1, false, 1 },
        { 1, true, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + (c.up ? " up" : " down"));
        // The bar's copy and the engine's loop length are both set to the start value, so the
        // click begins from a state in which the two agree.
        bar.loopLengthSeconds = c.from;
        processor.sequencerEngine.setLoopLength (c.from);
        reported.clear();

        click (bar, centreOf (c.up ? bar.lengthUpButton : bar.lengthDownButton));

        EXPECT_EQ (bar.loopLengthSeconds, c.to);
        EXPECT_EQ (processor.sequencerEngine.loopLength.load(), c.to);
        // A click that leaves the length unchanged must not call onLengthChanged; a click that
        // changes it reports the new value exactly once.
        EXPECT_EQ (reported, c.to == c.from ? std::vector<double> {} : std::vector<double> { c.to });

        if (c.to != c.from)
        {
            // The label is checked only when the length changed, and it shows whole seconds
            // followed by "s".
            EXPECT_EQ (bar.lengthLabel.getText(), juce::String ((int) c.to) + "s");
        }
    }
}

TEST_F (ControlsBar, StartsAtTheEnginesLoopLength)
{
    // The engine's length is set before the second bar is built, so the constructor must read its
    // starting length from the engine.
    processor.sequencerEngine.setLoopLength (23.0);
    SequencerControlsBar reopened (processor);
    EXPECT_EQ (reopened.loopLengthSeconds, 23.0);
    EXPECT_EQ (reopened.lengthLabel.getText(), "23s");
}

TEST_F (ControlsBar, GlideReadsWholeMilliseconds)
{
    struct Case
    {
        double ms;
        const char* text;
    };
    // The text is truncated, not rounded: 49.9 reads "49 ms" and 250.7 reads "250 ms".
    for (const auto& c : { Case { 49.9, "49 ms" }, Case { 250.7, "250 ms" }, Case { 0.0, "0 ms" }, Case { 2000.0, "2000 ms" } })
    {
        EXPECT_EQ (SequencerControlsBar::glideText (c.ms), c.text);
        // Parsing the text back gives the truncated value, so a round trip through the text loses
        // the fraction.
        EXPECT_DOUBLE_EQ (SequencerControlsBar::glideValue (c.text), std::trunc (c.ms));
    }

    // Through the parameter: the slider's own text box reads the same.
    auto* glide = processor.parameters.getParameter ("seq_portamento");
    ASSERT_NE (glide, nullptr);
    // setValueNotifyingHost takes a normalised value, so the 49.9 ms is converted to the 0 to 1
    // range first; the slider then follows the parameter.
    glide->setValueNotifyingHost (glide->convertTo0to1 (49.9f));
    EXPECT_NEAR (bar.glideSlider.getValue(), 49.9, 1e-3);

    juce::Label* textBox = nullptr;
    // The slider's text box is found as its Label child. If there are several, the last one found
    // is kept.
    for (auto* child : bar.glideSlider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            textBox = label;
    ASSERT_NE (textBox, nullptr);
    EXPECT_EQ (textBox->getText(), "49 ms");
    // The text box is read-only, so glide can be changed only by dragging the slider.
    EXPECT_FALSE (textBox->isEditable());
}

TEST_F (ControlsBar, LibraryButtonOpensTheBrowserWithTheBarsCallbacks)
{
    // A freshly built bar already has an openLibrary hook.
    EXPECT_TRUE ((bool) bar.openLibrary) << "something opens by default";

    std::vector<juce::File> added;
    bar.onAddSamples = [&added] (const std::vector<juce::File>& files) { added = files; };

    SequencerControlsBar* opener = nullptr;
    // The replacement hook records which bar it was given and feeds one file through that bar's
    // onAddSamples, standing in for the browser.
    bar.openLibrary = [&] (SequencerControlsBar& clicked) {
        opener = &clicked;
        // The callback is copied before it is called, so the call does not run through the bar's
        // member directly.
        const auto copy = clicked.onAddSamples;
        copy ({ juce::File ("/tmp/kick.wav") });
    };

    click (bar, centreOf (bar.libraryButton));
    // The hook receives the bar that was clicked, and the file it passes reaches the callback the
    // test installed.
    EXPECT_EQ (opener, &bar);
    ASSERT_EQ (added.size(), 1u);
    EXPECT_EQ (added[0].getFileName(), "kick.wav");
}

// Every new editor puts the tracks on the chord and shows the sequencer's
// play state at the bar's first tick, 100 ms after opening.
TEST (SequencerControlsBarInEditor, EveryOpeningChoosesChordAndShowsThePlayState)
{
    sampleLibrary();
    ProcessorWithCompanion companion;
    auto& processor = companion.processor();
    auto& engine = processor.sequencerEngine;
    // Chord is switched off and the engine started before any editor opens, so each opening has
    // something to change and a playing state to show.
    engine.setUseChord (false);
    engine.start();

    // The second opening follows one in which Scale was chosen, so chord is chosen afresh every
    // time rather than only on the first opening.
    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE (opening);
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);
        auto& bar = editor->sequencerPanel->controlsBar;
        EXPECT_EQ (bar.getTimerInterval(), 100);
        // Messages are pumped until the engine uses the chord and the play button shows the stop
        // text, which the first tick brings.
        EXPECT_TRUE (pumpUntil ([&] { return engine.useChord.load() == 1 && bar.playButton.getButtonText() == stop; }));
        // ID 2 of the source box is the chord entry that matches useChord being 1.
        EXPECT_EQ (bar.sourceBox.getSelectedId(), 2);

        // Scale chosen before the editor closes.
        bar.sourceBox.setSelectedId (1, juce::sendNotificationSync);
        EXPECT_EQ (engine.useChord.load(), 0);
        editor.reset();
        EXPECT_EQ (engine.useChord.load(), 0);
    }

    engine.stop();
    // After the engine stops, messages are pumped for the editor's overlay duration plus 100 ms
    // before the test ends.
    pumpFor (KOVRAAudioProcessorEditor::overlayDurationMs + 100);
}

// A project restored while the bar is open brings its loop length: the bar
// shows it at its next tick and tells its page.
TEST_F (ControlsBar, FollowsTheLoopLengthOfAProjectRestoredWhileItIsOpen)
{
    // The project is saved from a processor of its own inside a block, so only its state bytes
    // remain when the bar's processor restores them.
    juce::MemoryBlock project;
    {
        KOVRAAudioProcessor saved;
        saved.sequencerEngine.setLoopLength (24.0);
        saved.getStateInformation (project);
    }

    double told = 0.0;
    bar.onLengthChanged = [&] (double seconds) { told = seconds; };
    processor.setStateInformation (project.getData(), (int) project.getSize());
    // The restored length reaches the bar only at a later timer tick, so messages are pumped for
    // up to 2000 ms until the bar's value is 24.
    ASSERT_TRUE (pumpUntil ([&] { return bar.loopLengthSeconds == 24.0; }, 2000));
    EXPECT_EQ (bar.lengthLabel.getText(), "24s");
    // The bar tells its page through onLengthChanged when the length comes from a restore, just as
    // it does when a button is clicked.
    EXPECT_EQ (told, 24.0);
}
