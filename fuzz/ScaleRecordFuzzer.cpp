// Fuzzes what the audio callback makes of the companion's shared scale record.
// An input is a run of up to eight 80-byte records (a last, shorter piece
// overwrites only the record's first bytes); each is written into a shared
// object of this process, which the processor polls, and a block is
// processed after each. Then the processor's current scale and chord must be
// the record's fields as checked (root and chord root 0..11, scale class
// 0..6, the mask as written, a chord name of valid UTF-8 of at most 34 bytes),
// or stay as they were when the change counter did not move or the record
// was emptied (all fields zero with counter 0, no publication), and the
// block's output must be finite.
//
//     kovra_fuzz_scale_record --write-seeds=<folder>
// writes the seed corpus and exits.

#include "fuzz/FuzzSupport.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SharedScaleState.h"
#include "plugin/Utf8.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
constexpr std::size_t recordSize = sizeof (SharedScaleRecord);
constexpr int maxRecords = 8;
constexpr int blockSize = 64;

std::string objectName;
SharedScaleRecord* mapped = nullptr;
KOVRAAudioProcessor* processor = nullptr;
std::optional<SharedScaleState>* pluginSide = nullptr;
juce::AudioBuffer<float>* audio = nullptr;
juce::MidiBuffer* midi = nullptr;

void mapRecord()
{
    objectName = "/kovra_fuzz_scale_" + std::to_string (getpid());
    shm_unlink (objectName.c_str());
    std::atexit ([] { shm_unlink (objectName.c_str()); });

    const int fd = shm_open (objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    KovraFuzz::check (fd >= 0 && ftruncate (fd, (off_t) recordSize) == 0, "the shared object was created");
    void* memory = mmap (nullptr, recordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    KovraFuzz::check (memory != MAP_FAILED, "the shared object was mapped");
    close (fd);
    mapped = static_cast<SharedScaleRecord*> (memory);
}

void processBlock()
{
    midi->clear();
    processor->processBlock (*audio, *midi);

    for (int channel = 0; channel < audio->getNumChannels(); ++channel)
        for (int i = 0; i < audio->getNumSamples(); ++i)
            KovraFuzz::check (std::isfinite (audio->getSample (channel, i)), "the output is finite");
}

// The same fields every input starts from.
void writeBaseline (std::uint64_t counter)
{
    SharedScaleRecord baseline {};
    baseline.changeCounter = counter;
    baseline.scaleClass = 1;
    std::memcpy (static_cast<void*> (mapped), &baseline, recordSize);
    processBlock();
}

int wrapped (std::int32_t value)
{
    return (int) (((juce::int64) value % 12 + 12) % 12);
}

struct Expected
{
    int root = 0, scaleClass = 1, chordRoot = 0;
    std::uint16_t chordMask = 0;
    std::string chordName;
};

Expected expectedFrom (const SharedScaleRecord& record)
{
    Expected e;
    e.root = (int) record.root;
    e.scaleClass = (int) record.scaleClass;
    e.chordRoot = (int) record.chordRoot;
    e.chordMask = record.chordMask;

    const auto* end = static_cast<const char*> (std::memchr (record.chordName, 0, sizeof (record.chordName)));
    const auto length = end != nullptr ? (std::size_t) (end - record.chordName) : sizeof (record.chordName);

    if (KovraText::isValidUtf8 (record.chordName, length))
        e.chordName.assign (record.chordName, length);

    return e;
}

bool isEmpty (const Expected& e)
{
    return e.root == 0 && e.scaleClass == 0 && e.chordRoot == 0 && e.chordMask == 0 && e.chordName.empty();
}

void checkPitchClasses (const std::vector<int>& pitchClasses, std::size_t smallest, std::size_t largest, const char* what)
{
    KovraFuzz::check (pitchClasses.size() >= smallest && pitchClasses.size() <= largest, what);
    int seen = 0;

    for (const auto pitchClass : pitchClasses)
    {
        KovraFuzz::check (pitchClass >= 0 && pitchClass <= 11, what);
        KovraFuzz::check ((seen & (1 << pitchClass)) == 0, what);
        seen |= 1 << pitchClass;
    }
}

void checkProcessor (const Expected& e)
{
    // Kept as published; the engines hear them reduced to what can sound.
    KovraFuzz::check (processor->currentRoot.load() == e.root, "the root is the record's");
    KovraFuzz::check (processor->currentScaleClass.load() == e.scaleClass, "the scale class is the record's");
    KovraFuzz::check (processor->currentChordRoot.load() == e.chordRoot, "the chord root is the record's");
    KovraFuzz::check (processor->currentChordMask.load() == e.chordMask, "the chord mask is the record's");

    const auto name = processor->getCurrentChordName();
    const auto* utf8 = name.toRawUTF8();
    const auto bytes = std::strlen (utf8);
    KovraFuzz::check (bytes <= 34 && KovraText::isValidUtf8 (utf8, bytes), "the chord name is valid UTF-8 of at most 34 bytes");
    KovraFuzz::check (e.chordName == utf8, "the chord name is the record's, or empty when it is not UTF-8");

    const auto scale = processor->getCurrentScalePitchClasses();
    checkPitchClasses (scale, 6, 8, "the scale's pitch classes");
    KovraFuzz::check (scale.front() == wrapped (e.root), "the scale starts on the root reduced to 0..11");
    checkPitchClasses (processor->getCurrentChordPitchClasses(), 0, 12, "the chord's pitch classes");
}

juce::MemoryBlock recordBytes (std::uint64_t counter, std::int32_t root, std::int32_t scaleClass, std::int32_t chordRoot,
                               std::uint16_t mask, const char* name, std::size_t nameBytes)
{
    SharedScaleRecord record {};
    record.changeCounter = counter;
    record.root = root;
    record.scaleClass = scaleClass;
    record.chordRoot = chordRoot;
    record.chordMask = mask;
    std::memcpy (record.chordName, name, std::min (nameBytes, sizeof (record.chordName)));
    record.reservedValue = SharedScaleState::initialReservedValue;
    return { &record, recordSize };
}

void writeSeeds (const juce::File& folder)
{
    std::vector<std::pair<std::string, juce::MemoryBlock>> seeds;
    const char fullName[35] = "abcdefghijklmnopqrstuvwxyz01234567";

    seeds.emplace_back ("in-range", recordBytes (5, 3, 2, 4, 0x091, "min7", 4));
    seeds.emplace_back ("wrapped-values", recordBytes (6, 13, -1, -13, 0, "", 0));
    seeds.emplace_back ("extreme-values", recordBytes (~0ull, INT32_MIN, INT32_MAX, INT32_MAX, 0xffff, "", 0));
    seeds.emplace_back ("name-of-34-bytes", recordBytes (7, 0, 1, 0, 0x890, fullName, 34));
    seeds.emplace_back ("utf8-name", recordBytes (8, 0, 1, 0, 0x111, "m\xc3\xa4j \xe2\x99\xaf", 8));
    seeds.emplace_back ("invalid-utf8", recordBytes (9, 0, 1, 0, 0x111, "ab\xc3\x28", 4));
    seeds.emplace_back ("cut-utf8", recordBytes (10, 0, 1, 0, 0x111, "abcdefghijklmnopqrstuvwxyz01234\xe2\x82", 34));
    seeds.emplace_back ("overlong", recordBytes (11, 0, 1, 0, 0x111, "\xc0\xaf", 2));
    seeds.emplace_back ("surrogate", recordBytes (12, 0, 1, 0, 0x111, "\xed\xa0\x80", 3));
    seeds.emplace_back ("same-counter-as-the-baseline", recordBytes (2, 5, 5, 5, 0x421, "x", 1));
    seeds.emplace_back ("short-piece", juce::MemoryBlock ("\x03\0\0\0\0\0\0\0\x07\0\0\0", 12));

    // Runs of records: a scale change, a chord-only change, a name-only
    // change, the counter not moving, going down, wrapping round.
    juce::MemoryBlock run;
    run.append (recordBytes (20, 2, 1, 2, 0, "", 0).getData(), recordSize);
    run.append (recordBytes (21, 2, 1, 2, 0x094, "maj", 3).getData(), recordSize);
    run.append (recordBytes (22, 2, 1, 2, 0x094, "major", 5).getData(), recordSize);
    run.append (recordBytes (22, 9, 4, 9, 0x000, "", 0).getData(), recordSize);
    run.append (recordBytes (3, 9, 4, 9, 0x000, "", 0).getData(), recordSize);
    run.append (recordBytes (~0ull, 11, 6, 1, 0xf000, "", 0).getData(), recordSize);
    run.append (recordBytes (0, 11, 0, 1, 0x0fff, "dim", 3).getData(), recordSize);
    seeds.emplace_back ("run-of-changes", run);

    KovraFuzz::writeSeedFiles (folder, seeds);
}
}

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    KovraFuzz::useTemporaryHome();
    KovraFuzz::initialiseJuce();

    if (const auto seedFolder = KovraFuzz::argument (*argc, *argv, "write-seeds"); seedFolder.isNotEmpty())
    {
        writeSeeds (juce::File::getCurrentWorkingDirectory().getChildFile (seedFolder));
        std::exit (0);
    }

    mapRecord();

    processor = new KOVRAAudioProcessor();
    pluginSide = new std::optional<SharedScaleState>();
    processor->setSharedScaleStateSource ([]() -> SharedScaleState& {
        if (! pluginSide->has_value())
            pluginSide->emplace (objectName.c_str());

        return **pluginSide;
    });
    processor->prepareToPlay (48000.0, blockSize);
    audio = new juce::AudioBuffer<float> (2, blockSize);
    midi = new juce::MidiBuffer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > recordSize * maxRecords)
        return -1;

    // Two different counters: whatever the last input left, the processor
    // now holds the baseline and has seen counter 2.
    writeBaseline (1);
    writeBaseline (2);
    auto expected = expectedFrom (*mapped);
    checkProcessor (expected);

    // A record of empty fields with counter 0 is a companion's record that
    // was emptied and not yet published into: the last scale and chord stay,
    // and the next record with fields is taken whatever its counter.
    std::uint64_t seen = mapped->changeCounter;
    bool waitingForPublication = false;

    for (std::size_t offset = 0; offset < size; offset += recordSize)
    {
        std::memcpy (reinterpret_cast<unsigned char*> (mapped), data + offset, std::min (recordSize, size - offset));
        processBlock();

        const auto counter = mapped->changeCounter;

        if (counter != seen || waitingForPublication)
        {
            const auto published = expectedFrom (*mapped);

            if (isEmpty (published) && (counter == 0 || waitingForPublication))
            {
                waitingForPublication = true;
            }
            else
            {
                expected = published;
                seen = counter;
                waitingForPublication = false;
            }
        }

        checkProcessor (expected);
        KovraFuzz::check (processor->lastChangeCounter == seen, "the counter seen is the last publication's");
    }

    return 0;
}
