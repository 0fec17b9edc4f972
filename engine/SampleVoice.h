#pragma once

#include "engine/SampleData.h"
#include "engine/VoiceDisplay.h" // VoiceState, VoiceDisplayState
#include "engine/voice/GainRamp.h"
#include "engine/voice/GlideCurves.h" // GlideType

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

// Effects of a creative exit: how a voice ends when its sample no longer fits
// the scale or chord. Several may be on at once. (Four bytes so that the pool
// can keep one in a lock-free std::atomic.)
struct alignas (4) ExitModes
{
    bool stutter = false;     // ever shorter segments of the sample repeat
    bool filterSweep = false; // a one-pole low-pass falling from 20 kHz to 200 Hz
    bool dopplerDrop = false; // the playback rate falls to a quarter

    bool any() const noexcept { return stutter || filterSweep || dopplerDrop; }

    bool operator== (const ExitModes& other) const noexcept
    {
        return stutter == other.stutter && filterSweep == other.filterSweep && dopplerDrop == other.dopplerDrop;
    }

    bool operator!= (const ExitModes& other) const noexcept { return ! (*this == other); }
};

// Start counter shared by every voice of every engine: a voice's startOrder is
// the value it took at its last start (smaller = older).
extern std::atomic<uint64_t> sVoiceStartCounter;

// One voice playing one sample: resampled to a whole-semitone transposition,
// gliding between transpositions along one of seven curves, faded in and out
// with a linear gain ramp, and ended either with a plain fade or with a
// creative exit. Its pieces are in engine/voice/: the glide curves
// (GlideCurves.h), the gain ramp (GainRamp.h), the run arithmetic and the
// mixing kernels (RunArithmetic.h, MixKernels.*).
//
// Engines change a voice only through its operations; tests that need a
// state no operation leads to use tests/support/VoiceTestAccess.h.
//
// Threads: every member and operation belongs to the thread that renders the
// voice (the audio thread while audio runs; the owner while it knows the audio
// thread is stopped). Other threads ask the voice's engine to make changes
// (see RequestQueue.h) and read it only through getDisplayState().
class SampleVoice
{
public:
    SampleVoice();

    SampleVoice (const SampleVoice&) = delete;
    SampleVoice& operator= (const SampleVoice&) = delete;

    //==============================================================================
    // Stores the output rate, sets the gain to 1 with a ramp of the fade time,
    // clears the filter memory.
    void prepare (double newSampleRate);

    // Starts (or restarts) the voice on a sample; does nothing when the sample
    // has no audio. The voice's earlier sample goes to the release queue.
    void startPlaying (SamplePtr newSample, int semitones, bool shouldLoop, int newOwnerId);

    // Fade-out over the ramp length of the last reset; ends at gain 0.
    void stop();

    // Ends the voice with the given effects over the given seconds; with no
    // flag set it is stop(). A voice already ending (fading out or in an
    // exit) keeps its ending: its level, effects and end stay as they were.
    void stopWithCreativeExit (const ExitModes& modes, float seconds);

    // Active and already on its way out: fading out or in a creative exit.
    bool isEnding() const noexcept
    {
        return active && (state == static_cast<int> (VoiceState::Releasing) || state == static_cast<int> (VoiceState::CreativeExit));
    }

    // Glides (or jumps) to a new transposition, from the current glide pitch.
    void setTransposition (int semitones);

    // Pitch in semitones for the current glide progress.
    double calculateGlidePitch() const noexcept;

    // Adds the voice into every sample of `out` while it is active.
    void processBlock (juce::AudioBuffer<float>& out) noexcept;

    // Immediate silence: idle, state Playing, sample released. Like every
    // change, panels see it after the next publishDisplayState().
    void reset() noexcept;

    // Re-aims the gain ramp at `level` (a target approximately equal to the
    // current one changes nothing), as engines do for volume changes.
    void setGainTarget (float level) noexcept;

    //==============================================================================
    // Settings the engines pass on; each takes effect as noted.

    // Level of the voice: the fade-in of the next start ramps to it, and a
    // voice that is playing or fading in re-aims its ramp at it at once (a
    // fade-out or a creative exit keeps its ramp).
    void setLevel (float level) noexcept;

    // Seconds of a glide; 0 or less jumps. A running glide goes on at the new
    // speed.
    void setGlideTime (float seconds) noexcept;

    // The curve of glides (a GlideType value), from the next frame on.
    void setGlideType (int type) noexcept { glideType = type; }

    // Seconds of the fade-in and fade-out ramps; running ramps keep their
    // length, the new one applies from the next start.
    void setFadeTime (float seconds) noexcept { fadeTime = seconds; }

    // The pitch classes the SteppedScale curve snaps to (up to 12 take no
    // allocation).
    void setScale (const std::vector<int>& pitchClasses) { scalePitchClasses = pitchClasses; }

    //==============================================================================
    // Reads, for the thread that renders the voice (see the class comment).
    bool isActive() const noexcept { return active; }
    const SamplePtr& getSample() const noexcept { return sample; }
    bool isLooping() const noexcept { return loop; }
    int getOwnerId() const noexcept { return ownerId; }
    uint64_t getStartOrder() const noexcept { return startOrder; }
    double getPosition() const noexcept { return position; }
    int getTransposition() const noexcept { return transposition; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getState() const noexcept { return state; }
    bool isPlayingOrFadingIn() const noexcept
    {
        return state == static_cast<int> (VoiceState::Playing) || state == static_cast<int> (VoiceState::FadingIn);
    }
    int getGlideType() const noexcept { return glideType; }
    float getGlideTime() const noexcept { return glideTime; }
    double getGlideFrom() const noexcept { return glideFrom; }
    double getGlideTo() const noexcept { return glideTo; }
    double getGlideProgress() const noexcept { return glideProgress; }
    double getGlideIncrement() const noexcept { return glideIncrement; }
    const std::vector<int>& getScale() const noexcept { return scalePitchClasses; }
    const GainRamp& getGain() const noexcept { return gain; }
    float getTargetGain() const noexcept { return targetGain; }
    float getFadeTime() const noexcept { return fadeTime; }
    const ExitModes& getExitModes() const noexcept { return exitModes; }
    float getExitDuration() const noexcept { return exitDuration; }
    float getExitProgress() const noexcept { return exitProgress; }
    int getStutterSegment() const noexcept { return stutterSegment; }
    float getDopplerFactor() const noexcept { return dopplerFactor; }
    float getFilterCutoff() const noexcept { return filterCutoff; }

    //==============================================================================
    // Display reads, for panels on the message thread (any thread but the one
    // rendering the voice): a consistent copy of the last published values.
    // Waits at most for the short moment a publication takes.
    VoiceDisplayState getDisplayState() const;

    // Whether the last published display state is active: one atomic read, no
    // lock and no sample share, for views that skip idle voices before they
    // ask for the whole copy.
    bool isActiveForDisplay() const noexcept { return displayActive.load (std::memory_order_acquire); }

    // The rendering thread, after the block (VoicePool::processBlock does it):
    // copies the display fields for getDisplayState() when they changed. Only
    // tries the display lock; when a reader holds it, the copy waits for the
    // next block. Never frees a sample here.
    void publishDisplayState() noexcept;

private:
    // The tests' door to the state (tests/support/VoiceTestAccess.h): the
    // per-frame reference algorithm and fixtures that set a state no
    // operation leads to.
    friend struct VoiceTestAccess;

    SamplePtr sample;            // the sample being played; empty when idle
    bool active = false;         // sounds, fade-out and creative exit included
    bool loop = false;           // wrap at the end of the sample instead of ending
    int ownerId = -1;            // emitter 0..7, -1 for sequencer and looper voices
    uint64_t startOrder = 0;     // sVoiceStartCounter at the last start
    double position = 0.0;       // read position in source samples
    int transposition = 0;       // latest target transposition in semitones
    double sampleRate = 44100.0; // output rate
    int glideType = static_cast<int> (GlideType::Linear);
    float glideTime = 0.5f;             // seconds; 0 or less jumps
    double glideFrom = 0.0;             // semitones where the running glide started
    double glideTo = 0.0;               // target pitch of the running glide
    double glideProgress = 1.0;         // 0..1; 1 = no glide running
    double glideIncrement = 0.0;        // glide progress per output sample
    std::vector<int> scalePitchClasses; // set of the SteppedScale curve (capacity for 12)
    GainRamp gain { 0.0f };
    float targetGain = 1.0f; // level that the fade-in ramps to
    int state = static_cast<int> (VoiceState::Playing);
    float fadeTime = 0.1f;      // seconds of the fade-in and fade-out ramps
    ExitModes exitModes;        // effects of the running creative exit
    float exitDuration = 0.5f;  // seconds of the running creative exit
    float exitProgress = 0.0f;  // 0..1 during a creative exit
    int stutterSegment = 0;     // 0..4
    double stutterStart = 0.0;  // position the stutter jumps back to
    double stutterLength = 0.0; // samples of the current stutter segment
    float filterCoeff = 1.0f;   // one-pole low-pass coefficient
    float filterState[2] = { 0.0f, 0.0f };
    float filterCutoff = 20000.0f; // Hz
    float dopplerFactor = 1.0f;
    float dopplerBase = 1.0f; // factor reached at the end of the Doppler drop

    struct Source;
    struct RateCache;
    struct Chunk;

    // One stretch of the running glide's rate 2^(pitch / 12) over a range of
    // progress, as the quintic with the exact values, slopes and curvatures
    // at its ends; or,
    // where the curve moves too fast for that, a range whose frames take the
    // exact rate one by one. Kept from block to block; belongs to the glide
    // (from, to, curve) it was made for.
    struct GlideSegment
    {
        double from = 0.0, to = 0.0;
        int type = -1;                 // -1: none made yet
        int piece = -1;                // which piece of the curve
        double start = 0.0, end = 0.0; // progress range [start, end)
        bool exact = false;
        double invSpan = 0.0;               // 1 / (end - start)
        double c[6] = {};                   // rate at u = (progress - start) * invSpan: sum of c[j] u^j
        double atEnd[3] = {};               // rate and its first two derivatives by the progress at `end`
        double reach = 0.0;                 // the quintic keeps within its tolerance up to here (past `end`)
        double lowest = 0.0, highest = 0.0; // bounds on the quintic from `start` to `reach`
        // The last span root (see CurvePiece::span()) and what it was for:
        // most curves keep it for a whole glide or piece.
        double rootBend = -1.0, rootTolerance = -1.0, root = 0.0;
    };

    mutable juce::SpinLock displayLock;
    VoiceDisplayState display;                 // guarded by displayLock
    std::atomic<bool> displayActive { false }; // display.active, stored with it
    bool displayDirty = true;                  // rendering thread only
    GlideSegment glideSegment;                 // rendering thread only

    // The rate that the last block ended with, for the file-to-output ratio
    // it had (rendering thread only).
    struct RateMemo
    {
        double ratio = 0.0;
        double semitones = 0.0;
        float rate = 0.0f;
    };
    RateMemo rateMemo;

    // Factors of an exit stretch that depend only on the exit progress's
    // step, kept while a run of equal steps goes on from block to block
    // (rendering thread only).
    struct ExitStepMemo
    {
        double delta = 0.0;
        float dopplerBase = 0.0f;
        double dopplerStep = 1.0, cutoffStep = 1.0, cutoffStep4MinusOne = 0.0;
    };
    ExitStepMemo exitStepMemo;

    void endVoice() noexcept;
    RateCache makeRateCache (const SampleData& s) const noexcept;
    double glidePitchAt (double progress) const noexcept;
    double semitonesAt (const RateCache& cache, double progress) const noexcept;
    float rateFor (RateCache& cache, double semitones) const noexcept;
    float computeRate (RateCache& cache, double progress) const noexcept;
    void fillSteppedRates (RateCache& rates, Chunk& chunk, int from, int to) const noexcept;
    bool glideSegmentCovers (double progress) const noexcept;
    void makeGlideSegment (double progress) noexcept;
    void fillRates (RateCache& rates, Chunk& chunk, int n) noexcept;
    int fillExit (Chunk& chunk, int n) noexcept;
    int fillPositions (const Source& src, Chunk& chunk, int n, bool exiting) noexcept;
    int fillGains (Chunk& chunk, int n, bool& constant) noexcept;
    int renderAtRate (const Source& src, float rate, float h, int start, int end) noexcept;
    int renderSteady (const Source& src, RateCache& rates, int start, int end) noexcept;
    int renderGliding (const Source& src, RateCache& rates, int start, int end) noexcept;
    int renderSteppedPiece (const Source& src, RateCache& rates, float h, int start, int steps, double delta) noexcept;
    int renderSmoothPiece (const Source& src, RateCache& rates, float h, int start, int maxFrames) noexcept;
    int renderChunk (const Source& src, RateCache& rates, int start, int end) noexcept;
    int renderExitStretch (const Source& src, RateCache& rates, int start, int end) noexcept;
};
