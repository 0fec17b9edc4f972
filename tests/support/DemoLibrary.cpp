#include "tests/support/DemoLibrary.h"

#include "tests/support/SampleFixtures.h"

namespace DemoLibrary
{
const std::vector<FolderSpec>& folders()
{
    static const std::vector<FolderSpec> specs {
        { "Bells", "oneshot", { { "bell_c", { "C", "E", "G" } }, { "bell_d", { "D", "F#", "A" } }, { "bell_g", { "G", "B", "D" } } } },
        { "Glass Pads", "loop", { { "pad_am", { "A", "C", "E" } }, { "pad_f", { "F", "A", "C" } } } },
        { "Marimba Phrases", "phrase", { { "phrase_1", { "C", "D", "E", "G" } }, { "phrase_2", { "E", "G", "A" } },
                                         { "phrase_3", { "D", "F", "A", "C" } }, { "phrase_4", { "G" } } } },
        { "Noise", "", { { "hiss", {} } } },
        { "Strings", "", { { "str_c", { "C", "E" } }, { "str_dm", { "D", "F", "A" } }, { "str_g7", { "G", "B", "D", "F" } },
                           { "str_a", { "A", "C#", "E" } }, { "str_cmaj9", { "C", "E", "G", "B", "D" } } } },
    };
    return specs;
}

bool writeTo (const juce::File& root)
{
    if (! root.createDirectory())
        return false;

    for (const auto& spec : folders())
    {
        SampleFixtures::Folder folder;
        folder.libraryType = spec.libraryType;

        for (const auto& [name, notes] : spec.samples)
        {
            auto& sample = folder.samples.emplace_back (name, notes);
            sample.writePitchClasses = true;

            for (const auto& note : notes)
                sample.pitchClasses.push_back (SampleLibrary::parseNoteName (note));

            sample.audio.content = notes.empty() ? SampleFixtures::Content::silence : SampleFixtures::Content::sine;
            sample.audio.numSamples = 9600;
            sample.audio.sampleRate = 48000.0;
        }

        if (! SampleFixtures::writeSampleFolder (root, spec.name, folder).isDirectory())
            return false;
    }

    return true;
}
}
