#pragma once

#include "engine/NoteSource.h"
#include "engine/RequestQueue.h"
#include "engine/SampleLibrary.h"
#include "engine/VoicePool.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// A value that is read and written atomically (relaxed) but can still be
// copied along with the record that holds it: copying loads, assigning stores.
template <typename T>
struct CopyableAtomic
{
    static_assert (std::atomic<T>::is_always_lock_free, "read on the audio thread");

    CopyableAtomic (T initial = T {}) noexcept : value (initial) {}
    CopyableAtomic (const CopyableAtomic& other) noexcept : value (other.load()) {}
    CopyableAtomic& operator= (const CopyableAtomic& other) noexcept
    {
        store (other.load());
        return *this;
    }
    CopyableAtomic& operator= (T newValue) noexcept
    {
        store (newValue);
        return *this;
    }

    operator T() const noexcept { return load(); }
    T load() const noexcept { return value.load (std::memory_order_relaxed); }
    void store (T newValue) noexcept { value.store (newValue, std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};

// One entry of the sequencer's timeline: a sample of the library started at
// `start` seconds on every pass of the loop.
struct SequencerTrack
{
    SequencerTrack() = default;
    explicit SequencerTrack (const juce::String& sampleName) : name (sampleName) {}

    juce::String name;                       // key in SampleLibrary::samples; empty: never triggers, not listed
    juce::String folder;                     // folder key the sample was loaded under (the project saves it)
    double start = 0.0;                      // seconds on the timeline
    double duration = 0.0;                   // seconds of the sample at its own rate (drawing, MIDI note length)
    CopyableAtomic<int> transposition { 0 }; // current fitting shift for display; the audio thread writes it
    float volume = 1.0f;                     // level factor of the track's voices
    bool muted = false;                      // a muted track never triggers
    juce::uint32 colour = 0xff808080;        // lane colour, ARGB (juce::Colour (colour) in the panels)
    int midiNote = 60;                       // note of the track's MIDI events (& 0x7f)
    int midiChannel = 1;                     // channel 1..16 of the track's MIDI events (clamped)
};

// The sequencer play mode: tracks on a timeline that loops every `loopLength`
// seconds. While it plays, each audio block covers the next stretch of the
// timeline, and every track whose start lies in that stretch starts its sample
// once per pass on the engine's own pool of 512 voices, shifted to fit the
// current scale or chord. With the MIDI output on, each trigger also sends a
// note (see processBlock).
//
// Threads:
// - Audio thread: processBlock(), onScaleChanged(), onChordChanged().
//   prepare() and releaseResources() run while no block does.
// - Message thread: setPosition(), setLoopLength(), setUseChord().
// - Any thread but the audio thread (the message thread, a host's restore):
//   the track operations (addTrack() .. editAllTracks()) and the track
//   getters (getTracks(), getNumTracks(), copyTracksIfChanged()). Each holds
//   `tracksLock` (entered) for as long as it reads or writes the list; no one
//   else reaches the list. The audio thread writes one field, a track's
//   `transposition`, and only while it holds the lock too.
// - Any thread (parameter changes, the audio thread included): start(),
//   stop(), setMasterVolume(), setPortamento(), setMidiOutputEnabled(), and
//   stores into `gracefulStop` and `globalTranspose`.
// - `tracksLock` is only tried on the audio thread: when it is busy, no track
//   triggers in that block (and nothing makes that up later in the pass), and
//   a scale or chord change leaves the tracks' transpositions as they were.
// - Every change to the list or a field of it, the audio thread's included,
//   counts up `tracksVersion` while the lock is held, so that the panels copy
//   the tracks only when something changed (copyTracksIfChanged).
// - Changes to sounding voices asked for off the audio thread (stops, refits,
//   levels, glide times) go through `voiceRequests` (RequestQueue.h) and are
//   applied, in the order they were made, at the start of the next block,
//   right after the pool's own requests. The scalar state is atomic.
// - The message thread reads the current sets through `scaleMask` and
//   `chordMask` (pitchClassesOfMask), never through the vectors.
class SequencerEngine
{
public:
    static constexpr int numVoices = 512;
    static constexpr int maxTriggeredTracks = 512; // tracks at this index or above never trigger

    // MIDI: every event is three bytes; the largest number a block can hold is
    // one pending note-off per channel and note plus, for each triggered
    // track, its note-on and the early note-off of a retriggered note.
    static constexpr int numMidiKeys = 16 * 128;
    static constexpr int bytesPerMidiEvent = 4 + 2 + 3; // position, size, message, as juce::MidiBuffer stores it
    static constexpr int maxMidiEventsPerBlock = numMidiKeys + 2 * maxTriggeredTracks;
    static constexpr int midiBufferBytes = maxMidiEventsPerBlock * bytesPerMidiEvent;
    static constexpr int noteOnVelocity = 102;
    static constexpr double defaultNoteSeconds = 0.5; // MIDI note length of a track without a duration

    // Removals whose voice stop is still waiting for a block.
    static constexpr int numStopNameSlots = 128;

    explicit SequencerEngine (SampleLibrary& sampleLibrary);
    ~SequencerEngine();

    SequencerEngine (const SequencerEngine&) = delete;
    SequencerEngine& operator= (const SequencerEngine&) = delete;

    //==============================================================================
    SampleLibrary* library;
    VoicePool voicePool { numVoices };      // every voice it starts has owner -1
    double sampleRate = 44100.0;            // set by prepare
    std::atomic<double> loopLength { 8.0 }; // seconds, at least 1
    std::atomic<double> position { 0.0 };   // playhead, seconds
    std::atomic<bool> isPlaying { false };
    std::vector<int> scalePitchClasses;     // audio thread only (capacity for 12)
    std::vector<int> chordPitchClasses;     // audio thread only (capacity for 12)
    std::atomic<uint16_t> scaleMask { 0 };  // the scale set as a mask, for the message thread
    std::atomic<uint16_t> chordMask { 0 };  // the chord set as a mask, for the message thread
    std::atomic<int> useChord { 0 };        // NoteSource of the tracks: 0 Scale, 1 Chord
    std::atomic<int> globalTranspose { 0 }; // semitones, for the timeline's drawn lengths
    std::atomic<float> masterVolume { 1.0f };
    std::array<std::atomic<double>, maxTriggeredTracks> lastTriggerTimes; // start of the last trigger per index, -1 = none
    std::atomic<int> gracefulStop { 1 };                                  // non-zero: stop() lets sounding voices play out

    // A change to sounding voices made off the audio thread. Every kind but
    // stopSampleVoices stands for the newest state (a level, a glide time,
    // "stop everything", "refit") and waits at most once in the queue; a
    // stop of one sample's voices holds a stop-name slot while it waits, so
    // there are never more of them than slots. The queue cannot fill.
    struct VoiceRequest
    {
        enum class Kind : uint8_t
        {
            stopAllVoices,   // SampleVoice::stop on every sounding voice; ends pending MIDI notes
            endNotes,        // ends pending MIDI notes
            refit,           // the pool's onScaleChanged with the set the tracks follow when applied
            setLevel,        // every sounding voice to masterVolume
            setGlideTime,    // every voice's glide to the pool's glideTimeMs
            stopSampleVoices // stop the voices whose sample has the name in stop slot `slot`; ends notes
        };

        Kind kind = Kind::endNotes;
        int slot = -1;
    };

    static constexpr size_t numVoiceRequestKeys = static_cast<size_t> (VoiceRequest::Kind::stopSampleVoices);

    RequestQueue<VoiceRequest, 1024, numVoiceRequestKeys> voiceRequests;
    static_assert (numStopNameSlots + numVoiceRequestKeys <= decltype (voiceRequests)::capacity);

    //==============================================================================
    // Stores the rate and prepares the voices; requests made meanwhile are
    // applied. MIDI notes still pending end at the start of the next block.
    // A rate that is not above 0 leaves the engine silent (blocks neither
    // render, trigger nor move the playhead) until a prepare with a real rate.
    void prepare (double newSampleRate, int blockSize);

    // Audio thread, once per block: applies the pending requests, triggers the
    // tracks whose start lies in this block (while playing), renders every
    // sounding voice into `mix` (added to what it holds) and advances the
    // playhead by the block's own length, mix.getNumSamples().
    void processBlock (juce::AudioBuffer<float>& mix) noexcept;

    // The same, writing the sequencer's MIDI events of this block into `midi`
    // at positions 0 .. mix.getNumSamples() - 1. While the MIDI output is on,
    // a trigger sends a note-on (0x90 | channel, note, velocity 102) at its
    // offset in the block and, `duration` seconds later (0.5 without one), its
    // note-off (0x80 | channel, note, 0), which is kept and written in the
    // block where it falls. A new note-on of a channel and note whose note-off
    // is pending first ends that note, so that every note-on has one note-off.
    // stop(), clearAllTracks(), removeTrack(), turning the MIDI output off,
    // releaseResources() and prepare() end every pending note at position 0 of
    // the next block that has a MIDI buffer; those closing note-offs are the
    // only events written while the output is off, so the caller delivers
    // whatever this writes.
    //
    // No allocation as long as the caller reserved midiBufferBytes in `midi`
    // (MidiBuffer::ensureSize) and empties it every block: the engine never
    // lets the buffer's content grow beyond that size (what does not fit
    // waits for the next block, a note-on that does not fit is not sent).
    void processBlock (juce::AudioBuffer<float>& mix, juce::MidiBuffer& midi) noexcept;

    // The same for one piece of a longer block that `midi` collects whole:
    // every event goes in at midiOffset + its position in the piece, and the
    // room limit above applies to the whole buffer (what does not fit waits
    // for the next piece or block).
    void processBlock (juce::AudioBuffer<float>& mix, juce::MidiBuffer& midi, int midiOffset) noexcept;

    // While no block runs (the processor's releaseResources): every sounding
    // voice fades out; pending MIDI notes end at the start of the next block.
    void releaseResources() noexcept;

    // Any thread.
    void start() noexcept;
    void stop() noexcept;

    // Message thread. stop(), clearAllTracks() and setPosition() move the
    // playhead; a block running meanwhile leaves it where they put it (its
    // own advance is dropped), and the next block starts there.
    void setPosition (double seconds) noexcept;
    void setLoopLength (double seconds) noexcept;
    void setUseChord (bool chord);

    //==============================================================================
    // The tracks, in lane order. Any thread but the audio thread (see above);
    // an index outside the list makes an operation do nothing.

    // A new track at the end: one for the sample of that name, or a copy of
    // `track`.
    void addTrack (const juce::String& sampleName);
    void addTrack (const SequencerTrack& track);

    // Removes the track at `index`; its voices stop at the next block.
    void removeTrack (int index);

    // Removes every track, stops every voice and puts the playhead at 0.
    void clearAllTracks();

    // clearAllTracks(), then `newTracks` in their order (a project restored).
    void replaceAllTracks (const std::vector<SequencerTrack>& newTracks);

    // The track's start, `seconds` as given.
    void setTrackStart (int index, double seconds);

    // The track's start wrapped into the loop: what is left of it after whole
    // loops (a start before 0 counted back from the loop's end).
    void wrapTrackIntoLoop (int index);

    // Moves the track at `from` to lane `to`; the tracks between close up.
    void moveTrack (int from, int to);

    // Spreads the tracks of `lanes` evenly over the loop: the k-th of them
    // starts at k * loopLength / lanes.size() (indices outside the list keep
    // their share, unused).
    void spreadTracks (const std::vector<int>& lanes);

    // Shuffles the samples among the lanes of `lanes`, with `seed`: each lane
    // keeps its place and its other fields, and takes the name, folder,
    // start, duration and colour of one of the others.
    void shuffleTracks (const std::vector<int>& lanes, uint32_t seed);

    // Calls edit (SequencerTrack&) on the track at `index` with the list held,
    // and whether there was one. The edit changes only that track's fields and
    // calls nothing of the engine.
    template <typename Edit>
    bool editTrack (int index, Edit&& edit)
    {
        const juce::SpinLock::ScopedLockType lock (tracksLock);

        if (index < 0 || index >= static_cast<int> (tracks.size()))
            return false;

        edit (tracks[static_cast<size_t> (index)]);
        countTrackChange();
        return true;
    }

    // The same for every track in lane order, edit (int index, SequencerTrack&).
    template <typename Edit>
    void editAllTracks (Edit&& edit)
    {
        const juce::SpinLock::ScopedLockType lock (tracksLock);

        for (size_t i = 0; i < tracks.size(); ++i)
            edit (static_cast<int> (i), tracks[i]);

        countTrackChange();
    }

    // A copy of the tracks, and their number.
    std::vector<SequencerTrack> getTracks() const;
    int getNumTracks() const;

    // The count of changes to the tracks so far (see Threads above).
    uint64_t getTracksVersion() const noexcept { return tracksVersion.load (std::memory_order_acquire); }

    // Brings `copy` up to date when the tracks changed since `copiedVersion`
    // (which it updates), and whether it did. Unchanged, it costs an atomic
    // load and takes no lock.
    bool copyTracksIfChanged (std::vector<SequencerTrack>& copy, uint64_t& copiedVersion) const;

    // Tests only: the room the list has (512 tracks from construction), and
    // the list held for as long as it lives, as an edit running meanwhile
    // would hold it.
    size_t getTrackCapacityForTesting() const;

    struct ScopedTracksHeldForTesting
    {
        explicit ScopedTracksHeldForTesting (SequencerEngine& e) : lock (e.tracksLock) {}
        const juce::SpinLock::ScopedLockType lock;
    };

    //==============================================================================
    // Audio thread (and prepare time): the new scale or chord set.
    void onScaleChanged (const std::vector<int>& scale);
    void onChordChanged (const std::vector<int>& chord);

    // Any thread.
    void setMasterVolume (float volume) noexcept;
    void setPortamento (float milliseconds) noexcept;

    // Any thread: the MIDI-output switch (the processor hands it the
    // "seq_midiOutput" parameter every block). Off at construction.
    void setMidiOutputEnabled (bool shouldSend) noexcept { midiOutputEnabled.store (shouldSend, std::memory_order_relaxed); }
    bool isMidiOutputEnabled() const noexcept { return midiOutputEnabled.load (std::memory_order_relaxed); }

    //==============================================================================
    // Bit i set for each pitch class i of the set (values reduced to 0..11).
    static uint16_t maskOfPitchClasses (const std::vector<int>& pitchClasses) noexcept;

    // The pitch classes 0..11 whose bits are set, ascending.
    static std::vector<int> pitchClassesOfMask (uint16_t mask);

    // Audio thread (or while no block runs): MIDI notes whose note-off is still to come.
    int getNumPendingNoteOffs() const noexcept { return numPendingNoteOffs; }

    // Tests only (null in the product): called on the audio thread in every
    // block after the triggers and the rendering, right before the playhead
    // advances, to act there as another thread would during a block.
    void (*duringBlockForTesting) (SequencerEngine&) = nullptr;

private:
    std::atomic<bool> midiOutputEnabled { false };

    mutable juce::SpinLock tracksLock;         // guards `tracks` and every track field
    std::vector<SequencerTrack> tracks;        // lane order; capacity for 512 from construction
    std::atomic<uint64_t> tracksVersion { 0 }; // changes to `tracks`, counted while the lock is held

    // With `tracksLock` held, after a change to the list or a field of it.
    void countTrackChange() noexcept { tracksVersion.fetch_add (1, std::memory_order_release); }

    // The tracks into `copy`, and the count of changes they stand for.
    void copyTracks (std::vector<SequencerTrack>& copy, uint64_t& copiedVersion) const;

    // Names for stopSampleVoices, handed over without allocating on the audio
    // thread: a producer claims a free slot, writes the name and marks it
    // ready; the audio thread compares voices against it (no copy) and marks
    // it free again. The string is only ever replaced on a producer's thread.
    struct StopNameSlot
    {
        enum State : int
        {
            free = 0,
            writing = 1,
            ready = 2
        };
        std::atomic<int> state { free };
        juce::String name;
    };

    std::array<StopNameSlot, numStopNameSlots> stopNameSlots;

    // Moves of the playhead by other threads: their count and the newest
    // target. A block that sees the count change starts from the target, and
    // one during which it changed puts the target back after its advance.
    std::atomic<uint64_t> playheadMoves { 0 };
    std::atomic<double> playheadMovedTo { 0.0 };
    uint64_t playheadMovesSeen = 0; // audio thread

    // The MIDI notes of one block's triggers, sent in time order once the
    // triggers ran in lane order (audio thread).
    struct TriggerNote
    {
        int offset = 0;
        int channel = 0;
        int note = 0;
        double seconds = 0.0;
    };

    std::array<TriggerNote, maxTriggeredTracks> blockNotes;
    int numBlockNotes = 0;

    // MIDI state, audio thread only (and prepare / releaseResources).
    std::array<int64_t, numMidiKeys> noteOffDue; // absolute sample of each pending note-off, -1 = none
    int numPendingNoteOffs = 0;
    int64_t sampleClock = 0;    // samples of every block so far
    bool endingNotes = false;   // pending note-offs go out at the start of the next block
    int midiPositionOffset = 0; // added to every event position of the current block

    void runBlock (juce::AudioBuffer<float>& mix, juce::MidiBuffer* midi) noexcept;
    void applyVoiceRequest (const VoiceRequest& request) noexcept;
    bool postVoiceRequest (VoiceRequest::Kind kind) noexcept;
    void resetTriggerTimes() noexcept;
    void movePlayhead (double seconds) noexcept;
    void commitPlayhead (double advanced, uint64_t movesAtStart) noexcept;

    void triggerTrack (const SequencerTrack& track) noexcept;
    void retransposeTracks (const std::vector<int>& target, bool keepWhenNothingFits) noexcept;

    // The voices and, when the track lock is free, the tracks follow a new
    // scale or chord (audio thread).
    void refitVoicesAndTracks (const std::vector<int>& pitchClasses);

    static bool hasRoomFor (const juce::MidiBuffer& midi, int numEvents) noexcept;
    void addNoteEvent (juce::MidiBuffer& midi, int status, int note, int velocity, int samplePosition) const noexcept;
    void collectTrackNote (const SequencerTrack& track, int offset) noexcept;
    void sendBlockNotes (juce::MidiBuffer& midi) noexcept;
    void sendNote (juce::MidiBuffer& midi, const TriggerNote& note) noexcept;
    void endPendingNotesNow (juce::MidiBuffer& midi) noexcept;
    void sendDueNoteOffs (juce::MidiBuffer& midi, int numSamples) noexcept;
};
