/*
 * Builds two fixed lists of sample-folder specifications and writes them to disk through
 * SampleFixtures. writeTo and writeStarterLibrary share writeFolders, which turns each FolderSpec
 * into a SampleFixtures::Folder with pitch classes parsed from the note names. It picks the audio:
 * short sines or silence for the test library, stereo tones of the listed notes for the starter
 * library. It writes one folder per spec; colour tags become an extended attribute, on Linux and
 * BSD only. Each list is a function-local static built on first use.
 */
#include "tests/support/DemoLibrary.h"

#include "tests/support/SampleFixtures.h"

#include <cmath>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/xattr.h>
#endif

namespace DemoLibrary
{
const std::vector<FolderSpec>& folders()
{
    // The written order follows this list. "Noise" lists no notes, so its sample is written as
    // silence.
    static const std::vector<FolderSpec> specs {
        { "Bells", "oneshot", { { "bell_c", { "C", "E", "G" } }, { "bell_d", { "D", "F#", "A" } }, { "bell_g", { "G", "B", "D" } } } },
        { "Glass Pads", "loop", { { "pad_am", { "A", "C", "E" } }, { "pad_f", { "F", "A", "C" } } } },
        { "Marimba Phrases", "phrase", { { "phrase_1", { "C", "D", "E", "G" } }, { "phrase_2", { "E", "G", "A" } }, { "phrase_3", { "D", "F", "A", "C" } }, { "phrase_4", { "G" } } } },
        { "Noise", "", { { "hiss", {} } } },
        { "Strings", "", { { "str_c", { "C", "E" } }, { "str_dm", { "D", "F", "A" } }, { "str_g7", { "G", "B", "D", "F" } }, { "str_a", { "A", "C#", "E" } }, { "str_cmaj9", { "C", "E", "G", "B", "D" } } } },
    };
    return specs;
}

const std::vector<FolderSpec>& starterFolders()
{
    // The trailing fields are colour tag, notes in turn and seconds. "Bell Notes" carries the
    // colour tag "Yellow" and no library type.
    static const std::vector<FolderSpec> specs {
        { "Bell Notes", "", { { "bell_c", { "C" } }, { "bell_d", { "D" } }, { "bell_e", { "E" } }, { "bell_g", { "G" } }, { "bell_a", { "A" } } }, "Yellow", false, 1.5 },
        { "Piano Chords", "oneshot", { { "chord_c", { "C", "E", "G" } }, { "chord_dm", { "D", "F", "A" } }, { "chord_em", { "E", "G", "B" } }, { "chord_f", { "F", "A", "C" } }, { "chord_g", { "G", "B", "D" } }, { "chord_am", { "A", "C", "E" } } }, "", false, 2.0 },
        { "Soft Pads", "loop", { { "pad_c5", { "C", "G" } }, { "pad_am7", { "A", "C", "E", "G" } }, { "pad_fmaj7", { "F", "A", "C", "E" } } }, "", false, 4.0 },
        { "Arpeggios", "phrase", { { "arp_c", { "C", "E", "G", "B" } }, { "arp_dm", { "D", "F", "A", "C" } }, { "arp_g", { "G", "B", "D" } } }, "", true, 2.4 },
    };
    return specs;
}

namespace
{
// The frequencies of `pitchClasses` from C4 up, each note above the one before it.
std::vector<double> tonesOf (const std::vector<int>& pitchClasses)
{
    // Each tone is raised by octaves until it lies above the previous one. {7, 11, 2} gives MIDI
    // 67 and 71, then D: 62 ≤ 71, so 74.
    std::vector<double> tones;
    int previous = -1;

    for (int pc : pitchClasses)
    {
        int midi = 60 + pc;
        while (midi <= previous)
            midi += 12;
        // Equal temperament from A4 = 440 Hz at MIDI 69; MIDI 60 gives about 261.63 Hz.
        tones.push_back (440.0 * std::pow (2.0, (midi - 69) / 12.0));
        previous = midi;
    }

    return tones;
}

// Writes `specs` under `root`; `starter`: samples that sound their notes.
bool writeFolders (const juce::File& root, const std::vector<FolderSpec>& specs, bool starter, bool* tagsWritten)
{
    // A failure here returns before any folder is written.
    if (! root.createDirectory())
        return false;

    // Starts true; any colour tag that cannot be written clears it.
    if (tagsWritten != nullptr)
        *tagsWritten = true;

    for (const auto& spec : specs)
    {
        SampleFixtures::Folder folder;
        folder.libraryType = spec.libraryType;

        for (const auto& [name, notes] : spec.samples)
        {
            auto& sample = folder.samples.emplace_back (name, notes);
            sample.writePitchClasses = true;

            for (const auto& note : notes)
                sample.pitchClasses.push_back (SampleLibrary::parseNoteName (note));

            sample.audio.sampleRate = 48000.0;

            if (starter)
            {
                sample.audio.content = SampleFixtures::Content::tones;
                sample.audio.tones = tonesOf (sample.pitchClasses);
                sample.audio.tonesInTurn = spec.notesInTurn;
                sample.audio.numChannels = 2;
                // 1.5 s gives roundToInt(1.5 × 48000) = 72000 frames.
                sample.audio.numSamples = juce::roundToInt (spec.seconds * sample.audio.sampleRate);
            }
            else
            {
                // 9600 frames is 0.2 s at 48 kHz.
                sample.audio.content = notes.empty() ? SampleFixtures::Content::silence : SampleFixtures::Content::sine;
                sample.audio.numSamples = 9600;
            }
        }

        const auto written = SampleFixtures::writeSampleFolder (root, spec.name, folder);

        // Stops at the first folder that was not written; earlier folders stay on disk.
        if (! written.isDirectory())
            return false;

        // A failed tag does not make the result false; it is reported only through `tagsWritten`.
        if (juce::String (spec.colourTag).isNotEmpty() && ! writeColourTag (written, spec.colourTag) && tagsWritten != nullptr)
            *tagsWritten = false;
    }

    return true;
}
}

bool writeTo (const juce::File& root)
{
    // No tag flag is passed; folders() sets no colour tags.
    return writeFolders (root, folders(), false, nullptr);
}

bool writeStarterLibrary (const juce::File& root, bool* tagsWritten)
{
    return writeFolders (root, starterFolders(), true, tagsWritten);
}

bool writeColourTag (const juce::File& folder, const juce::String& tag)
{
#if JUCE_LINUX || JUCE_BSD
    const auto& path = folder.getFullPathName();
    // Flags 0 create the attribute or replace an existing one. Other platforms return false, so
    // tagsWritten ends false whenever a spec has a tag.
    return setxattr (path.toRawUTF8(), "user.xdg.tags", tag.toRawUTF8(), tag.getNumBytesAsUTF8(), 0) == 0;
#else
    juce::ignoreUnused (folder, tag);
    return false;
#endif
}
}
