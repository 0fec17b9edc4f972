#include "engine/SampleLibrary.h"

#include "engine/FolderLoad.h"
#include "engine/SampleReleaseQueue.h"
#include "engine/TranspositionUtils.h"
#include "engine/Utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>

#if JUCE_LINUX
 #include <sys/mman.h>
 #include <unistd.h>
#endif

namespace
{
// An existing regular file (or a link to one). Directories, FIFOs, devices and
// sockets are not audio files: opening a FIFO would block the loading thread.
bool isRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return false;

    std::error_code error;
    return std::filesystem::is_regular_file (std::filesystem::u8path (file.getFullPathName().toStdString()), error);
}

// Pitch classes of a "note_names" array. Only strings are note names: the text
// of a number, a bool ("false" starts with f) or an object is not.
std::vector<int> pitchClassesFromNoteNames (const juce::var& noteNames)
{
    std::vector<int> result;

    if (const auto* names = noteNames.getArray())
    {
        for (const auto& element : *names)
        {
            if (! element.isString())
                continue;

            const int pitchClass = SampleLibrary::parseNoteName (element.toString());

            if (pitchClass != -1)
                result.push_back (pitchClass);
        }
    }

    return result;
}

// Pitch classes of a "pitch_classes" array: integers from 0 to 11. A number
// written with a fraction counts when it is whole (4.0 is 4; 4.5 is dropped).
// Strings, bools, arrays, objects and null are not integers and are dropped,
// never read as 0.
std::vector<int> pitchClassesFromIntegers (const juce::var& pitchClasses)
{
    std::vector<int> result;

    if (const auto* values = pitchClasses.getArray())
    {
        for (const auto& element : *values)
        {
            if (element.isInt() || element.isInt64())
            {
                const auto value = static_cast<juce::int64> (element);

                if (value >= 0 && value <= 11)
                    result.push_back (static_cast<int> (value));
            }
            else if (element.isDouble())
            {
                const auto value = static_cast<double> (element);

                if (value >= 0.0 && value <= 11.0 && std::floor (value) == value)
                    result.push_back (static_cast<int> (value));
            }
        }
    }

    return result;
}

// The set a sample loaded on its own takes from its samples_data.json entry:
// "pitch_classes" when that is an array, else "note_names".
std::vector<int> pitchClassesOfSingleEntry (const FolderJson::Object& entry)
{
    if (const auto* pitchClasses = entry.find ("pitch_classes"); pitchClasses != nullptr && pitchClasses->isArray())
        return pitchClassesFromIntegers (*pitchClasses);

    if (const auto* noteNames = entry.find ("note_names"); noteNames != nullptr && noteNames->isArray())
        return pitchClassesFromNoteNames (*noteNames);

    return {};
}

// The set of a sample loaded without given pitch classes: from the JSON beside
// the file, or one folder up (a sample folder whose audio sits in "samples").
std::vector<int> pitchClassesFromJson (const juce::File& audioFile, const juce::String& name)
{
    const auto folder = audioFile.getParentDirectory();
    auto jsonFile = folder.getChildFile (SampleLibrary::folderJsonFileName);

    if (! isRegularFile (jsonFile))
        jsonFile = folder.getParentDirectory().getChildFile (SampleLibrary::folderJsonFileName);

    const auto json = SampleLibrary::readFolderJson (jsonFile);

    if (json == nullptr)
        return {};

    // The key that lists the sample as the folder's browser finds its file:
    // the exact name, then the name with ".wav" in any case, then either in
    // any letter case.
    const FolderJson::Object* entry = nullptr;

    if (const auto* exact = json->find (name); exact != nullptr)
        entry = FolderJson::Object::of (*exact);

    for (const bool ignoringCase : { false, true })
        for (const auto& property : json->getProperties())
            if (entry == nullptr && FolderJson::Object::of (property.value) != nullptr
                && SampleLibrary::keyNamesSample (property.name, name, ignoringCase))
                entry = FolderJson::Object::of (property.value);

    return entry != nullptr ? pitchClassesOfSingleEntry (*entry) : std::vector<int>();
}

bool holdsAudioFile (const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (SampleLibrary::isAudioFileName (entry.getFile().getFileName()))
            return true;

    return false;
}

// Maps the pages of a fresh buffer in one call instead of one page fault per
// page while the decoder first writes them; page faults are most of the cost
// of loading plain WAV files, in virtual machines above all. Only a hint: the
// contents do not change and failures (older kernels) are ignored.
void prefaultForWriting (void* data, size_t bytes) noexcept
{
#if JUCE_LINUX && defined(MADV_POPULATE_WRITE)
    static const auto pageSize = static_cast<uintptr_t> (sysconf (_SC_PAGESIZE));
    constexpr size_t worthwhile = size_t { 64 } * 1024;

    if (pageSize == 0 || bytes < worthwhile)
        return;

    const auto address = reinterpret_cast<uintptr_t> (data);
    const auto begin = (address + pageSize - 1) & ~(pageSize - 1);
    const auto end = (address + bytes) & ~(pageSize - 1);

    // The first whole page, as an offset into the buffer (the pointer keeps
    // its origin).
    if (end > begin)
        madvise (static_cast<char*> (data) + (begin - address), end - begin, MADV_POPULATE_WRITE);
#else
    juce::ignoreUnused (data, bytes);
#endif
}

// Floating-point files (and damaged compressed ones) can hold any float: NaN
// and infinite values become silence, and the others are bounded to
// +-SampleLibrary::maxSampleMagnitude, so that no sum a voice or a mix forms
// from them can overflow.
void boundSampleValues (juce::AudioBuffer<float>& audio) noexcept
{
    constexpr float bound = SampleLibrary::maxSampleMagnitude;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        auto* samples = audio.getWritePointer (channel);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            samples[i] = std::isfinite (samples[i]) ? std::clamp (samples[i], -bound, bound) : 0.0f;
    }
}

// Digits 0-9 only; other scripts' digits compare as characters.
bool isDecimalDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}

// Walks the chunks at the start of a RIFF or RF64 WAV file, calling
// visit (id, size, stream at the chunk's data) until it returns true. False
// when the file is no such WAV, or its chunks can't be walked that far. Only
// the start of the file is read: the chunks before "fmt " and "data" are few
// and small in any real file.
template <typename Visit>
bool walkWavChunks (const juce::File& file, Visit&& visit)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    char id[4] {};

    if (in.read (id, 4) != 4 || (std::memcmp (id, "RIFF", 4) != 0 && std::memcmp (id, "RF64", 4) != 0))
        return false;

    in.skipNextBytes (4);

    if (in.read (id, 4) != 4 || std::memcmp (id, "WAVE", 4) != 0)
        return false;

    constexpr juce::int64 headerSearchBytes = 1 << 20;

    for (int chunk = 0; chunk < 64 && in.getPosition() < headerSearchBytes; ++chunk)
    {
        if (in.read (id, 4) != 4)
            return false;

        const auto chunkSize = (juce::int64) (juce::uint32) in.readInt();
        const auto dataStart = in.getPosition();

        if (visit (id, chunkSize, in))
            return true;

        if (! in.setPosition (dataStart + chunkSize + (chunkSize & 1)))
            return false;
    }

    return false;
}

// The channel count in a RIFF or RF64 WAV file's "fmt " chunk, or -1 when the
// file is no such WAV or its chunks can't be walked.
int wavHeaderChannelCount (const juce::File& file)
{
    int channels = -1;

    walkWavChunks (file, [&channels] (const char* id, juce::int64 chunkSize, juce::FileInputStream& in) {
        if (std::memcmp (id, "fmt ", 4) != 0)
            return false;

        if (chunkSize >= 4 && in.getNumBytesRemaining() >= 4)
        {
            in.skipNextBytes (2); // the format tag
            channels = (int) (juce::uint16) in.readShort();
        }

        return true;
    });

    return channels;
}

// Where the frames of a RIFF or RF64 WAV file start (just after the "data"
// chunk's header), or -1 when the chunks can't be walked to it.
juce::int64 wavDataStart (const juce::File& file)
{
    juce::int64 start = -1;

    walkWavChunks (file, [&start] (const char* id, juce::int64, juce::FileInputStream& in) {
        if (std::memcmp (id, "data", 4) != 0)
            return false;

        start = in.getPosition();
        return true;
    });

    return start;
}
} // namespace

FolderJson::Object::Ptr SampleLibrary::readFolderJson (const juce::File& jsonFile, int64_t maxBytes)
{
    if (! isRegularFile (jsonFile) || jsonFile.getSize() > std::min (maxBytes, maxJsonFileBytes))
        return nullptr;

    return FolderJson::parse (jsonFile.loadFileAsString(), maxJsonNestingDepth);
}

bool SampleLibrary::isAudioFileName (const juce::String& fileName)
{
    const auto lower = fileName.toLowerCase();

    for (const char* ending : { ".wav", ".mp3", ".aif", ".aiff", ".flac", ".ogg" })
        if (lower.endsWith (ending))
            return true;

    return false;
}

SampleLibrary::SampleLibrary()
{
    formatManager.registerBasicFormats();

    for (int i = 0; i < formatManager.getNumKnownFormats(); ++i)
    {
        auto* format = formatManager.getKnownFormat (i);

        if (dynamic_cast<juce::WavAudioFormat*> (format) != nullptr || dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr)
            uncompressedFormatNames.add (format->getFormatName());
    }
}

SampleLibrary::~SampleLibrary()
{
    clear();
}

bool SampleLibrary::loadFolder (const juce::File& folder, const juce::String& folderName)
{
    return FolderLoad::loadNow (*this, FolderLoad::libraryFolder (folder, folderName)).loaded > 0;
}

std::vector<int> SampleLibrary::pitchClassesOfEntry (const juce::var& entry)
{
    if (const auto* object = FolderJson::Object::of (entry))
        if (const auto* noteNames = object->find ("note_names"); noteNames != nullptr && noteNames->isArray())
            return pitchClassesFromNoteNames (*noteNames);

    return {};
}

std::vector<int> SampleLibrary::pitchClassesOfSingleSample (const juce::var& entry)
{
    if (const auto* object = FolderJson::Object::of (entry))
        return pitchClassesOfSingleEntry (*object);

    return {};
}

bool SampleLibrary::contains (const juce::String& sampleName) const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return samples.count (sampleName) != 0;
}

bool SampleLibrary::loadSample (const juce::File& file, const std::vector<int>& pitchClasses, const juce::String& folderName)
{
    SampleReleaseQueue::getInstance().drain();

    if (contains (file.getFileNameWithoutExtension()))
        return true;

    // Another thread may have loaded the same name meanwhile; the first one
    // stays and this copy is dropped.
    if (auto sample = prepareSample (file, pitchClasses, folderName))
    {
        add (std::move (sample), folderName);
        return true;
    }

    return false;
}

SamplePtr SampleLibrary::prepareSample (const juce::File& file, const std::vector<int>& pitchClasses, const juce::String& folderName) const
{
    if (! isRegularFile (file) || file.getSize() <= 0)
        return {};

    std::unique_ptr<juce::AudioFormatReader> reader (openReader (file));

    if (reader == nullptr)
        return {};

    auto data = std::make_shared<SampleData>();
    data->name = file.getFileNameWithoutExtension();
    data->folder = folderName;
    data->pitchClasses = pitchClasses.empty() ? pitchClassesFromJson (file, data->name) : pitchClasses;

    auto audio = decode (*reader, file);

    if (audio == nullptr)
        return {};

    data->sampleRate = reader->sampleRate;
    data->numChannels = static_cast<int> (reader->numChannels);
    data->waveform = computeWaveform (*audio);
    data->audio = std::move (audio);
    return data;
}

bool SampleLibrary::addSample (const SamplePtr& sample)
{
    return sample != nullptr && add (sample, sample->folder);
}

bool SampleLibrary::add (SamplePtr sample, const juce::String& folderName)
{
    if (sample == nullptr)
        return false;

    const auto mask = TranspositionUtils::maskOfSample (sample->pitchClasses);
    const auto name = sample->name;
    bool added = false;

    {
        const juce::SpinLock::ScopedLockType sl (lock);

        if (samples.emplace (name, sample).second)
        {
            folderContents[folderName].add (name);
            folderPitchMasks[folderName].add (mask);
            added = true;
        }
    }

    if (added)
        contentsVersion.fetch_add (1, std::memory_order_acq_rel);

    // A copy that was not added is freed here, outside the lock.
    sample.reset();
    return added;
}

void SampleLibrary::sortFolder (const juce::String& folderName)
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);

        if (auto it = folderContents.find (folderName); it != folderContents.end())
        {
            auto& names = it->second;
            auto masks = folderPitchMasks.find (folderName);

            if (masks == folderPitchMasks.end() || ! masks->second.matches (names))
            {
                std::stable_sort (names.begin(), names.end(), alphanumericLessThan);
            }
            else
            {
                // The names and their masks in the same new order.
                std::vector<int> order (static_cast<size_t> (names.size()));
                std::iota (order.begin(), order.end(), 0);
                std::stable_sort (order.begin(), order.end(), [&names] (int a, int b) { return alphanumericLessThan (names[a], names[b]); });

                juce::StringArray sortedNames;
                sortedNames.ensureStorageAllocated (names.size());
                std::vector<uint16_t> sortedMasks;
                sortedMasks.reserve (order.size());

                for (const int i : order)
                {
                    sortedNames.add (names[i]);
                    sortedMasks.push_back (masks->second.ofSamples[static_cast<size_t> (i)]);
                }

                names.swapWith (sortedNames);
                masks->second.ofSamples.swap (sortedMasks);
            }
        }
    }

    contentsVersion.fetch_add (1, std::memory_order_acq_rel);
}

juce::AudioFormatReader* SampleLibrary::openReader (const juce::File& file) const
{
    // JUCE's WAV reader names the channels of a header before anyone can look
    // at their count, and past 127 channels it makes channel types beyond its
    // own enumeration. A WAV with more channels than a sample may have is
    // refused here, before its reader exists.
    if (wavHeaderChannelCount (file) > maxChannels)
        return nullptr;

    // What AudioFormatManager::createReaderFor (file) does (the first format
    // that takes the file's extension and opens a reader), with the file read
    // through a buffer: the readers ask for a few kilobytes at a time.
    for (int i = 0; i < formatManager.getNumKnownFormats(); ++i)
    {
        auto* format = formatManager.getKnownFormat (i);

        if (! format->canHandleFile (file))
            continue;

        if (auto in = file.createInputStream())
            if (auto* reader = format->createReaderFor (new juce::BufferedInputStream (in.release(), readBufferSize, true), true))
                return reader;
    }

    return nullptr;
}

std::unique_ptr<juce::AudioBuffer<float>> SampleLibrary::decode (juce::AudioFormatReader& reader, const juce::File& file) const
{
    auto frames = reader.lengthInSamples;
    const auto channels = static_cast<juce::int64> (reader.numChannels);

    if (channels < 1 || channels > maxChannels)
        return nullptr;

    if (! (reader.sampleRate > 0.0) || ! std::isfinite (reader.sampleRate))
        return nullptr;

    if (frames < 0 || frames > std::numeric_limits<int>::max())
        return nullptr;

    // WAV and AIFF store plain frames. Their readers convert only 8, 16, 24
    // and 32-bit samples (others are left unwritten, and JUCE's AIFF reader
    // never finishes a frame wider than its 5760-byte block). A WAV whose
    // header claims more frames than the file holds was cut short (a copy
    // that stopped, a recorder that crashed): it plays the whole frames it
    // holds, where the reader would pad the rest with silence; one that holds
    // none is skipped. Other files claiming more than they hold are corrupt.
    if (uncompressedFormatNames.contains (reader.getFormatName()))
    {
        const auto bits = reader.bitsPerSample;

        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return nullptr;

        const auto frameBytes = channels * static_cast<juce::int64> (bits / 8);

        if (const auto dataStart = wavDataStart (file); dataStart >= 0 && frames > 0)
        {
            frames = std::min (frames, std::max (juce::int64 (0), (file.getSize() - dataStart) / frameBytes));

            if (frames == 0)
                return nullptr;
        }

        if (frames * frameBytes > file.getSize())
            return nullptr;
    }

    if (channels * frames * static_cast<juce::int64> (sizeof (float)) > maxDecodedBytes)
        return nullptr;

    if (frames > maxFramesForFile (file))
        return nullptr;

    auto audio = std::make_unique<juce::AudioBuffer<float>> (static_cast<int> (channels), static_cast<int> (frames));

    if (frames > 0)
        prefaultForWriting (audio->getWritePointer (0), static_cast<size_t> (channels * frames) * sizeof (float));

    if (frames > 0 && ! reader.read (audio.get(), 0, static_cast<int> (frames), 0, true, true))
        return nullptr;

    boundSampleValues (*audio);
    return audio;
}

int64_t SampleLibrary::maxFramesForFile (const juce::File& file)
{
    const auto size = file.getSize();

    if (file.hasFileExtension ("flac"))
        return size * maxFlacFramesPerByte;

    if (file.hasFileExtension ("ogg"))
        return size * maxOggVorbisFramesPerByte;

    if (file.hasFileExtension ("mp3"))
        return size * maxMp3FramesPerByte;

    if (file.hasFileExtension ("wav;bwf;aif;aiff"))
        return size;

    return 0;
}

std::vector<float> SampleLibrary::computeWaveform (const juce::AudioBuffer<float>& audio)
{
    const int length = audio.getNumSamples();
    const int channels = audio.getNumChannels();

    if (length == 0)
        return {};

    std::vector<float> peaks (waveformSize, 0.0f);
    const int width = std::max (1, length / waveformSize);

    for (int k = 0; k < waveformSize; ++k)
    {
        const int start = k * width;

        if (channels <= 0 || start >= length)
            break;

        const int count = std::min (start + width, length) - start;
        float peak = 0.0f;

        for (int ch = 0; ch < channels; ++ch)
            peak = std::max (peak, audio.getMagnitude (ch, start, count));

        peaks[static_cast<size_t> (k)] = peak;
    }

    return peaks;
}

juce::File SampleLibrary::CaseBlindListing::find (const juce::String& fileName)
{
    if (! listed)
        list();

    const auto found = files.find (fileName.toLowerCase());
    return found != files.end() ? found->second : juce::File();
}

void SampleLibrary::CaseBlindListing::list()
{
    listed = true;
    std::vector<juce::File> entries;
    int count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        if (++count > maxListedEntries)
            return;

        if (! entry.isDirectory() && isRegularFile (entry.getFile()))
            entries.push_back (entry.getFile());
    }

    // Names that differ only in case: the first in character order wins.
    std::sort (entries.begin(), entries.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

    for (const auto& file : entries)
        files.emplace (file.getFileName().toLowerCase(), file);
}

juce::File SampleLibrary::findAudioFile (const juce::File& audioFolder, const juce::String& listedName)
{
    CaseBlindListing listing (audioFolder);
    return findAudioFile (audioFolder, listedName, listing);
}

juce::File SampleLibrary::findAudioFile (const juce::File& audioFolder, const juce::String& listedName, CaseBlindListing& listing)
{
    // A listed name is a file name in the sample folder, never a path: a name
    // with a separator, or "." / "..", cannot lead the lookup elsewhere.
    if (listedName.isEmpty() || listedName.containsAnyOf ("/\\") || listedName == "." || listedName == "..")
        return {};

    const auto inFolder = [&audioFolder] (const juce::String& fileName) {
        // Joined by hand: getChildFile would take a name starting with "~" for
        // a home folder.
        return juce::File (audioFolder.getFullPathName() + juce::File::getSeparatorString() + fileName);
    };

    const bool endsWithWav = listedName.endsWithIgnoreCase (".wav");
    const auto base = endsWithWav ? listedName.dropLastCharacters (4) : listedName;

    juce::StringArray names { endsWithWav ? listedName : listedName + ".wav" };

    for (const char* extension : AUDIO_FILE_EXTENSIONS)
        names.add (base + extension);

    for (const auto& name : names)
        if (auto file = inFolder (name); isRegularFile (file))
            return file;

    for (const auto& name : names)
        if (auto file = listing.find (name); file != juce::File())
            return file;

    return {};
}

bool SampleLibrary::keyNamesSample (const juce::String& key, const juce::String& name, bool ignoringCase)
{
    const auto base = key.endsWithIgnoreCase (".wav") ? key.dropLastCharacters (4) : key;

    if (ignoringCase)
        return key.equalsIgnoreCase (name) || base.equalsIgnoreCase (name);

    return key == name || base == name;
}

int SampleLibrary::parseNoteName (const juce::String& text)
{
    if (text.isEmpty())
        return -1;

    const auto lower = text.toLowerCase();
    auto p = lower.getCharPointer();

    int pitchClass = -1;

    switch (*p)
    {
        case 'c': pitchClass = 0; break;
        case 'd': pitchClass = 2; break;
        case 'e': pitchClass = 4; break;
        case 'f': pitchClass = 5; break;
        case 'g': pitchClass = 7; break;
        case 'a': pitchClass = 9; break;
        case 'b': pitchClass = 11; break;
        default: return -1;
    }

    ++p;
    const auto accidental = *p;

    if (accidental == 's' || accidental == '#')
        pitchClass = (pitchClass + 1) % 12;
    else if (accidental == 'b' || accidental == 'f')
        pitchClass = (pitchClass + 11) % 12;

    return pitchClass;
}

bool SampleLibrary::alphanumericLessThan (const juce::String& a, const juce::String& b)
{
    auto i = a.getCharPointer();
    auto j = b.getCharPointer();

    while (! i.isEmpty() && ! j.isEmpty())
    {
        if (isDecimalDigit (*i) && isDecimalDigit (*j))
        {
            // Compare the two digit runs as numbers without converting them,
            // so runs of any length work: skip leading zeros, then the longer
            // run is the larger number, and runs of equal length compare
            // digit by digit.
            while (*i == '0' && isDecimalDigit (i[1]))
                ++i;
            while (*j == '0' && isDecimalDigit (j[1]))
                ++j;

            int lengthA = 0, lengthB = 0, firstDifference = 0;

            for (; isDecimalDigit (*i) && isDecimalDigit (*j); ++i, ++j, ++lengthA, ++lengthB)
                if (firstDifference == 0 && *i != *j)
                    firstDifference = *i < *j ? -1 : 1;

            for (; isDecimalDigit (*i); ++i)
                ++lengthA;
            for (; isDecimalDigit (*j); ++j)
                ++lengthB;

            if (lengthA != lengthB)
                return lengthA < lengthB;

            if (firstDifference != 0)
                return firstDifference < 0;

            continue;
        }

        const auto ca = juce::CharacterFunctions::toLowerCase (*i);
        const auto cb = juce::CharacterFunctions::toLowerCase (*j);

        if (ca != cb)
            return ca < cb;

        ++i;
        ++j;
    }

    return a.length() < b.length();
}

juce::StringArray SampleLibrary::getSampleNames (const juce::String& folder) const
{
    const juce::SpinLock::ScopedLockType sl (lock);

    if (auto it = folderContents.find (folder); it != folderContents.end())
        return it->second;

    return {};
}

juce::StringArray SampleLibrary::getSampleNames (const juce::String& folder, FolderMasks& masks) const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    masks = {};

    const auto it = folderContents.find (folder);

    if (it == folderContents.end())
        return {};

    if (const auto* found = pitchMasksOf (folder, it->second))
        masks = *found;

    return it->second;
}

void SampleLibrary::FolderMasks::add (uint16_t mask)
{
    ofSamples.push_back (mask);

    if (! seen.test (mask & 0xfffu))
    {
        seen.set (mask & 0xfffu);
        distinct.push_back (mask);
    }
}

const SampleLibrary::FolderMasks* SampleLibrary::pitchMasksOf (const juce::String& folder, const juce::StringArray& names) const noexcept
{
    const auto it = folderPitchMasks.find (folder);
    return it != folderPitchMasks.end() && it->second.matches (names) ? &it->second : nullptr;
}

juce::StringArray SampleLibrary::getAvailableFolders (const juce::File& root)
{
    if (! cachedFolders.isEmpty() && root.getFullPathName().equalsIgnoreCase (cachedRoot.getFullPathName()))
        return cachedFolders;

    if (! root.isDirectory())
        return {};

    juce::StringArray folders;

    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        const auto name = folder.getFileName();

        // A folder whose path is no valid UTF-8 (a name written in another
        // system's encoding, whose bytes JUCE keeps as they are) is not
        // listed: folder keys, the paths built from them and the saved state
        // are UTF-8 text, so such a folder could be neither loaded nor kept
        // with a project (and an overlong "/" would even split its name).
        const auto& path = folder.getFullPathName();

        if (name.startsWith (".") || ! KovraText::isValidUtf8 (path.toRawUTF8(), path.getNumBytesAsUTF8()))
            continue;

        const auto samplesFolder = folder.getChildFile ("samples");

        if (isRegularFile (folder.getChildFile (folderJsonFileName))
            || holdsAudioFile (folder)
            || (samplesFolder.isDirectory() && holdsAudioFile (samplesFolder)))
            folders.add (name);
    }

    std::stable_sort (folders.begin(), folders.end(), alphanumericLessThan);

    cachedFolders = folders;
    cachedRoot = root;
    return folders;
}

void SampleLibrary::clear()
{
    std::map<juce::String, SamplePtr> releasedSamples;
    std::map<juce::String, juce::StringArray> releasedContents;
    std::map<juce::String, FolderMasks> releasedMasks;

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        releasedSamples.swap (samples);
        releasedContents.swap (folderContents);
        releasedMasks.swap (folderPitchMasks);
    }

    contentsVersion.fetch_add (1, std::memory_order_acq_rel);

    // The samples no voice holds are freed here, outside the lock.
    releasedSamples.clear();
    releasedContents.clear();

    SampleReleaseQueue::getInstance().drain();
}

void SampleLibrary::clearFolderCache()
{
    cachedFolders.clear();
    cachedRoot = juce::File();
}
