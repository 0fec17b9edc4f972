// The pad card: its layout, the texts of the information row, the mirror of
// its pad, the play toggle through the pad's switch, the folder choice, the
// waveform placeholder, dropped files and folders, the random pick, the
// loop mode and note source, and the glyphs of its small buttons.

#include "tests/ui/EditorTestSupport.h"

#include "tests/support/SampleFixtures.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/ScaleUtils.h"
#include "ui/panels/PadCard.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;

namespace
{
constexpr int cardWidth = 300, cardHeight = 260;

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Pixels of `area` within `tolerance` of `colour`.
int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return count;
}

// A short WAV file (a ramp) at `file`.
void writeWav (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (SampleFixtures::writeAudioFile (file, SampleFixtures::Audio {}));
}

// What a choice in the card's folder popup does, then the message loop
// until its load (in the background) is in.
void choose (PadCard& card, const juce::String& name)
{
    card.folderButton->onFolderSelected (name);
    EXPECT_TRUE (pumpUntil ([&] { return ! card.folderLoad.isLoading(); }));
}

// A drop on the card, then the message loop until its load is in.
void drop (PadCard& card, const juce::StringArray& files)
{
    card.filesDropped (files, 5, 5);
    EXPECT_TRUE (pumpUntil ([&] { return ! card.folderLoad.isLoading(); }));
}

class PadCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (sampleLibrary().isDirectory());
        // C major: every demo bell fits.
        companion.publish (0, 1);
        companion.processBlock();
        card = makeCard (0);
    }

    void TearDown() override
    {
        card.reset();
        dispatchPendingMessages();
    }

    std::unique_ptr<PadCard> makeCard (int pad)
    {
        auto c = std::make_unique<PadCard> (pad, processor());
        c->setSize (cardWidth, cardHeight);
        c->setVisible (true);
        c->stopTimer(); // the tests call the mirror themselves
        c->folderButton->popupInsideWindow = true;
        dispatchPendingMessages(); // the note source's start-up notification
        return c;
    }

    KOVRAAudioProcessor& processor() { return companion.processor(); }
    LooperEngine& looper() { return processor().looperEngine; }
    PadState& pad (int index) { return looper().pads[(size_t) index]; }

    // A block applies the card's requests; the mirror then shows them.
    void settle()
    {
        companion.processBlock();
        card->updateFromPadState();
    }

    float switchValue (int index)
    {
        return processor().parameters.getParameter ("looper_pad_" + juce::String (index) + "_playing")->getValue();
    }

    juce::Image paintCard() { return snapshotWith (*card, lookAndFeel); }

    KOVRALookAndFeel lookAndFeel;
    ProcessorWithCompanion companion;
    std::unique_ptr<PadCard> card;
    SampleFixtures::TempDir dropDir;
};
}

TEST_F (PadCardTest, LayoutOfAFullHeightCard)
{
    EXPECT_EQ (card->folderButton->getBounds(), juce::Rectangle<int> (4, 4, 292, 20));
    EXPECT_EQ (card->nextButton.getBounds(), juce::Rectangle<int> (4, 110, 28, 24));
    EXPECT_EQ (card->randomButton.getBounds(), juce::Rectangle<int> (36, 110, 28, 24));
    EXPECT_EQ (card->modeButton.getBounds(), juce::Rectangle<int> (68, 110, 28, 24));
    EXPECT_EQ (card->noteSourceCombo.getBounds(), juce::Rectangle<int> (104, 110, 192, 24));
    EXPECT_EQ (card->volumeSlider.getBounds(), juce::Rectangle<int> (4, 138, 292, 20));
    EXPECT_EQ (card->playButton.getBounds(), juce::Rectangle<int> (4, 164, 292, cardHeight - 168));

    card->setSize (6, 40); // too small for its bands: nothing negative
    for (auto* child : card->getChildren())
    {
        EXPECT_GE (child->getWidth(), 0);
        EXPECT_GE (child->getHeight(), 0);
    }
}

TEST_F (PadCardTest, InformationRowTexts)
{
    struct NameCase
    {
        const char* name;
        const char* shown;
    };
    for (const auto& c : { NameCase { "abcdefghijklmnopqrst", "abcdefghijklmnopqrst" },
                           NameCase { "abcdefghijklmnopqrstu", "abcdefghijklmnopq..." },
                           NameCase { "kick", "kick" } })
        EXPECT_EQ (PadCard::shownName (c.name), juce::String (c.shown)) << c.name;

    struct ShiftCase
    {
        int semitones;
        const char* text;
    };
    for (const auto& c : { ShiftCase { 0, "+0st" }, ShiftCase { 5, "+5st" }, ShiftCase { -9, "-9st" } })
        EXPECT_EQ (PadCard::transpositionText (c.semitones), juce::String (c.text));

    EXPECT_EQ (PadCard::noteNamesText ({ 0, 4, 7 }), "C, E, G");
    EXPECT_EQ (PadCard::noteNamesText ({ 11, 12, -1, 1 }), "B, ?, ?, C#");
    EXPECT_EQ (PadCard::noteNamesText ({}), "");
}

TEST_F (PadCardTest, ShowsTheChosenFolderAndMirrorsItsPad)
{
    const auto info = card->getInfoRowArea();
    const auto shiftArea = info.withLeft (info.getRight() - 40);
    const juce::Colour green (0xff44cc44), red (0xffcc4444);

    // No sample: "No sample", and no shift text.
    auto image = paintCard();
    EXPECT_EQ (countPixelsNear (image, shiftArea, green) + countPixelsNear (image, shiftArea, red), 0);
    EXPECT_GT (countPixelsNear (image, info.withWidth (60), juce::Colours::white, 60), 0);

    choose (*card, "Bells");
    EXPECT_EQ (card->folderButton->currentFolder, "Bells");
    EXPECT_EQ (card->folderButton->sampleCount, 3);
    settle();

    EXPECT_EQ (card->currentFolder, "Bells");
    EXPECT_EQ (card->sampleName, "bell_c");
    EXPECT_EQ (card->pitchClasses, (std::vector<int> { 0, 4, 7 }));
    EXPECT_EQ (card->transposition, 0);
    EXPECT_FALSE (card->isPlaying);

    // "+0st" in green, the note names in grey beside it.
    image = paintCard();
    EXPECT_GT (countPixelsNear (image, shiftArea, green), 3);
    EXPECT_EQ (countPixelsNear (image, shiftArea, red), 0);
    EXPECT_GT (countPixelsNear (image, shiftArea.translated (-80, 0).withWidth (80),
                                juce::Colour (0xff1a1a24).overlaidWith (juce::Colour (0x80ffffff)), 30),
               3);

    // Playing: the mirror restyles the button, outlines the card in the accent
    // and moves the play head on.
    click (*card, card->playButton.getBounds().getCentre());
    for (int i = 0; i < 20; ++i)
        companion.processBlock();
    card->updateFromPadState();

    EXPECT_TRUE (card->isPlaying);
    EXPECT_EQ (card->playButton.getButtonText(), utf8 ("\xe2\x96\xa0 Stop"));
    EXPECT_EQ (card->playButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff5a3a3a));
    EXPECT_GT (card->progress, 0.0f);
    EXPECT_LT (card->progress, 1.0f);

    image = paintCard();
    EXPECT_EQ (pixel (image, 0, 60), ScaleUtils::rootColour (0));
    // The played part of the band is tinted, the rest is not.
    const auto band = card->getWaveformArea().toNearestInt();
    EXPECT_NE (pixel (image, band.getX() + 1, band.getY() + 1), juce::Colour (0xff323232));
    EXPECT_EQ (pixel (image, band.getRight() - 1, band.getY() + 1), juce::Colour (0xff323232));
}

TEST_F (PadCardTest, PlayToggleFollowsThePadsSwitch)
{
    choose (*card, "Bells");
    settle();

    click (*card, card->playButton.getBounds().getCentre());
    EXPECT_EQ (switchValue (0), 1.0f);
    settle();
    EXPECT_TRUE (pad (0).isPlaying.load());

    click (*card, card->playButton.getBounds().getCentre());
    EXPECT_EQ (switchValue (0), 0.0f);
    settle();
    EXPECT_FALSE (pad (0).isPlaying.load());
    EXPECT_EQ (card->playButton.getButtonText(), utf8 ("\xe2\x96\xb6 Play"));
    EXPECT_EQ (card->playButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff4a5f4a));

    // The volume slider drives the pad's volume parameter, and the routing the pad.
    card->volumeSlider.setValue (0.3, juce::sendNotificationSync);
    EXPECT_NEAR (processor().parameters.getRawParameterValue ("looper_pad0_volume")->load(), 0.3f, 1e-4f);
    EXPECT_NEAR (pad (0).volume.load(), 0.3f, 1e-4f);
}

TEST_F (PadCardTest, AnotherFolderStopsAPlayingPadAndAKnownFolderIsNotReadAgain)
{
    choose (*card, "Bells");
    click (*card, card->playButton.getBounds().getCentre());
    settle();
    ASSERT_TRUE (pad (0).isPlaying.load());

    SamplePtr bell;
    {
        const juce::SpinLock::ScopedLockType lock (processor().sampleLibrary.lock);
        bell = processor().sampleLibrary.samples.at ("bell_c");
    }

    // A second card on the same folder takes the library's samples as they are.
    auto other = makeCard (1);
    choose (*other, "Bells");
    {
        const juce::SpinLock::ScopedLockType lock (processor().sampleLibrary.lock);
        EXPECT_EQ (processor().sampleLibrary.samples.at ("bell_c"), bell);
    }

    choose (*card, "Strings");
    settle();
    EXPECT_FALSE (pad (0).isPlaying.load());
    EXPECT_EQ (looper().getFolder (0), "Strings");
    EXPECT_EQ (card->currentFolder, "Strings");
    EXPECT_EQ (card->sampleName, "str_a"); // the first in natural order

    // Choosing the folder shown changes nothing.
    choose (*card, "Strings");
    choose (*card, {});
    settle();
    EXPECT_EQ (looper().getFolder (0), "Strings");

    // Another assignment after the card's (as a restore makes) wins, and the
    // card follows it.
    choose (*card, "Glass Pads");
    card->updateFromPadState();
    EXPECT_EQ (card->currentFolder, "Glass Pads"); // shown until the looper takes it
    ASSERT_TRUE (looper().assignFolder (0, "Bells"));
    settle();
    EXPECT_EQ (card->currentFolder, "Bells");
    EXPECT_EQ (card->folderButton->currentFolder, "Bells");
    other.reset();
}

TEST_F (PadCardTest, PlaceholderWhileTheSampleIsNotInTheLibrary)
{
    choose (*card, "Bells");
    settle();
    ASSERT_EQ (card->sampleName, "bell_c");

    const auto band = card->getWaveformArea().toNearestInt();
    const auto accent = ScaleUtils::rootColour (0);
    const auto barColour = juce::Colour (0xff323232).overlaidWith (accent.withAlpha ((juce::uint8) 0x80));

    processor().sampleLibrary.clear();
    card->updateFromPadState();
    EXPECT_EQ (card->sampleName, "bell_c"); // the name stays

    const auto image = paintCard();
    const int bars = band.getWidth() / 5;
    std::vector<int> heights;

    for (int j = 0; j < bars; ++j)
    {
        // Each bar fills three columns; the two after it stay empty.
        const int height = countPixelsNear (image, { band.getX() + 5 * j + 1, band.getY(), 1, band.getHeight() }, barColour, 40);
        EXPECT_GE (height, 10 - 1) << j;
        EXPECT_LE (height, band.getHeight() - 10 + 1) << j;
        EXPECT_EQ (countPixelsNear (image, { band.getX() + 5 * j + 3, band.getY(), 2, band.getHeight() }, barColour, 40), 0) << j;
        heights.push_back (height);
    }

    // The pattern comes from the name: not flat, and the same at every paint.
    EXPECT_NE (*std::min_element (heights.begin(), heights.end()), *std::max_element (heights.begin(), heights.end()));
    EXPECT_TRUE (samePixels (image, paintCard()));
}

TEST_F (PadCardTest, ADroppedFolderWithoutJsonLoadsItsOwnAudioFiles)
{
    const auto folder = dropDir.getFile().getChildFile ("Loose");
    writeWav (folder.getChildFile ("kick.wav"));
    writeWav (folder.getChildFile ("SNARE.WAV"));
    writeWav (folder.getChildFile ("sub").getChildFile ("hat.wav"));
    folder.getChildFile ("clip.m4a").replaceWithText ("not audio");
    folder.getChildFile ("notes.txt").replaceWithText ("hello");

    const juce::StringArray files { folder.getFullPathName() };
    EXPECT_TRUE (card->isInterestedInFileDrag (files));

    card->fileDragEnter (files, 10, 10);
    EXPECT_TRUE (card->isDragOver);
    auto image = paintCard();
    EXPECT_EQ (pixel (image, 0, 60), ScaleUtils::rootColour (0));
    EXPECT_EQ (pixel (image, 1, 60), ScaleUtils::rootColour (0)); // two pixels while dragging over
    EXPECT_TRUE (near (pixel (image, 2, 50), juce::Colour (0xff0a0a0f).overlaidWith (ScaleUtils::rootColour (0).withAlpha ((juce::uint8) 0x33))));

    drop (*card, files);
    EXPECT_FALSE (card->isDragOver);
    settle();

    EXPECT_EQ (looper().getFolder (0), "UserPad0");
    auto names = looper().getSampleNames (0);
    names.sort (true);
    EXPECT_EQ (names, (juce::StringArray { "kick", "SNARE" }));
    {
        const juce::SpinLock::ScopedLockType lock (processor().sampleLibrary.lock);
        EXPECT_EQ (processor().sampleLibrary.samples.count ("hat"), 0u);
    }

    // A stopped pad starts at once, its switch left off; the next press on
    // "■ Stop" stops it.
    EXPECT_TRUE (pad (0).isPlaying.load());
    EXPECT_TRUE (card->isPlaying);
    EXPECT_EQ (switchValue (0), 0.0f);

    click (*card, card->playButton.getBounds().getCentre());
    settle();
    EXPECT_EQ (switchValue (0), 0.0f);
    EXPECT_FALSE (pad (0).isPlaying.load());
}

TEST_F (PadCardTest, DroppedItemsThatLoadNothingLeaveThePadAsItWas)
{
    const auto m4a = dropDir.getFile().getChildFile ("song.M4A");
    m4a.replaceWithText ("no decoder for this");
    const auto text = dropDir.getFile().getChildFile ("readme.txt");
    text.replaceWithText ("hello");
    const auto broken = dropDir.getFile().getChildFile ("broken.WAV");
    broken.replaceWithText ("no audio in here");

    // An ending the library reads, in any letter case, makes a file worth a
    // drop; .m4a is none of them.
    struct Case
    {
        juce::StringArray files;
        bool interested;
    };
    const Case cases[] = { { { m4a.getFullPathName() }, false },
                           { { broken.getFullPathName() }, true },
                           { { text.getFullPathName() }, false },
                           { { text.getFullPathName(), broken.getFullPathName() }, true },
                           { {}, false },
                           { { "relative/kick.wav" }, false } };

    for (const auto& c : cases)
        EXPECT_EQ (card->isInterestedInFileDrag (c.files), c.interested) << c.files.joinIntoString (";");

    drop (*card, { m4a.getFullPathName(), broken.getFullPathName() });
    settle();

    EXPECT_EQ (looper().getFolder (0), "");
    EXPECT_FALSE (pad (0).isPlaying.load());
    EXPECT_EQ (card->dropNote, "Nothing loaded");

    // The note shows over the band in red.
    const auto image = paintCard();
    EXPECT_GT (countPixelsNear (image, card->getWaveformArea().toNearestInt(), juce::Colour (0xffcc4444), 40), 3);

    // It goes at the next drag.
    card->fileDragEnter ({ m4a.getFullPathName() }, 5, 5);
    EXPECT_TRUE (card->dropNote.isEmpty());
}

TEST_F (PadCardTest, ADropOntoAPlayingPadPlaysTheDroppedSamples)
{
    choose (*card, "Bells");
    click (*card, card->playButton.getBounds().getCentre());
    settle();
    ASSERT_TRUE (pad (0).isPlaying.load());

    const auto file = dropDir.getFile().getChildFile ("Tom.Wav");
    writeWav (file);
    drop (*card, { file.getFullPathName() });
    settle();

    EXPECT_EQ (looper().getFolder (0), "UserPad0");
    EXPECT_EQ (looper().getCurrentSampleName (0), "Tom");
    EXPECT_TRUE (pad (0).isPlaying.load());
    EXPECT_EQ (card->sampleName, "Tom");
    EXPECT_EQ (card->currentFolder, "UserPad0");
}

// The button does what it shows on the first click, also where the pad's
// switch stands the other way: after a drop (pad playing, switch off) and
// after another folder (pad stopped, switch on).
TEST_F (PadCardTest, PlayButtonDoesWhatItShowsAfterADropOrAFolderChange)
{
    const auto clickPlay = [&] { click (*card, card->playButton.getBounds().getCentre()); settle(); };

    const auto file = dropDir.getFile().getChildFile ("Tom.wav");
    writeWav (file);
    drop (*card, { file.getFullPathName() });
    settle();
    ASSERT_TRUE (pad (0).isPlaying.load());
    ASSERT_EQ (switchValue (0), 0.0f);
    ASSERT_EQ (card->playButton.getButtonText(), utf8 ("\xe2\x96\xa0 Stop"));

    clickPlay();
    EXPECT_FALSE (pad (0).isPlaying.load()) << "the first Stop after a drop stops the pad";
    EXPECT_EQ (switchValue (0), 0.0f);
    EXPECT_EQ (card->playButton.getButtonText(), utf8 ("\xe2\x96\xb6 Play"));

    clickPlay();
    EXPECT_TRUE (pad (0).isPlaying.load());
    EXPECT_EQ (switchValue (0), 1.0f);

    // Another folder stops the playing pad; its switch stays on.
    choose (*card, "Bells");
    settle();
    ASSERT_FALSE (pad (0).isPlaying.load());
    ASSERT_EQ (switchValue (0), 1.0f);
    ASSERT_EQ (card->playButton.getButtonText(), utf8 ("\xe2\x96\xb6 Play"));

    clickPlay();
    EXPECT_TRUE (pad (0).isPlaying.load()) << "the first Play after a folder change starts the pad";
    EXPECT_EQ (switchValue (0), 1.0f);
    EXPECT_EQ (card->playButton.getButtonText(), utf8 ("\xe2\x96\xa0 Stop"));

    clickPlay();
    EXPECT_FALSE (pad (0).isPlaying.load());
    EXPECT_EQ (switchValue (0), 0.0f);
}

TEST_F (PadCardTest, RandomPicksOnlyAFittingSampleNoOtherPadPlays)
{
    // "a" and "b" fit C major; "cluster" (C, C#, D) fits nowhere.
    SampleFixtures::Folder folder;
    folder.samples.emplace_back ("a", std::vector<juce::String> { "C" });
    folder.samples.emplace_back ("b", std::vector<juce::String> { "E" });
    folder.samples.emplace_back ("cluster", std::vector<juce::String> { "C", "C#", "D" });
    const auto dir = SampleFixtures::writeSampleFolder (dropDir.getFile(), "Pick", folder);
    ASSERT_TRUE (processor().sampleLibrary.loadFolder (dir, "Pick"));

    // With "b" playing on pad 1 there is no candidate; without, each press
    // moves to the other fitting sample (never the current one).
    struct Case
    {
        bool otherPadPlaysB;
        std::vector<int> indices;
    };

    for (const auto& c : { Case { true, { 0, 0, 0, 0 } }, Case { false, { 1, 0, 1, 0 } } })
    {
        SCOPED_TRACE (c.otherPadPlaysB);
        looper().stop (1);
        ASSERT_TRUE (looper().assignFolder (0, "Pick"));
        settle();
        ASSERT_EQ (pad (0).currentIndex.load(), 0);

        if (c.otherPadPlaysB)
        {
            ASSERT_TRUE (looper().assignFolder (1, "Pick"));
            looper().crossfadeToSample (1, 1);
            looper().play (1);
            companion.processBlock();
            ASSERT_EQ (looper().getCurrentSampleName (1), "b");
            ASSERT_TRUE (pad (1).isPlaying.load());
        }

        for (const int expected : c.indices)
        {
            click (*card, card->randomButton.getBounds().getCentre());
            settle();
            EXPECT_EQ (pad (0).currentIndex.load(), expected);
        }
    }
}

TEST_F (PadCardTest, NextStepsOverSamplesThatFitNowhere)
{
    SampleFixtures::Folder folder;
    folder.samples.emplace_back ("a", std::vector<juce::String> { "C" });
    folder.samples.emplace_back ("b", std::vector<juce::String> { "E" });
    folder.samples.emplace_back ("cluster", std::vector<juce::String> { "C", "C#", "D" });
    const auto dir = SampleFixtures::writeSampleFolder (dropDir.getFile(), "Steps", folder);
    choose (*card, {}); // nothing
    ASSERT_TRUE (processor().sampleLibrary.loadFolder (dir, "Steps"));
    ASSERT_TRUE (looper().assignFolder (0, "Steps"));
    settle();

    for (const char* expected : { "b", "a", "b" })
    {
        click (*card, card->nextButton.getBounds().getCentre());
        settle();
        EXPECT_EQ (card->sampleName, juce::String (expected));
    }
}

TEST_F (PadCardTest, LoopModeAndNoteSource)
{
    // A new card sets its pad to follow the chord.
    EXPECT_EQ (card->noteSourceCombo.getSelectedId(), 2);
    EXPECT_EQ (pad (0).noteSource.load(), static_cast<int> (NoteSource::Chord));

    card->noteSourceCombo.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (pad (0).noteSource.load(), static_cast<int> (NoteSource::Scale));

    EXPECT_EQ (card->modeButton.getTooltip(), "Loop mode: repeat current sample");
    click (*card, card->modeButton.getBounds().getCentre());
    EXPECT_EQ (pad (0).loopMode.load(), static_cast<int> (LoopMode::Iterate));
    EXPECT_EQ (card->modeButton.getButtonText(), utf8 ("\xf0\x9f\x94\x81"));
    EXPECT_EQ (card->modeButton.getTooltip(), "Iterate mode: advance to next sample when done");
    EXPECT_EQ (card->modeButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff4488aa));

    click (*card, card->modeButton.getBounds().getCentre());
    EXPECT_EQ (pad (0).loopMode.load(), static_cast<int> (LoopMode::Repeat));
    EXPECT_EQ (card->modeButton.getButtonText(), utf8 ("\xf0\x9f\x94\x82"));
    EXPECT_FALSE (card->modeButton.isColourSpecified (juce::TextButton::buttonColourId));

    // A mode set elsewhere reaches the button through the mirror.
    pad (0).loopMode.store (static_cast<int> (LoopMode::Iterate));
    card->updateFromPadState();
    EXPECT_EQ (card->modeButton.getButtonText(), utf8 ("\xf0\x9f\x94\x81"));
}

TEST_F (PadCardTest, EachSmallButtonDrawsItsGlyph)
{
    // Inter and the default face have none of these: each must draw ink of
    // its own, not a shared missing-glyph box.
    std::vector<juce::Image> glyphs;

    for (auto* button : { &card->nextButton, &card->randomButton, &card->modeButton })
    {
        EXPECT_EQ (&button->getLookAndFeel(), &getEmojiButtonLookAndFeel());
        const auto withText = button->createComponentSnapshot (button->getLocalBounds());
        const auto text = button->getButtonText();
        button->setButtonText ({});
        const auto without = button->createComponentSnapshot (button->getLocalBounds());
        button->setButtonText (text);

        int ink = 0;
        for (int y = 0; y < withText.getHeight(); ++y)
            for (int x = 0; x < withText.getWidth(); ++x)
                ink += near (withText.getPixelAt (x, y), without.getPixelAt (x, y), 16) ? 0 : 1;

        EXPECT_GT (ink, 10) << text;
        glyphs.push_back (withText);
    }

    EXPECT_FALSE (samePixels (glyphs[0], glyphs[1]));
    EXPECT_FALSE (samePixels (glyphs[1], glyphs[2]));
    EXPECT_FALSE (samePixels (glyphs[0], glyphs[2]));

    auto& lookAndFeel = getEmojiButtonLookAndFeel();
    EXPECT_FLOAT_EQ (lookAndFeel.getTextButtonFont (card->nextButton, 40).getHeight(), 24.0f); // no cap at 16
}
