// Folder loads in two steps (read and decode, then put into the library),
// the reading of samples_data.json that loads and folder summaries share, and
// what a folder that gives nothing says about itself.

#include "engine/FolderLoad.h"
#include "engine/SampleFolder.h"
#include "tests/support/SampleFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using SampleFixtures::Folder;
using SampleFixtures::Sample;

namespace
{
// A folder of every kind of entry a load meets: a sample in "samples",
// one listed twice ("kick" and "kick.wav"), one with note names and
// pitch classes, one whose note names name nothing (its pitch classes
// do not make it a sample), one without any pitch information, one
// whose file is missing, one
// whose file is no audio, and one known from another folder.
Folder mixedFolder()
{
    // With the subfolder flag, audio files sit under "samples/", as the paths checked below show.
    Folder folder;
    folder.useSamplesSubfolder = true;
    folder.samples.push_back ({ "kick", { "C", "E" } });
    // No file of its own is written for "kick.wav"; it is still listed and loaded, sharing the
    // file written for "kick".
    folder.samples.push_back ({ "kick.wav", { "D" } });
    folder.samples.back().writeFile = false;

    // Note name D plus pitch classes 2, 6, 9, as a stereo FLAC file, so the listing can be seen to
    // keep both readings apart.
    auto& pad = folder.samples.emplace_back ("pad", std::vector<juce::String> { "D" });
    pad.pitchClasses = { 2, 6, 9 };
    pad.writePitchClasses = true;
    pad.audio.numChannels = 2;
    pad.audio.format = SampleFixtures::Format::flac;

    // No file is written here, but writeMixed then puts text at samples/junk.wav, so the file
    // exists and fails only when decoded.
    folder.samples.push_back ({ "junk", { "C" } });
    folder.samples.back().writeFile = false;
    // "x" names no note, and the listing shows that its pitch classes alone do not keep it.
    auto& odd = folder.samples.emplace_back ("odd", std::vector<juce::String> { "x" });
    odd.pitchClasses = { 0, 4, 7 };
    odd.writePitchClasses = true;
    folder.samples.push_back ({ "bare" });
    folder.samples.push_back ({ "gone", { "G" } });
    folder.samples.back().writeFile = false;
    // Other also holds "shared", with a different note, so this entry meets a sample the library
    // already knows.
    folder.samples.push_back ({ "shared", { "A" } });
    // A plain character-by-character order would put "b10" before "b9"; the library's name list
    // later expects "b9" first.
    folder.samples.push_back ({ "b10", { "B" } });
    folder.samples.push_back ({ "b9", { "Bb", "F" } });
    return folder;
}

// Other is written first so a test can load it before Mixed, making "shared" known from another
// folder.
juce::File writeMixed (const juce::File& root)
{
    Folder other;
    other.samples.push_back ({ "shared", { "C" } });
    SampleFixtures::writeSampleFolder (root, "Other", other);

    const auto folder = SampleFixtures::writeSampleFolder (root, "Mixed", mixedFolder());
    folder.getChildFile ("samples/junk.wav").replaceWithText ("no audio");
    return folder;
}

// Compares two libraries in full: folder lists in order, each sample's metadata and its audio bit
// for bit.
void expectSameLibraries (const SampleLibrary& a, const SampleLibrary& b)
{
    const juce::SpinLock::ScopedLockType la (a.lock);
    const juce::SpinLock::ScopedLockType lb (b.lock);

    // Sizes are asserted before the look-ups so a missing key fails here rather than being hidden
    // by iterating only one side.
    ASSERT_EQ (a.folderContents.size(), b.folderContents.size());

    for (const auto& [key, names] : a.folderContents)
    {
        const auto other = b.folderContents.find (key);
        ASSERT_NE (other, b.folderContents.end()) << key;
        EXPECT_EQ (names.joinIntoString (","), other->second.joinIntoString (",")) << key;
    }

    ASSERT_EQ (a.samples.size(), b.samples.size());

    for (const auto& [name, sample] : a.samples)
    {
        SCOPED_TRACE (name);
        const auto other = b.samples.find (name);
        ASSERT_NE (other, b.samples.end());
        const auto& x = *sample;
        const auto& y = *other->second;
        EXPECT_EQ (x.folder, y.folder);
        EXPECT_EQ (x.pitchClasses, y.pitchClasses);
        EXPECT_EQ (x.sampleRate, y.sampleRate);
        EXPECT_EQ (x.numChannels, y.numChannels);
        EXPECT_EQ (x.waveform, y.waveform);
        ASSERT_TRUE (x.audio != nullptr && y.audio != nullptr);
        ASSERT_EQ (x.audio->getNumChannels(), y.audio->getNumChannels());
        ASSERT_EQ (x.audio->getNumSamples(), y.audio->getNumSamples());

        // memcmp demands identical floats, so both load paths must decode to exactly the same
        // values.
        for (int ch = 0; ch < x.audio->getNumChannels(); ++ch)
            EXPECT_EQ (0, std::memcmp (x.audio->getReadPointer (ch), y.audio->getReadPointer (ch),
                                       sizeof (float) * (size_t) x.audio->getNumSamples()));
    }
}
}

TEST (SampleFolder, ListsTheEntriesALoadTakes)
{
    SampleFixtures::TempDir dir;
    const auto folder = writeMixed (dir.getFile());
    const auto listing = SampleFolder::read (folder);

    EXPECT_EQ (listing.problem, SampleFolder::Problem::none);
    juce::StringArray keys;

    for (const auto& entry : listing.samples)
        keys.add (entry.key);

    // "odd" names no note, "bare" has no pitch classes, "gone" no file;
    // "junk" is listed (its file exists) and only fails when decoded.
    EXPECT_EQ (keys, juce::StringArray ({ "kick", "kick.wav", "pad", "junk", "shared", "b10", "b9" }));
    // kick's note names C and E give pitch classes 0 and 4.
    EXPECT_EQ (listing.samples[0].pitchClasses, (std::vector<int> { 0, 4 }));
    // For pad the folder reading takes the note name D, while its pitch_classes array is kept
    // apart for when the file is loaded alone.
    EXPECT_EQ (listing.samples[2].pitchClasses, (std::vector<int> { 2 })) << "a folder load takes the note names";
    EXPECT_EQ (listing.samples[2].singleSamplePitchClasses, (std::vector<int> { 2, 6, 9 })) << "a file alone, its pitch_classes";
    // The file is found under the samples subfolder with its real extension.
    EXPECT_EQ (listing.samples[2].file, folder.getChildFile ("samples/pad.flac"));
}

TEST (SampleFolder, AFolderThatGivesNothingSaysWhy)
{
    SampleFixtures::TempDir dir;
    const auto root = dir.getFile();

    // Audio files without any samples_data.json.
    Folder loose;
    loose.writeJson = false;
    loose.samples.push_back ({ "a", { "C" } });
    loose.samples.push_back ({ "b", { "D" } });

    // The JSON lists "a" but no audio file is written for it.
    Folder missingFiles;
    missingFiles.samples.push_back ({ "a", { "C" } });
    missingFiles.samples.back().writeFile = false;

    Folder noPitches;
    noPitches.samples.push_back ({ "a" });

    struct Case
    {
        const char* what;
        juce::File folder;
        SampleFolder::Problem listed, loaded;
        const char* note;
    };

    // The JSON is cut off before its closing braces, so it does not parse.
    const auto unreadable = SampleFixtures::writeSampleFolder (root, "Unreadable", missingFiles);
    unreadable.getChildFile ("samples_data.json").replaceWithText ("{ \"a\": { \"note_names\": [\"C\"] ");
    // Valid JSON, but its root is an array, which counts as unreadable too.
    const auto array = SampleFixtures::writeSampleFolder (root, "Array", missingFiles);
    array.getChildFile ("samples_data.json").replaceWithText ("[ 1, 2 ]");
    // A file named a.wav now exists but holds text, so listing passes and only decoding fails.
    const auto broken = SampleFixtures::writeSampleFolder (root, "Broken", missingFiles);
    broken.getChildFile ("a.wav").replaceWithText ("RIFF but not really");

    // listed is what reading the folder reports, loaded what a load reports; they differ only for
    // the file that does not decode. A folder that does not exist reports the same as one without
    // JSON.
    const Case cases[] = {
        { "loose audio files", SampleFixtures::writeSampleFolder (root, "Loose", loose),
          SampleFolder::Problem::noJson, SampleFolder::Problem::noJson, "no samples_data.json" },
        { "no folder at all", root.getChildFile ("Missing"),
          SampleFolder::Problem::noJson, SampleFolder::Problem::noJson, "no samples_data.json" },
        { "JSON that does not parse", unreadable,
          SampleFolder::Problem::jsonUnreadable, SampleFolder::Problem::jsonUnreadable, "samples_data.json unreadable" },
        { "JSON that is no object", array,
          SampleFolder::Problem::jsonUnreadable, SampleFolder::Problem::jsonUnreadable, "samples_data.json unreadable" },
        { "listed files missing", SampleFixtures::writeSampleFolder (root, "Missing files", missingFiles),
          SampleFolder::Problem::noAudioFile, SampleFolder::Problem::noAudioFile, "no readable audio file" },
        { "entries without pitch classes", SampleFixtures::writeSampleFolder (root, "No pitches", noPitches),
          SampleFolder::Problem::noAudioFile, SampleFolder::Problem::noAudioFile, "no readable audio file" },
        { "a file that does not decode", broken,
          SampleFolder::Problem::none, SampleFolder::Problem::noAudioFile, "no readable audio file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (SampleFolder::read (c.folder).problem, c.listed);

        SampleLibrary library;
        FolderLoad::Request request;
        request.folder = c.folder;
        request.key = "Key";
        // However it fails, a load must add nothing, and loadFolder and the name list under the
        // key must agree.
        const auto outcome = FolderLoad::loadNow (library, request);

        EXPECT_EQ (outcome.loaded, 0);
        EXPECT_EQ (outcome.problem, c.loaded);
        EXPECT_EQ (SampleFolder::describe (outcome.problem), c.note);
        EXPECT_FALSE (library.loadFolder (c.folder, "Key"));
        EXPECT_TRUE (library.getSampleNames ("Key").isEmpty());
    }

    // No problem describes itself as an empty text.
    EXPECT_EQ (SampleFolder::describe (SampleFolder::Problem::none), "");
}

TEST (FolderLoad, APreparedLoadOnAnotherThreadEqualsASynchronousLoad)
{
    SampleFixtures::TempDir dir;
    const auto folder = writeMixed (dir.getFile());
    const auto other = dir.getFile().getChildFile ("Other");

    // Both libraries load Other first, so "shared" is already known in each before Mixed arrives.
    SampleLibrary synchronous, background;
    ASSERT_TRUE (synchronous.loadFolder (other, "Other"));
    ASSERT_TRUE (background.loadFolder (other, "Other"));

    ASSERT_TRUE (synchronous.loadFolder (folder, "Mixed"));

    FolderLoad::Request request;
    request.folder = folder;
    request.key = "Mixed";
    FolderLoad::Prepared prepared;
    // The preparation runs on a second thread joined at once; prepared is filled through the
    // reference capture.
    std::thread ([&] { prepared = FolderLoad::prepare (background, request); }).join();

    // Preparing reads and decodes only; the library changes at the commit.
    EXPECT_TRUE (background.getSampleNames ("Mixed").isEmpty()) << "nothing is in the library before the commit";
    const auto outcome = FolderLoad::commit (background, prepared);

    // kick (twice), pad, shared (known from Other), b10, b9.
    EXPECT_EQ (outcome.loaded, 6);
    EXPECT_EQ (outcome.problem, SampleFolder::Problem::none);
    // Six loaded but four names: "kick.wav" adds no name of its own, "shared" stays with Other,
    // junk fails to decode; names come in number-aware order.
    EXPECT_EQ (background.getSampleNames ("Mixed"), juce::StringArray ({ "b9", "b10", "kick", "pad" }));
    expectSameLibraries (synchronous, background);
    // An empty result means the library's internal cross-references agree.
    EXPECT_EQ (SampleFixtures::findInconsistency (background), "");

    // Files, each under its folder's key, as the sequencer adds them.
    SampleLibrary one, all;
    // Files from both folders, including the one that is not audio, given in a mixed order.
    const std::vector<juce::File> files { folder.getChildFile ("samples/pad.flac"), other.getChildFile ("shared.wav"),
                                          folder.getChildFile ("samples/junk.wav"), folder.getChildFile ("samples/b9.wav") };

    // One file at a time, each under the key fileKey gives it, as the reference for the batch
    // load.
    for (const auto& file : files)
        one.loadSample (file, {}, FolderLoad::fileKey (file));

    FolderLoad::Request filesRequest;
    filesRequest.kind = FolderLoad::Request::Kind::files;
    filesRequest.items = files;
    const auto filesOutcome = FolderLoad::loadNow (all, filesRequest);

    // Three of the four decode; junk is refused.
    EXPECT_EQ (filesOutcome.loaded, 3);
    // loadedFiles keeps the request's order, leaving out the file that failed.
    EXPECT_EQ (filesOutcome.loadedFiles, (std::vector<juce::File> { files[0], files[1], files[3] }));
    expectSameLibraries (one, all);
    // pad.flac lies in Mixed/samples, yet its key is "Mixed": fileKey looks past the samples
    // subfolder.
    EXPECT_EQ (FolderLoad::fileKey (files[0]), "Mixed");
    EXPECT_EQ (FolderLoad::fileKey (files[1]), "Other");
}

TEST (FolderLoad, ACancelledLoadPutsNothingIntoTheLibrary)
{
    SampleFixtures::TempDir dir;
    const auto folder = writeMixed (dir.getFile());

    SampleLibrary library;
    FolderLoad::Request request;
    request.folder = folder;
    request.key = "Mixed";

    // The flag is set before prepare starts, so the preparation must report itself cancelled.
    std::atomic<bool> cancelled { true };
    auto prepared = FolderLoad::prepare (library, request, &cancelled);
    EXPECT_TRUE (prepared.cancelled);

    // Committing a cancelled preparation still returns an outcome, marked cancelled with nothing
    // loaded.
    const auto outcome = FolderLoad::commit (library, prepared);
    EXPECT_TRUE (outcome.cancelled);
    EXPECT_EQ (outcome.loaded, 0);

    // Both maps are checked under the library's lock, as every other reader of them does.
    const juce::SpinLock::ScopedLockType lock (library.lock);
    EXPECT_TRUE (library.samples.empty());
    EXPECT_TRUE (library.folderContents.empty());
}
