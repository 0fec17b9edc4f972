// The editor window: its parts and layout, the start-up overlay, the accent
// colour of every page following the processor's root through the scale
// notification and the timer, the chord notification, the expanded emitter
// row, and that nothing is called once the window is gone.

#include "EditorTestSupport.h"

#include "ui/KOVRAFonts.h"
#include "ui/ScaleUtils.h"

#include <gtest/gtest.h>

#include <regex>

using namespace KovraUiTest;

namespace
{
juce::Rectangle<int> tabButtonArea (KOVRAAudioProcessorEditor& editor, int index)
{
    auto* button = editor.tabs.getTabbedButtonBar().getTabButton (index);
    return editor.getLocalArea (button, button->getLocalBounds());
}

// Every accent the editor hands out, with the tick colour of the
// settings toggles as an index into ROOT_COLOURS (-1 when none matches).
struct Accents
{
    explicit Accents (KOVRAAudioProcessorEditor& editor)
    {
        lookAndFeel = editor.lookAndFeel.accentRoot;
        emitterBar = editor.emitterPanel->controlsBar->accentRoot;
        for (auto& row : editor.emitterPanel->rows)
            rows.push_back (row->rootNote);
        looper = editor.looperPanel->accentRoot;
        for (auto& card : editor.looperPanel->pads)
            pads.push_back (card->accentRoot);
        sequencer = editor.sequencerPanel->accentRoot;
        canvas = editor.sequencerPanel->canvas->accentRoot;
        list = editor.sequencerPanel->activeSamplesList->accentRoot;
        settings = editor.settingsPanel->lookAndFeel.accentRoot;

        auto& panel = *editor.settingsPanel;
        for (auto* toggle : { &panel.stutterToggle, &panel.filterToggle, &panel.dopplerToggle, &panel.gracefulStopToggle })
        {
            int index = -1;
            for (int i = 0; i < 12; ++i)
                if (toggle->findColour (juce::ToggleButton::tickColourId) == juce::Colour (ROOT_COLOURS[i]))
                    index = i;
            ticks.push_back (index);
        }
    }

    void expectAll (int accent) const
    {
        EXPECT_EQ (lookAndFeel, accent);
        EXPECT_EQ (emitterBar, accent);
        EXPECT_EQ (rows, std::vector<int> (8, accent));
        EXPECT_EQ (looper, accent);
        EXPECT_EQ (pads, std::vector<int> (pads.size(), accent));
        EXPECT_FALSE (pads.empty());
        EXPECT_EQ (sequencer, accent);
        EXPECT_EQ (canvas, accent);
        EXPECT_EQ (list, accent);
        EXPECT_EQ (settings, accent);
        EXPECT_EQ (ticks, std::vector<int> (4, accent));
    }

    int lookAndFeel, emitterBar, looper, sequencer, canvas, list, settings;
    std::vector<int> rows, pads, ticks;
};

class Editor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sampleLibrary();
        editor = openEditor (companion.processor());
        ASSERT_NE (editor, nullptr);
    }

    void TearDown() override
    {
        editor.reset();
        dispatchPendingMessages();
    }

    // Lets the last windows' deferred hides come due: JUCE leaks a
    // deferred call that is still waiting when it shuts down.
    static void TearDownTestSuite() { pumpFor (KOVRAAudioProcessorEditor::overlayDurationMs + 100); }

    KOVRAAudioProcessor& processor() { return companion.processor(); }

    // Publishes a new scale and delivers its notification, with the
    // editor's timer stopped so that only the notification can act.
    void deliverScaleChange (int root, int scaleClass)
    {
        editor->stopTimer();
        companion.publish (root, scaleClass);
        companion.processBlock();
        ASSERT_TRUE (processor().scaleChangePending.load());
        KovraTest::deliverNotifications (processor());
        ASSERT_FALSE (processor().scaleChangePending.load());
    }

    ProcessorWithCompanion companion;
    std::unique_ptr<KOVRAAudioProcessorEditor> editor;
};
}

TEST_F (Editor, OpensAt900By700WithItsPartsInPlace)
{
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 700);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_EQ (editor->scaleBadge->getBounds(), juce::Rectangle<int> (4, 4, 892, 48));
    EXPECT_EQ (editor->versionLabel.getBounds(), juce::Rectangle<int> (670, 684, 225, 14));
    EXPECT_EQ (editor->tabs.getBounds(), juce::Rectangle<int> (0, 56, 900, 644));
    EXPECT_EQ (editor->loadingOverlay->getBounds(), juce::Rectangle<int> (0, 0, 900, 700));

    // Children in the order they were added; the overlay on top of them.
    std::vector<juce::Component*> children;
    for (auto* child : editor->getChildren())
        if (dynamic_cast<juce::TooltipWindow*> (child) == nullptr)
            children.push_back (child);
    const std::vector<juce::Component*> expected { &editor->tabs, editor->scaleBadge.get(), &editor->versionLabel,
                                                   editor->loadingOverlay.get() };
    EXPECT_EQ (children, expected);
    EXPECT_TRUE (editor->loadingOverlay->isVisible());
    EXPECT_TRUE (editor->loadingOverlay->isActive());

    // Four tabs on the pages, which the tab component does not own; the
    // window opens on "Emitter".
    auto& tabs = editor->tabs;
    EXPECT_EQ (tabs.getTabNames(), juce::StringArray ({ "Emitter", "Looper", "Sequencer", "Settings" }));
    EXPECT_EQ (tabs.getCurrentTabIndex(), 0);
    EXPECT_EQ (tabs.getTabBarDepth(), 30);
    EXPECT_EQ (tabs.getOrientation(), juce::TabbedButtonBar::TabsAtTop);
    const std::vector<juce::Component*> pages { editor->emitterPanel.get(), editor->looperPanel.get(),
                                                editor->sequencerPanel.get(), editor->settingsPanel.get() };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (tabs.getTabContentComponent (i), pages[(size_t) i]);
        EXPECT_EQ (tabs.getTabBackgroundColour (i), juce::Colour (0xff1a1a24));
    }
    EXPECT_EQ (&editor->tabs.getLookAndFeel(), &editor->lookAndFeel);

    // A page shown in the tab component draws with the editor's look and
    // feel; the settings page with its own.
    for (int i = 3; i >= 0; --i)
    {
        tabs.setCurrentTabIndex (i);
        EXPECT_EQ (&pages[(size_t) i]->getLookAndFeel(), i < 3 ? static_cast<juce::LookAndFeel*> (&editor->lookAndFeel)
                                                               : &editor->settingsPanel->lookAndFeel)
            << i;
    }
}

TEST_F (Editor, LayoutFollowsTheTableAtAnySize)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> badge, label, tabs;
    };
    const Case cases[] = {
        { 900, 700, { 4, 4, 892, 48 }, { 670, 684, 225, 14 }, { 0, 56, 900, 644 } },
        { 1200, 800, { 4, 4, 1192, 48 }, { 970, 784, 225, 14 }, { 0, 56, 1200, 744 } },
        { 300, 40, { 4, 4, 292, 32 }, { 70, 24, 225, 14 }, { 0, 40, 300, 0 } },
        { 6, 6, { 4, 4, 0, 0 }, { -224, -10, 225, 14 }, { 0, 6, 6, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        editor->setSize (c.w, c.h);
        EXPECT_EQ (editor->scaleBadge->getBounds(), c.badge);
        EXPECT_EQ (editor->versionLabel.getBounds(), c.label);
        EXPECT_EQ (editor->tabs.getBounds(), c.tabs);
        EXPECT_EQ (editor->loadingOverlay->getBounds(), juce::Rectangle<int> (0, 0, c.w, c.h));
    }
}

// The picture at the coordinates of the layout: window background, the
// front tab in the accent with black text, the other tabs as widgets, the
// hairline under the tab bar, and the version text in the corner.
TEST_F (Editor, DrawsTheTabsInTheAccentColour)
{
    editor->loadingOverlay->hide();

    for (const int root : { 0, 3 })
    {
        SCOPED_TRACE (root);
        processor().currentRoot.store (root);
        editor->updateAccentColor();

        for (const int front : { 0, 2 })
        {
            editor->tabs.setCurrentTabIndex (front);
            const auto image = snapshot (*editor);
            EXPECT_EQ (pixel (image, 2, 2), juce::Colour (0xff0a0a0f));

            for (int i = 0; i < 4; ++i)
            {
                const auto area = tabButtonArea (*editor, i);
                EXPECT_EQ (area.getY(), 56);
                EXPECT_EQ (area.getHeight(), 30);
                const auto fill = i == front ? ScaleUtils::rootColour (root) : juce::Colour (0xff323232);
                EXPECT_EQ (pixel (image, area.getX() + 3, area.getY() + 3), fill) << "tab " << i;
                EXPECT_EQ (pixel (image, area.getX() + 3, area.getBottom() - 4), fill) << "tab " << i;

                // The text, centred: black on the front tab, white on the others.
                const auto textArea = area.reduced (4, 8);
                int dark = 0, light = 0;
                for (int y = textArea.getY(); y < textArea.getBottom(); ++y)
                    for (int x = textArea.getX(); x < textArea.getRight(); ++x)
                    {
                        const auto p = pixel (image, x, y);
                        dark += p.getBrightness() < fill.getBrightness() - 0.3f ? 1 : 0;
                        light += p.getBrightness() > fill.getBrightness() + 0.3f ? 1 : 0;
                    }
                EXPECT_GT (i == front ? dark : light, 10) << "tab " << i;
            }
        }
    }

    const auto image = snapshot (*editor);
    EXPECT_GT (countPixelsNotOf (image, { 670, 684, 225, 14 }, pixel (image, 669, 683)), 20) << "version text";
}

TEST_F (Editor, VersionTextNamesTheBuild)
{
    const auto text = editor->versionLabel.getText().toStdString();
    EXPECT_TRUE (std::regex_match (text, std::regex (R"(KOvRA-Beta-1\.0\.1 \| [A-Z][a-z]{2} [ 123][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2})")))
        << text;
    EXPECT_EQ (editor->versionLabel.findColour (juce::Label::textColourId), juce::Colour (0x80ffffff));
    EXPECT_EQ (editor->versionLabel.getJustificationType(), juce::Justification::bottomRight);
    EXPECT_EQ (editor->lookAndFeel.getLabelFont (editor->versionLabel).getTypefacePtr(),
               KOVRAFonts::FontLoader::getInstance().getRegularTypeface());
    EXPECT_FLOAT_EQ (editor->lookAndFeel.getLabelFont (editor->versionLabel).getHeight(), 11.0f);
}

// Shown from the start, hidden by the deferred call half a second later,
// and letting clicks through to the tabs meanwhile.
// Shown from the start, hidden by the deferred call later on, and letting
// clicks through to the tabs meanwhile. (How soon the call comes is JUCE's
// timer's business: it can come early after the message thread was busy.)
TEST_F (Editor, OverlayCoversTheStartAndIsHiddenByTheDeferredCall)
{
    editor.reset();
    editor = openEditor (processor());
    auto& overlay = *editor->loadingOverlay;

    // The hide can only come through the message loop, which has not run.
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_TRUE (overlay.isActive());
    EXPECT_TRUE (overlay.isTimerRunning());

    // The overlay's hexagon is drawn over the window.
    const auto image = snapshot (*editor);
    EXPECT_GT (pixel (image, 450, 320).getBrightness(), 0.8f);
    EXPECT_LT (pixel (image, 2, 2).getBrightness(), 0.05f);

    // A click on the "Looper" tab reaches it through the overlay.
    const auto looperTab = tabButtonArea (*editor, 1);
    EXPECT_EQ (componentAt (*editor, looperTab.getCentre()), editor->tabs.getTabbedButtonBar().getTabButton (1));
    click (*editor, looperTab.getCentre());
    EXPECT_EQ (editor->tabs.getCurrentTabIndex(), 1);

    ASSERT_TRUE (pumpUntil ([&] { return ! overlay.isVisible(); }));
    EXPECT_FALSE (overlay.isActive());
    EXPECT_FALSE (overlay.isTimerRunning());

    // It stays hidden: a later layout does not bring it back.
    editor->setSize (900, 700);
    editor->resized();
    EXPECT_FALSE (overlay.isVisible());
}

TEST_F (Editor, ClosedWithinHalfASecondTheDeferredHideDoesNothing)
{
    for (int i = 0; i < 5; ++i)
    {
        editor.reset();
        editor = openEditor (processor());
    }

    editor.reset();
    EXPECT_EQ (processor().getActiveEditor(), nullptr);
    pumpFor (700); // every deferred hide comes due; none touches a closed window
}

TEST_F (Editor, RootChangeRecoloursEveryPageWithinOneNotification)
{
    Accents (*editor).expectAll (0);

    deliverScaleChange (7, 1);

    EXPECT_EQ (processor().currentRoot.load(), 7);
    Accents (*editor).expectAll (7);
    EXPECT_EQ (editor->scaleBadge->scaleText, "G diatonic") << "the badge was refreshed after the recolouring";

    editor->loadingOverlay->hide();
    const auto image = snapshot (*editor);
    const auto frontTab = tabButtonArea (*editor, 0);
    EXPECT_EQ (pixel (image, frontTab.getX() + 3, frontTab.getY() + 3), juce::Colour (ROOT_COLOURS[7]));
}

// Without a notification, the timer sees a new root within a tick.
TEST_F (Editor, TimerCatchesARootChangeWithoutNotification)
{
    processor().currentRoot.store (5);
    ASSERT_TRUE (pumpUntil ([&] { return editor->lookAndFeel.accentRoot == 5; }));
    EXPECT_EQ (editor->lastRootSeen, 5);
    Accents (*editor).expectAll (5);
}

// Roots outside 0..11 give the accent of their pitch class; the rows get
// the root as it is and reduce it themselves.
TEST_F (Editor, AccentIsTheRootsPitchClass)
{
    const std::pair<int, int> cases[] = { { 14, 2 }, { -1, 11 }, { 25, 1 }, { 11, 11 }, { 0, 0 } };

    for (const auto& [root, accent] : cases)
    {
        SCOPED_TRACE (root);
        processor().currentRoot.store (root);
        editor->updateAccentColor();
        Accents (*editor).expectAll (accent);
    }
}

// A chord change refreshes the badge and recolours nothing.
TEST_F (Editor, ChordChangeRefreshesTheBadgeAndRecoloursNothing)
{
    deliverScaleChange (4, 1);
    Accents (*editor).expectAll (4);

    // Marks that an accent update would overwrite, and a scale class that only
    // a refresh of the badge shows.
    editor->lookAndFeel.accentRoot = 9;
    editor->emitterPanel->controlsBar->accentRoot = 9;
    editor->looperPanel->pads[0]->accentRoot = 9;

    companion.publish (4, 1, 4, 0x0091, "maj7");
    companion.processBlock();
    EXPECT_TRUE (processor().chordChangePending.load());
    EXPECT_FALSE (processor().scaleChangePending.load());
    processor().currentScaleClass.store (3);
    KovraTest::deliverNotifications (processor());

    EXPECT_EQ (editor->scaleBadge->scaleText, "E harmonic minor");
    EXPECT_EQ (editor->lookAndFeel.accentRoot, 9);
    EXPECT_EQ (editor->emitterPanel->controlsBar->accentRoot, 9);
    EXPECT_EQ (editor->looperPanel->pads[0]->accentRoot, 9);
}

TEST_F (Editor, NothingIsCalledOnceTheEditorIsGone)
{
    EXPECT_TRUE ((bool) processor().onScaleChangedCallback);
    EXPECT_TRUE ((bool) processor().onChordChangedCallback);

    // Closed with notifications on their way, and more coming afterwards.
    companion.publish (2, 3, 2, 0x0085, "m");
    companion.processBlock();
    editor.reset();

    EXPECT_FALSE ((bool) processor().onScaleChangedCallback);
    EXPECT_FALSE ((bool) processor().onChordChangedCallback);
    dispatchPendingMessages();

    companion.publish (9, 0, 9, 0x0211, "");
    companion.processBlock();
    pumpFor (100);
    EXPECT_EQ (processor().currentRoot.load(), 9);
    EXPECT_EQ (processor().getActiveEditor(), nullptr);
}

TEST_F (Editor, RestoresAndRecordsTheExpandedEmitterRow)
{
    for (const int saved : { 2, -1, 7 })
    {
        SCOPED_TRACE (saved);
        editor.reset();
        processor().expandedEmitter.store (saved);
        editor = openEditor (processor());
        EXPECT_EQ (editor->emitterPanel->expandedIndex, saved);
    }

    editor->emitterPanel->expandRow (3);
    ASSERT_TRUE (pumpUntil ([&] { return processor().expandedEmitter.load() == 3; }));
    editor->emitterPanel->expandRow (-1);
    ASSERT_TRUE (pumpUntil ([&] { return processor().expandedEmitter.load() == -1; }));
}
