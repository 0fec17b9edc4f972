// Fuzzes the audio decoding of SampleLibrary::loadSample. The first byte of an
// input picks the file ending (its value modulo 5: .wav, .aiff, .flac, .ogg,
// .mp3); the other bytes are written to a file of that ending, which is loaded
// with given pitch classes. A file that loads must be within the library's
// limits (fuzz/LibraryChecks.h) and hold no more frames than its size allows
// (SampleLibrary::maxFramesForFile); its sample values are finite numbers.
//
//     kovra_fuzz_audio --write-seeds=<folder>
// writes the seed corpus (small files of every format, cut and damaged ones,
// headers claiming too much) and exits.

#include "fuzz/FuzzSupport.h"
#include "fuzz/LibraryChecks.h"
#include "tests/support/SampleFixtures.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace fx = SampleFixtures;

// The order matters: an input's first byte, modulo 5, indexes this array, and withFormatByte
// writes the index back so that each seed is read as the format it was made in.
constexpr std::array<fx::Format, 5> formats { fx::Format::wav, fx::Format::aiff, fx::Format::flac,
                                              fx::Format::ogg, fx::Format::mp3 };

// Temporary home folder from LLVMFuzzerInitialize; every seed and input file is written in it.
juce::File scratch;
// Created once after initialisation and reused for every input; it is cleared before each load.
SampleLibrary* library = nullptr;

// Puts the format's position in formats in front of the file bytes, so a seed's first byte maps
// back to that format (mp3 becomes 4, and 4 % 5 is 4).
juce::MemoryBlock withFormatByte (fx::Format format, const void* data, size_t size)
{
    juce::MemoryBlock block;
    const auto index = (juce::uint8) std::distance (formats.begin(), std::find (formats.begin(), formats.end(), format));
    block.append (&index, 1);
    block.append (data, size);
    return block;
}

// Round-trips the fixture through a scratch file and deletes the file afterwards; gives an empty
// block when writing fails, and writeSeeds skips those.
juce::MemoryBlock encoded (const fx::Audio& audio)
{
    const auto file = scratch.getChildFile (juce::String ("seed") + fx::extensionOf (audio.format));
    juce::MemoryBlock bytes;

    if (fx::writeAudioFile (file, audio))
        file.loadFileAsData (bytes);

    file.deleteFile();
    return bytes;
}

void writeSeeds (const juce::File& folder)
{
    std::vector<std::pair<std::string, juce::MemoryBlock>> seeds;

    struct Variant
    {
        const char* name;
        int channels;
        int bits;
        fx::Content content;
        int frames;
    };
    const Variant variants[] = { { "mono-16", 1, 16, fx::Content::ramp, 600 },
                                 { "stereo-24-sine", 2, 24, fx::Content::sine, 500 },
                                 { "three-8-click", 3, 8, fx::Content::click, 300 },
                                 { "stereo-silence", 2, 16, fx::Content::silence, 700 } };

    for (const auto format : formats)
    {
        if (format == fx::Format::mp3 && ! fx::canWriteMp3())
            continue;

        // Skips the first character of the ending, so that seed names begin with the bare ending.
        const std::string ending = fx::extensionOf (format) + 1;

        for (const auto& variant : variants)
        {
            fx::Audio audio;
            audio.format = format;
            // MP3 gets at most two channels and FLAC at least 16 bits, so the three-channel, 8-bit
            // click variant becomes a stereo MP3 and a 16-bit FLAC.
            audio.numChannels = (format == fx::Format::mp3) ? std::min (variant.channels, 2) : variant.channels;
            audio.bitsPerSample = format == fx::Format::flac ? std::max (16, variant.bits) : variant.bits;
            audio.content = variant.content;
            audio.numSamples = variant.frames;
            audio.sampleRate = variant.channels == 3 ? 22050.0 : 44100.0;

            auto bytes = encoded (audio);

            if (bytes.getSize() == 0)
                continue;

            seeds.emplace_back (ending + "-" + variant.name, withFormatByte (format, bytes.getData(), bytes.getSize()));

            // Only the mono variant makes these two extra seeds per format; the cut seed is copied
            // before the bytes are damaged below, so it keeps an intact header.
            if (variant.channels == 1)
            {
                // Cut in the middle and damaged in the header.
                seeds.emplace_back (ending + "-cut", withFormatByte (format, bytes.getData(), bytes.getSize() / 2));
                auto* raw = static_cast<juce::uint8*> (bytes.getData());

                // XORs bytes 4, 11, 18, 25, 32, 39 and 46 (those below the file size) and leaves
                // bytes 0 to 3 as they were.
                for (size_t i = 4; i < std::min<size_t> (bytes.getSize(), 48); i += 7)
                    raw[i] ^= 0x5a;

                seeds.emplace_back (ending + "-damaged-header", withFormatByte (format, bytes.getData(), bytes.getSize()));
            }
        }
    }

    const auto addRaw = [&seeds] (const char* name, fx::Format format, const juce::MemoryBlock& bytes) {
        seeds.emplace_back (name, withFormatByte (format, bytes.getData(), bytes.getSize()));
    };

    // Hand-built headers whose claimed frame counts, channels or sizes disagree with the data
    // after them, and an empty FLAC input.
    addRaw ("wav-claiming-more-frames", fx::Format::wav, fx::wavBytes (2, 44100, 16, 0x7ffffff0u, 400));
    addRaw ("wav-too-many-channels", fx::Format::wav, fx::wavBytes (SampleLibrary::maxChannels + 1, 44100, 16, 520, 520));
    addRaw ("wav-12-bits", fx::Format::wav, fx::wavBytes (1, 44100, 12, 300, 300));
    addRaw ("aiff-claiming-more-frames", fx::Format::aiff, fx::aiffBytes (2, 1000000, 16, 400));
    addRaw ("aiff-frame-wider-than-a-block", fx::Format::aiff, fx::aiffBytes (2, 4, 30000, 3000));
    addRaw ("empty", fx::Format::flac, juce::MemoryBlock());

    KovraFuzz::writeSeedFiles (folder, seeds);
}
}

// With --write-seeds the process writes the corpus and exits before any library exists; scratch is
// needed first, because encoded() writes in it.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    KovraFuzz::initialiseJuce();
    scratch = KovraFuzz::useTemporaryHome();

    if (const auto seedFolder = KovraFuzz::argument (*argc, *argv, "write-seeds"); seedFolder.isNotEmpty())
    {
        writeSeeds (juce::File::getCurrentWorkingDirectory().getChildFile (seedFolder));
        std::exit (0);
    }

    library = new SampleLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Without a format byte there is nothing to load; -1 keeps the input out of libFuzzer's
    // corpus.
    if (size == 0)
        return -1;

    // For example, a first byte of 7 gives 7 % 5 = 2, a .flac file holding bytes 1 onward.
    const auto format = formats[data[0] % formats.size()];
    const auto file = scratch.getChildFile (juce::String ("input") + fx::extensionOf (format));
    KovraFuzz::check (file.replaceWithData (data + 1, size - 1), "the input file was written");

    // Clearing first makes the single sample checked below this input's own.
    library->clear();

    if (library->loadSample (file, { 0, 4, 7 }, "Fuzz"))
    {
        KovraFuzz::checkLibrary (*library);

        // The library's samples are read only while holding its spin lock.
        const juce::SpinLock::ScopedLockType sl (library->lock);
        KovraFuzz::check (library->samples.size() == 1, "one sample loaded");
        const auto& audio = *library->samples.begin()->second->audio;
        KovraFuzz::check (audio.getNumSamples() <= SampleLibrary::maxFramesForFile (file), "no more frames than the file can hold");

        // A NaN fails the comparison and an infinity exceeds the bound, so both fail the check.
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                KovraFuzz::check (std::abs (audio.getSample (channel, i)) <= SampleLibrary::maxSampleMagnitude,
                                  "sample values are finite and within the bound");
    }

    return 0;
}
