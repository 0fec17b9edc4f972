#pragma once

// What the two end-to-end programs share: the one that puts the processor and
// its editor into a top-level window as the Standalone does, and the one that
// opens the built VST3 through JUCE's hosting code. Both run under a virtual X
// display of their own, in a temporary HOME, click and type through the X
// server (xdotool), read the screen back, render audio with a host transport
// of their own and check where the audio's energy lies.
//
// Include it after every other header: it brings in Xlib, whose macros
// (KeyPress, Window, ...) clash with names that JUCE and the editor use.

#include "support/MessageLoop.h"
#include "support/TestApplication.h"
#include "support/VirtualDisplay.h"

// JUCE before Xlib, whose macros (KeyPress, ...) would clash with its names.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "e2e/SessionChanges.h"
#include "plugin/SharedScaleState.h"
#include "support/PitchClassEnergy.h"
#include "support/ScreenReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace MusicianE2E
{
using MessageLoop::runFor;
using MessageLoop::runUntil;

using KovraTest::ScreenReader;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A real click of the left button at `position` on screen, through the X
// server; the press and release then travel back to whoever shows there.
inline void clickAt (juce::Point<int> position)
{
    // (Without --sync: xdotool waits for a motion event that never comes
    // when the pointer already is there. The X server keeps the order.)
    const auto command = "xdotool mousemove " + juce::String (position.x) + " " + juce::String (position.y) + " click 1";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0) << command;
    runFor (150);
}

// Keys typed through the X server into the window that has the focus.
inline void typeOnScreen (const juce::String& text)
{
    const auto command = "xdotool type --delay 20 '" + text + "'";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0) << command;
    runFor (150);
}

// A key (an xdotool key name, "Escape") pressed and released through the
// X server, into the window that has the focus.
inline void pressKeyOnScreen (const juce::String& key)
{
    const auto command = "xdotool key " + key;
    ASSERT_EQ (std::system (command.toRawUTF8()), 0) << command;
    runFor (150);
}

// Publishes a scale and chord into `record`, as the companion does.
inline void publish (SharedScaleState& record, int root, int scaleClass, int chordRoot, std::uint16_t mask, const char* name)
{
    SharedScaleSnapshot fields;
    fields.root = root;
    fields.scaleClass = scaleClass;
    fields.chordRoot = chordRoot;
    fields.chordMask = mask;
    std::strncpy (fields.chordName, name, sizeof (fields.chordName) - 1);
    ASSERT_TRUE (record.publish (fields));
}

inline void writePng (const juce::Image& image, const juce::File& file)
{
    ASSERT_TRUE (image.isValid());
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

inline const char* const tabNames[] = { "emitter", "looper", "sequencer", "settings" };

// The host's transport: playing at 120 bpm, moving on by each block.
class Transport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (120.0);
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / sampleRate);
        info.setPpqPosition ((double) samples / sampleRate * 2.0);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
        return info;
    }

    std::atomic<bool> playing { false };
    std::atomic<juce::int64> samples { 0 };
};

// Renders `blocks` blocks through `process` on an audio thread of the
// test's own, as a host does, while the message loop (loads,
// notifications, the panels' timers) runs here; returns the left channel.
inline std::vector<float> render (Transport& transport, int blocks,
                                  const std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)>& process)
{
    std::vector<float> left;
    std::atomic<bool> done { false };

    std::thread audioThread ([&] {
        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            audio.clear();
            midi.clear();
            process (audio, midi);
            transport.samples += blockSize;
            left.insert (left.end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        done = true;
    });

    runUntil ([&] { return done.load(); }, 60000);
    audioThread.join();
    return left;
}

inline bool allFinite (const std::vector<float>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (float s) { return std::isfinite (s); });
}

inline float peak (const std::vector<float>& samples)
{
    float m = 0.0f;
    for (auto s : samples)
        m = std::max (m, std::abs (s));
    return m;
}

// How the energy of `samples` (their last `length` values) spreads over
// the twelve pitch classes: Goertzel power at every equal-tempered note
// from C2 to C7 under a Hann window, summed per pitch class, as fractions
// of the total.
inline std::array<double, 12> chroma (const std::vector<float>& samples, size_t length = 16384)
{
    const size_t start = samples.size() - std::min (length, samples.size());
    return KovraTest::pitchClassEnergy (samples.data() + start, samples.size() - start, sampleRate);
}

// The share of the chroma that lies on `pitchClasses`.
inline double shareOn (const std::array<double, 12>& spread, const std::vector<int>& pitchClasses)
{
    double share = 0.0;
    for (int pc : pitchClasses)
        share += spread[(size_t) (pc % 12)];
    return share;
}

inline juce::String describeSet (const std::vector<int>& pitchClasses)
{
    juce::StringArray names;
    for (int pc : pitchClasses)
        names.add (juce::String (pc));
    return names.joinIntoString (",");
}

inline juce::String describe (const std::array<double, 12>& spread)
{
    juce::String text;
    for (size_t pc = 0; pc < 12; ++pc)
        text << (int) pc << ":" << juce::String (spread[pc], 3) << " ";
    return text;
}

// Checks that `audio`, rendered after a change to `chord`, sounds, is
// finite and has moved its energy onto the new chord's notes, away from
// `chordBefore`'s.
inline void expectSoundOn (const std::vector<float>& audio, const std::vector<int>& chord, const std::vector<int>& chordBefore,
                           const char* what)
{
    EXPECT_TRUE (allFinite (audio));
    EXPECT_GT (peak (audio), 0.01f);
    const auto spread = chroma (audio);
    std::printf ("chroma at %s, chord %s: %s\n", what, describeSet (chord).toRawUTF8(), describe (spread).toRawUTF8());
    EXPECT_GT (shareOn (spread, chord), 0.5) << describe (spread);
    EXPECT_GT (shareOn (spread, chord), shareOn (spread, chordBefore) + 0.2) << describe (spread);
}

// main() of an end-to-end program: skips without Xvfb or xdotool, makes a
// temporary HOME (no settings file of the user's, none left behind),
// calls `prepareHome` with it, starts the virtual display and runs the
// tests as the JUCE application `programName`.
inline int runInVirtualDisplay (const char* programName, int argc, char** argv,
                                const std::function<bool (const juce::File&)>& prepareHome = {})
{
    ::testing::InitGoogleTest (&argc, argv);

    if (! VirtualDisplay::hasProgram ("Xvfb") || ! VirtualDisplay::hasProgram ("xdotool"))
    {
        std::printf ("Xvfb or xdotool is missing: skipped\n");
        return 77;
    }

    const auto pattern = "/tmp/" + juce::String (programName) + "_home_XXXXXX";
    std::vector<char> name (pattern.toRawUTF8(), pattern.toRawUTF8() + pattern.getNumBytesAsUTF8() + 1);
    const char* home = mkdtemp (name.data());
    if (home == nullptr)
    {
        std::perror ("mkdtemp");
        return 1;
    }
    setenv ("HOME", home, 1);
    KovraTest::TestApplication::home = home;

    if (prepareHome && ! prepareHome (juce::File (home)))
    {
        juce::File (home).deleteRecursively();
        return 1;
    }

    juce::String displayName;
    const pid_t xvfb = VirtualDisplay::startXvfb (displayName);
    if (xvfb < 0)
    {
        std::fprintf (stderr, "Xvfb did not start\n");
        juce::File (home).deleteRecursively();
        return 1;
    }
    setenv ("DISPLAY", displayName.toRawUTF8(), 1);
    KovraTest::TestApplication::xvfbProcess = xvfb;
    return KovraTest::TestApplication::run (programName, argc, argv);
}
}
