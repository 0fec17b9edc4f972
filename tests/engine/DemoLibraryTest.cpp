// The starter library that kovra_demo_library writes: every folder loads in
// full, every sample fits C major and sounds the notes it lists, and the
// folder types come from "_library_type" and from the colour tag.

#include "engine/SampleLibrary.h"
#include "engine/TranspositionUtils.h"
#include "tests/support/DemoLibrary.h"
#include "tests/support/PitchClassEnergy.h"
#include "tests/support/SampleFixtures.h"
#include "ui/FolderSummary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST (DemoLibraryTest, StarterLibraryLoadsInFullAndEverySampleFitsAndSoundsCMajor)
{
    SampleFixtures::TempDir dir;
    const auto root = dir.getFile().getChildFile ("My Samples");
    bool tagsWritten = false;
    ASSERT_TRUE (DemoLibrary::writeStarterLibrary (root, &tagsWritten));

    SampleLibrary library;
    const std::vector<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };
    const auto& specs = DemoLibrary::starterFolders();
    ASSERT_GE (specs.size(), 3u);

    juce::StringArray expectedFolders;
    for (const auto& spec : specs)
        expectedFolders.add (spec.name);
    expectedFolders.sort (true);
    EXPECT_EQ (library.getAvailableFolders (root), expectedFolders);

    int tagged = 0;

    for (const auto& spec : specs)
    {
        SCOPED_TRACE (spec.name);
        const auto folder = root.getChildFile (spec.name);
        ASSERT_TRUE (library.loadFolder (folder, spec.name));
        EXPECT_EQ (library.getSampleNames (spec.name).size(), (int) spec.samples.size());

        for (const auto& [name, notes] : spec.samples)
        {
            SCOPED_TRACE (name);
            const juce::SpinLock::ScopedLockType lock (library.lock);
            const auto found = library.samples.find (name);
            ASSERT_NE (found, library.samples.end());
            const auto& sample = *found->second;

            EXPECT_EQ (sample.pitchClasses.size(), notes.size());
            EXPECT_TRUE (TranspositionUtils::shiftFits (sample.pitchClasses, cMajor, 0));

            // It sounds, stays finite, and its energy lies on its own notes.
            ASSERT_NE (sample.audio, nullptr);
            const auto& audio = *sample.audio;
            EXPECT_EQ (audio.getNumChannels(), 2);
            EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.1f);
            EXPECT_LE (audio.getMagnitude (0, audio.getNumSamples()), 1.0f);
            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (audio.getSample (channel, i)));

            // (Its first second: every tone that starts there is one of its notes.)
            const auto spread = KovraTest::pitchClassEnergy (audio.getReadPointer (0), (size_t) juce::jmin (audio.getNumSamples(), 48000),
                                                             sample.sampleRate);
            double onNotes = 0.0;
            for (int pc : sample.pitchClasses)
                onNotes += spread[(size_t) pc];
            EXPECT_GT (onNotes, 0.9);
        }

        // The type that the browsers show: from "_library_type", or from the
        // colour tag where the file system keeps it.
        const auto info = readFolderInfo (folder);
        EXPECT_EQ (info.sampleCount, (int) spec.samples.size());
        if (juce::String (spec.libraryType).isNotEmpty())
        {
            EXPECT_EQ (info.libraryType, LibraryType::fromText (spec.libraryType));
            EXPECT_NE (info.libraryType, LibraryType::none);
        }
        else
        {
            ASSERT_STRNE (spec.colourTag, "");
            ++tagged;
            if (tagsWritten)
            {
                EXPECT_EQ (getFinderTagType (folder), LibraryType::oneshot);
                EXPECT_EQ (info.libraryType, LibraryType::oneshot);
            }
        }
    }

    EXPECT_EQ (tagged, 1);
    EXPECT_EQ (SampleFixtures::findInconsistency (library), "");
}
}
