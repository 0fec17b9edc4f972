#pragma once

// Two libraries holding the same random samples under the folder key "F":
// `withMasks` added them through SampleLibrary::add (which keeps their
// pitch-class masks), `byHand` has them written into its maps (no masks, so
// its folder is searched by name). Engines on the two must choose alike.

#include "engine/SampleLibrary.h"
#include "tests/support/TestSamples.h"

#include <gtest/gtest.h>

#include <vector>

namespace KovraTest
{
struct TwinLibraries
{
    // `count` samples "s0", "s1", ... of up to `maxPitchClasses - 1` pitch
    // classes each, drawn from `lowest` up to `lowest + range - 1`.
    TwinLibraries (juce::Random& random, int count, int numChannels, int maxPitchClasses, int lowest, int range)
    {
        for (int i = 0; i < count; ++i)
        {
            std::vector<int> pitchClasses;
            for (int k = random.nextInt (maxPitchClasses); --k >= 0;)
                pitchClasses.push_back (lowest + random.nextInt (range));

            const auto name = "s" + juce::String (i);
            SamplePtr sample = TestSamples::makeNoise (name.toRawUTF8(), numChannels, 300 + random.nextInt (1500), 48000.0, pitchClasses, i);
            EXPECT_TRUE (withMasks.add (sample, "F"));

            const juce::SpinLock::ScopedLockType lock (byHand.lock);
            byHand.samples[name] = sample;
            byHand.folderContents["F"].add (name);
        }

        const juce::SpinLock::ScopedLockType a (withMasks.lock), b (byHand.lock);
        EXPECT_NE (withMasks.pitchMasksOf ("F", withMasks.folderContents["F"]), nullptr);
        EXPECT_EQ (byHand.pitchMasksOf ("F", byHand.folderContents["F"]), nullptr);
    }

    // A diatonic scale on a random root and a random chord of up to four notes.
    static void drawScaleAndChord (juce::Random& random, std::vector<int>& scale, std::vector<int>& chord)
    {
        scale.clear();
        chord.clear();
        const int root = random.nextInt (12);

        for (const int degree : { 0, 2, 4, 5, 7, 9, 11 })
            scale.push_back ((root + degree) % 12);

        for (int k = random.nextInt (5); --k >= 0;)
            chord.push_back (random.nextInt (12));
    }

    SampleLibrary withMasks, byHand;
};
}
