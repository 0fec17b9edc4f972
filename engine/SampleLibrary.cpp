#include "engine/SampleLibrary.h"

#include "engine/FolderLoad.h"
#include "engine/SampleReleaseQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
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

// JUCE's JSON parser cannot be trusted with two things, which this scan of
// the text checks before it parses. The scan skips strings as the parser
// reads them: in double or single quotes, a backslash escaping the next
// character.
// - Nesting: the parser recurses once per level, so a text nesting arrays
//   and objects deeper than `maxDepth` is refused.
// - Numbers: the parser adds up an integer's digits in an int64 and an
//   exponent's digits in an int without checking, so 18446744073709551623
//   would wrap round to 7 and 5e4294967296 to 5. A number whose digits before
//   the point exceed the int64 range, or whose exponent has more than nine
//   digits, is handed on as the same value in a form the parser reads right:
//   0.<digits>e<exponent>, an exponent of more than nine digits standing for
//   999999999 (beyond every double either way). A minus sign must be followed
//   by a number (blanks between them are allowed, as the parser allows them).
// Returns the text to parse, or nothing when it nests too deep or a minus
// sign stands alone.
std::optional<juce::String> checkJsonText (const juce::String& text, int maxDepth)
{
    const auto isDigit = [] (juce::String::CharPointerType p) { return *p >= '0' && *p <= '9'; };
    const auto digitsEnd = [&isDigit] (juce::String::CharPointerType p)
    {
        while (isDigit (p))
            ++p;

        return p;
    };
    const auto significant = [] (juce::String::CharPointerType from, juce::String::CharPointerType to)
    {
        while (from != to && *from == '0')
            ++from;

        return std::string (from.getAddress(), to.getAddress());
    };

    std::string rewritten;
    const char* copiedUpTo = text.toRawUTF8();
    int depth = 0;
    juce::juce_wchar quote = 0;
    bool escaped = false;
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;

            ++p;
            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
            ++p;
            continue;
        }

        if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return std::nullopt;

            ++p;
            continue;
        }

        if (c == '}' || c == ']')
        {
            --depth;
            ++p;
            continue;
        }

        if (c == '-')
        {
            ++p;

            while (p.isWhitespace())
                ++p;

            if (! isDigit (p))
                return std::nullopt;

            continue;
        }

        if (! isDigit (p))
        {
            ++p;
            continue;
        }

        // A number: digits, maybe a point and digits, maybe an exponent.
        const auto start = p;
        const auto integerEnd = digitsEnd (p);
        const auto integerDigits = significant (start, integerEnd);
        p = integerEnd;
        std::string fractionDigits;

        if (*p == '.')
        {
            const auto fractionEnd = digitsEnd (p + 1);
            fractionDigits.assign ((p + 1).getAddress(), fractionEnd.getAddress());
            p = fractionEnd;
        }

        std::string exponentDigits;
        bool negativeExponent = false;

        if (*p == 'e' || *p == 'E')
        {
            auto q = p + 1;
            negativeExponent = *q == '-';

            if (*q == '-' || *q == '+')
                ++q;

            if (isDigit (q))
            {
                const auto exponentEnd = digitsEnd (q);
                exponentDigits = significant (q, exponentEnd);
                p = exponentEnd;
            }
        }

        const bool integerTooLong = integerDigits.size() > 19
                                     || (integerDigits.size() == 19 && integerDigits > "9223372036854775807");
        const bool exponentTooLong = exponentDigits.size() > 9;

        if (! integerTooLong && ! exponentTooLong)
            continue;

        auto exponent = exponentTooLong ? int64_t (999999999) : (exponentDigits.empty() ? 0 : std::stoll (exponentDigits));
        exponent = (negativeExponent ? -exponent : exponent) + static_cast<int64_t> (integerDigits.size());

        rewritten.append (copiedUpTo, static_cast<size_t> (start.getAddress() - copiedUpTo));
        rewritten += "0." + integerDigits + fractionDigits + "e" + std::to_string (exponent);
        copiedUpTo = p.getAddress();
    }

    if (rewritten.empty())
        return text;

    rewritten.append (copiedUpTo, static_cast<size_t> (p.getAddress() - copiedUpTo));
    return juce::String::fromUTF8 (rewritten.data(), static_cast<int> (rewritten.size()));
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

const juce::var* findProperty (juce::DynamicObject& object, const juce::String& name)
{
    for (const auto& property : object.getProperties())
        if (property.name.toString() == name)
            return &property.value;

    return nullptr;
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
    auto* object = json.getDynamicObject();

    if (object == nullptr)
        return {};

    const auto lower = name.toLowerCase();

    for (const auto& candidate : { name, name + ".wav", lower, lower + ".wav" })
    {
        const auto* value = findProperty (*object, candidate);

        if (value == nullptr || value->getDynamicObject() == nullptr)
            continue;

        auto& entry = *value->getDynamicObject();

        if (const auto* pitchClasses = findProperty (entry, "pitch_classes"); pitchClasses != nullptr && pitchClasses->isArray())
            return pitchClassesFromIntegers (*pitchClasses);

        if (const auto* noteNames = findProperty (entry, "note_names"); noteNames != nullptr && noteNames->isArray())
            return pitchClassesFromNoteNames (*noteNames);

        return {};
    }

    return {};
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
   #if JUCE_LINUX && defined (MADV_POPULATE_WRITE)
    static const auto pageSize = static_cast<uintptr_t> (sysconf (_SC_PAGESIZE));
    constexpr size_t worthwhile = 64 * 1024;

    if (pageSize == 0 || bytes < worthwhile)
        return;

    const auto begin = (reinterpret_cast<uintptr_t> (data) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (reinterpret_cast<uintptr_t> (data) + bytes) & ~(pageSize - 1);

    if (end > begin)
        madvise (reinterpret_cast<void*> (begin), end - begin, MADV_POPULATE_WRITE);
   #else
    juce::ignoreUnused (data, bytes);
   #endif
}

// Floating-point files (and damaged compressed ones) can hold NaN or infinite
// values; one of them would turn every mix the sample plays in into NaN. They
// become silence.
void replaceNonFiniteValues (juce::AudioBuffer<float>& audio) noexcept
{
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        auto* samples = audio.getWritePointer (channel);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}

// Digits 0-9 only; other scripts' digits compare as characters.
bool isDecimalDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}

// The channel count in a RIFF or RF64 WAV file's "fmt " chunk, or -1 when the
// file is no such WAV or its chunks can't be walked. Only the start of the
// file is read: the chunks before "fmt " are few and small in any real file.
int wavHeaderChannelCount (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return -1;

    char id[4] {};

    if (in.read (id, 4) != 4 || (std::memcmp (id, "RIFF", 4) != 0 && std::memcmp (id, "RF64", 4) != 0))
        return -1;

    in.skipNextBytes (4);

    if (in.read (id, 4) != 4 || std::memcmp (id, "WAVE", 4) != 0)
        return -1;

    constexpr juce::int64 headerSearchBytes = 1 << 20;

    for (int chunk = 0; chunk < 64 && in.getPosition() < headerSearchBytes; ++chunk)
    {
        if (in.read (id, 4) != 4)
            return -1;

        const auto chunkSize = (juce::int64) (juce::uint32) in.readInt();

        if (std::memcmp (id, "fmt ", 4) == 0)
        {
            if (chunkSize < 4 || in.getNumBytesRemaining() < 4)
                return -1;

            in.skipNextBytes (2); // the format tag
            return (int) (juce::uint16) in.readShort();
        }

        if (! in.setPosition (in.getPosition() + chunkSize + (chunkSize & 1)))
            return -1;
    }

    return -1;
}
} // namespace

juce::var SampleLibrary::readFolderJson (const juce::File& jsonFile, int64_t maxBytes)
{
    if (! isRegularFile (jsonFile) || jsonFile.getSize() > std::min (maxBytes, maxJsonFileBytes))
        return {};

    const auto text = checkJsonText (jsonFile.loadFileAsString(), maxJsonNestingDepth);

    if (! text.has_value())
        return {};

    juce::var parsed;

    if (juce::JSON::parse (*text, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return {};

    return parsed;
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
    FolderLoad::Request request;
    request.folder = folder;
    request.key = folderName;
    return FolderLoad::loadNow (*this, request).loaded > 0;
}

std::vector<int> SampleLibrary::pitchClassesOfEntry (const juce::var& entry)
{
    auto* object = entry.getDynamicObject();

    if (object == nullptr)
        return {};

    if (const auto* noteNames = findProperty (*object, "note_names"); noteNames != nullptr && noteNames->isArray())
        if (auto fromNames = pitchClassesFromNoteNames (*noteNames); ! fromNames.empty())
            return fromNames;

    if (const auto* pitchClasses = findProperty (*object, "pitch_classes"); pitchClasses != nullptr && pitchClasses->isArray())
        return pitchClassesFromIntegers (*pitchClasses);

    return {};
}

std::vector<int> SampleLibrary::pitchClassesOfSingleSample (const juce::var& entry)
{
    auto* object = entry.getDynamicObject();

    if (object == nullptr)
        return {};

    if (const auto* pitchClasses = findProperty (*object, "pitch_classes"); pitchClasses != nullptr && pitchClasses->isArray())
        return pitchClassesFromIntegers (*pitchClasses);

    if (const auto* noteNames = findProperty (*object, "note_names"); noteNames != nullptr && noteNames->isArray())
        return pitchClassesFromNoteNames (*noteNames);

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

    auto sample = prepareSample (file, pitchClasses, folderName);

    if (sample == nullptr)
        return false;

    // Another thread may have loaded the same name meanwhile; the first one
    // stays and this copy is dropped, outside the lock.
    addSample (sample);
    return true;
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
    if (sample == nullptr)
        return false;

    const juce::SpinLock::ScopedLockType sl (lock);

    if (! samples.emplace (sample->name, sample).second)
        return false;

    folderContents[sample->folder].add (sample->name);
    return true;
}

void SampleLibrary::sortFolder (const juce::String& folderName)
{
    const juce::SpinLock::ScopedLockType sl (lock);

    if (auto it = folderContents.find (folderName); it != folderContents.end())
        std::stable_sort (it->second.begin(), it->second.end(), alphanumericLessThan);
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
    const auto frames = reader.lengthInSamples;
    const auto channels = static_cast<juce::int64> (reader.numChannels);

    if (channels < 1 || channels > maxChannels)
        return nullptr;

    if (! (reader.sampleRate > 0.0) || ! std::isfinite (reader.sampleRate))
        return nullptr;

    if (frames < 0 || frames > std::numeric_limits<int>::max())
        return nullptr;

    if (channels * frames * static_cast<juce::int64> (sizeof (float)) > maxDecodedBytes)
        return nullptr;

    if (frames > maxFramesForFile (file))
        return nullptr;

    // WAV and AIFF store plain frames. Their readers convert only 8, 16, 24
    // and 32-bit samples (others are left unwritten, and JUCE's AIFF reader
    // never finishes a frame wider than its 5760-byte block). A header
    // claiming more frames than the file holds is truncated or corrupt: the
    // reader would pad it with silence.
    if (uncompressedFormatNames.contains (reader.getFormatName()))
    {
        const auto bits = reader.bitsPerSample;

        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return nullptr;

        if (frames * channels * static_cast<juce::int64> (bits / 8) > file.getSize())
            return nullptr;
    }

    auto audio = std::make_unique<juce::AudioBuffer<float>> (static_cast<int> (channels), static_cast<int> (frames));

    if (frames > 0)
        prefaultForWriting (audio->getWritePointer (0), static_cast<size_t> (channels * frames) * sizeof (float));

    if (frames > 0 && ! reader.read (audio.get(), 0, static_cast<int> (frames), 0, true, true))
        return nullptr;

    replaceNonFiniteValues (*audio);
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

juce::File SampleLibrary::findAudioFile (const juce::File& audioFolder, const juce::String& listedName)
{
    // A listed name is a file name in the sample folder, never a path: a name
    // with a separator, or "." / "..", cannot lead the lookup elsewhere.
    if (listedName.isEmpty() || listedName.containsAnyOf ("/\\") || listedName == "." || listedName == "..")
        return {};

    const auto inFolder = [&audioFolder] (const juce::String& fileName)
    {
        // Joined by hand: getChildFile would take a name starting with "~" for
        // a home folder.
        return juce::File (audioFolder.getFullPathName() + juce::File::getSeparatorString() + fileName);
    };

    const bool endsWithWav = listedName.endsWith (".wav");

    if (const auto file = inFolder (endsWithWav ? listedName : listedName + ".wav"); isRegularFile (file))
        return file;

    const auto base = endsWithWav ? listedName.dropLastCharacters (4) : listedName;

    for (const char* extension : AUDIO_FILE_EXTENSIONS)
        if (const auto file = inFolder (base + extension); isRegularFile (file))
            return file;

    return {};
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
        default:  return -1;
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

        if (name.startsWith ("."))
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

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        releasedSamples.swap (samples);
        releasedContents.swap (folderContents);
    }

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
