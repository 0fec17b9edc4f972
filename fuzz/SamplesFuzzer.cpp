// Fuzzes the sample-folder loader with samples_data.json texts. Each input is
// written as the samples_data.json of two sample folders, one with its audio
// beside the JSON ("Kit") and one with it in a "samples" sub-folder ("Sub"),
// which hold a few small sound files of every format. Both folders are
// loaded with loadFolder; then, in an empty library, single files are loaded
// with loadSample and no pitch classes, so that their set comes from the JSON.
// After each step the library must be consistent (fuzz/LibraryChecks.h), and
// the JSON reader must read the text as JUCE's own parser does wherever that
// parser is safe (tests/support/JsonComparison.h).
//
//     kovra_fuzz_samples --write-seeds=<folder>
// writes the seed corpus and exits.

#include "fuzz/FuzzSupport.h"
#include "fuzz/LibraryChecks.h"
#include "tests/support/JsonComparison.h"
#include "tests/support/SampleFixtures.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace fx = SampleFixtures;

fx::Sample fixture (const juce::String& name, fx::Format format, int channels, int bits = 16)
{
    fx::Sample sample (name, { "C" });
    sample.audio.format = format;
    sample.audio.numChannels = channels;
    sample.audio.numSamples = 300;
    sample.audio.bitsPerSample = bits;
    return sample;
}

// The sound files of the two folders, named as a JSON text might list them.
std::vector<fx::Sample> kitFiles()
{
    std::vector<fx::Sample> files { fixture ("kick", fx::Format::wav, 1),
                                    fixture ("Pad", fx::Format::aiff, 2, 24),
                                    fixture ("bell", fx::Format::flac, 2),
                                    fixture ("hum", fx::Format::ogg, 1),
                                    fixture ("Voice 2.wav", fx::Format::wav, 2, 8) };

    if (fx::canWriteMp3())
        files.push_back (fixture ("snare", fx::Format::mp3, 1));

    return files;
}

juce::File kit, sub, kitSample, subSample;
SampleLibrary* library = nullptr;

void writeFolders (const juce::File& root)
{
    fx::Folder folder;
    folder.writeJson = false;
    folder.samples = kitFiles();
    kit = fx::writeSampleFolder (root, "Kit", folder);

    fx::Folder nested;
    nested.writeJson = false;
    nested.useSamplesSubfolder = true;
    nested.samples = { fixture ("tone", fx::Format::wav, 1), fixture ("Tone 10", fx::Format::flac, 1) };
    sub = fx::writeSampleFolder (root, "Sub", nested);

    KovraFuzz::check (kit != juce::File() && sub != juce::File(), "the fixture folders were written");
    kitSample = kit.getChildFile ("kick.wav");
    subSample = sub.getChildFile ("samples/tone.wav");
}

juce::MemoryBlock text (const juce::String& json)
{
    return { json.toRawUTF8(), json.getNumBytesAsUTF8() };
}

void writeSeeds (const juce::File& folder)
{
    std::vector<std::pair<std::string, juce::MemoryBlock>> seeds;

    fx::Folder listed;
    listed.libraryType = "loop";
    listed.samples = kitFiles();
    listed.samples.push_back (fixture ("tone", fx::Format::wav, 1));
    listed.samples.back().noteNames = { "D", "f#3", "Bb" };
    listed.samples.push_back (fixture ("Tone 10", fx::Format::flac, 1));
    listed.samples.back().writePitchClasses = true;
    listed.samples.back().pitchClasses = { 2, 6, 9 };
    seeds.emplace_back ("listed", text (fx::makeJson (listed)));

    seeds.emplace_back ("values-of-every-type", text (R"({ "kick": { "note_names": ["C", 7, true, null, {}, [], "H", ""], "pitch_classes": [0, 11, 12, -1, 4.0, 4.5, "7", true, null, 1e300] },
        "Pad": { "note_names": "C" }, "bell": [], "hum": 3, "tone": { "pitch_classes": [1, 2] }, "Tone 10": { "note_names": [] } })"));
    seeds.emplace_back ("names-with-endings-and-cases", text (R"({ "kick.wav": { "note_names": ["es"] }, "pad": { "note_names": ["c#"] },
        "BELL": { "note_names": ["A"] }, "Voice 2": { "note_names": ["g"] }, "hum.ogg": { "note_names": ["B"] }, "snare.wav": { "note_names": ["E"] },
        "tone.wav": { "pitch_classes": [3], "note_names": ["F"] } })"));
    seeds.emplace_back ("names-that-are-paths", text (R"({ "../Sub/samples/tone": { "note_names": ["C"] }, "/etc/passwd": { "note_names": ["C"] },
        ".": { "note_names": ["C"] }, "..": { "note_names": ["C"] }, "~": { "note_names": ["C"] }, "samples\\tone": { "note_names": ["C"] },
        "": { "note_names": ["C"] }, "kick": { "note_names": ["C"] } })"));
    seeds.emplace_back ("duplicate-keys", text (R"({ "kick": { "note_names": ["C"] }, "kick": { "note_names": ["D"] }, "tone": { "note_names": ["E"] } })"));
    seeds.emplace_back ("non-ascii", text (juce::String::fromUTF8 (R"({ "Käse – 音": { "note_names": ["C"] }, "kick": { "note_names": ["\u00e9", "d\u266f"] } })")));
    seeds.emplace_back ("escapes", text (R"({ "k\u0069ck": { "note_names": ["\u0043"] }, "t\"one": { "note_names": ["C"] }, "bell\u0000": { "note_names": ["C"] } })"));

    std::string deep = "{ \"kick\": { \"note_names\": [\"C\"], \"x\": ";
    for (int i = 0; i < 70; ++i) deep += "[";
    for (int i = 0; i < 70; ++i) deep += "]";
    seeds.emplace_back ("nested-too-deep", text (deep + " } }"));
    seeds.emplace_back ("brackets-in-strings", text (R"({ "[[[[": { "note_names": ["{{{{"] }, "kick": { "note_names": ["C", "]]]]"] } })"));

    for (const auto& [name, json] : std::initializer_list<std::pair<const char*, const char*>> {
             { "empty", "" },
             { "empty-object", "{}" },
             { "array", "[ { \"kick\": { \"note_names\": [\"C\"] } } ]" },
             { "number", "12" },
             { "string", "\"kick\"" },
             { "cut", "{ \"kick\": { \"note_names\": [\"C\"" },
             { "trailing-garbage", "{ \"kick\": { \"note_names\": [\"C\"] } } }}}" },
             { "comments", "{ /* c */ \"kick\": { \"note_names\": [\"C\"] } }" },
             { "numbers", "{ \"kick\": { \"pitch_classes\": [1e2, -0, 0.0e0, 11.000, 9223372036854775807, -9223372036854775808, 18446744073709551616] } }" } })
        seeds.emplace_back (name, text (json));

    KovraFuzz::writeSeedFiles (folder, seeds);
}

void checkSorted (const juce::String& folderName)
{
    const auto names = library->getSampleNames (folderName);

    for (int i = 1; i < names.size(); ++i)
        KovraFuzz::check (! SampleLibrary::alphanumericLessThan (names[i], names[i - 1]), "folder names in natural order");
}
}

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    KovraFuzz::initialiseJuce();

    if (const auto seedFolder = KovraFuzz::argument (*argc, *argv, "write-seeds"); seedFolder.isNotEmpty())
    {
        writeSeeds (juce::File::getCurrentWorkingDirectory().getChildFile (seedFolder));
        std::exit (0);
    }

    writeFolders (KovraFuzz::useTemporaryHome());
    library = new SampleLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    for (const auto& folder : { kit, sub })
        KovraFuzz::check (folder.getChildFile ("samples_data.json").replaceWithData (data, size), "the JSON file was written");

    library->clear();
    library->loadFolder (kit, "Kit");
    library->loadFolder (sub, "Sub");
    KovraFuzz::checkLibrary (*library);
    checkSorted ("Kit");
    checkSorted ("Sub");

    {
        // A folder entry needs a recognised note name.
        const juce::SpinLock::ScopedLockType sl (library->lock);

        for (const auto& [name, sample] : library->samples)
            KovraFuzz::check (! sample->pitchClasses.empty(), "a sample loaded from a folder has pitch classes");
    }

    // The reader reads the text as JUCE's parser does, wherever that parser
    // can be trusted with it.
    const auto text = juce::String::createStringFromData (data, (int) size);

    if (JsonComparison::isSafeForJuceParser (text))
        KovraFuzz::check (JsonComparison::compareWithJuce (text).isEmpty(), "FolderJson reads the text as JUCE's parser does");

    library->clear();
    KovraFuzz::check (library->loadSample (kitSample, {}, "Kit"), "a sound file beside the JSON loads");
    KovraFuzz::check (library->loadSample (subSample, {}, "Sub"), "a sound file one folder below the JSON loads");
    KovraFuzz::checkLibrary (*library);
    return 0;
}
