// The sequencer's threads as the plug-in has them: the audio thread runs the
// blocks and the scale changes (and, as hosts do, some parameter changes), a
// host thread makes parameter changes, and the message thread edits and reads
// the tracks, seeks, switches the note source and changes the library.
// tools/test.sh runs the tests named *.Concurrent* under ThreadSanitizer.
#include "engine/SampleReleaseQueue.h"
#include "engine/SequencerEngine.h"
#include "engine/TranspositionUtils.h"
#include "tests/support/TestSamples.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
int countEvents (const juce::MidiBuffer& midi, int statusHighNibble)
{
    int n = 0;
    for (const auto meta : midi)
        n += (meta.data[0] & 0xf0) == statusHighNibble ? 1 : 0;
    return n;
}

TEST (SequencerThreads, ConcurrentEditsReadsAndRequestsWhileTheAudioThreadPlays)
{
    SampleLibrary library;
    const std::vector<std::vector<int>> sets { { 0, 4, 7 }, { 2, 5, 9 }, {}, { 0, 1, 2 }, { 1, 6 }, { 4, 11 } };
    std::vector<SamplePtr> samples;
    for (size_t i = 0; i < sets.size(); ++i)
        samples.push_back (TestSamples::makeNoise (("q" + std::to_string (i)).c_str(), 1 + (int) i % 2,
                                                   2000 + 700 * (int) i, 48000.0, sets[i], (int) i + 1));
    {
        const juce::SpinLock::ScopedLockType lock (library.lock);
        for (const auto& s : samples)
            library.samples[s->name] = s;
    }

    SequencerEngine engine (library);
    engine.voicePool.setFadeInTime (0.005f);
    engine.prepare (48000.0, 256);
    engine.setLoopLength (1.0);
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::atomic<bool> rendering { true };
    std::atomic<int> noteOns { 0 }, noteOffs { 0 }, messageRounds { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> mix (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (static_cast<size_t> (SequencerEngine::midiBufferBytes));
        const std::vector<int> scales[] = { { 0, 2, 4, 5, 7, 9, 11 }, { 1, 3, 6, 8, 10 }, { 0, 3, 7 } };

        // However the machine schedules the threads, the blocks go on until
        // the message thread has had its rounds and some note was sent (the
        // host may have stopped the sequencer and not yet started it again);
        // a sequencer that never sends one fails below, after the cap.
        for (int b = 0; b < 1500 || ((messageRounds.load() < 20 || noteOns.load() == 0) && b < 30000); ++b)
        {
            mix.setSize (2, 64 + (b % 4) * 64, false, false, true);
            mix.clear();
            midi.clear();
            if (b % 9 == 0)
                engine.onScaleChanged (scales[b % 3]);
            if (b % 13 == 0)
                engine.onChordChanged (scales[(b + 1) % 3]);
            if (b % 50 == 0)
                engine.setMidiOutputEnabled (b % 100 != 0);
            if (b % 70 == 0)
                engine.setMasterVolume (0.5f + 0.1f * (float) (b % 3)); // host automation on the audio thread

            engine.processBlock (mix, midi);
            noteOns += countEvents (midi, 0x90);
            noteOffs += countEvents (midi, 0x80);
            std::this_thread::sleep_for (std::chrono::microseconds (50)); // blocks come at intervals
        }
        rendering = false;
    });

    std::thread host ([&] {
        for (int i = 0; rendering.load(); ++i)
        {
            if (i % 40 == 0)
                engine.stop();
            else if (i % 40 == 3)
                engine.start();
            engine.gracefulStop = i % 3 == 0 ? 0 : 1;
            engine.setMasterVolume (0.2f + 0.1f * (float) (i % 5));
            engine.setPortamento ((float) (i % 4) * 15.0f);
            engine.globalTranspose = i % 3;
            engine.voicePool.setGlobalTranspose (i % 3);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    // The message thread: what the panels do on their timers and gestures.
    int reads = 0;
    std::vector<SequencerTrack> copy;
    uint64_t copiedVersion = ~uint64_t { 0 };
    for (int i = 0; rendering.load(); ++i)
    {
        if (engine.getNumTracks() < 40)
        {
            SequencerTrack track (samples[(size_t) i % samples.size()]->name);
            track.start = (double) (i % 97) / 97.0;
            track.duration = 0.05 * (double) (i % 5);
            track.midiNote = 40 + i % 30;
            track.midiChannel = 1 + i % 3;
            engine.addTrack (track);
        }
        else if (i % 2 == 0)
        {
            engine.removeTrack (i % 40);
        }

        if (i % 7 == 0)
        {
            if (engine.getNumTracks() > 2)
                engine.moveTrack (0, 1);
            engine.editAllTracks ([] (int, SequencerTrack& track) { track.start = std::fmod (track.start + 0.013, 1.0); });
        }

        if (i % 11 == 0)
            engine.setPosition ((double) (i % 10) / 10.0);
        if (i % 17 == 0)
            engine.setUseChord (i % 34 == 0);
        if (i % 23 == 0)
            engine.setLoopLength (1.0 + (double) (i % 3));
        if (i % 150 == 0)
            engine.clearAllTracks();
        if (i % 19 == 0)
        {
            // A folder load replacing a sample while the audio thread looks samples up.
            auto replacement = TestSamples::makeNoise (samples[0]->name.toRawUTF8(), 1, 1500, 48000.0, { 0, 4, 7 }, i);
            const juce::SpinLock::ScopedLockType lock (library.lock);
            library.samples[replacement->name] = replacement;
        }

        // Reads of the copy, as the panels make them.
        engine.copyTracksIfChanged (copy, copiedVersion);
        for (const auto& track : copy)
        {
            EXPECT_GE (track.transposition.load(), TranspositionUtils::minShift);
            EXPECT_LE (track.transposition.load(), TranspositionUtils::maxShift);
            ++reads;
        }
        EXPECT_LE (SequencerEngine::pitchClassesOfMask (engine.scaleMask.load()).size(), 12u);
        EXPECT_LE (SequencerEngine::pitchClassesOfMask (engine.chordMask.load()).size(), 12u);
        EXPECT_GE (engine.position.load(), 0.0);
        (void) engine.isPlaying.load();
        for (size_t v = 0; v < 32; ++v)
            (void) engine.voicePool.voices[v]->getDisplayState();

        SampleReleaseQueue::getInstance().drain();
        messageRounds = i + 1;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    audio.join();
    host.join();
    EXPECT_GT (reads, 0);

    // Every note that was sent ends once the sequencer stops.
    engine.stop();
    juce::AudioBuffer<float> mix (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (static_cast<size_t> (SequencerEngine::midiBufferBytes));
    engine.processBlock (mix, midi);
    EXPECT_GT (noteOns.load(), 0);
    EXPECT_EQ (noteOns.load(), noteOffs.load() + countEvents (midi, 0x80));
    EXPECT_EQ (engine.getNumPendingNoteOffs(), 0);

    for (auto& voice : engine.voicePool.voices)
        voice->reset();
    engine.voicePool.publishDisplayStates();
    SampleReleaseQueue::getInstance().drain();
}
} // namespace
