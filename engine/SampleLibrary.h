#pragma once

#include "engine/SampleData.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

// Endings tried, in this order, for a sample listed in samples_data.json whose
// ".wav" file does not exist.
inline constexpr std::array<const char*, 5> AUDIO_FILE_EXTENSIONS { ".wav", ".mp3", ".ogg", ".flac", ".aiff" };

// Every sample the instrument has loaded, keyed by name, and the sample names
// of each folder key; it also lists the sample folders under a library root.
//
// A sample folder holds samples_data.json, one JSON object whose
// object-valued properties describe the samples:
//
//   { "_library_type": "loop",
//     "kick":       { "note_names": ["C", "E", "G"] },
//     "pad.wav":    { "note_names": ["D"], "pitch_classes": [2, 6, 9] } }
//
// and its audio files, in a sub-folder "samples" when there is one, else
// beside the JSON file. Samples are decoded whole into 32-bit float memory.
//
// Only strings count as note names, and only whole numbers from 0 to 11 as
// pitch classes (7 and 7.0 are 7; 7.5, "7", true and null are dropped, never
// read as 0). Input that cannot be used (a file that is not a JSON object,
// entries of the wrong type, audio that no registered format reads, headers
// that claim more than the file holds or more than the limits below) is
// skipped silently: nothing is added for it, and the rest of the folder loads.
//
// Threads: `lock` guards `samples` and `folderContents`. The audio thread only
// ever tries it (juce::SpinLock::ScopedTryLockType) and skips its work when it
// is busy; the library's own operations enter it only around map look-ups and
// inserts, never while reading files or decoding, so a try nearly always
// succeeds. getAvailableFolders, clearFolderCache and the cache members belong
// to the message thread.
//
// Samples are shared (std::shared_ptr<const SampleData>): a voice that holds
// one keeps it alive after clear(). Voices hand their last reference to
// SampleReleaseQueue instead of freeing audio on the audio thread; the
// library drains that queue in loadFolder, loadSample, clear and its
// destructor.
class SampleLibrary
{
public:
    // Overview points per sample.
    static constexpr int waveformSize = 200;

    // Files claiming more channels are skipped (JUCE's own readers and any
    // channel layout a sampler meets stay far below this).
    static constexpr int maxChannels = 64;

    // Largest decoded size of one sample (channels x frames x 4 bytes): about
    // 50 minutes of 48 kHz stereo. A file claiming more is skipped before any
    // buffer is allocated.
    static constexpr int64_t maxDecodedBytes = int64_t (1) << 30;

    // Compressed files: the most frames a file may claim for each byte it
    // holds. JUCE's FLAC, Ogg Vorbis and MP3 readers take the length from the
    // file's own header (or guess it from the first frame) and pad whatever
    // the data does not hold with silence, so a few damaged kilobytes could
    // otherwise claim gigabytes. Each bound lies above what any encoder makes
    // of digital silence, the best a file can compress:
    // - FLAC: a frame of 16384 frames of silence (the largest block size of
    //   FLAC's streamable subset) takes at least 10 bytes;
    // - Ogg Vorbis: one packet of the largest block size (8192) adds 4096
    //   frames and takes at least 2 bytes with its lacing;
    // - MP3: JUCE's reader counts 1152 frames per MPEG frame, and the
    //   smallest frame (MPEG-2 at 8 kbit/s and 24 kHz) is 24 bytes.
    static constexpr int64_t maxFlacFramesPerByte = 2048;
    static constexpr int64_t maxOggVorbisFramesPerByte = 2048;
    static constexpr int64_t maxMp3FramesPerByte = 48;

    // The most frames a file of this ending and size may decode to: its size
    // times the bound above for FLAC, Ogg Vorbis and MP3 files, its size for
    // WAV (.wav, .bwf) and AIFF files (8-bit mono; their headers are checked
    // exactly), 0 for other files.
    static int64_t maxFramesForFile (const juce::File& file);

    // samples_data.json files larger than this are not read.
    static constexpr int64_t maxJsonFileBytes = int64_t (64) << 20;

    // JSON nested deeper than this is refused before parsing (the parser
    // recurses once per level; real files nest three levels).
    static constexpr int maxJsonNestingDepth = 64;

    // The file that describes a sample folder.
    static constexpr const char* folderJsonFileName = "samples_data.json";

    // The top-level object of a samples_data.json, or a void var when the
    // file is missing, not a regular file, larger than `maxBytes` (and than
    // maxJsonFileBytes), nested too deeply, not JSON, or not an object. The
    // text is checked before JUCE's parser sees it (see the .cpp): use this,
    // never juce::JSON::parse, for any JSON file of a library. Any thread.
    static juce::var readFolderJson (const juce::File& jsonFile, int64_t maxBytes = maxJsonFileBytes);

    // Whether a file name ends in one of the audio endings a sample folder is
    // recognised by (.wav, .mp3, .aif, .aiff, .flac, .ogg) in any letter case.
    static bool isAudioFileName (const juce::String& fileName);

    SampleLibrary();
    ~SampleLibrary();

    // Loads every sample listed in folder/samples_data.json under the folder
    // key `folderName` (FolderLoad::loadNow; the entries SampleFolder::read
    // lists). True when at least one sample was loaded or already known.
    bool loadFolder (const juce::File& folder, const juce::String& folderName);

    // Loads one audio file under `folderName`. With empty `pitchClasses` the
    // set is taken from samples_data.json beside the file or one folder up.
    // True when a sample of the file's name is now in the library (also when
    // one was known already: it is not read again).
    bool loadSample (const juce::File& file, const std::vector<int>& pitchClasses, const juce::String& folderName);

    // The pieces of loadSample, for loads prepared off the library
    // (engine/FolderLoad.h). prepareSample reads and decodes the file without
    // the lock, on any thread, and returns nothing where loadSample would
    // return false; addSample enters the lock and puts a prepared sample in
    // (true when its name was new; a known name keeps its first sample);
    // sortFolder orders a folder key's names as a finished folder load does.
    SamplePtr prepareSample (const juce::File& file, const std::vector<int>& pitchClasses, const juce::String& folderName) const;
    bool addSample (const SamplePtr& sample);
    void sortFolder (const juce::String& folderName);

    // Whether a sample of this name is loaded. Enters the lock.
    bool contains (const juce::String& sampleName) const;

    // The pitch classes of one samples_data.json entry as a folder load reads
    // them: its "note_names" when they name at least one pitch class, else its
    // "pitch_classes"; empty for an entry that is no object or gives neither.
    static std::vector<int> pitchClassesOfEntry (const juce::var& entry);

    // The pitch classes loadSample gives the entry's file when it is loaded
    // on its own (as the sequencer adds files): "pitch_classes" when that is
    // an array, else "note_names".
    static std::vector<int> pitchClassesOfSingleSample (const juce::var& entry);

    // Pitch class 0-11 of a note name ("C", "f#3", "Bb", "es"), or -1.
    static int parseNoteName (const juce::String& text);

    // Natural order: digit runs compare as numbers, other characters without
    // regard to case; "Kit 2" < "Kit 10" < "kit 11", and "a1" < "a01".
    static bool alphanumericLessThan (const juce::String& a, const juce::String& b);

    // The folder's sample names (sorted once its folder load finished); empty
    // for an unknown key. Enters the lock.
    juce::StringArray getSampleNames (const juce::String& folder) const;

    // Names of the sample folders directly under `root`, in natural order.
    // Cached per root until clearFolderCache(). Message thread only.
    juce::StringArray getAvailableFolders (const juce::File& root);

    // Empties `samples` and `folderContents`. Samples that voices still hold
    // stay alive until those voices let go of them.
    void clear();

    // Makes the next getAvailableFolders scan the disk again.
    void clearFolderCache();

    // The audio file of a sample listed as `listedName` in `audioFolder`
    // (see AUDIO_FILE_EXTENSIONS), or a default File when there is none.
    // Names holding a path (separators, "." or "..") find nothing.
    static juce::File findAudioFile (const juce::File& audioFolder, const juce::String& listedName);

    // The overview of `audio`: waveformSize peaks of |sample| over all
    // channels, each over floor(length / waveformSize) samples (at least 1);
    // empty for a buffer of length 0.
    static std::vector<float> computeWaveform (const juce::AudioBuffer<float>& audio);

    // Guarded by `lock`.
    mutable juce::SpinLock lock;
    std::map<juce::String, SamplePtr> samples;
    std::map<juce::String, juce::StringArray> folderContents;

    juce::AudioFormatManager formatManager;
    juce::Random random;

    // Message thread only.
    juce::StringArray cachedFolders;
    juce::File cachedRoot;

private:
    // Names of the registered formats whose files store plain PCM frames
    // (WAV, AIFF), whose claimed length can be checked against the file size.
    juce::StringArray uncompressedFormatNames;

    static constexpr int readBufferSize = 64 * 1024;

    juce::AudioFormatReader* openReader (const juce::File& file) const;
    std::unique_ptr<juce::AudioBuffer<float>> decode (juce::AudioFormatReader& reader, const juce::File& file) const;

    JUCE_DECLARE_NON_COPYABLE (SampleLibrary)
};
