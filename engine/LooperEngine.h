#pragma once

#include "engine/NoteSource.h"
#include "engine/RequestQueue.h"
#include "engine/SampleLibrary.h"
#include "engine/SampleVoice.h"
#include "engine/TranspositionUtils.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// How a pad plays its current sample; stored as an int in PadState::loopMode.
enum class LoopMode : int
{
    Repeat = 0, // the voice loops the current sample
    Iterate = 1 // the voice plays the sample once; at its end the pad moves on
};

// One looper pad. The audio thread changes these fields; parameter routing
// may write volume, glideMs, noteSource and loopMode from any thread, and
// currentIndex for a stopped pad. Every field is atomic; panels read them as
// a PadDisplay copy and write through the engine's pad setters. The pad's folder and its
// sample names are strings: read them through LooperEngine::getFolder(),
// getSampleNames() and getCurrentSampleName().
struct PadState
{
    std::atomic<int> currentIndex { 0 };   // index of the current sample in the pad's names
    std::atomic<bool> isPlaying { false }; // the pad plays (also while silenced)
    std::atomic<bool> silenced { false };  // nothing of the folder fitted at the last update; the voice was ended
    std::atomic<int> loopMode { static_cast<int> (LoopMode::Repeat) };
    std::atomic<int> noteSource { static_cast<int> (NoteSource::Scale) };
    std::atomic<float> volume { 0.7f };   // pad level 0..1
    std::atomic<float> glideMs { 0.5f };  // glide time of the pad's voice on retransposition
    std::atomic<int> transposition { 0 }; // fitting shift of the current sample, without the global transpose
};

// What a panel may know of one pad: a copy of its PadState fields, each read
// on its own (LooperEngine::getPadDisplay()).
struct PadDisplay
{
    int currentIndex = 0;
    bool isPlaying = false;
    bool silenced = false;
    int loopMode = static_cast<int> (LoopMode::Repeat);
    int noteSource = static_cast<int> (NoteSource::Scale);
    float volume = 0.7f;
    float glideMs = 0.5f;
    int transposition = 0;
};

// The looper: twelve pads, each bound to one library folder and playing one
// sample of it at a time, fitted to the pad's note source. A Repeat pad loops
// its sample; an Iterate pad plays it once and moves on to the next fitting
// sample of the folder. On a scale or chord change a playing pad glides to
// the new shift, or crossfades to the next fitting sample that no other pad
// plays, or falls silent until a later change fits one of its samples again.
// Each pad owns two voices: the current one and the one fading out after a
// crossfade; a crossfade swaps their roles.
//
// Threads:
// - Audio thread (or the owner while it knows no block runs, as in
//   prepareToPlay): processBlock(), onScaleChanged(), onChordChanged(),
//   resetAllVoices(); prepare() runs while no block does. The voices, the
//   pitch-class sets, globalTranspose and glideType belong to it.
// - Any thread: play(), stop(), nextSample(), crossfadeToSample(),
//   updatePadTransposition(), setGlideType(), setFadeInTime() and
//   setGlobalTranspose() are requests (RequestQueue.h) that processBlock()
//   applies before it renders. The settings keep their newest value, one
//   request each. A pad's operations are merged, by the calls that make them,
//   into one pending command per pad that the next block applies whole: the
//   newest folder assignment (which drops what came before it), then a stop
//   when the pad is to stop, the sample chosen since (a crossfade's index
//   and the next-sample steps after it, taken as one move), a start when it
//   is to play, and a refit. However many operations arrive while no block
//   runs, a pad holds one request, and each of them takes effect. The calls
//   return false only for a pad index outside 0..11; nextSample()'s result
//   is only known on the audio thread.
// - Any thread but the audio thread: assignFolder() takes the folder's sample
//   names from the library (entering its lock) on the calling thread and
//   hands them to the audio thread in a record of their own, which the audio
//   thread installs by swapping a pointer; the record it replaces is freed by
//   a later assignFolder() (or the destructor), never on the audio thread.
//   getFolder(), getSampleNames(), getCurrentSampleName() and
//   isSamplePlayingInOtherPad() read those records under a lock that only
//   these readers and that freeing take; the audio thread never takes it.
// - Any thread: the PadState fields and masterVolume, exitModes,
//   exitDuration and gracefulStop are atomics written directly (the latest
//   value wins; the audio thread reads them when it needs them).
// - Panels read the pads through getPadDisplay() and write their loop mode
//   and note source through setPadLoopMode() and setPadNoteSource().
// - Panels read the voices through getCurrentVoiceDisplayState() (or
//   SampleVoice::getDisplayState() of getCurrentVoiceForDisplay()), which
//   processBlock() publishes at the end of every block.
// - The library lock is only ever tried on the audio thread. A look-up that
//   finds it busy skips its step; a playing pad whose fit or start was
//   skipped so (a crossfade's new sample, an Iterate pad's next sample, a
//   silenced pad waking up, a refit after a scale or chord change) tries
//   again at the start of each following block, fitting its current sample
//   first, until it sounds, is stopped or silenced, or its sample has left
//   the library (which silences it).
// - A playing pad that is not silenced always has a sounding current voice
//   or a start waiting for the next block; getCurrentVoiceStatus() tells
//   which, as of the end of the last block.
class LooperEngine
{
public:
    static constexpr int numPads = 12;

    // Folder records alive at once (installed, waiting for a block, or
    // replaced and not yet freed); assignFolder() refuses beyond this.
    static constexpr int maxFolderRecords = 1024;

    // A pad's folder key and the folder's sample names in natural order, as
    // assignFolder() took them. Immutable once handed to the audio thread.
    struct PadFolder
    {
        juce::String folder;
        juce::StringArray sampleNames;
        SampleLibrary::FolderMasks pitchMasks; // of sampleNames, one to one; empty when the library had none
        uint8_t assignment = 0;                // which of the pad's assignments it is (counted round)
    };

    // A change that another thread asks for; what it applies is the newest
    // state that the calls posting it stored (see above).
    struct Request
    {
        enum class Kind : uint8_t
        {
            padCommand, // pad: its merged operations
            setGlideType,
            setFadeInTime,
            setGlobalTranspose
        };

        Kind kind = Kind::padCommand;
        int pad = 0;
    };

    // One key per pad, then one per setting.
    static constexpr size_t numRequestKeys = numPads + 3;

    using Queue = RequestQueue<Request, 1024, numRequestKeys>;

    explicit LooperEngine (SampleLibrary* sampleLibrary);
    ~LooperEngine();

    LooperEngine (const LooperEngine&) = delete;
    LooperEngine& operator= (const LooperEngine&) = delete;

    //==============================================================================
    SampleLibrary* library;
    std::array<PadState, numPads> pads;
    std::array<std::unique_ptr<SampleVoice>, numPads> voices;       // each pad's current voice (owner -1)
    std::array<std::unique_ptr<SampleVoice>, numPads> fadingVoices; // each pad's previous voice, fading out
    std::vector<int> scalePitchClasses;                             // current scale set (capacity for 12); audio thread
    std::vector<int> chordPitchClasses;                             // current chord set (capacity for 12); audio thread
    int globalTranspose = 0;                                        // semitones added to every pad start and retransposition; audio thread
    std::atomic<float> masterVolume { 1.0f };                       // pad gain = pad volume x masterVolume
    std::atomic<ExitModes> exitModes { ExitModes {} };              // exit effect of stops and of pads left without a fitting sample
    std::atomic<float> exitDuration { 0.5f };                       // seconds
    int glideType = static_cast<int> (GlideType::SCurve);           // curve of the pads' voices (set through setGlideType); audio thread
    double sampleRate = 44100.0;                                    // output rate
    bool updatingPad[numPads] = {};                                 // re-entrancy guard of the pad update; audio thread
    std::atomic<int> gracefulStop { 1 };                            // 1: stop and re-assignment end the voice with the exit effect; else a plain fade
    juce::Random random;                                            // the pad cards' random pick (message thread)
    std::array<juce::AudioBuffer<float>, numPads> padBuffers;       // render buffer of each current voice (2 x block)
    std::array<juce::AudioBuffer<float>, numPads> fadingPadBuffers; // render buffer of each fading voice

    //==============================================================================
    // Applies pending requests, stores the rate, prepares the 24 voices and
    // sizes every pad buffer to 2 channels x blockSize. No block runs meanwhile.
    void prepare (double newSampleRate, int blockSize);

    // Any thread but the audio thread: binds the pad to a library folder and
    // chooses its first sample (from the next block on). A playing pad is
    // stopped first; operations asked for before it on this pad no longer
    // apply. False for a bad index, or when maxFolderRecords are alive (no
    // block and no message thread has run for a very long while).
    bool assignFolder (int pad, const juce::String& folder);

    // Any thread: requests (see above). Pad indices outside 0..11 are ignored.
    bool play (int pad);
    bool stop (int pad);
    bool nextSample (int pad);
    bool crossfadeToSample (int pad, int index);
    bool updatePadTransposition (int pad);
    bool setGlideType (int type);
    bool setFadeInTime (float seconds);
    bool setGlobalTranspose (int semitones);

    // Audio thread: stores the set and refits every playing pad that follows it,
    // in pad order.
    void onScaleChanged (const std::vector<int>& pitchClasses);
    void onChordChanged (const std::vector<int>& pitchClasses);

    // Audio thread, once per block: applies the pending requests, renders
    // every pad's voices and adds them into `mix` for mix.getNumSamples()
    // samples, with the pad's gain (volume x masterVolume, ramped over the
    // block when it changed), and moves Iterate pads on. Allocates nothing.
    void processBlock (juce::AudioBuffer<float>& mix) noexcept;

    // Audio thread, or while no block runs (the processor's releaseResources):
    // silences all 24 voices at once; the pads keep their play states.
    void resetAllVoices() noexcept;

    //==============================================================================
    // Reads for panels and the parameter routing: any thread but the audio thread.
    juce::String getFolder (int pad) const;
    juce::StringArray getSampleNames (int pad) const;
    juce::String getCurrentSampleName (int pad) const; // empty when the index is out of range

    // The folder of the pad's newest assignment, also before a block has
    // taken it (what a saved project keeps).
    juce::String getAssignedFolder (int pad) const;

    // True when another pad that plays and has sample names has `name` as its
    // current sample.
    bool isSamplePlayingInOtherPad (int pad, const juce::String& name) const;

    // The current scale and chord sets as the audio thread last stored them
    // (ascending), and the set a pad fits to (the chord for a Chord pad while
    // one is known, else the scale).
    std::vector<int> getScalePitchClasses() const;
    std::vector<int> getChordPitchClasses() const;
    std::vector<int> getTargetPitchClasses (int pad) const;

    // How a pad's current voice stood at the end of the last block.
    enum class VoiceStatus : uint8_t
    {
        idle,        // no voice sounds and no start waits
        sounding,    // fading in or playing
        ending,      // fading out or in its exit
        startPending // no voice yet: the pad fits and starts it next block (after a busy library or a reset)
    };

    // Any thread: published at the end of every block (idle for pads out of range).
    VoiceStatus getCurrentVoiceStatus (int pad) const noexcept;

    // Any thread: the pad's current voice (which of its two voices that is
    // changes with every crossfade) and a copy of its published state.
    const SampleVoice* getCurrentVoiceForDisplay (int pad) const noexcept;
    VoiceDisplayState getCurrentVoiceDisplayState (int pad) const;

    // Frees the folder records that the audio thread has replaced
    // (assignFolder does this too). Any thread but the audio thread.
    void releaseRetiredFolders();

    // Any thread: a copy of the pad's PadState (the defaults for a pad out of
    // range), for panels.
    PadDisplay getPadDisplay (int pad) const noexcept;

    // Any thread: stores the pad's loop mode (a LoopMode value) or note
    // source in its PadState, as the parameter routing does; the pad uses
    // them from its next use of them (a note source change takes effect with
    // updatePadTransposition()). Pad indices outside 0..11 are ignored.
    void setPadLoopMode (int pad, int mode) noexcept;
    void setPadNoteSource (int pad, NoteSource source) noexcept;

    // Folder records alive (installed, queued or waiting to be freed).
    int getNumFolderRecords() const noexcept { return liveFolderRecords.load(); }

    const Queue& getRequestQueue() const noexcept { return requests; }

private:
    enum class Lookup
    {
        found,
        busy,
        missing
    };
    // What a playing pad still has to do at the start of the next block:
    // fit its current sample and sound it, or move on to its next sample.
    enum class Restart : uint8_t
    {
        none,
        refit,
        iterateAdvance
    };

    Queue requests;

    // The newest values of the settings' requests.
    std::atomic<int> requestedGlideType { static_cast<int> (GlideType::SCurve) };
    std::atomic<float> requestedFadeTime { 0.1f };
    std::atomic<int> requestedGlobalTranspose { 0 };

    // Each pad's merged command (see above), packed so that it changes as
    // one: the start or stop, a refit, the chosen index and the next-sample
    // steps after it, and the assignment that these follow.
    enum PlayChange : uint64_t
    {
        noPlayChange = 0,
        playChange = 1,
        stopChange = 2,
        stopThenPlayChange = 3
    };
    static constexpr uint64_t playChangeMask = 3;
    static constexpr uint64_t refitBit = 1u << 2;
    static constexpr uint64_t chosenBit = 1u << 3;
    static constexpr int chosenShift = 4, assignmentShift = 24, nextStepsShift = 32;
    static constexpr uint64_t chosenMask = 0xfffff; // an index beyond it stands for one out of range
    static constexpr uint64_t assignmentMask = 0xff;
    std::array<std::atomic<uint64_t>, numPads> padCommands {};

    // The newest assigned folder record of each pad not yet taken by the
    // block; assignFolder() frees a record that a newer one replaces here.
    std::array<std::atomic<PadFolder*>, numPads> pendingFolders {};
    mutable juce::CriticalSection assignLock;           // orders assignFolder() calls; never the audio thread
    std::array<uint8_t, numPads> assignmentsMade {};    // under assignLock
    std::array<uint8_t, numPads> assignmentsApplied {}; // audio thread

    // Each pad's installed folder record (null: no folder); the audio thread
    // swaps them, other threads read them under folderReadLock.
    std::array<std::atomic<PadFolder*>, numPads> padFolders {};
    mutable juce::CriticalSection folderReadLock;

    // Records the audio thread replaced, waiting to be freed under
    // folderReadLock: single producer (the audio thread), consumers
    // serialised by the lock. Never full: at most maxFolderRecords exist.
    std::array<std::atomic<PadFolder*>, maxFolderRecords> retiredFolders;
    std::atomic<size_t> retiredWritePos { 0 };
    std::atomic<size_t> retiredReadPos { 0 };
    std::atomic<int> liveFolderRecords { 0 };

    // Audio thread.
    std::array<Restart, numPads> pendingRestart {};
    std::array<float, numPads> lastGain {};
    std::array<std::atomic<SampleVoice*>, numPads> displayVoices {};
    std::array<std::atomic<VoiceStatus>, numPads> voiceStatus {};
    std::atomic<uint32_t> scaleMask { 0 };
    std::atomic<uint32_t> chordMask { 0 };

    bool post (Request::Kind kind, int pad) noexcept;
    template <typename Change>
    bool postPadCommand (int pad, Change&& change) noexcept;
    void applyPendingRequests() noexcept;
    void applyRequest (const Request& request) noexcept;
    void applyPadCommand (int pad) noexcept;
    void applyChosenSample (int pad, bool chosen, int index, uint32_t nextSteps) noexcept;

    // Audio thread: the operations themselves.
    void applyAssignFolder (int pad, PadFolder* record) noexcept;
    void applyPlay (int pad) noexcept;
    void applyStop (int pad) noexcept;
    bool applyNextSample (int pad, bool* sawBusyLock = nullptr) noexcept;
    bool isNextSampleCandidate (int pad, int index, int& shift, bool* sawBusyLock) const noexcept;
    int findNextSample (int pad, int from, int& shift, bool* sawBusyLock = nullptr) const noexcept;
    void moveToSample (int pad, int index, int shift) noexcept;
    void applyCrossfadeToSample (int pad, int index) noexcept;
    void applyUpdatePadTransposition (int pad) noexcept;
    void applyGlideType (int type) noexcept;
    void applyFadeInTime (float seconds) noexcept;
    void applyGlobalTranspose (int semitones) noexcept;
    void refitPadsFollowing (NoteSource source) noexcept;

    const juce::StringArray& namesOf (int pad) const noexcept;
    const juce::String* currentNameOf (int pad) const noexcept;
    const std::vector<int>& targetOf (int pad) const noexcept;

    // Which shift fits each pitch-class mask to the scale and to the chord:
    // made again when a search finds its set changed (audio thread).
    mutable TranspositionUtils::FitTable scaleFits, chordFits;
    bool playsElsewhere (int pad, const juce::String& name) const noexcept;

    // What the masks of a pad's samples tell of the pad's set, for one
    // search: which samples cannot fit, and whether none can.
    struct MaskFilter
    {
        const TranspositionUtils::FitTable& table;
        const SampleLibrary::FolderMasks* masks; // nullptr when they tell nothing

        bool rulesOut (int index) const noexcept { return masks != nullptr && ! table.fits (masks->ofSamples[(size_t) index]); }
        bool rulesOutAll() const noexcept { return masks != nullptr && ! table.fitsAny (masks->distinct); }
    };

    MaskFilter maskFilterOf (int pad) const noexcept;
    Lookup lookUp (const juce::String& name, SamplePtr& out) const noexcept;
    Lookup lookUpFit (const juce::String& name, const std::vector<int>& target, std::optional<int>& shift) const noexcept;
    bool loopsInItsMode (int pad) const noexcept;
    Lookup startCurrentSample (int pad, bool loop) noexcept;
    void handOverToFading (int pad) noexcept;
    void crossfadeToCurrentSample (int pad) noexcept;
    void endCurrentVoiceForStop (int pad) noexcept;
    void iterateAdvance (int pad) noexcept;
    void retryRestart (int pad) noexcept;
    void renderPad (int pad, juce::AudioBuffer<float>& mix, int offset, int numSamples) noexcept;
    void retire (PadFolder* record) noexcept;
    void publishVoices() noexcept;
};
