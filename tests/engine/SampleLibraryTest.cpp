/*
 * Tests a sample library that loads audio from folders described by a samples_data.json listing,
 * decodes each file to float buffers, and derives pitch classes from the listing. Each sample is
 * kept under its name in a map guarded by a spin lock, next to a per-folder list of names. The
 * fixture writes folders and audio through the SampleFixtures helpers into a temporary directory,
 * and reads the library's members directly under that lock. The cases cover how a listed name is
 * resolved to a file, the pitch-class and note-name rules, decoding of each format, and the
 * 200-point waveform overview. They also cover natural ordering, folder listing and its cache,
 * clearing while a voice holds a sample, damaged JSON and audio, concurrent loads, and memory
 * cost.
 */
#include "engine/SampleLibrary.h"
#include "engine/SampleReleaseQueue.h"
#include "tests/support/SampleFixtures.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>

namespace
{
namespace fx = SampleFixtures;

// One quantisation step: JUCE's writers scale by 2^31 - 1 and truncate, so a
// positive value may come back one step low.
constexpr float lsb16 = 1.01f / 32768.0f;
// 2^23 = 8388608 gives one 24-bit step; the 1.01 factor on both constants leaves a 1% margin, so a
// value truncated by one step still passes.
constexpr float lsb24 = 1.01f / 8388608.0f;

// Builds a listed sample of 1000 mono frames in WAV by default; callers then set fields such as
// listed, writeFile or pitchClasses on the returned copy.
fx::Sample makeSample (const juce::String& name, std::vector<juce::String> noteNames,
                       fx::Format format = fx::Format::wav, int numSamples = 1000, int numChannels = 1)
{
    fx::Sample sample (name, std::move (noteNames));
    sample.audio.format = format;
    sample.audio.numSamples = numSamples;
    sample.audio.numChannels = numChannels;
    return sample;
}

// Each test gets its own temporary directory and an empty library; the helpers reach into
// library.lock and library.samples directly instead of going through a public query.
class SampleLibraryTest : public ::testing::Test
{
protected:
    fx::TempDir temp;
    SampleLibrary library;

    juce::File root() const { return temp.getFile(); }

    juce::File writeFolder (const juce::String& name, const fx::Folder& folder)
    {
        const auto dir = fx::writeSampleFolder (root(), name, folder);
        // fx::writeSampleFolder signals failure with a default juce::File, so that is what this
        // check catches.
        EXPECT_NE (dir, juce::File()) << "could not write the fixture folder " << name;
        return dir;
    }

    // A folder holding the given samples_data.json bytes and the files.
    juce::File writeRawFolder (const juce::String& name, const std::string& json, const std::vector<fx::Sample>& files)
    {
        fx::Folder folder;
        // With writeJson off, the fixture writes only the audio; the given bytes then replace the
        // listing exactly, so a case can hold invalid UTF-8, a byte order mark or truncated text.
        folder.writeJson = false;
        folder.samples = files;
        const auto dir = writeFolder (name, folder);
        EXPECT_TRUE (dir.getChildFile ("samples_data.json").replaceWithData (json.data(), json.size()));
        return dir;
    }

    SamplePtr find (const juce::String& name) const
    {
        // Takes the same spin lock a reader on the audio thread would, and returns null for an
        // unknown name instead of throwing as at() would.
        const juce::SpinLock::ScopedLockType sl (library.lock);
        const auto it = library.samples.find (name);
        return it == library.samples.end() ? nullptr : it->second;
    }

    size_t numSamples() const
    {
        const juce::SpinLock::ScopedLockType sl (library.lock);
        return library.samples.size();
    }

    // Every sample is complete and listed exactly once, under its own folder
    // key; every listed name is a sample.
    void expectConsistent() const
    {
        // findInconsistency returns an empty string when it finds nothing wrong, so a failure
        // prints its description.
        EXPECT_EQ (fx::findInconsistency (library), juce::String());
    }
};

//==============================================================================
// Finding the audio files of a folder

TEST_F (SampleLibraryTest, SampleInSamplesSubfolderLoadsUnderItsName)
{
    fx::Folder kit;
    kit.useSamplesSubfolder = true;
    kit.samples.push_back (makeSample ("kick", { "C", "E", "G" }));
    const auto dir = writeFolder ("Drums", kit);
    // With useSamplesSubfolder the audio goes into samples/ beside the JSON; this assertion pins
    // that layout before the library is asked to find the file.
    ASSERT_TRUE (dir.getChildFile ("samples/kick.wav").existsAsFile());

    EXPECT_TRUE (library.loadFolder (dir, "Drums"));

    const auto kick = find ("kick");
    ASSERT_NE (kick, nullptr);
    EXPECT_EQ (kick->folder, "Drums");
    // Note names C, E and G map to pitch classes 0, 4 and 7.
    EXPECT_EQ (kick->pitchClasses, (std::vector<int> { 0, 4, 7 }));
    EXPECT_EQ (library.getSampleNames ("Drums"), juce::StringArray { "kick" });
    expectConsistent();
}

TEST_F (SampleLibraryTest, ListedWavFoundAsFlacThroughExtensionTable)
{
    fx::Folder kit;
    // The listing says pad.wav but only pad.flac exists on disk; the sample is still found, and it
    // is named pad, without the extension.
    kit.samples.push_back (makeSample ("pad.wav", { "D" }, fx::Format::flac));
    const auto dir = writeFolder ("Pads", kit);
    ASSERT_TRUE (dir.getChildFile ("pad.flac").existsAsFile());

    EXPECT_TRUE (library.loadFolder (dir, "Pads"));
    const auto pad = find ("pad");
    ASSERT_NE (pad, nullptr);
    EXPECT_EQ (pad->audio->getNumSamples(), 1000);
}

TEST_F (SampleLibraryTest, Mp3WinsOverFlacOfTheSameName)
{
    if (! fx::canWriteMp3())
        GTEST_SKIP() << "lame is not installed; MP3 fixtures cannot be made";

    fx::Folder kit;
    auto mp3 = makeSample ("pad.wav", { "D" }, fx::Format::mp3, 4410, 1);
    mp3.audio.content = fx::Content::sine;
    // Both files answer to the listed name pad.wav. The FLAC is unlisted and stereo, so the
    // channel count shows which file was chosen.
    auto flac = makeSample ("pad.wav", { "D" }, fx::Format::flac, 1000, 2);
    flac.listed = false;
    kit.samples = { mp3, flac };
    const auto dir = writeFolder ("Pads", kit);
    ASSERT_TRUE (dir.getChildFile ("pad.mp3").existsAsFile());
    ASSERT_TRUE (dir.getChildFile ("pad.flac").existsAsFile());

    EXPECT_TRUE (library.loadFolder (dir, "Pads"));
    const auto pad = find ("pad");
    ASSERT_NE (pad, nullptr);
    EXPECT_EQ (pad->numChannels, 1) << "the stereo FLAC was loaded instead of the mono MP3";
    // At least 4410 frames, because an MP3 decoder may add encoder delay and padding.
    EXPECT_GE (pad->audio->getNumSamples(), 4410);
}

TEST_F (SampleLibraryTest, ExactWavWinsAndDirectoriesAreNotFiles)
{
    const auto dir = root().getChildFile ("Lookup");
    // A directory named tom.wav is not taken as the file, so both tom and tom.wav fall through to
    // tom.ogg.
    ASSERT_TRUE (dir.getChildFile ("tom.wav").createDirectory()); // a directory named like the file
    fx::Audio ogg;
    ogg.format = fx::Format::ogg;
    ASSERT_TRUE (fx::writeAudioFile (dir.getChildFile ("tom.ogg"), ogg));

    fx::Audio wav;
    ASSERT_TRUE (fx::writeAudioFile (dir.getChildFile ("hat.wav"), wav));
    ASSERT_TRUE (fx::writeAudioFile (dir.getChildFile ("hat.ogg"), ogg));

    EXPECT_EQ (SampleLibrary::findAudioFile (dir, "tom"), dir.getChildFile ("tom.ogg"));
    EXPECT_EQ (SampleLibrary::findAudioFile (dir, "tom.wav"), dir.getChildFile ("tom.ogg"));
    // When hat.wav and hat.ogg both exist, the exact .wav wins, whether or not the listed name
    // carries .wav.
    EXPECT_EQ (SampleLibrary::findAudioFile (dir, "hat"), dir.getChildFile ("hat.wav"));
    EXPECT_EQ (SampleLibrary::findAudioFile (dir, "hat.wav"), dir.getChildFile ("hat.wav"));
    // The ".wav" ending of a listed name is found in any letter case, as the
    // sequencer's browser finds it: "hat.WAV" is "hat".
    EXPECT_EQ (SampleLibrary::findAudioFile (dir, "hat.WAV"), dir.getChildFile ("hat.wav"));
    // No matching file gives a default juce::File.
    EXPECT_EQ (SampleLibrary::findAudioFile (dir, "snare"), juce::File());
}

TEST_F (SampleLibraryTest, ListedNamesThatArePathsFindNothing)
{
    fx::Audio wav;
    ASSERT_TRUE (fx::writeAudioFile (root().getChildFile ("outside.wav"), wav));
    ASSERT_TRUE (fx::writeAudioFile (root().getChildFile ("Kit/inner/deep.wav"), wav));
    const auto dir = root().getChildFile ("Kit");

    // Every key tries to leave the folder: a parent step, an absolute path to the root, a
    // subfolder path, a tilde and the parent itself. None may resolve, so the folder loads nothing
    // and reports failure although outside.wav and inner/deep.wav exist.
    const juce::String json = "{ \"../outside\": { \"note_names\": [\"C\"] },"
                              "  \""
                              + root().getChildFile ("outside").getFullPathName() + "\": { \"note_names\": [\"C\"] },"
                                                                                    "  \"inner/deep\": { \"note_names\": [\"C\"] },"
                                                                                    "  \"~\": { \"note_names\": [\"C\"] },"
                                                                                    "  \"..\": { \"note_names\": [\"C\"] } }";
    ASSERT_TRUE (dir.getChildFile ("samples_data.json").replaceWithText (json));

    EXPECT_FALSE (library.loadFolder (dir, "Kit"));
    EXPECT_EQ (numSamples(), 0u);
}

TEST_F (SampleLibraryTest, UnrecognisedNoteNamesAreSkippedEvenWithPitchClasses)
{
    fx::Folder kit;
    // odd lists only unrecognised names (x and an empty string) and none lists none, so both are
    // skipped in spite of their pitch_classes. good keeps only A, which is class 9.
    auto odd = makeSample ("odd", { "x", "" });
    odd.pitchClasses = { 0, 4, 7 };
    odd.writePitchClasses = true;
    auto none = makeSample ("none", {});
    none.pitchClasses = { 2 };
    none.writePitchClasses = true;
    kit.samples = { odd, none, makeSample ("good", { "x", "A", "" }) };
    const auto dir = writeFolder ("Kit", kit);

    EXPECT_TRUE (library.loadFolder (dir, "Kit"));
    EXPECT_EQ (find ("odd"), nullptr);
    EXPECT_EQ (find ("none"), nullptr);
    ASSERT_NE (find ("good"), nullptr);
    EXPECT_EQ (find ("good")->pitchClasses, std::vector<int> { 9 });
    EXPECT_EQ (library.getSampleNames ("Kit"), juce::StringArray { "good" });
}

TEST_F (SampleLibraryTest, FolderWithoutUsableEntriesReportsFailure)
{
    fx::Folder kit;
    kit.samples = { makeSample ("odd", { "x" }) };
    auto missing = makeSample ("missing", { "C" });
    missing.writeFile = false;
    kit.samples.push_back (missing);
    const auto dir = writeFolder ("Kit", kit);

    // Nothing is usable: odd has no recognised note name and missing has no file, so loadFolder
    // returns false, as it does for a folder that does not exist.
    EXPECT_FALSE (library.loadFolder (dir, "Kit"));
    EXPECT_FALSE (library.loadFolder (root().getChildFile ("NoSuchFolder"), "None"));
    EXPECT_TRUE (library.getSampleNames ("Kit").isEmpty());
}

TEST_F (SampleLibraryTest, FolderNamesAreSortedInNaturalOrder)
{
    fx::Folder kit;
    // Natural order ignores letter case and compares digit runs as numbers: a, then B2, then b10
    // because 2 < 10.
    kit.samples = { makeSample ("b10", { "C" }), makeSample ("B2", { "C" }), makeSample ("a", { "C" }) };
    const auto dir = writeFolder ("Kit", kit);

    EXPECT_TRUE (library.loadFolder (dir, "Kit"));
    EXPECT_EQ (library.getSampleNames ("Kit"), (juce::StringArray { "a", "B2", "b10" }));
    // A folder never loaded gives an empty list, not an error.
    EXPECT_TRUE (library.getSampleNames ("Unknown").isEmpty());
}

TEST_F (SampleLibraryTest, DuplicateNameAcrossFoldersKeepsTheFirst)
{
    fx::Folder first;
    first.samples = { makeSample ("kick", { "C" }) };
    fx::Folder second;
    second.samples = { makeSample ("kick", { "D" }, fx::Format::wav, 500, 2), makeSample ("snare", { "E" }) };
    const auto a = writeFolder ("A", first);
    const auto b = writeFolder ("B", second);

    ASSERT_TRUE (library.loadFolder (a, "A"));
    // B's kick clashes with A's, which was loaded first, so the library keeps A's copy (class 0,
    // mono). B lists only snare and still succeeds because snare is new.
    EXPECT_TRUE (library.loadFolder (b, "B"));

    const auto kick = find ("kick");
    ASSERT_NE (kick, nullptr);
    EXPECT_EQ (kick->folder, "A");
    EXPECT_EQ (kick->pitchClasses, std::vector<int> { 0 });
    EXPECT_EQ (kick->numChannels, 1);
    EXPECT_EQ (library.getSampleNames ("A"), juce::StringArray { "kick" });
    EXPECT_EQ (library.getSampleNames ("B"), juce::StringArray { "snare" });

    // Loading a folder again reports success without reading it again.
    EXPECT_TRUE (library.loadFolder (a, "A"));
    // The same pointer as before: the sample object was neither reloaded nor replaced.
    EXPECT_EQ (find ("kick"), kick);

    // Only known samples: still a success.
    fx::Folder onlyKnown;
    onlyKnown.samples = { makeSample ("snare", { "F" }) };
    // C's only entry, snare, already belongs to B, so C lists nothing, yet loadFolder still
    // returns true.
    EXPECT_TRUE (library.loadFolder (writeFolder ("C", onlyKnown), "C"));
    EXPECT_TRUE (library.getSampleNames ("C").isEmpty());
    expectConsistent();
}

//==============================================================================
// loadSample: pitch classes from samples_data.json

TEST_F (SampleLibraryTest, LoadSampleFindsJsonOneLevelUpAndPrefersPitchClasses)
{
    fx::Folder kit;
    kit.useSamplesSubfolder = true;
    auto chord = makeSample ("chord", { "D", "F#" });
    // 12 lies outside 0 to 11 and is dropped; the JSON is found one level above samples/, where
    // the audio sits.
    chord.pitchClasses = { 0, 4, 7, 12 };
    chord.writePitchClasses = true;
    kit.samples = { chord };
    const auto dir = writeFolder ("Chords", kit);

    // Empty pitch classes make loadSample read them from the JSON. The folder argument, not the
    // directory's name, becomes the sample's folder and its name list.
    EXPECT_TRUE (library.loadSample (dir.getChildFile ("samples/chord.wav"), {}, "Dropped"));
    const auto sample = find ("chord");
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->pitchClasses, (std::vector<int> { 0, 4, 7 }));
    EXPECT_EQ (sample->folder, "Dropped");
    EXPECT_EQ (library.getSampleNames ("Dropped"), juce::StringArray { "chord" });
}

TEST_F (SampleLibraryTest, LoadSampleKeepsGivenPitchClasses)
{
    fx::Folder kit;
    auto chord = makeSample ("chord", { "D" });
    chord.pitchClasses = { 1 };
    chord.writePitchClasses = true;
    kit.samples = { chord };
    const auto dir = writeFolder ("Chords", kit);

    // Non-empty classes from the caller win over the {1} in the JSON.
    EXPECT_TRUE (library.loadSample (dir.getChildFile ("chord.wav"), { 5, 9 }, "Pad0"));
    EXPECT_EQ (find ("chord")->pitchClasses, (std::vector<int> { 5, 9 }));
}

// One row of the parameterised loadSample test: the whole JSON text, the audio file it sits
// beside, and the classes that must result.
struct PitchClassCase
{
    const char* label;
    const char* fileName; // audio file beside the JSON
    const char* json;     // the whole samples_data.json
    std::vector<int> expected;
};

class LoadSamplePitchClasses : public SampleLibraryTest, public ::testing::WithParamInterface<PitchClassCase>
{};

TEST_P (LoadSamplePitchClasses, ReadsOnlyValidValues)
{
    const auto& param = GetParam();
    // Only the JSON is written here, then a default audio file under the case's name, so the entry
    // key must match that file's name.
    const auto dir = writeRawFolder ("Kit", param.json, {});
    const auto file = dir.getChildFile (juce::String::fromUTF8 (param.fileName));
    ASSERT_TRUE (fx::writeAudioFile (file, {}));

    EXPECT_TRUE (library.loadSample (file, {}, "Kit"));
    // The sample is named after the file without its extension, so Tone.wav is found as Tone.
    const auto sample = find (file.getFileNameWithoutExtension());
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->pitchClasses, param.expected);
}

// NonIntegersAreDropped keeps only integral values from 0 to 11, in order: 7.0 counts as 7, and
// -1, 12, 4.5, strings, booleans, objects, arrays and null go, leaving 7, 3, 11. In the overflow
// case, values whose digits or exponents exceed 64-bit counters must not wrap into small classes,
// while 1e23 scaled by e-23 gives 1 and 4e22 scaled by e-22 gives 4. In the remaining cases, a key
// that maps to an array is passed over for the next candidate, tone.wav matches a Tone.wav file,
// and broken JSON gives no classes though the sample still loads.
INSTANTIATE_TEST_SUITE_P (SampleLibrary, LoadSamplePitchClasses, ::testing::Values (PitchClassCase { "PitchClassesWinOverNoteNames", "tone.wav", R"({ "tone": { "note_names": ["D"], "pitch_classes": [0, 4, 7, 12] } })", { 0, 4, 7 } }, PitchClassCase { "NonIntegersAreDropped", "tone.wav", R"({ "tone": { "pitch_classes": ["4", true, false, 4.5, 7.0, {"x": 1}, [2], null, -1, 12, 99999999999, 3, 11] } })", { 7, 3, 11 } }, PitchClassCase { "NumbersTooLongForTheParsersCounters", "tone.wav",
                                                                                                                                                                                                                                                                                                                                                                                                                                                      R"({ "tone": { "pitch_classes": [18446744073709551616, 18446744073709551623, 36893488147419103239, -9223372036854775808,
                                                     5e4294967296, 7E+00000000004294967296, 100000000000000000000000e-23, 3,
                                                     40000000000000000000000.0e-22, - 9223372036854775807] } })",
                                                                                                                                                                                                                                                                                                                                                                                                                                                      { 1, 3, 4 } },
                                                                                    PitchClassCase { "EmptyPitchClassesStayEmpty", "tone.wav", R"({ "tone": { "pitch_classes": [], "note_names": ["C"] } })", {} }, PitchClassCase { "PitchClassesNotAnArrayFallBackToNoteNames", "tone.wav", R"({ "tone": { "pitch_classes": "0 4 7", "note_names": ["E", 5, false, "Bb", {"n": "C"}] } })", { 4, 10 } }, PitchClassCase { "NoteNamesAsStringGiveNothing", "tone.wav", R"({ "tone": { "note_names": "C" } })", {} }, PitchClassCase { "FirstCandidateThatIsAnObject", "tone.wav", R"({ "tone": [0, 4], "tone.wav": { "pitch_classes": [2] } })", { 2 } }, PitchClassCase { "LowerCaseKey", "Tone.wav", R"({ "tone.wav": { "note_names": ["G"] } })", { 7 } }, PitchClassCase { "NoEntry", "tone.wav", R"({ "other": { "note_names": ["G"] } })", {} }, PitchClassCase { "NotJson", "tone.wav", "{ \"tone\": { \"note_names\": [\"G\"] ", {} }, PitchClassCase { "NonAsciiName", "Käse – 音.wav", R"({ "Käse – 音": { "note_names": ["F#"] } })", { 6 } }),
                          [] (const auto& info) { return std::string (info.param.label); });

//==============================================================================
// Decoding each format

struct FormatCase
{
    const char* label;
    fx::Audio audio;
    int maxExtraSamples; // decoders of lossy formats may add encoder delay and padding
    float tolerance;     // largest sample error (lossless) or RMS error (lossy)
};

fx::Audio makeAudio (fx::Format format, fx::Content content, int channels, double rate, int bits, int length)
{
    fx::Audio audio;
    audio.format = format;
    audio.content = content;
    audio.numChannels = channels;
    audio.sampleRate = rate;
    audio.bitsPerSample = bits;
    audio.numSamples = length;
    return audio;
}

class DecodeFormat : public SampleLibraryTest, public ::testing::WithParamInterface<FormatCase>
{};

// RMS difference between the decoded channel and the written signal, at the
// best delay up to `maxLag`, over the middle of the signal.
float bestAlignedRmsError (const juce::AudioBuffer<float>& decoded, const fx::Audio& audio, int channel, int maxLag)
{
    // Only the middle half is compared, so edge effects of lossy codecs at the start and end are
    // ignored; for 22050 frames that is frames 5512 to 16536.
    const int start = audio.numSamples / 4;
    const int end = audio.numSamples * 3 / 4;
    double best = 1.0e9;

    for (int lag = 0; lag <= maxLag; ++lag)
    {
        // Stops at the first lag that would read past the decoded end; if no lag fits, best stays
        // at 1e9 and the caller's check fails.
        if (end + lag > decoded.getNumSamples())
            break;

        double sum = 0.0;

        for (int i = start; i < end; ++i)
        {
            const double d = decoded.getSample (channel, i + lag) - fx::sampleValue (audio, channel, i);
            sum += d * d;
        }

        // The smallest RMS over all tried lags is kept, so a decoder delay of up to maxLag frames
        // does not count as error.
        best = std::min (best, std::sqrt (sum / (end - start)));
    }

    return static_cast<float> (best);
}

TEST_P (DecodeFormat, SampleValuesAndRate)
{
    const auto& param = GetParam();

    if (param.audio.format == fx::Format::mp3 && ! fx::canWriteMp3())
        GTEST_SKIP() << "lame is not installed; MP3 fixtures cannot be made";

    // The file is named tone plus the format's extension, so find ("tone") reaches it whatever the
    // format.
    const auto file = root().getChildFile (juce::String ("tone") + fx::extensionOf (param.audio.format));
    ASSERT_TRUE (fx::writeAudioFile (file, param.audio));

    // Passing class {0} means loadSample has no JSON to look for.
    ASSERT_TRUE (library.loadSample (file, { 0 }, "Formats"));
    const auto sample = find ("tone");
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->sampleRate, param.audio.sampleRate);
    EXPECT_EQ (sample->numChannels, param.audio.numChannels);
    ASSERT_EQ (sample->audio->getNumChannels(), param.audio.numChannels);

    const auto& decoded = *sample->audio;
    // The decoded length may only grow, and only by the case's maxExtraSamples; it is 0 for every
    // format but MP3.
    EXPECT_GE (decoded.getNumSamples(), param.audio.numSamples);
    EXPECT_LE (decoded.getNumSamples(), param.audio.numSamples + param.maxExtraSamples);

    for (int ch = 0; ch < param.audio.numChannels; ++ch)
    {
        // Lossless formats are checked frame by frame against the largest error. Ogg, and any case
        // allowing extra frames, uses the aligned RMS instead because those codecs change
        // individual samples.
        if (param.maxExtraSamples == 0 && param.audio.format != fx::Format::ogg)
        {
            float worst = 0.0f;

            for (int i = 0; i < param.audio.numSamples; ++i)
                worst = std::max (worst, std::abs (decoded.getSample (ch, i) - fx::sampleValue (param.audio, ch, i)));

            EXPECT_LE (worst, param.tolerance) << "channel " << ch;
        }
        else
        {
            EXPECT_LE (bestAlignedRmsError (decoded, param.audio, ch, param.maxExtraSamples), param.tolerance) << "channel " << ch;
        }
    }

    // The overview has waveformSize points for every loaded sample here.
    EXPECT_EQ (sample->waveform.size(), size_t (SampleLibrary::waveformSize));
}

// Integer PCM may be off by one 16-bit or 24-bit step and 32-bit float by 1e-7, while lossy codecs
// are held to an RMS bound. Only the MP3 cases allow 3000 extra frames.
INSTANTIATE_TEST_SUITE_P (SampleLibrary, DecodeFormat, ::testing::Values (FormatCase { "Wav16Mono", makeAudio (fx::Format::wav, fx::Content::ramp, 1, 44100, 16, 3000), 0, lsb16 }, FormatCase { "Wav24Stereo", makeAudio (fx::Format::wav, fx::Content::ramp, 2, 48000, 24, 3000), 0, lsb24 }, FormatCase { "Wav32FloatStereo", makeAudio (fx::Format::wav, fx::Content::sine, 2, 96000, 32, 3000), 0, 1.0e-7f }, FormatCase { "Aiff16Stereo", makeAudio (fx::Format::aiff, fx::Content::ramp, 2, 22050, 16, 3000), 0, lsb16 }, FormatCase { "Aiff24Mono", makeAudio (fx::Format::aiff, fx::Content::ramp, 1, 44100, 24, 3000), 0, lsb24 }, FormatCase { "Flac16Stereo", makeAudio (fx::Format::flac, fx::Content::ramp, 2, 44100, 16, 5000), 0, lsb16 }, FormatCase { "Flac24Mono", makeAudio (fx::Format::flac, fx::Content::ramp, 1, 48000, 24, 5000), 0, lsb24 }, FormatCase { "OggStereo", makeAudio (fx::Format::ogg, fx::Content::sine, 2, 44100, 16, 22050), 0, 0.02f },
                                                                          // Silence compresses best: a long stretch of it must stay within the
                                                                          // frames a compressed file may claim for its size.
                                                                          FormatCase { "FlacLongSilence", makeAudio (fx::Format::flac, fx::Content::silence, 2, 44100, 16, 441000), 0, 0.0f }, FormatCase { "OggLongSilence", makeAudio (fx::Format::ogg, fx::Content::silence, 2, 44100, 16, 441000), 0, 1.0e-4f }, FormatCase { "Mp3LongSilence", makeAudio (fx::Format::mp3, fx::Content::silence, 1, 44100, 16, 441000), 3000, 1.0e-4f }, FormatCase { "Mp3Mono", makeAudio (fx::Format::mp3, fx::Content::sine, 1, 44100, 16, 22050), 3000, 0.05f }, FormatCase { "Mp3Stereo", makeAudio (fx::Format::mp3, fx::Content::sine, 2, 48000, 16, 24000), 3000, 0.05f }),
                          [] (const auto& info) { return std::string (info.param.label); });

//==============================================================================
// The waveform overview

struct OverviewCase
{
    int length;
    int channels;
    // How many frames each of the 200 overview points covers for this length, supplied by the
    // case.
    int expectedWidth;
};

class WaveformOverview : public SampleLibraryTest, public ::testing::WithParamInterface<OverviewCase>
{};

TEST_P (WaveformOverview, PeaksOfEachBucket)
{
    const auto& param = GetParam();
    fx::Audio audio;
    audio.numSamples = param.length;
    audio.numChannels = param.channels;
    const auto file = root().getChildFile ("ramp.wav");
    ASSERT_TRUE (fx::writeAudioFile (file, audio));

    ASSERT_TRUE (library.loadSample (file, { 0 }, "Overview"));
    const auto& waveform = find ("ramp")->waveform;

    // An empty file still loads, with an empty overview and zero frames.
    if (param.length == 0)
    {
        EXPECT_TRUE (waveform.empty());
        EXPECT_EQ (find ("ramp")->audio->getNumSamples(), 0);
        return;
    }

    // Every non-empty sample gets exactly 200 points.
    ASSERT_EQ (waveform.size(), 200u);
    const int w = param.expectedWidth;

    // Point k is the peak magnitude of frames k*w up to (k+1)*w over all channels; for 1000 frames
    // w is 5, so point 2 covers frames 10 to 14. With 150 frames points 150 to 199 cover nothing
    // and must be 0; with 399 frames, frames 200 to 398 fall outside every point.
    for (int k = 0; k < 200; ++k)
    {
        float expected = 0.0f;

        for (int i = k * w; i < std::min ((k + 1) * w, param.length); ++i)
            for (int ch = 0; ch < param.channels; ++ch)
                expected = std::max (expected, std::abs (fx::sampleValue (audio, ch, i)));

        EXPECT_NEAR (waveform[size_t (k)], expected, lsb16) << "point " << k;
    }
}

INSTANTIATE_TEST_SUITE_P (SampleLibrary, WaveformOverview, ::testing::Values (OverviewCase { 150, 1, 1 },                              // points 150 to 199 are 0
                                                                              OverviewCase { 1000, 1, 5 }, OverviewCase { 399, 1, 1 }, // only the first 200 samples are covered
                                                                              OverviewCase { 1000, 2, 5 },                             // peaks over both channels
                                                                              OverviewCase { 200, 1, 1 }, OverviewCase { 0, 1, 1 }),
                          [] (const auto& info) { return std::to_string (info.param.length) + "x" + std::to_string (info.param.channels); });

TEST (SampleLibraryWaveform, PeakIsTheLargestMagnitudeOfAnyChannel)
{
    juce::AudioBuffer<float> audio (2, 1000);
    audio.clear();
    audio.setSample (0, 12, 0.25f);
    audio.setSample (1, 13, -0.75f); // same bucket (10..14), other channel, negative
    audio.setSample (0, 999, 0.5f);  // last bucket

    const auto waveform = SampleLibrary::computeWaveform (audio);
    ASSERT_EQ (waveform.size(), 200u);
    EXPECT_FLOAT_EQ (waveform[2], 0.75f);
    EXPECT_FLOAT_EQ (waveform[199], 0.5f);
    // Bucket 3 covers frames 15 to 19, which are all zero.
    EXPECT_FLOAT_EQ (waveform[3], 0.0f);
}

//==============================================================================
// Note names and natural order

TEST (SampleLibraryNoteNames, ParsesLetterAndAccidental)
{
    // Only the leading letter and one optional accidental count: b# wraps round to 0 and Cb to 11,
    // s and f act as sharp and flat, and trailing octave digits or chord text such as m7 are
    // ignored. H, an empty string, a leading space or a digit give -1.
    const struct
    {
        const char* text;
        int expected;
    } cases[] = {
        { "A", 9 },
        { "Bb", 10 },
        { "b#", 0 },
        { "Cb", 11 },
        { "H", -1 },
        { "", -1 },
        { "C", 0 },
        { "d", 2 },
        { "E", 4 },
        { "F", 5 },
        { "G", 7 },
        { "B", 11 },
        { "c4", 0 },
        { "f#3", 6 },
        { "eb5", 3 },
        { "bf", 10 },
        { "Cs", 1 },
        { "Es", 5 },
        { "e#", 5 },
        { "fb", 4 },
        { "G#m7", 8 },
        { "x", -1 },
        { " C", -1 },
        { "1", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SampleLibrary::parseNoteName (c.text), c.expected) << '"' << c.text << '"';
}

TEST (SampleLibraryNaturalOrder, ComparesDigitRunsAsNumbers)
{
    // Digit runs compare by value, so 2 comes before 10, and letters compare without case, so
    // neither Kick nor kick is less than the other. Equal values order the shorter run first (a1
    // before a01), runs longer than 64 bits still compare by value, and Ä sorts after Z.
    const struct
    {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        { "Kit 2", "Kit 10", true },
        { "Kit 10", "Kit 2", false },
        { "Kit 10", "kit 11", true },
        { "kit 11", "Kit 10", false },
        { "a1", "a01", true },
        { "a01", "a1", false },
        { "Kick", "kick", false },
        { "kick", "Kick", false },
        { "same", "same", false },
        { "a", "ab", true },
        { "ab", "a", false },
        { "file9b", "file10a", true },
        { "x007", "x7y", false },
        { "x99999999999999999999999", "x100000000000000000000000", true },
        { "x100000000000000000000000", "x99999999999999999999999", false },
        { "Ärger", "Zebra", false },
        { "zebra", "Ärger", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SampleLibrary::alphanumericLessThan (juce::String::fromUTF8 (c.a), juce::String::fromUTF8 (c.b)), c.less)
            << c.a << " < " << c.b;
}

//==============================================================================
// Listing the folders of a library root

TEST_F (SampleLibraryTest, AvailableFoldersInNaturalOrderAndCached)
{
    fx::Folder jsonOnly;
    for (const char* name : { "kit 11", "Kit 2", "Kit 10" })
        writeFolder (name, jsonOnly);

    const juce::StringArray expected { "Kit 2", "Kit 10", "kit 11" };
    // The listing follows natural order regardless of case: Kit 2, Kit 10, kit 11.
    EXPECT_EQ (library.getAvailableFolders (root()), expected);

    // Found later, but the cache answers, also for the root in other letter case.
    writeFolder ("Kit 3", jsonOnly);
    // Kit 3 was written after the first call, yet the cached list answers, also for the same root
    // spelled in upper case.
    EXPECT_EQ (library.getAvailableFolders (juce::File (root().getFullPathName().toUpperCase())), expected);
    EXPECT_EQ (library.getAvailableFolders (root()), expected);

    // A root that is no directory gives nothing and leaves the cache alone.
    EXPECT_TRUE (library.getAvailableFolders (root().getChildFile ("missing")).isEmpty());
    EXPECT_EQ (library.getAvailableFolders (root()), expected);

    // After clearFolderCache the directory is read again, and Kit 3 appears in its natural place.
    library.clearFolderCache();
    EXPECT_EQ (library.getAvailableFolders (root()), (juce::StringArray { "Kit 2", "Kit 3", "Kit 10", "kit 11" }));
}

TEST_F (SampleLibraryTest, AvailableFoldersNeedJsonOrAudio)
{
    fx::Folder jsonOnly;
    writeFolder ("JsonOnly", jsonOnly);
    writeFolder (".hidden", jsonOnly);

    fx::Audio wav;
    ASSERT_TRUE (fx::writeAudioFile (root().getChildFile ("Beside/LOUD.WAV"), wav));
    ASSERT_TRUE (fx::writeAudioFile (root().getChildFile ("InSamples/samples/x.flac"), wav));
    ASSERT_TRUE (fx::writeAudioFile (root().getChildFile ("TooDeep/sub/samples/x.wav"), wav));
    ASSERT_TRUE (fx::writeAudioFile (root().getChildFile ("loose.wav"), wav));
    ASSERT_TRUE (root().getChildFile ("Text/readme.txt").create());
    ASSERT_TRUE (root().getChildFile ("JsonIsDir/samples_data.json").createDirectory());
    ASSERT_TRUE (root().getChildFile ("Empty").createDirectory());
    ASSERT_TRUE (root().getChildFile (juce::String::fromUTF8 ("Klänge 音")).getChildFile ("a.ogg").create());

    // A folder qualifies when samples_data.json is a file in it, or an audio extension, in any
    // case, sits in it or in its samples subfolder. An empty a.ogg is enough, so the audio is not
    // decoded here. Left out: .hidden, TooDeep (audio two levels down), Text, JsonIsDir, Empty and
    // the loose file at the root.
    EXPECT_EQ (library.getAvailableFolders (root()),
               (juce::StringArray { "Beside", "InSamples", "JsonOnly", juce::String::fromUTF8 ("Klänge 音") }));
}

TEST_F (SampleLibraryTest, EmptyFolderListIsNotServedFromTheCache)
{
    EXPECT_TRUE (library.getAvailableFolders (root()).isEmpty());
    writeFolder ("Kit", fx::Folder {});
    // An empty result is not cached, so a folder written afterwards appears without
    // clearFolderCache.
    EXPECT_EQ (library.getAvailableFolders (root()), juce::StringArray { "Kit" });
}

//==============================================================================
// Emptying the library

TEST_F (SampleLibraryTest, ClearWhileAVoiceHoldsASample)
{
    fx::Folder kit;
    kit.samples = { makeSample ("kick", { "C" }, fx::Format::wav, 2000, 2), makeSample ("snare", { "D" }) };
    ASSERT_TRUE (library.loadFolder (writeFolder ("Kit", kit), "Kit"));

    SamplePtr playing = find ("kick"); // what a voice holds
    std::weak_ptr<const SampleData> watch = playing;
    std::weak_ptr<const SampleData> unused = find ("snare");

    // clear empties the map, the name lists and folderContents. The snare, held by nothing else,
    // is freed at once, while the kick lives on through playing.
    library.clear();

    EXPECT_EQ (numSamples(), 0u);
    EXPECT_TRUE (library.getSampleNames ("Kit").isEmpty());
    EXPECT_TRUE (library.folderContents.empty());
    EXPECT_TRUE (unused.expired()) << "a sample no voice holds is freed by clear()";

    // The voice goes on reading its audio.
    ASSERT_NE (playing, nullptr);
    ASSERT_EQ (playing->audio->getNumSamples(), 2000);
    fx::Audio written;
    written.numChannels = 2;
    EXPECT_NEAR (playing->audio->getSample (1, 1999), fx::sampleValue (written, 1, 1999), lsb16);

    // The voice ends on the audio thread and hands the last reference off;
    // the library's next operation frees it.
    SampleReleaseQueue::getInstance().retire (playing);
    // The reference has moved from playing into the release queue, so the sample is still alive.
    EXPECT_FALSE (watch.expired());
    // Even a load that fails, here of a missing file, counts as the library's next operation and
    // frees what the queue holds.
    EXPECT_FALSE (library.loadSample (root().getChildFile ("none.wav"), {}, "Kit"));
    EXPECT_TRUE (watch.expired());

    // The same folder loads again afterwards.
    EXPECT_TRUE (library.loadFolder (root().getChildFile ("Kit"), "Kit"));
    EXPECT_EQ (library.getSampleNames ("Kit"), (juce::StringArray { "kick", "snare" }));
}

TEST_F (SampleLibraryTest, DestructorDrainsHandedOffSamples)
{
    std::weak_ptr<const SampleData> watch;
    {
        SampleLibrary other;
        const auto file = root().getChildFile ("tone.wav");
        ASSERT_TRUE (fx::writeAudioFile (file, {}));
        ASSERT_TRUE (other.loadSample (file, { 0 }, "Kit"));

        SamplePtr voice;
        {
            const juce::SpinLock::ScopedLockType sl (other.lock);
            voice = other.samples.at ("tone");
        }
        watch = voice;
        // voice hands the only reference outside the library to the release queue; when other is
        // destroyed at the closing brace, the sample must be freed.
        SampleReleaseQueue::getInstance().retire (voice);
    }
    EXPECT_TRUE (watch.expired());
}

//==============================================================================
// Bad input: skipped silently, nothing half-loaded, nothing else lost

struct BadJsonCase
{
    const char* label;
    std::string json;
    std::vector<std::pair<const char*, std::vector<int>>> expected; // samples that load, with their classes
};

class BadJson : public SampleLibraryTest, public ::testing::WithParamInterface<BadJsonCase>
{};

TEST_P (BadJson, SkipsWhatIsUnusable)
{
    const auto& param = GetParam();
    const auto dir = writeRawFolder ("Kit", param.json, { makeSample ("kick", {}), makeSample ("snare", {}) });

    // loadFolder reports success exactly when at least one sample loads.
    EXPECT_EQ (library.loadFolder (dir, "Kit"), ! param.expected.empty());
    EXPECT_EQ (numSamples(), param.expected.size());

    for (const auto& [name, classes] : param.expected)
    {
        const auto sample = find (name);
        ASSERT_NE (sample, nullptr) << name;
        EXPECT_EQ (sample->pitchClasses, classes) << name;
    }

    expectConsistent();
}

// Unreadable JSON loads nothing from the folder: bad syntax, a top level that is no object, an
// empty file, or nesting 1000 or 200000 brackets deep, balanced or not. Single quotes delimit
// strings, so brackets inside them do not nest and a double quote inside them starts nothing.
// Otherwise entries count one by one: note names given as a string drop that entry, non-string
// names drop only themselves, a byte order mark is skipped, and of kick and kick.wav the first
// listing wins.
INSTANTIATE_TEST_SUITE_P (SampleLibrary, BadJson, ::testing::Values (BadJsonCase { "NotJson", R"({ "kick": { "note_names": ["C"] } )", {} }, BadJsonCase { "Garbage", "\x01\x02 kick \xff\xfe", {} }, BadJsonCase { "Empty", "", {} }, BadJsonCase { "TruncatedEscape", R"({ "kick": { "note_names": ["\u12)", {} }, BadJsonCase { "TopLevelArray", R"([ { "kick": { "note_names": ["C"] } } ])", {} }, BadJsonCase { "TopLevelString", R"("kick")", {} }, BadJsonCase { "UnclosedDeepNesting", R"({ "kick": { "note_names": ["C"] }, "x": )" + std::string (200000, '['), {} }, BadJsonCase { "DeepNesting", R"({ "kick": { "note_names": ["C"] }, "x": )" + std::string (1000, '[') + std::string (1000, ']') + "}", {} }, BadJsonCase { "DeepNestingAfterADoubleQuoteInSingleQuotes", R"({ "kick": { "note_names": ["C"] }, "x": ['"', )" + std::string (200000, '[') + std::string (200000, ']') + "] }", {} }, BadJsonCase { "BracketsInSingleQuotedStrings", R"({ "kick": { "note_names": ['C', ')" + std::string (100, '[') + R"('] }, "snare": { "note_names": ["D"] } })", { { "kick", { 0 } }, { "snare", { 2 } } } }, BadJsonCase { "MinusSignWithoutANumber", R"({ "kick": { "note_names": ["C"], "x": -x99999999999999999999 } })", {} }, BadJsonCase { "NoteNamesAsString", R"({ "kick": { "note_names": "C E G" }, "snare": { "note_names": ["D"] } })", { { "snare", { 2 } } } }, BadJsonCase { "NoteNamesOfWrongTypes",
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                R"({ "kick": { "note_names": [false, 4, {"n": "C"}, null, ["C"], true, 2.5] },
                       "snare": { "note_names": [5, "E", "zz", false, "F#"] } })",
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                { { "snare", { 4, 6 } } } },
                                                                     BadJsonCase { "EntriesThatAreNotObjects", R"({ "_library_type": "loop", "kick": ["C"], "snare": "D", "x": 3, "y": null })", {} }, BadJsonCase { "NestedObjects", R"({ "kick": { "note_names": { "0": "C" } }, "snare": { "note_names": ["G"], "extra": { "deep": { "x": [1, {"y": 2}] } } } })", { { "snare", { 7 } } } }, BadJsonCase { "ByteOrderMark", "\xEF\xBB\xBF{ \"kick\": { \"note_names\": [\"A\"] } }", { { "kick", { 9 } } } }, BadJsonCase { "DuplicateListing", R"({ "kick": { "note_names": ["C"] }, "kick.wav": { "note_names": ["D"] } })", { { "kick", { 0 } } } }),
                          [] (const auto& info) { return std::string (info.param.label); });

TEST_F (SampleLibraryTest, JsonThatIsADirectoryIsSkipped)
{
    const auto dir = root().getChildFile ("Kit");
    ASSERT_TRUE (dir.getChildFile ("samples_data.json").createDirectory());
    ASSERT_TRUE (fx::writeAudioFile (dir.getChildFile ("kick.wav"), {}));

    // A directory in place of the JSON makes loadFolder fail, but loadSample still loads the
    // audio, with no pitch classes.
    EXPECT_FALSE (library.loadFolder (dir, "Kit"));
    EXPECT_TRUE (library.loadSample (dir.getChildFile ("kick.wav"), {}, "Kit"));
    EXPECT_TRUE (find ("kick")->pitchClasses.empty());
}

// A FLAC file with the total sample count of its STREAMINFO block (36 bits
// from bit 4 of byte 21 of the file) replaced.
juce::MemoryBlock withFlacTotalSamples (juce::MemoryBlock block, juce::uint32 totalSamples)
{
    // Bytes up to index 25 are written below, so shorter input comes back unchanged.
    if (block.getSize() < 26)
        return block;

    auto* bytes = static_cast<juce::uint8*> (block.getData());
    // Clears the low four bits of byte 21, the top of the 36-bit count, then writes the 32-bit
    // value big-endian into bytes 22 to 25.
    bytes[21] = juce::uint8 (bytes[21] & 0xf0);

    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = juce::uint8 (totalSamples >> (24 - 8 * i));

    return block;
}

juce::MemoryBlock fileBytes (const fx::Audio& audio, const juce::File& scratch)
{
    // Writes the audio to a scratch file, reads its bytes back and deletes the file; if writing
    // fails, an empty block comes back.
    juce::MemoryBlock block;
    if (fx::writeAudioFile (scratch, audio))
        scratch.loadFileAsData (block);
    scratch.deleteFile();
    return block;
}

juce::MemoryBlock firstHalf (juce::MemoryBlock block)
{
    block.setSize (block.getSize() / 2);
    return block;
}

juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock block (size);
    // A fixed seed gives the same bytes on every run, so a failing case can be repeated.
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

// A WAVE_FORMAT_EXTENSIBLE header of 16-bit PCM with no speaker positions,
// followed by `dataBytes` bytes of data.
juce::MemoryBlock extensibleWavBytes (int channels, size_t dataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // RIFF size: 4 bytes for WAVE, 8 + 40 for the fmt chunk and 8 for the data chunk header make
    // 60, plus the data.
    out.writeInt (int (60 + dataBytes));
    out.write ("WAVEfmt ", 8);
    // A 40-byte fmt chunk: the 16 standard bytes, a 2-byte extension size of 22, then the 22
    // extension bytes.
    out.writeInt (40);
    out.writeShort ((short) 0xfffe);
    out.writeShort (short (channels));
    out.writeInt (44100);
    // Byte rate and block align for 16-bit samples: rate * channels * 2 and channels * 2.
    out.writeInt (int (juce::int64 (44100) * channels * 2));
    out.writeShort (short (channels * 2));
    out.writeShort (16);
    // Extension: valid bits 16, a channel mask of 0, then the 16-byte sub-format.
    out.writeShort (22);
    out.writeShort (16);
    out.writeInt (0);
    const unsigned char pcmSubFormat[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    out.write (pcmSubFormat, 16);
    out.write ("data", 4);
    out.writeInt (int (dataBytes));
    out.writeRepeatedByte (0x11, dataBytes);
    return out.getMemoryBlock();
}

// With skipped the load must fail and leave nothing behind; with eitherWay a decoder may recover
// part of the data, so only consistency is checked.
enum class Expect
{
    skipped,
    eitherWay
};

struct BadAudioCase
{
    const char* label;
    const char* fileName;
    // Makes the file's bytes; it receives a scratch path for writing and reading back a real file
    // first.
    std::function<juce::MemoryBlock (const juce::File& scratch)> bytes;
    Expect expect;
};

class BadAudio : public SampleLibraryTest, public ::testing::WithParamInterface<BadAudioCase>
{};

TEST_P (BadAudio, IsSkippedOrLoadedWhole)
{
    const auto& param = GetParam();
    const auto block = param.bytes (root().getChildFile ("scratch").getChildFile (param.fileName));
    const auto file = root().getChildFile ("Kit").getChildFile (param.fileName);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));

    const bool loaded = library.loadSample (file, { 0 }, "Kit");

    if (param.expect == Expect::skipped)
    {
        EXPECT_FALSE (loaded);
        EXPECT_EQ (numSamples(), 0u);
        // folderContents must stay empty too: a failed load leaves no folder entry behind.
        EXPECT_TRUE (library.folderContents.empty());
    }
    else
    {
        // Either outcome is allowed, but a successful load must add exactly one sample.
        EXPECT_EQ (numSamples(), loaded ? 1u : 0u);
    }

    expectConsistent();

    // The same file listed in a folder: skipped the same way, and the good
    // sample next to it still loads.
    SampleLibrary other;
    ASSERT_TRUE (fx::writeAudioFile (file.getSiblingFile ("good.wav"), {}));
    // The listing names the bad file by its full file name and good by its bare name.
    ASSERT_TRUE (file.getSiblingFile ("samples_data.json")
                     .replaceWithText ("{ \"" + file.getFileName() + "\": { \"note_names\": [\"C\"] },"
                                                                     "  \"good\": { \"note_names\": [\"D\"] } }"));

    // The folder check runs only for .wav names, whose listed key resolves the way hat.wav did
    // above.
    if (file.getFileName().endsWith (".wav"))
    {
        EXPECT_TRUE (other.loadFolder (file.getParentDirectory(), "Kit"));
        const juce::SpinLock::ScopedLockType sl (other.lock);
        EXPECT_EQ (other.samples.count ("good"), 1u);
        // good always loads; the bad file adds a second sample only if loadSample accepted it
        // above.
        EXPECT_EQ (other.samples.size(), loaded ? 2u : 1u);
    }
}

// 10000 frames of a sine, stereo unless told otherwise.
fx::Audio tenThousand (fx::Format format, int channels = 2)
{
    fx::Audio audio;
    audio.format = format;
    audio.content = fx::Content::sine;
    audio.numChannels = channels;
    audio.numSamples = 10000;
    return audio;
}

// Channel counts above SampleLibrary::maxChannels are refused, in plain and extensible WAV headers
// and in AIFF alike. So are a zero channel count, a zero sample rate, 12-bit AIFF, an AIFF frame
// wider than the reader's block, AIFF or FLAC headers claiming more frames than the data holds,
// and headers with no data. Random or truncated compressed data may decode in part.
INSTANTIATE_TEST_SUITE_P (SampleLibrary, BadAudio, ::testing::Values (BadAudioCase { "EmptyWav", "empty.wav", [] (auto&) { return juce::MemoryBlock(); }, Expect::skipped }, BadAudioCase { "EmptyAiff", "empty.aiff", [] (auto&) { return juce::MemoryBlock(); }, Expect::skipped }, BadAudioCase { "EmptyFlac", "empty.flac", [] (auto&) { return juce::MemoryBlock(); }, Expect::skipped }, BadAudioCase { "EmptyOgg", "empty.ogg", [] (auto&) { return juce::MemoryBlock(); }, Expect::skipped }, BadAudioCase { "EmptyMp3", "empty.mp3", [] (auto&) { return juce::MemoryBlock(); }, Expect::skipped }, BadAudioCase { "RandomWav", "noise.wav", [] (auto&) { return randomBytes (8192, 1); }, Expect::skipped }, BadAudioCase { "RandomAiff", "noise.aiff", [] (auto&) { return randomBytes (8192, 2); }, Expect::skipped }, BadAudioCase { "RandomFlac", "noise.flac", [] (auto&) { return randomBytes (8192, 3); }, Expect::skipped }, BadAudioCase { "RandomOgg", "noise.ogg", [] (auto&) { return randomBytes (8192, 4); }, Expect::skipped }, BadAudioCase { "RandomMp3", "noise.mp3", [] (auto&) { return randomBytes (8192, 5); }, Expect::eitherWay }, BadAudioCase { "TextAsWav", "notes.wav", [] (auto&) { return juce::MemoryBlock ("RIFF but not really", 19); }, Expect::skipped }, BadAudioCase { "TruncatedAiff", "cut.aiff", [] (auto& f) { return firstHalf (fileBytes (tenThousand (fx::Format::aiff), f)); }, Expect::skipped }, BadAudioCase { "TruncatedFlac", "cut.flac", [] (auto& f) { return firstHalf (fileBytes (tenThousand (fx::Format::flac), f)); }, Expect::eitherWay }, BadAudioCase { "TruncatedOgg", "cut.ogg", [] (auto& f) { return firstHalf (fileBytes (tenThousand (fx::Format::ogg), f)); }, Expect::eitherWay }, BadAudioCase { "TruncatedMp3", "cut.mp3", [] (auto& f) { return firstHalf (fileBytes (tenThousand (fx::Format::mp3), f)); }, Expect::eitherWay }, BadAudioCase { "FlacClaimingMoreFramesThanItCanHold", "long.flac", [] (auto& f) { return withFlacTotalSamples (fileBytes (tenThousand (fx::Format::flac, 1), f), 200000000u); }, Expect::skipped }, BadAudioCase { "WavCutInHeader", "header.wav", [] (auto& f) { auto b = fileBytes (tenThousand (fx::Format::wav), f); b.setSize (30); return b; }, Expect::skipped }, BadAudioCase { "WavHeaderWithoutData", "header.wav", [] (auto&) { return fx::wavBytes (2, 44100, 16, 40000, 0); }, Expect::skipped }, BadAudioCase { "WavZeroChannels", "none.wav", [] (auto&) { return fx::wavBytes (0, 44100, 16, 4000, 4000); }, Expect::skipped }, BadAudioCase { "WavHugeChannelCount", "many.wav", [] (auto&) { return fx::wavBytes (300, 44100, 16, 600 * 4, 600 * 4); }, Expect::skipped }, BadAudioCase { "WavLargestChannelCount", "many.wav", [] (auto&) { return fx::wavBytes (65535, 44100, 16, 131070 * 4, 131070 * 4); }, Expect::skipped }, BadAudioCase { "WavOneChannelTooMany", "many.wav", [] (auto&) { return fx::wavBytes (SampleLibrary::maxChannels + 1, 44100, 16, 4000, 4000); }, Expect::skipped }, BadAudioCase { "ExtensibleWavHugeChannelCount", "many.wav", [] (auto&) { return extensibleWavBytes (300, 600 * 4); }, Expect::skipped }, BadAudioCase { "ExtensibleWavLargestChannelCount", "many.wav", [] (auto&) { return extensibleWavBytes (65535, 131070 * 4); }, Expect::skipped }, BadAudioCase { "WavZeroRate", "still.wav", [] (auto&) { return fx::wavBytes (1, 0, 16, 4000, 4000); }, Expect::skipped }, BadAudioCase { "AiffZeroChannels", "none.aiff", [] (auto&) { return fx::aiffBytes (0, 1000, 16, 4000); }, Expect::skipped }, BadAudioCase { "AiffHugeChannelCount", "many.aiff", [] (auto&) { return fx::aiffBytes (300, 4, 16, 2400); }, Expect::skipped }, BadAudioCase { "AiffLargestChannelCount", "many.aiff", [] (auto&) { return fx::aiffBytes (65535, 2, 16, 262140); }, Expect::skipped }, BadAudioCase { "AiffTwelveBits", "odd.aiff", [] (auto&) { return fx::aiffBytes (2, 1000, 12, 3000); }, Expect::skipped }, BadAudioCase { "AiffFrameWiderThanReaderBlock", "wide.aiff", [] (auto&) { return fx::aiffBytes (2, 4, 30000, 30000); }, Expect::skipped }, BadAudioCase { "AiffClaimingMoreFrames", "cut.aiff", [] (auto&) { return fx::aiffBytes (2, 1000000, 16, 4000); }, Expect::skipped }),
                          [] (const auto& info) { return std::string (info.param.label); });

// A WAV cut short plays the whole frames it holds, as they are.
TEST_F (SampleLibraryTest, TruncatedWavLoadsTheFramesItHolds)
{
    const struct
    {
        const char* label;
        int bits;
        int channels;
        size_t keptDataBytes;
    } cases[] = {
        { "16-bit stereo cut in half", 16, 2, 20000 },
        { "24-bit mono cut inside a frame", 24, 1, 3 * 777 + 2 },
        { "float stereo cut after one frame", 32, 2, 8 },
        { "16-bit stereo cut inside the first frame", 16, 2, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        SampleLibrary fresh;
        auto audio = tenThousand (fx::Format::wav, c.channels);
        audio.bitsPerSample = c.bits;
        const auto whole = root().getChildFile ("whole.wav");
        ASSERT_TRUE (fx::writeAudioFile (whole, audio));
        ASSERT_TRUE (fresh.loadSample (whole, { 0 }, "Whole"));

        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        // The header size is the file size minus the data, which is 10000 frames times channels
        // times bytes per sample: 40000 bytes for 16-bit stereo.
        const auto headerBytes = bytes.getSize() - size_t (10000 * c.channels * c.bits / 8);
        bytes.setSize (headerBytes + c.keptDataBytes);
        const auto cut = root().getChildFile ("cut.wav");
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize()));

        // Whole frames only. 20000 bytes of 16-bit stereo hold 5000 frames, 3 * 777 + 2 bytes of
        // 24-bit mono hold 777, and 8 bytes of float stereo hold 1. 3 bytes of 16-bit stereo hold
        // none, so that load must fail.
        const int heldFrames = int (c.keptDataBytes / size_t (c.channels * c.bits / 8));
        ASSERT_EQ (fresh.loadSample (cut, { 0 }, "Cut"), heldFrames > 0);

        if (heldFrames == 0)
            continue;

        const juce::SpinLock::ScopedLockType sl (fresh.lock);
        const auto& wholeAudio = *fresh.samples.at ("whole")->audio;
        const auto& cutAudio = *fresh.samples.at ("cut")->audio;
        ASSERT_EQ (cutAudio.getNumSamples(), heldFrames);
        ASSERT_EQ (cutAudio.getNumChannels(), c.channels);

        // The kept frames must equal the whole file's first frames bit for bit, so nothing is
        // rescaled or padded.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < heldFrames; ++i)
                ASSERT_EQ (cutAudio.getSample (ch, i), wholeAudio.getSample (ch, i)) << "channel " << ch << ", frame " << i;
    }

    // A header claiming 4 GB over 4,000 bytes of frames: the 1,000 frames.
    const auto huge = root().getChildFile ("huge.wav");
    // The data size field says 0xfffffff0 bytes but only 4000 follow; at 4 bytes per 16-bit stereo
    // frame that is 1000 frames.
    const auto block = fx::wavBytes (2, 44100, 16, 0xfffffff0u, 4000);
    ASSERT_TRUE (huge.replaceWithData (block.getData(), block.getSize()));
    ASSERT_TRUE (library.loadSample (huge, { 0 }, "Raw"));
    EXPECT_EQ (find ("huge")->audio->getNumSamples(), 1000);
    expectConsistent();
}

TEST_F (SampleLibraryTest, RawHeadersOfSoundFilesLoad)
{
    // The raw header writers make files the library does read when they are
    // sound: the bad cases above fail for the reason they name.
    const auto wav = root().getChildFile ("three.wav");
    // 600 bytes of 3-channel 16-bit data are 100 frames.
    const auto block = fx::wavBytes (3, 44100, 16, 600, 600);
    ASSERT_TRUE (wav.replaceWithData (block.getData(), block.getSize()));
    EXPECT_TRUE (library.loadSample (wav, { 0 }, "Raw"));

    const auto extensible = root().getChildFile ("extensible.wav");
    // Exactly maxChannels is accepted, while the case with one channel more is refused.
    const auto extensibleBlock = extensibleWavBytes (SampleLibrary::maxChannels, 600);
    ASSERT_TRUE (extensible.replaceWithData (extensibleBlock.getData(), extensibleBlock.getSize()));
    EXPECT_TRUE (library.loadSample (extensible, { 0 }, "Raw"));
    ASSERT_NE (find ("three"), nullptr);
    EXPECT_EQ (find ("three")->numChannels, 3);
    EXPECT_EQ (find ("three")->audio->getNumSamples(), 100);

    const auto aiff = root().getChildFile ("two.aiff");
    // 4000 bytes at 2 channels and 16 bits make 1000 frames, matching the frame count in the
    // header.
    const auto aiffBlock = fx::aiffBytes (2, 1000, 16, 4000);
    ASSERT_TRUE (aiff.replaceWithData (aiffBlock.getData(), aiffBlock.getSize()));
    EXPECT_TRUE (library.loadSample (aiff, { 0 }, "Raw"));
    ASSERT_NE (find ("two"), nullptr);
    EXPECT_EQ (find ("two")->audio->getNumSamples(), 1000);
    expectConsistent();
}

TEST_F (SampleLibraryTest, ValuesThatAreNotFiniteBecomeSilence)
{
    const auto file = root().getChildFile ("float.wav");
    const auto block = fx::floatWavBytes ({ 0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                            -std::numeric_limits<float>::infinity(), -0.25f });
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));

    ASSERT_TRUE (library.loadSample (file, { 0 }, "Raw"));
    const auto sample = find ("float");
    ASSERT_NE (sample, nullptr);
    ASSERT_EQ (sample->audio->getNumSamples(), 5);

    // NaN and both infinities become 0 while finite values pass through, so the overview's first
    // point is 0.5, not infinite.
    const float expected[] = { 0.5f, 0.0f, 0.0f, 0.0f, -0.25f };

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (sample->audio->getSample (0, i), expected[i]) << "frame " << i;

    EXPECT_EQ (sample->waveform[0], 0.5f);
}

TEST_F (SampleLibraryTest, FiniteExtremeValuesAreBoundedAtLoad)
{
    constexpr float big = std::numeric_limits<float>::max();
    constexpr float bound = SampleLibrary::maxSampleMagnitude;
    const auto file = root().getChildFile ("extreme.wav");
    // Finite values beyond maxSampleMagnitude are clamped to it with their sign: float max, 1e20
    // and 1.5 times the bound. -bound, 3, -0.5 and the smallest denormal stay as they are.
    const auto block = fx::floatWavBytes ({ big, -big, 1.0e20f, -1.0e20f, bound * 1.5f, -bound, 3.0f, -0.5f,
                                            std::numeric_limits<float>::denorm_min() });
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));

    ASSERT_TRUE (library.loadSample (file, { 0 }, "Raw"));
    const auto sample = find ("extreme");
    ASSERT_NE (sample, nullptr);
    ASSERT_EQ (sample->audio->getNumSamples(), 9);

    // Values within the bound, above full scale too, are kept as they are.
    const float expected[] = { bound, -bound, bound, -bound, bound, -bound, 3.0f, -0.5f,
                               std::numeric_limits<float>::denorm_min() };

    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (sample->audio->getSample (0, i), expected[i]) << "frame " << i;

    EXPECT_EQ (sample->waveform[0], bound);
}

TEST_F (SampleLibraryTest, FlacWithAnHonestLengthLoadsWhole)
{
    // The same header edit as FlacClaimingMoreFramesThanItCanHold, with the
    // true length: the file loads, so the case above fails for its length.
    const auto scratch = root().getChildFile ("scratch.flac");
    const auto file = root().getChildFile ("honest.flac");
    const auto block = withFlacTotalSamples (fileBytes (tenThousand (fx::Format::flac, 1), scratch), 10000u);
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));

    ASSERT_TRUE (library.loadSample (file, { 0 }, "Raw"));
    EXPECT_EQ (find ("honest")->audio->getNumSamples(), 10000);
}

TEST_F (SampleLibraryTest, DirectoryNamedLikeAnAudioFileIsSkipped)
{
    const auto dir = root().getChildFile ("Kit");
    ASSERT_TRUE (dir.getChildFile ("kick.wav").createDirectory());
    ASSERT_TRUE (dir.getChildFile ("samples_data.json").replaceWithText (R"({ "kick": { "note_names": ["C"] } })"));

    // Neither loadFolder nor loadSample loads a directory, even one named kick.wav.
    EXPECT_FALSE (library.loadFolder (dir, "Kit"));
    EXPECT_FALSE (library.loadSample (dir.getChildFile ("kick.wav"), { 0 }, "Kit"));
    EXPECT_EQ (numSamples(), 0u);
}

TEST_F (SampleLibraryTest, FifoNamedLikeAnAudioFileDoesNotBlock)
{
    const auto dir = root().getChildFile ("Kit");
    ASSERT_TRUE (dir.createDirectory());
    const auto fifo = dir.getChildFile ("kick.wav");

    // mkfifo makes a named pipe, and opening one for reading waits for a writer, so the test
    // expects both calls to return false instead of waiting.
    if (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600) != 0)
        GTEST_SKIP() << "this file system cannot make FIFOs";

    ASSERT_TRUE (dir.getChildFile ("samples_data.json").replaceWithText (R"({ "kick": { "note_names": ["C"] } })"));
    EXPECT_FALSE (library.loadSample (fifo, { 0 }, "Kit"));
    EXPECT_FALSE (library.loadFolder (dir, "Kit"));
}

TEST_F (SampleLibraryTest, DecodedSizeBeyondTheLimitIsSkipped)
{
    // A sparse WAV whose header is honest: 1.2 GB of float audio once decoded.
    const juce::uint32 dataBytes = 600u << 20;
    ASSERT_GT (juce::int64 (dataBytes) * 2, SampleLibrary::maxDecodedBytes);

    const auto file = root().getChildFile ("long.wav");
    const auto header = fx::wavBytes (2, 44100, 16, dataBytes, 0);
    ASSERT_TRUE (file.replaceWithData (header.getData(), header.getSize()));

    std::error_code error;
    // resize_file extends the file past the header, sparsely where the file system allows; if the
    // resize fails, the test is skipped.
    std::filesystem::resize_file (file.getFullPathName().toStdString(), header.getSize() + dataBytes, error);
    if (error)
        GTEST_SKIP() << "cannot make a sparse file here: " << error.message();

    EXPECT_FALSE (library.loadSample (file, { 0 }, "Kit"));
    EXPECT_EQ (numSamples(), 0u);
}

TEST_F (SampleLibraryTest, NonAsciiNamesLoad)
{
    fx::Folder kit;
    kit.useSamplesSubfolder = true;
    kit.samples = { makeSample (juce::String::fromUTF8 ("Käse – 音"), { "E" }, fx::Format::flac),
                    makeSample (juce::String::fromUTF8 ("naïve.wav"), { "F" }) };
    const auto folderName = juce::String::fromUTF8 ("Klänge 音");
    const auto dir = writeFolder (folderName, kit);

    EXPECT_TRUE (library.loadFolder (dir, folderName));
    // Both names keep their characters through loading, and naïve.wav is listed as naïve.
    EXPECT_EQ (library.getSampleNames (folderName),
               (juce::StringArray { juce::String::fromUTF8 ("Käse – 音"), juce::String::fromUTF8 ("naïve") }));
    EXPECT_EQ (library.getAvailableFolders (root()), juce::StringArray { folderName });
    expectConsistent();
}

// A folder whose name is no valid UTF-8 (Latin-1 "Café", an overlong "/",
// a cut sequence) could be neither loaded nor saved by name: it is not
// listed, its valid neighbours are.
TEST_F (SampleLibraryTest, FolderNamesThatAreNotUtf8AreNotListed)
{
    fx::Folder kit;
    kit.samples = { makeSample ("kick", { "C" }) };
    const auto valid = writeFolder (juce::String::fromUTF8 ("Café"), kit);
    ASSERT_TRUE (valid.isDirectory());

    const auto rootBytes = std::string (root().getFullPathName().toRawUTF8());
    std::error_code error;
    for (const char* name : { "Caf\xe9", "Bad\xc0\xafSlash", "Half\xe2\x82" })
    {
        // The directories are made through std::filesystem from raw byte strings, so their names
        // hold the invalid sequences exactly as written.
        std::filesystem::create_directory (rootBytes + "/" + name, error);
        ASSERT_FALSE (error) << error.message();
        // Each gets a copy of the valid folder's JSON, so only its name can keep it off the list.
        std::filesystem::copy (valid.getChildFile ("samples_data.json").getFullPathName().toRawUTF8(),
                               rootBytes + "/" + name + "/samples_data.json", error);
        ASSERT_FALSE (error) << error.message();
    }

    EXPECT_EQ (library.getAvailableFolders (root()), juce::StringArray { juce::String::fromUTF8 ("Café") });
}

//==============================================================================
// Threads

TEST_F (SampleLibraryTest, ConcurrentLoadsAddEachSampleOnce)
{
    fx::Folder a, b;
    // Both folders list shared0 to shared11. Whichever loader adds a name first owns it, so the
    // map ends with 24 samples and the two folder lists together name 24.
    for (int i = 0; i < 12; ++i)
    {
        a.samples.push_back (makeSample ("shared" + juce::String (i), { "C" }, fx::Format::wav, 2000, 2));
        b.samples.push_back (makeSample ("shared" + juce::String (i), { "D" }, fx::Format::wav, 2000, 2));
        b.samples.push_back (makeSample ("own" + juce::String (i), { "E" }));
    }
    const auto dirA = writeFolder ("A", a);
    const auto dirB = writeFolder ("B", b);

    std::atomic<bool> done { false };
    std::atomic<int> tries { 0 }, busy { 0 };

    // The audio thread: only tries the lock, reads what it finds.
    std::thread audio ([&] {
        float sum = 0.0f;

        while (! done.load())
        {
            ++tries;
            // A try-lock that never waits; while a loader holds the lock, that pass is counted as
            // busy and skipped.
            const juce::SpinLock::ScopedTryLockType sl (library.lock);

            if (! sl.isLocked())
            {
                ++busy;
                continue;
            }

            // Reading frame 0 of every entry needs each sample in the map to be complete, with its
            // audio present, whenever the lock is free.
            for (const auto& [name, sample] : library.samples)
                sum += sample->audio->getSample (0, 0) + float (sample->pitchClasses.size());
        }

        EXPECT_TRUE (std::isfinite (sum));
    });

    std::thread loaderA ([&] { library.loadFolder (dirA, "A"); });
    std::thread loaderB ([&] { library.loadFolder (dirB, "B"); });
    loaderA.join();
    loaderB.join();
    done = true;
    audio.join();

    EXPECT_EQ (numSamples(), 24u);
    EXPECT_EQ (library.getSampleNames ("A").size() + library.getSampleNames ("B").size(), 24);
    expectConsistent();
}

//==============================================================================
// Memory: a loaded sample costs its decoded float size plus a small constant.

size_t heapInUse()
{
    // glibc's mallinfo2: uordblks is the bytes in use from the main heap and hblkhd the bytes in
    // mmapped blocks, where large buffers such as decoded audio may go.
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST_F (SampleLibraryTest, LoadedSampleHoldsOneCopyOfItsAudio)
{
    fx::Folder kit;
    const int count = 20;
    for (int i = 0; i < count; ++i)
        kit.samples.push_back (makeSample ("s" + juce::String (i), { "C" }, fx::Format::wav, 44100, 2));
    const auto dir = writeFolder ("Kit", kit);
    // 20 samples of 44100 stereo frames as floats: 20 * 2 * 44100 * 4 = 7056000 bytes.
    const size_t decodedBytes = size_t (count) * 2 * 44100 * sizeof (float);

    // Samples retired by earlier tests are freed now, so their release does not shrink the count
    // during the measurement.
    SampleReleaseQueue::getInstance().drain();
    const size_t before = heapInUse();
    ASSERT_TRUE (library.loadFolder (dir, "Kit"));
    const size_t after = heapInUse();

    if (after <= before)
        GTEST_SKIP() << "the allocator reports no statistics here (sanitizer build?)";

    const size_t grown = after - before;
    RecordProperty ("heapGrowthBytes", std::to_string (grown));
    RecordProperty ("decodedBytes", std::to_string (decodedBytes));
    const size_t perSampleAllowance = 4096;
    EXPECT_GE (grown, decodedBytes);
    // Growth must cover the decoded audio once, with at most 4096 bytes per sample plus 64 KiB on
    // top, 147456 bytes in all; a second copy of the audio would add about 7 MB.
    EXPECT_LE (grown, decodedBytes + count * perSampleAllowance + 64 * 1024)
        << "grew by " << grown << " bytes for " << decodedBytes << " bytes of decoded audio";
}

class CorruptedAudio : public SampleLibraryTest, public ::testing::WithParamInterface<fx::Format>
{};

// Damaged copies of a sound file (bytes overwritten at random places, header
// included): each is skipped or loaded whole, and nothing crashes or hangs.
TEST_P (CorruptedAudio, IsSkippedOrLoadedWhole)
{
    const auto format = GetParam();

    if (format == fx::Format::mp3 && ! fx::canWriteMp3())
        GTEST_SKIP() << "lame is not installed; MP3 fixtures cannot be made";

    fx::Audio audio;
    audio.format = format;
    audio.content = fx::Content::sine;
    audio.numChannels = 2;
    audio.numSamples = 4000;
    const auto original = root().getChildFile (juce::String ("original") + fx::extensionOf (format));
    ASSERT_TRUE (fx::writeAudioFile (original, audio));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (original.loadFileAsData (bytes));

    // A fixed seed produces the same 60 damaged files on every run.
    juce::Random random (42);

    for (int round = 0; round < 60; ++round)
    {
        juce::MemoryBlock damaged (bytes);
        auto* data = static_cast<juce::uint8*> (damaged.getData());
        // Between 1 and 8 bytes are overwritten each round.
        const int flips = 1 + random.nextInt (8);

        for (int i = 0; i < flips; ++i)
        {
            // Half of the damage lands in the first 64 bytes, where headers are.
            const auto limit = random.nextBool() ? std::min<size_t> (64, damaged.getSize()) : damaged.getSize();
            data[random.nextInt (int (limit))] = juce::uint8 (random.nextInt (256));
        }

        const auto file = root().getChildFile ("damaged" + juce::String (round) + fx::extensionOf (format));
        ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getSize()));
        // The result is ignored, since either outcome is allowed; consistency is checked once all
        // 60 files have been tried.
        library.loadSample (file, { 0 }, "Damaged");
    }

    expectConsistent();
}

// Each instance is named after the extension without its dot, such as wav.
INSTANTIATE_TEST_SUITE_P (SampleLibrary, CorruptedAudio,
                          ::testing::Values (fx::Format::wav, fx::Format::aiff, fx::Format::flac, fx::Format::ogg, fx::Format::mp3),
                          [] (const auto& info) { return std::string (fx::extensionOf (info.param)).substr (1); });
} // namespace
