#pragma once

#include "engine/RequestQueue.h"
#include "engine/SampleVoice.h"

#include <atomic>
#include <memory>
#include <vector>

// A fixed set of voices with the start settings they share: the level new
// voices fade in to, the glide curve and time, the global transpose, the
// current scale set and the exit effect used when a scale change leaves a
// voice without a fitting transposition. The pool never grows: a start takes
// the first idle voice, and fails when every voice sounds.
//
// Threads:
// - Audio thread (the owning engine's block): applyPendingRequests() at the
//   start of the block, startVoice(), onScaleChanged(), stealOldestVoiceGlobal(),
//   stopAllForEmitter(), processBlock(). prepare() runs while no block does.
// - Any thread: setGlobalTranspose(), setGlideType() and setFadeInTime() store
//   the new value and post a request of that setting into the pool's queue
//   (RequestQueue.h); it takes effect at the next applyPendingRequests() with
//   the newest value, one request per setting however often it changed. The
//   owning engine drains the pool's queue right before its own. The pool's
//   requests (curve, fade length, transpose offset) end in the same state
//   whichever order they take with the engines' voice requests (volumes, glide
//   times, stops, refits, which read the transpose offset when they are
//   applied), so the two queues need no common order.
// - Any thread: the settings that the audio thread only reads when it starts
//   or refits a voice, `gain`, `glideTimeMs`, `exitModes` and `exitDuration`,
//   are atomics written directly: the latest value wins, and a refit that runs
//   between two such writes sees one new and one old value, as if they had
//   been applied in two blocks.
// - Panels read voices only through SampleVoice::getDisplayState(), which
//   processBlock() publishes at the end of every block.
class VoicePool
{
public:
    static constexpr int defaultNumVoices = 512;

    // A change that another thread asks for; the value is the newest one
    // stored by the setter, read when the request is applied.
    struct Request
    {
        enum class Kind : uint8_t
        {
            setGlobalTranspose,
            setGlideType,
            setFadeInTime,
            numKinds
        };

        Kind kind = Kind::setGlobalTranspose;
    };

    using Queue = RequestQueue<Request, 1024, static_cast<size_t> (Request::Kind::numKinds)>;

    explicit VoicePool (int numVoices = defaultNumVoices);

    VoicePool (const VoicePool&) = delete;
    VoicePool& operator= (const VoicePool&) = delete;

    //==============================================================================
    // The voices, in search order; created with the pool and kept for its
    // life. Written by the audio thread only (see above).
    std::vector<std::unique_ptr<SampleVoice>> voices;
    std::vector<int> scalePitchClasses;                   // last set given to onScaleChanged (capacity for 12)
    int globalTranspose = 0;                              // semitones added to every start and retransposition
    std::atomic<float> gain { 1.0f };                     // targetGain of started voices
    std::atomic<float> glideTimeMs { 0.0f };              // glide time of started voices and of refitted owner -1 voices
    int glideType = static_cast<int> (GlideType::Linear); // curve of started voices
    std::atomic<ExitModes> exitModes { ExitModes {} };    // exit effects of onScaleChanged
    std::atomic<float> exitDuration { 0.5f };             // seconds, exit length of onScaleChanged

    static_assert (std::atomic<ExitModes>::is_always_lock_free, "the exit modes are read on the audio thread");

    //==============================================================================
    // Applies pending requests, then prepares every voice; no block runs meanwhile.
    void prepare (double sampleRate, int blockSize);

    // Audio thread, start of the block: applies the requests made since the
    // last call, in order. Returns how many.
    int applyPendingRequests() noexcept;

    // Audio thread: applies one request now (with the newest value of its setting).
    void applyRequest (const Request& request) noexcept;

    // Audio thread: starts the sample on the first idle voice and returns it;
    // null when no voice is idle, when the sample has no audio, or when
    // `allowSameSample` is false and a sample of that name already sounds.
    SampleVoice* startVoice (SamplePtr sample, int semitones, bool loop, int ownerId, bool allowSameSample);

    // Audio thread: stores the set and refits or ends every sounding voice
    // whose sample has pitch classes.
    void onScaleChanged (const std::vector<int>& pitchClasses);

    // Audio thread: stop() on the sounding voice that started first.
    void stealOldestVoiceGlobal() noexcept;

    // Audio thread: stop() on every sounding voice of an emitter.
    void stopAllForEmitter (int emitter) noexcept;

    // Audio thread: adds every sounding voice into `out`, in pool order, then
    // publishes the voices' display states.
    void processBlock (juce::AudioBuffer<float>& out) noexcept;

    // Publishes the display state of every voice that changed (processBlock does
    // this; call it after changing voices while no block runs).
    void publishDisplayStates() noexcept;

    //==============================================================================
    // Any thread: requests that take effect at the next applyPendingRequests(),
    // the newest value of each winning. Always true: one request per setting fits.
    bool setGlobalTranspose (int semitones) noexcept;
    bool setGlideType (int type) noexcept;
    bool setFadeInTime (float seconds) noexcept;

    // Any thread: the voices as panels may see them (VoiceDisplay.h).
    VoiceDisplayView getDisplayView() const noexcept { return { voices.data(), static_cast<int> (voices.size()) }; }

    // Audio thread (or while no block runs): how many voices sound.
    int getNumActiveVoices() const noexcept;
    const Queue& getRequestQueue() const noexcept { return requests; }

private:
    Queue requests;
    std::atomic<int> requestedGlobalTranspose { 0 };
    std::atomic<int> requestedGlideType { static_cast<int> (GlideType::Linear) };
    std::atomic<float> requestedFadeTime { 0.0f };

    bool post (Request::Kind kind) noexcept;
    void applyGlobalTranspose (int semitones) noexcept;
    void applyGlideTimeToVoice (SampleVoice& voice, float glideTimeSeconds) noexcept;
};
