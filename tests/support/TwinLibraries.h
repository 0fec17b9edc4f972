#pragma once

// Two libraries holding the same random samples under the folder key "F":
// `withMasks` added them through SampleLibrary::add (which keeps their
// pitch-class masks), `byHand` has them written into its maps (no masks, so
// its folder is searched by name). Engines on the two must choose alike,
// also where no sample of the folder fits (a search that stops at once).

#include "engine/SampleLibrary.h"
#include "engine/TranspositionUtils.h"
#include "tests/support/TestSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace KovraTest
{
struct TwinLibraries
{
    // `count` samples "s0", "s1", ... of up to `maxPitchClasses - 1` pitch
    // classes each, drawn from `lowest` up to `lowest + range - 1`: with a
    // `minDistinct` above 0, at least that many and all distinct (`range`
    // holding `maxPitchClasses - 1` of them), else repeats possible.
    TwinLibraries (juce::Random& random, int count, int numChannels, int maxPitchClasses, int lowest, int range,
                   int minDistinct = 0)
    {
        for (int i = 0; i < count; ++i)
        {
            std::vector<int> pitchClasses;
            for (int k = minDistinct + random.nextInt (maxPitchClasses - minDistinct); --k >= 0;)
            {
                int pitchClass = lowest + random.nextInt (range);

                while (minDistinct > 0 && std::find (pitchClasses.begin(), pitchClasses.end(), pitchClass) != pitchClasses.end())
                    pitchClass = lowest + random.nextInt (range);

                pitchClasses.push_back (pitchClass);
            }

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

    // Whether any sample of the folder fits `target` at some shift, asked of
    // each sample by its own pitch classes. An empty chord stands for the
    // scale, as it does for the engines.
    bool anySampleFits (const std::vector<int>& scale, const std::vector<int>& chord) const
    {
        return anySampleFits (scale) && anySampleFits (chord.empty() ? scale : chord);
    }

    bool anySampleFits (const std::vector<int>& target) const
    {
        for (const auto& [name, sample] : byHand.samples)
            if (TranspositionUtils::findTransposition (sample->pitchClasses, target))
                return true;

        return false;
    }

    SampleLibrary withMasks, byHand;
};
}
