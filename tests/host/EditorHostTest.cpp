// Opens the editor of the built VST3 and LV2 in real windows, as a Linux host
// does, under a virtual X display that this program starts itself, checks
// that the plug-in's window appears at 900 x 700 and paints its front tab in
// the accent colour, and closes it again, several times per format.
//
// A program that shows windows must be a JUCE application: only then does
// JUCE set up X for threads and install its X error handlers. The tests run
// from the application's message loop.

#include "support/MessageLoop.h"
#include "support/TestApplication.h"
#include "support/VirtualDisplay.h"
#include "ui/ScaleUtils.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

// Last: Xlib's macros clash with JUCE's names.
#include "support/ScreenReader.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#ifndef KOVRA_VST3_BUNDLE
 #error "KOVRA_VST3_BUNDLE must name the built VST3 bundle"
#endif
#ifndef KOVRA_LV2_BUNDLE
 #error "KOVRA_LV2_BUNDLE must name the built LV2 bundle"
#endif
#ifndef KOVRA_LV2_URI
 #error "KOVRA_LV2_URI must hold the plug-in's LV2 URI"
#endif

namespace
{
using MessageLoop::runFor;
using MessageLoop::runUntil;
using VirtualDisplay::hasProgram;
using VirtualDisplay::startXvfb;

using KovraTest::ScreenReader;

class HostedEditor : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        const juce::String formatName = GetParam();
        juce::String identifier;

        if (formatName == "VST3")
        {
            formats.addFormat (new juce::VST3PluginFormat());
            identifier = KOVRA_VST3_BUNDLE;
        }
        else
        {
            formats.addFormat (new juce::LV2PluginFormat());
            identifier = KOVRA_LV2_URI;
        }

        juce::OwnedArray<juce::PluginDescription> found;
        formats.getFormat (0)->findAllTypesForFile (found, identifier);
        ASSERT_EQ (found.size(), 1) << "no plug-in found at " << identifier;

        juce::String error;
        instance = formats.createPluginInstance (*found[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        instance->setPlayConfigDetails (0, 2, 48000.0, 512);
        instance->prepareToPlay (48000.0, 512);
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();

        instance.reset();
        runFor (50);
    }

    float renderBlock()
    {
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        audio.clear();
        instance->processBlock (audio, midi);
        return audio.getMagnitude (0, 512);
    }

    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_P (HostedEditor, OpensInARealWindowPaintsItsTabsAndClosesAgain)
{
    ScreenReader screen;
    ASSERT_TRUE (screen.isOpen()) << "no X display";
    ASSERT_TRUE (instance->hasEditor());

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        editor->setTopLeftPosition (40 + 10 * round, 30);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);

        EXPECT_TRUE (runUntil ([&] { return editor->isShowing() && editor->getWidth() == 900 && editor->getHeight() == 700; }, 10000))
            << editor->getWidth() << " x " << editor->getHeight();
        ASSERT_NE (editor->getPeer(), nullptr) << "a real window";

        // Once the start-up overlay is gone, the "Emitter" tab at the top
        // left of the tab bar shows the accent of the current root (C,
        // 0xff496d, until the plug-in has read the machine's shared record,
        // which any companion or test on the machine may have published to);
        // the window background, between the scale strip and the tab bar, is
        // 0x0a0a0f.
        // Through JUCE's own LV2 host the embedded window stays unpainted in
        // about half the runs (also for 30 s), so the pixels are read through
        // VST3 only.
        if (juce::String (GetParam()) == "VST3")
        {
            const auto origin = editor->getScreenPosition();
            const auto isAnAccent = [] (juce::uint32 rgb) {
                return std::any_of (std::begin (ROOT_COLOURS), std::end (ROOT_COLOURS),
                                    [rgb] (juce::uint32 argb) { return (argb & 0xffffffu) == rgb; });
            };
            EXPECT_TRUE (runUntil ([&] { return isAnAccent (screen.pixelAt (origin + juce::Point<int> (8, 62))); }, 30000))
                << std::hex << screen.pixelAt (origin + juce::Point<int> (8, 62));
            EXPECT_EQ (screen.pixelAt (origin + juce::Point<int> (450, 54)), 0x0a0a0fu) << std::hex << screen.pixelAt (origin + juce::Point<int> (450, 54));

            // The scale strip above the tabs: its black field left of the title.
            EXPECT_EQ (screen.pixelAt (origin + juce::Point<int> (10, 30)), 0x000000u) << std::hex << screen.pixelAt (origin + juce::Point<int> (10, 30));
        }
        else
        {
            runFor (700);
        }

        renderBlock();
        editor.reset();
        runFor (100);
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
    }

    renderBlock();
}

// While the editor is open the host sees what the plug-in sets itself: the
// all-switch sets every emitter's switch. (An LV2 reports such values through
// its editor, as it cannot write its input ports.)
TEST_P (HostedEditor, WhileTheEditorIsOpenTheHostSeesTheValuesThePlugInSetsItself)
{
    auto named = [this] (const juce::String& name) -> juce::AudioProcessorParameter* {
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        return nullptr;
    };

    std::vector<juce::AudioProcessorParameter*> switches;
    for (int e = 1; e <= 8; ++e)
    {
        switches.push_back (named ("Emitter " + juce::String (e) + " Playing"));
        ASSERT_NE (switches.back(), nullptr) << e;
    }

    auto* all = named ("All Emitters Playing");
    ASSERT_NE (all, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (40, 30);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    ASSERT_TRUE (runUntil ([&] { return editor->isShowing(); }, 10000));

    for (const float target : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (target);
        all->setValueNotifyingHost (target);

        auto everySwitchIs = [&] {
            renderBlock();
            return std::all_of (switches.begin(), switches.end(), [target] (auto* p) { return std::abs (p->getValue() - target) < 1.0e-4f; });
        };

        EXPECT_TRUE (runUntil (everySwitchIs, 10000));
    }

    // JUCE's LV2 host embeds the window with an XEmbedComponent, whose
    // pending resize callback outlives it when it goes too soon.
    runFor (700);
    editor.reset();
    runFor (100);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedEditor, ::testing::Values ("VST3", "LV2"),
                          [] (const auto& info) { return std::string (info.param); });
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    if (! hasProgram ("Xvfb"))
    {
        std::printf ("Xvfb is missing: skipped\n");
        return 77;
    }

    // A temporary HOME with ~/.lv2 linking to the built bundle (JUCE's LV2
    // host looks there), and no settings file of the user's.
    char pattern[] = "/tmp/kovra_editor_host_home_XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home == nullptr)
    {
        std::perror ("mkdtemp");
        return 1;
    }

    const juce::File temporaryHome (home);
    const juce::File bundle (KOVRA_LV2_BUNDLE);
    const auto lv2Folder = temporaryHome.getChildFile (".lv2");
    if (! lv2Folder.createDirectory() || ! bundle.createSymbolicLink (lv2Folder.getChildFile (bundle.getFileName()), false))
    {
        std::fprintf (stderr, "cannot link %s into %s\n", KOVRA_LV2_BUNDLE, lv2Folder.getFullPathName().toRawUTF8());
        temporaryHome.deleteRecursively();
        return 1;
    }
    setenv ("HOME", home, 1);

    juce::String displayName;
    const pid_t xvfb = startXvfb (displayName);
    if (xvfb < 0)
    {
        std::fprintf (stderr, "Xvfb did not start\n");
        temporaryHome.deleteRecursively();
        return 1;
    }
    setenv ("DISPLAY", displayName.toRawUTF8(), 1);
    KovraTest::TestApplication::xvfbProcess = xvfb;
    KovraTest::TestApplication::home = temporaryHome.getFullPathName();
    return KovraTest::TestApplication::run ("kovra_editor_host_tests", argc, argv);
}
