#pragma once

// Helpers for the editor's tests. The whole run shares one JUCE
// initialisation on the main thread (the message thread) and a temporary HOME
// (tests/plugin/PluginTestSupport.cpp); nothing here needs a display:
// components paint into images, clicks go to the component that a real click
// at that point would reach.
//
//     KOVRAAudioProcessor processor;
//     auto editor = KovraUiTest::openEditor (processor);
//     KovraUiTest::click (*editor, { 120, 70 });
//     const auto image = KovraUiTest::snapshot (*editor);
//     EXPECT_EQ (KovraUiTest::pixel (image, 10, 66), juce::Colour (ROOT_COLOURS[0]));

#include "plugin/PluginProcessor.h"
#include "tests/plugin/PluginTestSupport.h"
#include "ui/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace KovraUiTest
{
using KovraTest::dispatchPendingMessages;

// Runs the message loop (timers, async updates, deferred calls) until
// `done` holds or `timeoutMs` passed; returns done(). Use generous
// timeouts: a passing test never waits for them.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000);

// Runs the message loop for about `ms` milliseconds.
void pumpFor (int ms);

// The editor the processor makes, owned by the test, made visible as a
// host does (without a window: nothing here needs a display).
std::unique_ptr<KOVRAAudioProcessorEditor> openEditor (KOVRAAudioProcessor& processor);

// The component painted headless into an image of its own size (scale 1).
juce::Image snapshot (juce::Component& component);

// `component` (without a parent) painted over `background` inside a
// parent with `lookAndFeel`: for widgets that are not part of a page.
// The image covers the component's bounds.
juce::Image snapshotWith (juce::Component& component, juce::LookAndFeel& lookAndFeel,
                          juce::Colour background = juce::Colour (0xff0a0a0f));

// Draws `paintFunction` into a fresh w x h ARGB image filled with `background`.
juce::Image drawInto (int w, int h, juce::Colour background, const std::function<void (juce::Graphics&)>& paintFunction);

juce::Colour pixel (const juce::Image& image, int x, int y);

// Whether two colours differ by at most `tolerance` in each channel: the
// renderer's blending rounds differently from juce::Colour::overlaidWith.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2);

// True when the two images have the same size and pixels.
bool samePixels (const juce::Image& a, const juce::Image& b);

// Pixels inside `area` that differ from `colour`.
int countPixelsNotOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour);

// The component that a real mouse click at `position` (in `root`'s
// coordinates) would reach: hit tests honour setInterceptsMouseClicks.
juce::Component* componentAt (juce::Component& root, juce::Point<int> position);

// A press and release of the left button (or with `mods`) at `position`
// in `root`'s coordinates, delivered to componentAt(). Returns the
// component clicked, or nullptr when nothing is there.
juce::Component* click (juce::Component& root, juce::Point<int> position,
                        juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);

// The demo library (tests/support/DemoLibrary.h), written on first use
// into the Music folder of the test's HOME, which is the samples root
// while no settings file names another.
const juce::File& sampleLibrary();

// A processor whose audio callback follows a record of the test's own,
// prepared at 48 kHz: publish() then processBlock() then
// dispatchPendingMessages() delivers a scale or chord notification.
struct ProcessorWithCompanion
{
    ProcessorWithCompanion();

    void publish (int root, int scaleClass, int chordRoot = 0, std::uint16_t chordMask = 0, const char* chordName = "");
    void processBlock() { host->processBlock(); }

    KOVRAAudioProcessor& processor() { return host->processor; }

    KovraTest::TemporaryObjectName record;
    std::unique_ptr<KovraTest::ProcessorWithRecord> host;
};

// An audio thread of a test's own: renders blocks of `companion` one
// after the other, from construction until stop() or destruction.
class RenderingThread
{
public:
    explicit RenderingThread (ProcessorWithCompanion& companion);
    ~RenderingThread() { stop(); }

    // Ends the rendering and waits for the thread; returns the blocks rendered.
    int stop();
    int blocks() const { return numBlocks.load(); }

private:
    std::atomic<bool> stopping { false };
    std::atomic<int> numBlocks { 0 };
    std::thread thread;
};
}
