#pragma once

// Sample folders for tests: samples_data.json plus short synthesized audio
// files whose sample values are known, written into a temporary directory.
//
//     SampleFixtures::TempDir dir;
//     SampleFixtures::Folder kit;
//     kit.useSamplesSubfolder = true;
//     kit.samples.push_back ({ "kick", { "C", "E" } });            // kick.wav, 1000-sample mono ramp
//     auto& pad = kit.samples.emplace_back ("pad", std::vector<juce::String> { "D" });
//     pad.audio.format = SampleFixtures::Format::flac;
//     pad.audio.numChannels = 2;
//     const juce::File folder = SampleFixtures::writeSampleFolder (dir.getFile(), "Kit 1", kit);
//
// Nothing here depends on GoogleTest, so benchmarks can use it too.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include "engine/SampleLibrary.h"

#include <vector>

namespace SampleFixtures
{
enum class Format
{
    wav,
    aiff,
    flac,
    ogg,
    mp3
};

enum class Content
{
    ramp,  // a saw of multiples of 1/256 (exact in 16 bits), different per channel
    sine,  // amplitude 0.5 at `frequency`, each channel a quarter period later
    click, // 0.5 every `clickInterval` samples, else 0
    tones, // the `tones` (Hz) and their octaves, struck and decaying: together, or one after another
    silence
};

struct Audio
{
    Format format = Format::wav;
    Content content = Content::ramp;
    int numChannels = 1;
    int numSamples = 1000;
    double sampleRate = 44100.0;
    int bitsPerSample = 16;    // WAV: 8, 16, 24 or 32 (float); AIFF: 8, 16 or 24; FLAC: 16 or 24; not used by Ogg and MP3
    double frequency = 441.0;  // sine
    int clickInterval = 100;   // click
    std::vector<double> tones; // tones: their frequencies
    bool tonesInTurn = false;  // tones: one after another, each an equal share of the length
};

// The value written for sample `index` of `channel`, before the format stores
// it: lossless formats give it back to within one step of their bit depth
// (JUCE's writers may store a positive value one step low).
float sampleValue (const Audio& audio, int channel, int index);

// The whole signal: numChannels x numSamples of sampleValue.
juce::AudioBuffer<float> render (const Audio& audio);

// ".wav", ".aiff", ".flac", ".ogg" or ".mp3".
const char* extensionOf (Format format);

// Whether MP3 files can be made: they are encoded with the lame command.
bool canWriteMp3();

// Writes `audio` to `file` in its format; false when that failed (for MP3
// also when lame is missing). MP3s are encoded at 192 kbit/s, and decode to
// the signal delayed and padded by the encoder (up to about 2,500 samples).
bool writeAudioFile (const juce::File& file, const Audio& audio);

// One sample of a folder.
struct Sample
{
    Sample() = default;
    Sample (juce::String propertyName, std::vector<juce::String> names = {})
        : name (std::move (propertyName)), noteNames (std::move (names)) {}

    juce::String name;                   // property in samples_data.json, e.g. "kick" or "kick.wav"
    std::vector<juce::String> noteNames; // its "note_names"
    std::vector<int> pitchClasses;       // its "pitch_classes", written when writePitchClasses
    bool writePitchClasses = false;
    bool listed = true; // false: the audio file exists but the JSON does not list it
    Audio audio;
    juce::String fileName; // file on disk; empty: name without ".wav" + the format's extension
    bool writeFile = true; // false: listed, but no audio file is written
};

struct Folder
{
    std::vector<Sample> samples;
    bool useSamplesSubfolder = false; // audio in "samples", the JSON one level up
    bool writeJson = true;
    juce::String libraryType; // "_library_type" when not empty
};

// The samples_data.json text of `folder`, properties in sample order.
juce::String makeJson (const Folder& folder);

// Writes root/name with its JSON and audio files; returns that folder.
// Fails the whole call (returns a default File) when any file could not be
// written.
juce::File writeSampleFolder (const juce::File& root, const juce::String& name, const Folder& folder);

// Raw PCM headers, for files the writers refuse to make: a RIFF WAV whose
// data chunk claims `claimedDataBytes`, and an AIFF whose COMM chunk claims
// `claimedFrames`, each followed by `actualDataBytes` bytes of 0x11.
juce::MemoryBlock wavBytes (int channels, int sampleRate, int bits, juce::uint32 claimedDataBytes, size_t actualDataBytes);
juce::MemoryBlock aiffBytes (int channels, juce::uint32 claimedFrames, int bits, size_t actualDataBytes);

// A mono 44.1 kHz WAV of 32-bit float frames (format tag 3) holding `values`
// as they are, whatever they are (the writers refuse NaN and such).
juce::MemoryBlock floatWavBytes (const std::vector<float>& values);

// What is wrong with a library after any load, or an empty string: every
// sample must be complete, within the library's limits, stored under its name
// and listed once under its own folder key; every listed name must be a
// sample; pitch classes lie in 0..11.
juce::String findInconsistency (const SampleLibrary& library);

// A fresh directory in the system's temporary folder, deleted with its
// contents when this goes out of scope.
class TempDir
{
public:
    TempDir();
    ~TempDir();

    const juce::File& getFile() const noexcept { return dir; }

    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;

private:
    juce::File dir;
};
} // namespace SampleFixtures
