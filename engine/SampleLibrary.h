#pragma once

#include "engine/FolderJson.h"
#include "engine/SampleData.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <bitset>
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
// A WAV cut short (its header claiming more frames than the file holds)
// loads the whole frames it holds.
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

    // Decoded sample values lie within +-maxSampleMagnitude (larger ones are
    // clamped to it, NaN and infinite ones become 0). Full scale is 1; the
    // bound leaves room for any real recording, also for files that store
    // integer sample values as floats, and keeps every sum the engines form
    // finite by far: the difference of two neighbouring values that an
    // interpolation takes, and the mix of every voice that can sound at once
    // (512 emitter, 512 sequencer and 24 pad voices, each at the gain of its
    // controls, a few at most, through filters that never amplify) stays
    // below 1e9, whose square is still far inside the float range (3.4e38).
    static constexpr float maxSampleMagnitude = 65536.0f;

    // samples_data.json files larger than this are not read.
    static constexpr int64_t maxJsonFileBytes = int64_t (64) << 20;

    // JSON nested deeper than this is refused (the reader recurses once per
    // level; real files nest three levels).
    static constexpr int maxJsonNestingDepth = FolderJson::maxNestingDepth;

    // The file that describes a sample folder.
    static constexpr const char* folderJsonFileName = "samples_data.json";

    // The top-level object of a samples_data.json (FolderJson.h), or null
    // when the file is missing, not a regular file, larger than `maxBytes`
    // (and than maxJsonFileBytes), nested too deeply, not JSON, or not an
    // object. Time and memory are linear in the file's size. Use this, never
    // juce::JSON::parse, for any JSON file of a library. Any thread.
    static FolderJson::Object::Ptr readFolderJson (const juce::File& jsonFile, int64_t maxBytes = maxJsonFileBytes);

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

    // Adds a decoded sample under `folderName` (its name and pitch-class
    // mask at the end of the folder's lists), unless a sample of its name is
    // known already. True when it was added. Enters the lock. loadSample
    // adds through this; so can code that makes samples in memory.
    bool add (SamplePtr sample, const juce::String& folderName);

    // The pieces of loadSample, for loads prepared off the library
    // (engine/FolderLoad.h). prepareSample reads and decodes the file without
    // the lock, on any thread, and returns nothing where loadSample would
    // return false; addSample puts a prepared sample in under its own folder
    // key (add); sortFolder orders a folder key's names and masks as a
    // finished folder load does, and counts as a change of the contents.
    SamplePtr prepareSample (const juce::File& file, const std::vector<int>& pitchClasses, const juce::String& folderName) const;
    bool addSample (const SamplePtr& sample);
    void sortFolder (const juce::String& folderName);

    // Whether a sample of this name is loaded. Enters the lock.
    bool contains (const juce::String& sampleName) const;

    // The pitch classes of one samples_data.json entry as a folder load reads
    // them: those its "note_names" name; empty for an entry that is no
    // object or names none (it is skipped, whatever "pitch_classes" holds).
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

    // Names of the sample folders directly under `root`, in natural order;
    // names that are not valid UTF-8 are left out.
    // Cached per root until clearFolderCache(). Message thread only.
    juce::StringArray getAvailableFolders (const juce::File& root);

    // Empties `samples` and `folderContents`. Samples that voices still hold
    // stay alive until those voices let go of them.
    void clear();

    // Makes the next getAvailableFolders scan the disk again.
    void clearFolderCache();

    // Counts the changes of the library's contents (a sample added, a folder
    // load finished, a clear): a display that shows what a folder holds
    // looks again when it moves. Any thread.
    uint32_t getContentsVersion() const noexcept { return contentsVersion.load (std::memory_order_acquire); }

    // The regular files directly in one audio folder by lower-case name,
    // listed on first use: the last step of findAudioFile, for names whose
    // letter case differs from the listed name's (names are exact on Linux).
    // A folder of more than maxListedEntries entries lists nothing.
    class CaseBlindListing
    {
    public:
        explicit CaseBlindListing (const juce::File& audioFolder) : folder (audioFolder) {}

        // The file named `fileName` in any letter case, or a default File.
        juce::File find (const juce::String& fileName);

        static constexpr int maxListedEntries = 20000;

    private:
        void list();

        const juce::File folder;
        bool listed = false;
        std::map<juce::String, juce::File> files;
    };

    // The audio file of a sample listed as `listedName` in `audioFolder`:
    // the name itself when it ends in ".wav" in any letter case, else name +
    // ".wav"; then the name without that ending + each of
    // AUDIO_FILE_EXTENSIONS in order; failing all of these, the first of the
    // same names that a file of the folder matches ignoring case. A default
    // File when there is none; names holding a path (separators, "." or
    // "..") find nothing. The second form shares one listing between the
    // names of a folder.
    static juce::File findAudioFile (const juce::File& audioFolder, const juce::String& listedName);
    static juce::File findAudioFile (const juce::File& audioFolder, const juce::String& listedName, CaseBlindListing& listing);

    // Whether the samples_data.json key `key` lists the sample `name` (a
    // file's name without its extension): the key is the name, or the name
    // with ".wav" in any letter case; with `ignoringCase`, either in any
    // letter case.
    static bool keyNamesSample (const juce::String& key, const juce::String& name, bool ignoringCase);

    // The overview of `audio`: waveformSize peaks of |sample| over all
    // channels, each over floor(length / waveformSize) samples (at least 1);
    // empty for a buffer of length 0.
    static std::vector<float> computeWaveform (const juce::AudioBuffer<float>& audio);

    // The pitch-class masks (TranspositionUtils::maskOfSample) of a folder's
    // samples: one per sample, in the folder's order, and each distinct mask
    // once, in the order first added. A search asks first whether any of the
    // distinct masks fits its target (FitTable::fitsAny); when none does,
    // no sample of the folder fits and nothing needs walking.
    struct FolderMasks
    {
        std::vector<uint16_t> ofSamples;
        std::vector<uint16_t> distinct;

        // Appends the mask of one more sample.
        void add (uint16_t mask);

        // Whether `names` has one mask per name here (else the masks say nothing).
        bool matches (const juce::StringArray& names) const noexcept { return ofSamples.size() == static_cast<size_t> (names.size()); }

    private:
        std::bitset<4096> seen;
    };

    // getSampleNames with the samples' pitch-class masks (see pitchMasksOf;
    // empty when there are none), taken together.
    juce::StringArray getSampleNames (const juce::String& folder, FolderMasks& masks) const;

    // The pitch-class masks of the samples that `names` (the folder's
    // folderContents entry) lists, or nullptr when the folder has none that
    // match it one to one (names added to folderContents by hand). A search
    // for a fitting sample tests each candidate by its mask
    // (TranspositionUtils::FitTable) and looks up only those that fit. Call
    // it holding `lock`; no allocation.
    const FolderMasks* pitchMasksOf (const juce::String& folder, const juce::StringArray& names) const noexcept;

    // Guarded by `lock`.
    mutable juce::SpinLock lock;
    std::map<juce::String, SamplePtr> samples;
    std::map<juce::String, juce::StringArray> folderContents;
    // Per folder key, the masks of the samples that folderContents lists,
    // in its order (kept by add and loadFolder).
    std::map<juce::String, FolderMasks> folderPitchMasks;

    juce::AudioFormatManager formatManager;
    juce::Random random;

    // Message thread only.
    juce::StringArray cachedFolders;
    juce::File cachedRoot;

private:
    // Names of the registered formats whose files store plain PCM frames
    // (WAV, AIFF), whose claimed length can be checked against the file size.
    juce::StringArray uncompressedFormatNames;

    std::atomic<uint32_t> contentsVersion { 0 };

    static constexpr int readBufferSize = 64 * 1024;

    juce::AudioFormatReader* openReader (const juce::File& file) const;
    std::unique_ptr<juce::AudioBuffer<float>> decode (juce::AudioFormatReader& reader, const juce::File& file) const;

    JUCE_DECLARE_NON_COPYABLE (SampleLibrary)
};
