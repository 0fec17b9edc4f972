#pragma once

#include "engine/NoteSource.h"
#include "engine/RequestQueue.h"
#include "engine/SampleLibrary.h"
#include "engine/TranspositionUtils.h"
#include "engine/VoicePool.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// How an emitter chooses the next sample of its folder; the value is the
// choice index of the "emitter_<n>_mode" parameter ("Random", "Alphanumeric").
enum class SampleOrder : int
{
    Random = 0,      // a random sample of the folder
    Alphanumeric = 1 // the next fitting sample in the folder's natural order
};

// Onset grids of sixteenth-note steps (1 = spawn, 0 = rest) from tables of note
// values (2 = half, 4 = quarter, 8 = eighth, 16 = sixteenth note). No state.
struct RhythmGenerator
{
    // The grid of the pattern that `knob` (0..1) picks: the patterns share the
    // knob's range equally, knob 1.0 (and above) picking the last one, values
    // below 0 (and NaN) the first. {1} when there are no patterns.
    static std::vector<int> getRhythm (const std::vector<std::vector<int>>& patterns, float knob);

    // int(knob x numPatterns), kept within 0..numPatterns-1 (0 when there are none).
    static int getPatternIndex (int numPatterns, float knob) noexcept;

    // Each note value v gives a 1 followed by 16/v - 1 zeros (rounded; a value
    // of 32 or more, or one that is not positive, is a single step).
    static std::vector<int> expandPattern (const std::vector<int>& noteValues);
};

// The settings of one emitter. Every member is atomic: the parameter routing
// and the panels write them on their threads, the audio thread reads them.
struct EmitterSettings
{
    std::atomic<float> volume { 0.7f };     // level 0..1
    std::atomic<float> humanizeMs { 0.0f }; // random spread of the emitter's steps
    std::atomic<int> maxParticles { 8 };    // no spawn while this many of its voices sound
    std::atomic<int> mode { static_cast<int> (SampleOrder::Random) };
    std::atomic<bool> playing { false }; // the play switch (set by start() and stop())
    std::atomic<int> noteSource { static_cast<int> (NoteSource::Scale) };
    std::atomic<float> glideMs { 1000.0f }; // glide time of its particles
    std::atomic<int> midiNote { -1 };       // note that triggers it; -1 = runs on its rhythm
};

// What the audio thread keeps of one emitter. Written by the audio thread only
// (other threads change it through the engine's requests).
struct EmitterRuntimeState
{
    int nextSampleIndex = 0;                // Alphanumeric cursor into the folder's names
    double phase = 0.0;                     // output samples since the last step's grid time
    int stepIndex = 0;                      // position in `rhythm`
    std::vector<int> rhythm { 1, 0, 0, 0 }; // capacity for every grid of the engine's tables

    // The name of the emitter's last spawned sample; empty before the first
    // spawn and after a folder assignment. It shares the text of
    // the sample's own name, which `currentSampleSource` keeps alive, so
    // neither assigning nor emptying it allocates or frees memory here. Other
    // threads read it through EmitterEngine::getCurrentSample().
    juce::String currentSample;
    SamplePtr currentSampleSource;

    // The play switch as the audio thread applied it (start()/stop() requests):
    // the block's rhythm pass follows this, so a start made during a block
    // begins cleanly at the next one.
    bool running = false;

    // `phase` is kept as stepCarry + samplesSinceStep: how far the chunk end
    // that fired the last step lay past that step's grid time, plus the whole
    // samples counted since. The sum is formed anew for every chunk, so it
    // does not depend on how the host's blocks cut the stretch.
    double stepCarry = 0.0;
    int64_t samplesSinceStep = 0;

    // The humanize offset of the next step in samples (within +-humanize),
    // drawn once per step when jitterDue.
    double stepJitter = 0.0;
    bool jitterDue = true;
};

// The emitter play mode: eight emitters, each bound to one library folder,
// that start samples of their folder as short-lived voices (particles), either
// on a grid of sixteenth-note steps while the host plays or on every note-on
// of their MIDI note. Each particle is fitted to its emitter's note source;
// scale and chord changes glide sounding particles to their new shift or end
// them.
//
// Threads:
// - Audio thread: processBlock() (which calls setTempo(), spawnParticle() and
//   processEmitter()), onScaleChanged() and onChordChanged(). The library's
//   lock is only tried there; when it is busy, that spawn is skipped.
// - Any thread (parameter routing, panels, a state restore): start(), stop(),
//   setRhythmKnobPosition(), setRhythmIndex(), setNoteSource(), setGlide(),
//   setVolume(), setMasterVolume() and setMode() store what callers read
//   back at once (the settings' atomics) and the newest state of what they
//   change in voices and runtime records, and post one request per emitter
//   and kind (RequestQueue.h): however often a setting or a play switch
//   changes while no block runs, the next block applies its newest state, so
//   nothing a user asked for is lost. processBlock() applies the voice pool's
//   requests, then the engine's, before anything else. The states are kept
//   so that the order of the requests among each other does not matter:
//   a play switch remembers whether a stop came in between (the rhythm and
//   cursor restart) and whether that stop faded the particles out; a rhythm
//   remembers whether a choice of its own grid came in between (the step
//   position restarts). The other settings (`settings` members such as
//   humanizeMs, maxParticles, midiNote; `exitModes`, `exitDuration`,
//   `gracefulStop`, `globalHumanizeMs`) are atomics that the audio thread
//   reads when it uses them: the latest value wins.
// - Folder names: setFolder() and getFolder() run on non-audio threads (they
//   take a lock of their own, which the audio thread never touches);
//   hasFolder() is lock-free, for any thread. setFolder() pushes a request
//   too: spawning uses the newest folder from the next block.
// - Panels read voices through getVoiceDisplayView(), settings through
//   their atomics and the last spawned sample through getCurrentSample().
// - prepare() and the destructor run while no block does: they apply pending
//   requests themselves.
class EmitterEngine
{
public:
    static constexpr int numEmitters = 8;

    // A change that another thread asks for. Each stands for the newest
    // state of its kind for its emitter (stored by the call that posted it),
    // which the block reads when it applies the request.
    struct Request
    {
        enum class Kind : uint8_t
        {
            playSwitch,     // emitter: start() and stop() since the last block
            setRhythm,      // emitter: the rhythm knob's or the emitter's own grid
            setNoteSource,  // emitter: refit to settings.noteSource
            setGlide,       // emitter: settings.glideMs for its particles
            setVolume,      // emitter: re-aim at settings.volume x masterVolume
            setMode,        // emitter: the sample cursor restarts
            setFolder,      // emitter: takes the newest folder name, restarts the cursor
            setMasterVolume // every emitter: re-aim at volume x masterVolume
        };

        Kind kind = Kind::playSwitch;
        int emitter = 0;
    };

    // One key per emitter and kind, and one for the master volume.
    static constexpr size_t numRequestKeys = static_cast<size_t> (Request::Kind::setMasterVolume) * numEmitters + 1;

    using Queue = RequestQueue<Request, 1024, numRequestKeys>;

    explicit EmitterEngine (SampleLibrary* library);
    ~EmitterEngine();

    EmitterEngine (const EmitterEngine&) = delete;
    EmitterEngine& operator= (const EmitterEngine&) = delete;

    //==============================================================================
    SampleLibrary* library;                              // where samples are looked up
    VoicePool voicePool { VoicePool::defaultNumVoices }; // particles of all eight; ownerId = emitter
    std::atomic<ExitModes> exitModes { ExitModes {} };   // exit effect of particles that no longer fit
    std::atomic<float> exitDuration { 0.5f };            // seconds
    EmitterSettings settings[numEmitters];
    std::array<EmitterRuntimeState, numEmitters> runtime;  // audio thread only
    const std::vector<std::vector<int>> noteValuePatterns; // the rhythm knob's patterns
    double sampleRate = 44100.0;                           // set by prepare()
    double samplesPerStep = 0.0;                           // per sixteenth note; 0 = no tempo yet
    std::atomic<float> globalHumanizeMs { 0.0f };          // added to every emitter's humanizeMs
    std::vector<int> scalePitchClasses;                    // audio thread (capacity for 12)
    std::vector<int> chordPitchClasses;                    // audio thread (capacity for 12)
    juce::Random random;                                   // humanize jitter; audio thread
    std::atomic<float> masterVolume { 1.0f };              // factor of every particle's gain
    std::atomic<int> gracefulStop { 1 };                   // non-zero: a stop lets particles play out

    // The onset grids of the "emitter_<n>_rhythm" choices "1/8", "1/4", "1/2",
    // "1": one onset per eighth, quarter, half and whole note. Built once, on
    // first use (the constructor makes that use).
    static const std::vector<std::vector<int>>& getRhythmPatterns();

    //==============================================================================
    // Stores the rate and prepares every voice. No block runs meanwhile;
    // pending requests are applied first.
    void prepare (double newSampleRate, int blockSize);

    // Audio thread: when bpm > 0, one sixteenth note becomes
    // sampleRate x 60 / (4 x bpm) samples; otherwise the step length stays.
    void setTempo (double bpm) noexcept;

    // Any thread. start(): when the emitter has a folder, its switch goes on
    // and, from the next block, it runs on its rhythm from the first step.
    // stop(): the switch goes off; from the next block the rhythm position and
    // the sample cursor restart, and, when gracefulStop is 0, its particles
    // fade out. False when nothing was requested (no folder, a bad index).
    bool start (int emitter) noexcept;
    bool stop (int emitter) noexcept;

    // Audio thread: starts one particle of the emitter, at `velocity` (0..1)
    // times its volume times the master volume. Refused silently (see the
    // .cpp); a full pool makes the oldest voice fade out instead.
    void spawnParticle (int emitter, float velocity) noexcept;

    // Audio thread: advances the emitter's step clock by numSamples and
    // spawns on the onsets of its rhythm. Steps lie on a fixed grid of
    // samplesPerStep; humanize moves each step by its own random offset within
    // +-(globalHumanizeMs + humanizeMs) without moving the grid. A step spawns
    // in the block that holds its time, whatever the block size.
    void processEmitter (int emitter, int numSamples) noexcept;

    // Any thread: every emitter's rhythm becomes the knob's pattern of
    // noteValuePatterns; their step positions carry on.
    bool setRhythmKnobPosition (float knob) noexcept;

    // Any thread: the emitter's rhythm becomes entry `index` (kept in 0..3) of
    // getRhythmPatterns(), from its first step.
    bool setRhythmIndex (int emitter, int index) noexcept;

    // Audio thread (and prepare time): the current scale's or chord's set. The
    // sounding particles of the emitters that follow it are refitted, or end
    // with the exit effect (a plain fade when no effect is on).
    void onScaleChanged (const std::vector<int>& pitchClasses);
    void onChordChanged (const std::vector<int>& pitchClasses);

    // Any thread: which set the emitter follows. Its sounding particles are
    // refitted to it; those that no longer fit fade out (never an exit effect).
    bool setNoteSource (int emitter, NoteSource source) noexcept;

    // Any thread: the emitter's glide time, also for its sounding particles
    // (a glide in progress keeps its progress).
    bool setGlide (int emitter, float ms) noexcept;

    // Any thread: the emitter's level and the master level; sounding particles
    // are re-aimed at volume x master volume (their velocity is not kept).
    bool setVolume (int emitter, float volume) noexcept;
    bool setMasterVolume (float volume) noexcept;

    // Any thread: the emitter's SampleOrder, with its sample cursor restarted.
    bool setMode (int emitter, int mode) noexcept;

    // Not the audio thread: assigns the emitter's library folder key (empty:
    // none, the emitter then neither starts nor spawns). getFolder() and
    // hasFolder() see it at once; spawning uses it from the next block, with
    // the sample cursor at 0 and currentSample empty.
    bool setFolder (int emitter, const juce::String& folderName);

    // Not the audio thread: the emitter's folder name as last assigned.
    juce::String getFolder (int emitter) const;

    // Any thread, lock-free: whether the emitter's last assigned folder name
    // is non-empty.
    bool hasFolder (int emitter) const noexcept;

    // Not the audio thread: the name of the emitter's last spawned sample as
    // of a recent block (empty after a folder assignment).
    juce::String getCurrentSample (int emitter) const;

    // Audio thread: the block's work. Applies pending requests; sets the tempo;
    // spawns for every note-on (velocity above 0, any channel) on the emitters
    // whose MIDI note matches; while the host plays, runs the switched-on
    // emitters without a MIDI note on their rhythm; renders every sounding
    // particle into `mix` (all of its samples).
    void processBlock (juce::MidiBuffer& midi, bool hostPlaying, double bpm, juce::AudioBuffer<float>& mix) noexcept;

    // Audio thread (or while no block runs): applies the pool's pending
    // requests, then the engine's. processBlock() does this first.
    int applyPendingRequests() noexcept;

    // Any thread: the particles' voices as panels may see them: how many,
    // which published an active state (one atomic read each) and a copy of
    // a voice's published state; the owner of a particle is its emitter.
    VoiceDisplayView getVoiceDisplayView() const noexcept { return voicePool.getDisplayView(); }

    // Audio thread: the folder key that spawning uses now.
    const juce::String& getActiveFolder (int emitter) const noexcept;

    const Queue& getRequestQueue() const noexcept { return requests; }

private:
    Queue requests;

    // The newest play-switch state of each emitter, merged by start() and
    // stop() and taken by the block: whether the switch is on, whether a stop
    // came since the last block, and whether one of those stops faded out
    // the particles.
    static constexpr uint32_t playOn = 1, playStopped = 2, playFadeOut = 4;
    std::array<std::atomic<uint32_t>, numEmitters> playRequests {};

    // The newest rhythm of each emitter: the grid's source (the knob's
    // position as float bits, or the emitter's own table index) and whether
    // the emitter's own choice came since the last block (its steps restart).
    static constexpr uint64_t rhythmOwnGrid = uint64_t (1) << 32, rhythmRestart = uint64_t (1) << 33;
    std::array<std::atomic<uint64_t>, numEmitters> rhythmRequests {};

    // Each emitter's folder name in three slots handed between the writer
    // (setFolder, under folderLock) and the audio thread as a triple buffer:
    // `shared` holds the index of the slot in between and a flag telling that
    // it is newer than the audio thread's. Neither side ever touches the
    // other's slot, so the audio thread reads its name without a lock and no
    // string is assigned, copied or freed there.
    struct FolderSlots
    {
        juce::String names[3];
        int writerIndex = 2;           // under folderLock
        std::atomic<int> shared { 1 }; // slot index | newFlag
        int readerIndex = 0;           // audio thread
    };
    static constexpr int newFlag = 4;

    mutable juce::SpinLock folderLock;             // never taken on the audio thread
    std::array<juce::String, numEmitters> folders; // guarded by folderLock: last assigned names
    std::array<FolderSlots, numEmitters> folderSlots;
    std::array<std::atomic<bool>, numEmitters> folderAssigned {};

    // The expanded grids of noteValuePatterns, so the audio thread copies a
    // grid instead of building one.
    std::vector<std::vector<int>> noteValueGrids;

    // getCurrentSample(): the audio thread publishes each emitter's last
    // spawned sample after the block, trying the lock only.
    struct CurrentSampleDisplay
    {
        mutable juce::SpinLock lock;
        SamplePtr sample;   // guarded by lock
        bool dirty = false; // audio thread
    };
    std::array<CurrentSampleDisplay, numEmitters> currentSampleDisplays;

    static bool isValidEmitter (int emitter) noexcept { return emitter >= 0 && emitter < numEmitters; }
    bool post (Request::Kind kind, int emitter) noexcept;
    void applyRequest (const Request& request) noexcept;
    void applyPlaySwitch (int emitter) noexcept;
    void applyRhythm (int emitter) noexcept;
    void applyStop (int emitter, bool graceful) noexcept;
    void restartStepClock (int emitter) noexcept;
    void applyFolderChange (int emitter) noexcept;
    void reaimVoices (int emitter) noexcept;
    void setCurrentSample (int emitter, const SamplePtr& sample) noexcept;
    void publishCurrentSamples() noexcept;
    const std::vector<int>& targetFor (int emitter) const noexcept;

    // Which shift fits each pitch-class mask to the scale and to the chord:
    // made again when a spawn finds its set changed (audio thread).
    TranspositionUtils::FitTable scaleFits, chordFits;

    enum class NoFit
    {
        exitEffect,
        plainFade
    };
    void refitVoice (SampleVoice& voice, const std::vector<int>& target, NoFit noFit) noexcept;
};
