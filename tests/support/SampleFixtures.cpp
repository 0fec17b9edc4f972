/*
 * Writes synthesized test audio and sample folders to disk, builds raw WAV and AIFF headers by
 * hand, and checks a SampleLibrary for internal consistency. sampleValue defines every frame of
 * each content kind, render fills a buffer from it, and writeAudioFile encodes that buffer either
 * with a JUCE format or, for MP3, by writing a temporary 16-bit WAV and running lame found on
 * PATH. writeSampleFolder creates the folder, the optional JSON from makeJson, then each sample's
 * file, stopping at the first failure. findInconsistency holds the library's lock while comparing
 * the folder lists with the sample map.
 */
#include "tests/support/SampleFixtures.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace SampleFixtures
{
namespace
{
// Splits PATH on colons, falling back to "/usr/bin:/bin" when it is unset, and returns the first
// existing file named "lame"; a default File when there is none, which callers compare against.
juce::File findLame()
{
    juce::StringArray path;
    path.addTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", "");

    for (const auto& dir : path)
        if (dir.isNotEmpty())
            if (auto candidate = juce::File (dir).getChildFile ("lame"); candidate.existsAsFile())
                return candidate;

    return {};
}

// MP3 gets nullptr because it is encoded by lame instead; writeWithJuce treats nullptr as failure.
std::unique_ptr<juce::AudioFormat> makeFormat (Format format)
{
    switch (format)
    {
        case Format::wav: return std::make_unique<juce::WavAudioFormat>();
        case Format::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case Format::flac: return std::make_unique<juce::FlacAudioFormat>();
        case Format::ogg: return std::make_unique<juce::OggVorbisAudioFormat>();
        case Format::mp3: break;
    }

    return nullptr;
}

bool writeWithJuce (const juce::File& file, const Audio& audio)
{
    auto format = makeFormat (audio.format);

    // The old file is deleted first because a JUCE file output stream appends to an existing file;
    // deleteFile also succeeds when nothing was there.
    if (format == nullptr || ! file.deleteFile())
        return false;

    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    // Vorbis: the highest quality, so that decoded sines stay close.
    const int quality = audio.format == Format::ogg ? format->getQualityOptions().size() - 1 : 0;
    // Ogg ignores bitsPerSample and always gets 16; every other format uses quality option 0.
    const int bits = audio.format == Format::ogg ? 16 : audio.bitsPerSample;

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), audio.sampleRate,
                                                                              static_cast<unsigned int> (audio.numChannels),
                                                                              bits, {}, quality));
    if (writer == nullptr)
        return false;

    // Released only once the writer exists: if createWriterFor fails, the stream is still owned
    // here and deleted on return.
    static_cast<void> (stream.release()); // the writer owns it now

    const auto buffer = render (audio);
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

bool writeMp3 (const juce::File& file, const Audio& audio)
{
    const auto lame = findLame();

    // Fails before writing anything when lame is not on PATH.
    if (lame == juce::File())
        return false;

    // lame is fed a 16-bit WAV copy of the same signal, whatever bit depth was asked for.
    Audio asWav = audio;
    asWav.format = Format::wav;
    asWav.bitsPerSample = 16;

    // A sibling temporary file, e.g. "kick.mp3" uses "kick.lame-input.wav" in the same folder.
    const auto wav = file.getSiblingFile (file.getFileNameWithoutExtension() + ".lame-input.wav");

    if (! writeWithJuce (wav, asWav))
        return false;

    juce::ChildProcess process;
    const bool started = process.start (juce::StringArray { lame.getFullPathName(), "--quiet", "-b", "192",
                                                            wav.getFullPathName(), file.getFullPathName() });
    bool ok = false;

    if (started)
    {
        // Drains the encoder's output so it cannot stall on a full pipe before finishing.
        process.readAllProcessOutput();
        // Success needs all three: finished within 60 s, exit code 0, and a non-empty MP3.
        ok = process.waitForProcessToFinish (60000) && process.getExitCode() == 0 && file.getSize() > 0;
    }

    // The temporary WAV is removed whether encoding succeeded or not.
    wav.deleteFile();
    return ok;
}
} // namespace

float sampleValue (const Audio& audio, int channel, int index)
{
    switch (audio.content)
    {
        case Content::ramp:
            // Values are (n - 255) / 256 for n in 0..510, so -255/256..255/256. Example: channel
            // 0, index 1 gives (37 - 255) / 256 = -0.8516; channel 1, index 0 gives (101 - 255) /
            // 256 = -0.6016.
            return static_cast<float> (((index * 37 + channel * 101) % 511) - 255) / 256.0f;

        case Content::sine:
        {
            // At 441 Hz and 44100 Hz a period is 100 samples; channel c starts c quarter periods
            // later.
            const double phase = juce::MathConstants<double>::twoPi * audio.frequency * index / audio.sampleRate
                                 + juce::MathConstants<double>::halfPi * channel;
            return static_cast<float> (0.5 * std::sin (phase));
        }

        case Content::click:
            // Index 0 is always a click; with the default interval of 100 the clicks fall on 0,
            // 100, 200 and so on.
            return index % audio.clickInterval == 0 ? 0.5f : 0.0f;

        case Content::tones:
        {
            // No tones or no frames gives silence through the shared return below.
            if (audio.tones.empty() || audio.numSamples <= 0)
                break;

            // Each tone: its fundamental and a quieter octave (the same pitch
            // class), a 10 ms attack, an exponential decay and a 10 ms fade
            // to silence at its end.
            const int count = static_cast<int> (audio.tones.size());
            // In turn, e.g. 1000 frames and 3 tones: length 333, index 700 falls in tone 2 at
            // position 34; index 999 would be tone 3, so it is clamped to tone 2 at position 333.
            const int length = audio.tonesInTurn ? juce::jmax (1, audio.numSamples / count) : audio.numSamples;
            const int first = audio.tonesInTurn ? juce::jmin (count - 1, index / length) : 0;
            const int last = audio.tonesInTurn ? first : count - 1;
            const int position = audio.tonesInTurn ? index - first * length : index;
            const double seconds = position / audio.sampleRate;
            const double ramp = 0.01 * audio.sampleRate;
            // Attack and release ramps are 441 frames at 44100 Hz; the decay reaches exp(-3),
            // about 0.05, at the end of its length. Positions past the length make the release
            // term negative, hence the max with 0 below.
            const double envelope = std::min ({ 1.0, position / ramp, (length - position) / ramp })
                                    * std::exp (-3.0 * position / length);
            double value = 0.0;

            for (int tone = first; tone <= last; ++tone)
            {
                const double phase = juce::MathConstants<double>::twoPi * audio.tones[(size_t) tone] * seconds;
                // The octave is at a quarter of the fundamental's amplitude and shifted 0.3 rad
                // per channel.
                value += std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.3 * channel);
            }

            // Each tone peaks at most 1.25, so the peak stays within 0.625 when the tones play in
            // turn and within 0.75 when all sound together.
            const double gain = audio.tonesInTurn ? 0.5 : 0.6 / count;
            return static_cast<float> (gain * std::max (0.0, envelope) * value);
        }

        case Content::silence:
            break;
    }

    return 0.0f;
}

juce::AudioBuffer<float> render (const Audio& audio)
{
    // Channel-major fill: all frames of channel 0, then channel 1, each value from sampleValue.
    juce::AudioBuffer<float> buffer (audio.numChannels, audio.numSamples);

    for (int ch = 0; ch < audio.numChannels; ++ch)
        for (int i = 0; i < audio.numSamples; ++i)
            buffer.setSample (ch, i, sampleValue (audio, ch, i));

    return buffer;
}

const char* extensionOf (Format format)
{
    switch (format)
    {
        case Format::wav: return ".wav";
        case Format::aiff: return ".aiff";
        case Format::flac: return ".flac";
        case Format::ogg: return ".ogg";
        case Format::mp3: return ".mp3";
    }

    // Only reached for a value outside the enum.
    return "";
}

bool canWriteMp3()
{
    // The same PATH search writeMp3 makes, so a true result means writeMp3 will find lame.
    return findLame() != juce::File();
}

bool writeAudioFile (const juce::File& file, const Audio& audio)
{
    // Creating the parent succeeds also when it already exists, so a "samples" subfolder is made
    // on first use.
    if (! file.getParentDirectory().createDirectory())
        return false;

    return audio.format == Format::mp3 ? writeMp3 (file, audio) : writeWithJuce (file, audio);
}

juce::String makeJson (const Folder& folder)
{
    auto root = std::make_unique<juce::DynamicObject>();

    // The "_library_type" property comes first, before any sample.
    if (folder.libraryType.isNotEmpty())
        root->setProperty ("_library_type", folder.libraryType);

    for (const auto& sample : folder.samples)
    {
        // Unlisted samples still get their audio file from writeSampleFolder.
        if (! sample.listed)
            continue;

        auto entry = std::make_unique<juce::DynamicObject>();
        juce::Array<juce::var> names;

        for (const auto& n : sample.noteNames)
            names.add (n);

        // "note_names" is always written, as [] when empty.
        entry->setProperty ("note_names", names);

        if (sample.writePitchClasses)
        {
            juce::Array<juce::var> classes;

            for (int pc : sample.pitchClasses)
                classes.add (pc);

            entry->setProperty ("pitch_classes", classes);
        }

        // A later sample with the same name replaces the earlier entry's value.
        root->setProperty (sample.name, juce::var (entry.release()));
    }

    return juce::JSON::toString (juce::var (root.release()));
}

juce::File writeSampleFolder (const juce::File& root, const juce::String& name, const Folder& folder)
{
    auto dir = root.getChildFile (name);

    // On any failure the folder and files written so far are left in place.
    if (! dir.createDirectory())
        return {};

    // The JSON always goes in the folder itself, even when the audio goes into "samples".
    if (folder.writeJson && ! dir.getChildFile ("samples_data.json").replaceWithText (makeJson (folder)))
        return {};

    const auto audioDir = folder.useSamplesSubfolder ? dir.getChildFile ("samples") : dir;

    for (const auto& sample : folder.samples)
    {
        if (! sample.writeFile)
            continue;

        auto fileName = sample.fileName;

        if (fileName.isEmpty())
        {
            // Only ".wav" is stripped: "kick.wav" as FLAC becomes "kick.flac", while "snare.aiff"
            // as WAV becomes "snare.aiff.wav".
            const auto base = sample.name.endsWith (".wav") ? sample.name.dropLastCharacters (4) : sample.name;
            fileName = base + extensionOf (sample.audio.format);
        }

        if (! writeAudioFile (audioDir.getChildFile (fileName), sample.audio))
            return {};
    }

    return dir;
}

TempDir::TempDir()
    // CTest runs tests in parallel processes: a random name keeps them apart.
    : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("kovra-test-" + juce::Uuid().toString()))
{
    // The result is not checked; a failure shows up later when files cannot be written.
    dir.createDirectory();
}

TempDir::~TempDir()
{
    // Removes the directory with everything written into it.
    dir.deleteRecursively();
}
// A 44-byte little-endian PCM header (format tag 1). The RIFF size follows the bytes actually
// written, while the data chunk may claim more or less. Example: 2 channels, 44100 Hz, 16 bits
// give 176400 bytes per second and 4 bytes per frame.
juce::MemoryBlock wavBytes (int channels, int sampleRate, int bits, juce::uint32 claimedDataBytes, size_t actualDataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (int (36 + actualDataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (short (channels));
    out.writeInt (sampleRate);
    out.writeInt (int (juce::int64 (sampleRate) * channels * bits / 8));
    out.writeShort (short (juce::int64 (channels) * bits / 8));
    out.writeShort (short (bits));
    out.write ("data", 4);
    out.writeInt (int (claimedDataBytes));
    out.writeRepeatedByte (0x11, actualDataBytes);
    return out.getMemoryBlock();
}

juce::MemoryBlock floatWavBytes (const std::vector<float>& values)
{
    // Four bytes per value, so the RIFF size is 36 + 4 × count.
    const auto dataBytes = int (values.size() * sizeof (float));
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3);
    out.writeShort (1);
    out.writeInt (44100);
    out.writeInt (44100 * 4);
    out.writeShort (4);
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (dataBytes);

    for (const auto value : values)
        out.writeFloat (value);

    return out.getMemoryBlock();
}

// A big-endian AIFF. The FORM size is 4 for "AIFF", 26 for the COMM chunk with its header, 16 for
// the SSND header with offset and block size, plus the data written.
juce::MemoryBlock aiffBytes (int channels, juce::uint32 claimedFrames, int bits, size_t actualDataBytes)
{
    juce::MemoryOutputStream out;
    const auto frameBytes = juce::uint32 (channels * bits / 8);
    out.write ("FORM", 4);
    out.writeIntBigEndian (int (4 + 26 + 16 + actualDataBytes));
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian (short (channels));
    out.writeIntBigEndian (int (claimedFrames));
    out.writeShortBigEndian (short (bits));
    const unsigned char rate44100[10] = { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 };
    // The sample-rate field is a fixed 10-byte value, whatever `channels` and `bits` are.
    out.write (rate44100, 10);
    out.write ("SSND", 4);
    // The SSND size follows the claimed frames, not the data written: 2 channels of 16 bits and
    // 100 claimed frames give 8 + 100 × 4 = 408.
    out.writeIntBigEndian (int (8 + claimedFrames * frameBytes));
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    out.writeRepeatedByte (0x11, actualDataBytes);
    return out.getMemoryBlock();
}

juce::String findInconsistency (const SampleLibrary& library)
{
    // The whole check runs under the library's lock, so it sees one state.
    const juce::SpinLock::ScopedLockType sl (library.lock);
    size_t listed = 0;

    for (const auto& [folder, names] : library.folderContents)
    {
        for (const auto& name : names)
        {
            ++listed;
            const auto it = library.samples.find (name);

            if (it == library.samples.end())
                return name + " is listed under " + folder + " but not loaded";

            if (it->second == nullptr || it->second->folder != folder)
                return name + " is listed under " + folder + ", not under its own folder";

            if (std::count (names.begin(), names.end(), name) != 1)
                return name + " is listed more than once";
        }
    }

    // Each listed name was found, matched its own folder and appeared once in its list, so the
    // listed names are distinct; an equal count means every loaded sample is listed.
    if (listed != library.samples.size())
        return "a loaded sample is missing from its folder list";

    for (const auto& [name, sample] : library.samples)
    {
        if (sample == nullptr || sample->name != name)
            return name + " is not stored under its name";

        if (sample->audio == nullptr)
            return name + " has no audio";

        const auto channels = sample->audio->getNumChannels();
        const auto frames = sample->audio->getNumSamples();

        if (channels < 1 || channels > SampleLibrary::maxChannels)
            return name + " has " + juce::String (channels) + " channels";

        if (channels != sample->numChannels)
            return name + ": numChannels does not match its audio";

        // Computed in 64 bits so large channel-by-frame products do not overflow.
        if (juce::int64 (channels) * frames * juce::int64 (sizeof (float)) > SampleLibrary::maxDecodedBytes)
            return name + " is larger than the decoded size limit";

        // The negated comparison also rejects NaN.
        if (! (sample->sampleRate > 0.0) || ! std::isfinite (sample->sampleRate))
            return name + " has no positive finite sample rate";

        // Empty audio must have no waveform; any other must have exactly waveformSize points.
        if (sample->waveform.size() != (frames == 0 ? 0u : size_t (SampleLibrary::waveformSize)))
            return name + " has a waveform of " + juce::String ((int) sample->waveform.size()) + " points";

        for (const auto pitchClass : sample->pitchClasses)
            if (pitchClass < 0 || pitchClass > 11)
                return name + " has pitch class " + juce::String (pitchClass);
    }

    // An empty string means no rule was broken.
    return {};
}

} // namespace SampleFixtures
