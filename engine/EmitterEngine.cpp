/*
 * Runs a set of sample-playing emitters that turn a rhythm grid, or incoming MIDI notes, into
 * particles, each particle being a pooled voice playing a sample from the emitter's folder,
 * shifted to fit the current scale or chord. Setters on the calling thread store their value in
 * atomics or folder slots and post a request keyed by kind and emitter; the audio block drains
 * these through applyPendingRequests before anything else, then reads the MIDI, runs each running
 * emitter's step clock, renders the voice pool and publishes each emitter's current sample for
 * display. Folder names reach the block through a three-slot exchange, and samples the block lets
 * go of go to the release queue. prepare sets the sample rate that setTempo and the humanize
 * offsets depend on.
 */
#include "engine/EmitterEngine.h"

#include "engine/SampleReleaseQueue.h"
#include "engine/TranspositionUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Returned by reference for an invalid emitter, so getActiveFolder always has a string that
// outlives the call.
const juce::String noFolder;

// Decides which voices a chord change refits and which a scale change refits.
bool followsChord (int noteSource) noexcept
{
    return noteSource == static_cast<int> (NoteSource::Chord);
}

// Copies the float's bits so a knob position can sit in the low 32 bits of an atomic rhythm
// request word; floatOf turns them back. memcpy keeps this free of aliasing problems.
uint32_t bitsOf (float value) noexcept
{
    uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

float floatOf (uint32_t bits) noexcept
{
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

void applyGlideTime (SampleVoice& voice, float ms) noexcept
{
    voice.setGlideTime (ms / 1000.0f);
}
} // namespace

//==============================================================================
int RhythmGenerator::getPatternIndex (int numPatterns, float knob) noexcept
{
    // Callers with no patterns get index 0; getRhythm handles the empty list before it gets here.
    if (numPatterns <= 0)
        return 0;

    // Example: knob 0.5 with 8 patterns gives 4.0, index 4; knob 1.0 gives 8.0, which the next
    // test clamps to 7.
    const float scaled = knob * static_cast<float> (numPatterns);

    // Casting NaN to int would be undefined, so it must be turned away before the cast.
    if (! (scaled >= 0.0f)) // below 0, or NaN
        return 0;

    // Also catches large knob values and +infinity, which would overflow the int cast.
    if (scaled >= static_cast<float> (numPatterns))
        return numPatterns - 1;

    return juce::jlimit (0, numPatterns - 1, static_cast<int> (scaled));
}

// Note values (4 a quarter, 8 an eighth, 16 a sixteenth) become a grid of sixteenths: a 1 for the
// hit followed by 16 / v - 1 zeros. Example {8, 16, 16}: 8 gives 1, 0; each 16 gives 1; the grid
// is {1, 0, 1, 1}. A value of 2 takes eight steps; a value of 0 or below takes one step.
std::vector<int> RhythmGenerator::expandPattern (const std::vector<int>& noteValues)
{
    std::vector<int> grid;

    for (const int value : noteValues)
    {
        // 2^(4 - log2 v) = 16 / v sixteenth steps.
        int steps = 1;
        if (value > 0)
            steps = std::max (1, static_cast<int> (std::lround (std::exp2 (4.0 - std::log2 (static_cast<double> (value))))));

        grid.push_back (1);
        grid.insert (grid.end(), static_cast<size_t> (steps - 1), 0);
    }

    return grid;
}

// With no patterns the grid is one step that fires every time.
std::vector<int> RhythmGenerator::getRhythm (const std::vector<std::vector<int>>& patterns, float knob)
{
    if (patterns.empty())
        return { 1 };

    return expandPattern (patterns[static_cast<size_t> (getPatternIndex (static_cast<int> (patterns.size()), knob))]);
}

//==============================================================================
const std::vector<std::vector<int>>& EmitterEngine::getRhythmPatterns()
{
    // Built once, on first use: grids of 2, 4, 8 and 16 steps with a hit on the first step only,
    // chosen by setRhythmIndex.
    static const std::vector<std::vector<int>> rhythmPatterns = [] {
        std::vector<std::vector<int>> grids;
        for (const int length : { 2, 4, 8, 16 })
        {
            std::vector<int> grid (static_cast<size_t> (length), 0);
            grid[0] = 1;
            grids.push_back (std::move (grid));
        }
        return grids;
    }();

    return rhythmPatterns;
}

EmitterEngine::EmitterEngine (SampleLibrary* sampleLibrary)
    : library (sampleLibrary),
      noteValuePatterns { { 4 }, { 8, 8 }, { 8, 16, 16 }, { 16, 16, 8 }, { 16, 16, 16, 16 }, { 4, 8, 8 }, { 8, 8, 4 }, { 2 } }
{
    // The longest grid of either family sets the capacity each emitter's rhythm vector reserves,
    // so assigning any grid later in applyRhythm fits that capacity.
    size_t longest = 1;

    for (const auto& grid : getRhythmPatterns())
        longest = std::max (longest, grid.size());

    for (const auto& pattern : noteValuePatterns)
    {
        noteValueGrids.push_back (RhythmGenerator::expandPattern (pattern));
        longest = std::max (longest, noteValueGrids.back().size());
    }

    // Knob 0 chooses the first note-value pattern, {4}, which expands to {1, 0, 0, 0}.
    const auto initial = RhythmGenerator::getRhythm (noteValuePatterns, 0.0f);

    for (auto& state : runtime)
    {
        // Reserved before the assignment; assigning the shorter initial grid keeps the larger
        // capacity.
        state.rhythm.reserve (longest);
        state.rhythm = initial;
    }

    // Room for all twelve pitch classes up front.
    scalePitchClasses.reserve (12);
    chordPitchClasses.reserve (12);
}

EmitterEngine::~EmitterEngine()
{
    // No block runs any more: what was asked for is applied, then all eight stop.
    applyPendingRequests();

    // With a graceful stop the emitters' voices are left to sound out; otherwise applyStop stops
    // them.
    const bool graceful = gracefulStop.load (std::memory_order_relaxed) != 0;

    for (int e = 0; e < numEmitters; ++e)
    {
        settings[e].playing.store (false, std::memory_order_relaxed);
        applyStop (e, graceful);
    }
}

//==============================================================================
void EmitterEngine::prepare (double newSampleRate, int blockSize)
{
    // Requests posted before the reconfiguration are applied first, against the state they were
    // posted for.
    applyPendingRequests();
    sampleRate = newSampleRate;
    voicePool.prepare (newSampleRate, blockSize);
}

// samplesPerStep is one sixteenth: bpm / 60 beats a second times four steps each. Example: 48000
// Hz at 120 bpm gives 48000 / 8 = 6000 samples. A non-positive tempo keeps the last value.
void EmitterEngine::setTempo (double bpm) noexcept
{
    if (bpm > 0.0)
        samplesPerStep = sampleRate / (bpm / 60.0 * 4.0);
}

//==============================================================================
bool EmitterEngine::post (Request::Kind kind, int emitter) noexcept
{
    Request request;
    request.kind = kind;
    request.emitter = emitter;

    // Each kind and emitter has its own key, kind * numEmitters + emitter; master volume is one
    // setting for all, so it takes the last key whatever emitter is passed.
    const size_t key = kind == Request::Kind::setMasterVolume
                           ? numRequestKeys - 1
                           : static_cast<size_t> (kind) * numEmitters + static_cast<size_t> (emitter);
    return requests.post (key, request);
}

bool EmitterEngine::start (int emitter) noexcept
{
    // An emitter with no folder, or one set to an empty name, cannot start.
    if (! isValidEmitter (emitter) || ! hasFolder (emitter))
        return false;

    // playOn is the switch's position; playStopped and playFadeOut stay latched until the block
    // takes them in applyPlaySwitch.
    updateAtomic (playRequests[(size_t) emitter], [] (uint32_t state) noexcept { return state | playOn; });
    settings[emitter].playing.store (true);
    return post (Request::Kind::playSwitch, emitter);
}

bool EmitterEngine::stop (int emitter) noexcept
{
    if (! isValidEmitter (emitter))
        return false;

    // The fade-out bit marks a hard stop: applyPlaySwitch passes graceful only when it is clear.
    // With gracefulStop off, the bit is set and the block stops this emitter's voices.
    const uint32_t fadeOut = gracefulStop.load() != 0 ? 0u : playFadeOut;
    updateAtomic (playRequests[(size_t) emitter],
                  [fadeOut] (uint32_t state) noexcept { return (state & ~playOn) | playStopped | fadeOut; });
    settings[emitter].playing.store (false);
    return post (Request::Kind::playSwitch, emitter);
}

bool EmitterEngine::setRhythmKnobPosition (float knob) noexcept
{
    // Every emitter takes the knob's grid; one whose own choice is still
    // waiting keeps the restart of its steps.
    const uint64_t source = bitsOf (knob);

    for (int e = 0; e < numEmitters; ++e)
    {
        // Keeps only a pending restart bit; the own-grid flag and index are replaced by the knob's
        // bits, so applyRhythm reads the low word as a knob position.
        updateAtomic (rhythmRequests[(size_t) e],
                      [source] (uint64_t state) noexcept { return (state & rhythmRestart) | source; });
        post (Request::Kind::setRhythm, e);
    }

    return true;
}

bool EmitterEngine::setRhythmIndex (int emitter, int index) noexcept
{
    if (! isValidEmitter (emitter))
        return false;

    // The index is not checked here; applyRhythm clamps it to the grid count, so index 9 gives the
    // 16-step grid.
    rhythmRequests[(size_t) emitter].store (rhythmOwnGrid | rhythmRestart | static_cast<uint32_t> (index));
    return post (Request::Kind::setRhythm, emitter);
}

bool EmitterEngine::setNoteSource (int emitter, NoteSource source) noexcept
{
    if (! isValidEmitter (emitter))
        return false;

    // The value is stored before the request is posted; the block reads whatever is stored when it
    // applies it, so several changes before one block all end on the last value.
    settings[emitter].noteSource.store (static_cast<int> (source));
    return post (Request::Kind::setNoteSource, emitter);
}

bool EmitterEngine::setGlide (int emitter, float ms) noexcept
{
    if (! isValidEmitter (emitter))
        return false;

    settings[emitter].glideMs.store (ms);
    return post (Request::Kind::setGlide, emitter);
}

bool EmitterEngine::setVolume (int emitter, float volume) noexcept
{
    if (! isValidEmitter (emitter))
        return false;

    settings[emitter].volume.store (volume);
    return post (Request::Kind::setVolume, emitter);
}

bool EmitterEngine::setMasterVolume (float volume) noexcept
{
    masterVolume.store (volume);
    return post (Request::Kind::setMasterVolume, 0);
}

bool EmitterEngine::setMode (int emitter, int mode) noexcept
{
    if (! isValidEmitter (emitter))
        return false;

    settings[emitter].mode.store (mode);
    return post (Request::Kind::setMode, emitter);
}

//==============================================================================
bool EmitterEngine::setFolder (int emitter, const juce::String& folderName)
{
    if (! isValidEmitter (emitter))
        return false;

    // folderLock guards the folders array, the copy that getFolder returns.
    const juce::SpinLock::ScopedLockType lock (folderLock);

    folders[(size_t) emitter] = folderName;

    // The writer's slot is its own: the name is copied (and the slot's earlier
    // name let go of) here, on the calling thread.
    auto& slots = folderSlots[(size_t) emitter];
    // Three slots per emitter: the writer fills its own, then swaps its index into shared with
    // newFlag set and takes back the old shared index as its next slot. Example: writer 0, shared
    // 1, reader 2: the name goes into slot 0, shared becomes 0 with the flag, and the writer's
    // next slot is 1. newFlag - 1 masks the flag off the index.
    slots.names[slots.writerIndex] = folderName;
    slots.writerIndex = slots.shared.exchange (slots.writerIndex | newFlag, std::memory_order_acq_rel) & (newFlag - 1);

    // Lets hasFolder answer without the lock; an empty name counts as no folder.
    folderAssigned[(size_t) emitter].store (folderName.isNotEmpty());

    // The block installs whichever name is newest when it applies this.
    return post (Request::Kind::setFolder, emitter);
}

juce::String EmitterEngine::getFolder (int emitter) const
{
    if (! isValidEmitter (emitter))
        return {};

    const juce::SpinLock::ScopedLockType lock (folderLock);
    return folders[(size_t) emitter];
}

bool EmitterEngine::hasFolder (int emitter) const noexcept
{
    return isValidEmitter (emitter) && folderAssigned[(size_t) emitter].load();
}

// readerIndex is a plain field, changed only by applyFolderChange, so this reads the name the
// block installed last.
const juce::String& EmitterEngine::getActiveFolder (int emitter) const noexcept
{
    if (! isValidEmitter (emitter))
        return noFolder;

    const auto& slots = folderSlots[(size_t) emitter];
    return slots.names[slots.readerIndex];
}

void EmitterEngine::applyFolderChange (int emitter) noexcept
{
    auto& slots = folderSlots[(size_t) emitter];

    // With no new name since the last swap the reader keeps its slot; otherwise it hands its slot
    // back and takes the newest, for example reader 2 swapping in and getting slot 0.
    if ((slots.shared.load (std::memory_order_acquire) & newFlag) != 0)
        slots.readerIndex = slots.shared.exchange (slots.readerIndex, std::memory_order_acq_rel) & (newFlag - 1);

    // Either way the sample walk restarts at the first name and the current sample is cleared.
    runtime[(size_t) emitter].nextSampleIndex = 0;
    setCurrentSample (emitter, nullptr);
}

//==============================================================================
void EmitterEngine::setCurrentSample (int emitter, const SamplePtr& sample) noexcept
{
    auto& state = runtime[(size_t) emitter];

    // The same pointer again changes nothing and does not mark the display dirty.
    if (state.currentSampleSource == sample)
        return;

    // The old name's text is still held by its sample when the string lets go
    // of it; the sample itself goes to the release queue.
    state.currentSample = sample != nullptr ? sample->name : juce::String();
    SamplePtr previous = std::move (state.currentSampleSource);
    state.currentSampleSource = sample;
    SampleReleaseQueue::getInstance().retire (previous);

    // publishCurrentSamples picks this up at the end of the block.
    currentSampleDisplays[(size_t) emitter].dirty = true;
}

void EmitterEngine::publishCurrentSamples() noexcept
{
    for (int e = 0; e < numEmitters; ++e)
    {
        auto& display = currentSampleDisplays[(size_t) e];

        if (! display.dirty)
            continue;

        SamplePtr replaced;
        bool published = false;

        {
            // A try-lock: if getCurrentSample holds the lock the block does not wait; dirty stays
            // set and the next block tries again.
            const juce::SpinLock::ScopedTryLockType lock (display.lock);

            if (lock.isLocked())
            {
                replaced = std::move (display.sample);
                display.sample = runtime[(size_t) e].currentSampleSource;
                published = true;
            }
        }

        // The replaced pointer is handed on outside the lock.
        SampleReleaseQueue::getInstance().retire (replaced);

        if (published)
            display.dirty = false;
    }
}

juce::String EmitterEngine::getCurrentSample (int emitter) const
{
    if (! isValidEmitter (emitter))
        return {};

    // The pointer is copied under the lock, so the sample stays alive for reading its name after
    // the block replaces the display.
    SamplePtr sample;

    {
        const auto& display = currentSampleDisplays[(size_t) emitter];
        const juce::SpinLock::ScopedLockType lock (display.lock);
        sample = display.sample;
    }

    return sample != nullptr ? sample->name : juce::String();
}

//==============================================================================
int EmitterEngine::applyPendingRequests() noexcept
{
    // Voice pool requests are applied before the engine's own; the count is the sum of both.
    int applied = voicePool.applyPendingRequests();
    applied += requests.drainInto ([this] (const Request& request) noexcept { applyRequest (request); });
    return applied;
}

void EmitterEngine::applyRequest (const Request& request) noexcept
{
    // Master volume scales every emitter, so each one's voices are re-aimed.
    if (request.kind == Request::Kind::setMasterVolume)
    {
        for (int e = 0; e < numEmitters; ++e)
            reaimVoices (e);
        return;
    }

    if (! isValidEmitter (request.emitter))
        return;

    const int emitter = request.emitter;

    switch (request.kind)
    {
        case Request::Kind::playSwitch:
            applyPlaySwitch (emitter);
            break;

        case Request::Kind::setRhythm:
            applyRhythm (emitter);
            break;

        // Sounding voices of this emitter are refitted to the new target; those that fit nowhere
        // fade plainly, without a creative exit. With no target set the voices are left as they
        // are.
        case Request::Kind::setNoteSource:
        {
            const auto& target = targetFor (emitter);

            if (target.empty())
                break;

            for (auto& voice : voicePool.voices)
                if (voice->isActive() && voice->getOwnerId() == emitter)
                    refitVoice (*voice, target, NoFit::plainFade);
            break;
        }

        case Request::Kind::setGlide:
        {
            const float ms = settings[emitter].glideMs.load (std::memory_order_relaxed);

            for (auto& voice : voicePool.voices)
                if (voice->isActive() && voice->getOwnerId() == emitter)
                    applyGlideTime (*voice, ms);
            break;
        }

        case Request::Kind::setVolume:
            reaimVoices (emitter);
            break;

        // The sample walk starts again at the first name.
        case Request::Kind::setMode:
            runtime[(size_t) emitter].nextSampleIndex = 0;
            break;

        case Request::Kind::setFolder:
            applyFolderChange (emitter);
            break;

        case Request::Kind::setMasterVolume:
            break;
    }
}

void EmitterEngine::applyPlaySwitch (int emitter) noexcept
{
    // The switch keeps its position; what happened since the last block is taken.
    const uint32_t state = playRequests[(size_t) emitter].fetch_and (playOn);

    if ((state & playStopped) != 0)
        applyStop (emitter, (state & playFadeOut) == 0);

    if ((state & playOn) == 0)
        return;

    restartStepClock (emitter);
    runtime[(size_t) emitter].running = true;
}

void EmitterEngine::applyRhythm (int emitter) noexcept
{
    // Only the restart bit is cleared. Example for the knob: 0.4 over eight patterns gives index
    // 3, {16, 16, 8}, which expands to {1, 1, 1, 0}.
    const uint64_t state = rhythmRequests[(size_t) emitter].fetch_and (~rhythmRestart);
    auto& runtimeState = runtime[(size_t) emitter];
    const auto source = static_cast<uint32_t> (state);

    if ((state & rhythmOwnGrid) != 0)
    {
        const auto& grids = getRhythmPatterns();
        runtimeState.rhythm = grids[(size_t) juce::jlimit (0, static_cast<int> (grids.size()) - 1, static_cast<int> (source))];
    }
    else if (noteValueGrids.empty())
    {
        runtimeState.rhythm.assign (1, 1);
    }
    else
    {
        const int index = RhythmGenerator::getPatternIndex (static_cast<int> (noteValueGrids.size()),
                                                            floatOf (source));
        runtimeState.rhythm = noteValueGrids[(size_t) index]; // within the reserved capacity
    }

    // Without a restart the step keeps its place; a step beyond a shorter grid fires nothing and
    // wraps in processEmitter.
    if ((state & rhythmRestart) != 0)
        runtimeState.stepIndex = 0;
}

void EmitterEngine::applyStop (int emitter, bool graceful) noexcept
{
    auto& state = runtime[(size_t) emitter];
    state.running = false;

    // A graceful stop lets this emitter's voices sound out.
    if (! graceful)
        voicePool.stopAllForEmitter (emitter);

    // The next start begins on step 0 with no carried phase.
    restartStepClock (emitter);
    state.nextSampleIndex = 0;
}

void EmitterEngine::restartStepClock (int emitter) noexcept
{
    auto& state = runtime[(size_t) emitter];
    state.stepIndex = 0;
    state.phase = 0.0;
    state.stepCarry = 0.0;
    state.samplesSinceStep = 0;
    state.stepJitter = 0.0;
    // A fresh humanize offset is drawn for the first step.
    state.jitterDue = true;
}

void EmitterEngine::reaimVoices (int emitter) noexcept
{
    // Example: emitter volume 0.5 and master 0.8 give 0.4.
    const float level = settings[emitter].volume.load (std::memory_order_relaxed)
                        * masterVolume.load (std::memory_order_relaxed);

    for (auto& voice : voicePool.voices)
    {
        if (! voice->isActive() || voice->getOwnerId() != emitter)
            continue;

        // A fade-out or a creative exit keeps its ramp.
        voice->setLevel (level);
    }
}

//==============================================================================
const std::vector<int>& EmitterEngine::targetFor (int emitter) const noexcept
{
    // spawnParticle compares this reference's address with scalePitchClasses to choose its fit
    // table.
    return targetPitchClassesFor (settings[emitter].noteSource.load (std::memory_order_relaxed),
                                  scalePitchClasses, chordPitchClasses);
}

void EmitterEngine::refitVoice (SampleVoice& voice, const std::vector<int>& target, NoFit noFit) noexcept
{
    // Samples without pitch classes keep their shift.
    if (voice.getSample() == nullptr || voice.getSample()->pitchClasses.empty())
        return;

    // A fitting shift is applied on top of the pool's global transpose.
    if (const auto shift = TranspositionUtils::findTransposition (voice.getSample()->pitchClasses, target))
    {
        voice.setTransposition (*shift + voicePool.globalTranspose);
        return;
    }

    const ExitModes modes = exitModes.load (std::memory_order_relaxed);

    // A voice that fits nowhere makes a creative exit only when asked for one and some exit mode
    // is on; otherwise it stops plainly.
    if (noFit == NoFit::exitEffect && modes.any())
        voice.stopWithCreativeExit (modes, exitDuration.load (std::memory_order_relaxed));
    else
        voice.stop();
}

// Every voice takes the new scale and every emitter's walk restarts; an empty scale refits
// nothing. Only voices whose emitter does not follow the chord are refitted.
void EmitterEngine::onScaleChanged (const std::vector<int>& pitchClasses)
{
    scalePitchClasses = pitchClasses;
    voicePool.scalePitchClasses = pitchClasses;

    for (auto& voice : voicePool.voices)
        voice->setScale (pitchClasses);

    for (auto& state : runtime)
        state.nextSampleIndex = 0;

    if (pitchClasses.empty())
        return;

    for (auto& voicePtr : voicePool.voices)
    {
        auto& voice = *voicePtr;

        if (voice.isActive() && isValidEmitter (voice.getOwnerId())
            && ! followsChord (settings[voice.getOwnerId()].noteSource.load (std::memory_order_relaxed)))
            refitVoice (voice, pitchClasses, NoFit::exitEffect);
    }
}

// Only voices whose emitter follows the chord are refitted; an empty chord leaves them as they
// are.
void EmitterEngine::onChordChanged (const std::vector<int>& pitchClasses)
{
    chordPitchClasses = pitchClasses;

    if (pitchClasses.empty())
        return;

    for (auto& voicePtr : voicePool.voices)
    {
        auto& voice = *voicePtr;

        if (voice.isActive() && isValidEmitter (voice.getOwnerId())
            && followsChord (settings[voice.getOwnerId()].noteSource.load (std::memory_order_relaxed)))
            refitVoice (voice, pitchClasses, NoFit::exitEffect);
    }
}

//==============================================================================
// Refusals, all silent: no folder, the particle limit reached, the library
// busy, a folder the library does not know or that is empty, no fitting sample
// (Random draws once), a sample this emitter already plays. A start that the
// pool refuses (no idle voice, or another emitter plays that sample) makes the
// oldest voice of the pool fade out, and this particle is lost.
void EmitterEngine::spawnParticle (int emitter, float velocity) noexcept
{
    if (! isValidEmitter (emitter) || library == nullptr)
        return;

    const juce::String& folder = getActiveFolder (emitter);

    if (folder.isEmpty())
        return;

    auto& state = runtime[(size_t) emitter];
    auto& setting = settings[emitter];

    // Counts this emitter's sounding voices against its particle limit on each spawn.
    int sounding = 0;
    for (const auto& voice : voicePool.voices)
        sounding += (voice->isActive() && voice->getOwnerId() == emitter) ? 1 : 0;

    if (sounding >= setting.maxParticles.load (std::memory_order_relaxed))
        return;

    const auto& target = targetFor (emitter);
    const int mode = setting.mode.load (std::memory_order_relaxed);

    // Only the alphanumeric and random orders choose a sample; any other mode spawns nothing.
    if (mode != static_cast<int> (SampleOrder::Alphanumeric) && mode != static_cast<int> (SampleOrder::Random))
        return;

    SamplePtr chosen;
    int shift = 0;

    {
        // The names are chosen and the sample looked up under one try of the lock.
        const juce::SpinLock::ScopedTryLockType lock (library->lock);

        // A busy library costs this particle; nothing waits on the audio thread.
        if (! lock.isLocked())
            return;

        const auto contents = library->folderContents.find (folder);

        if (contents == library->folderContents.end() || contents->second.isEmpty())
            return;

        const auto& names = contents->second;
        const int n = names.size();

        // A candidate whose mask does not fit is passed over without a
        // look-up; the others are looked up and fitted by their own set.
        const auto* folderMasks = library->pitchMasksOf (folder, names);
        const auto* masks = folderMasks != nullptr ? &folderMasks->ofSamples : nullptr;
        // Each target, scale or chord, has its own fit table.
        auto& table = &target == &scalePitchClasses ? scaleFits : chordFits;

        if (masks != nullptr)
            table.setTarget (target);

        // Without masks nothing is ruled out and every candidate is looked up.
        const auto ruledOut = [masks, &table] (int index) noexcept {
            return masks != nullptr && ! table.fits ((*masks)[(size_t) index]);
        };

        auto fits = [&] (int index) noexcept {
            const auto found = library->samples.find (names[index]);

            if (found == library->samples.end() || found->second == nullptr)
                return false;

            if (const auto s = TranspositionUtils::findTransposition (found->second->pitchClasses, target))
            {
                chosen = found->second;
                shift = *s;
                return true;
            }

            return false;
        };

        if (mode == static_cast<int> (SampleOrder::Alphanumeric))
        {
            // No mask of the folder fitting, there is nothing to walk.
            const int w = state.nextSampleIndex >= 0 && state.nextSampleIndex < n ? state.nextSampleIndex : 0;
            // Example: five names starting at 3 are tried in the order 3, 4, 0, 1, 2; if 4 fits,
            // the next walk starts at 0.
            const int walk = folderMasks == nullptr || table.fitsAny (folderMasks->distinct) ? n : 0;

            for (int i = 0, f = w; i < walk; ++i, ++f)
            {
                if (f == n)
                    f = 0;

                if (! ruledOut (f) && fits (f))
                {
                    state.nextSampleIndex = f + 1 == n ? 0 : f + 1;
                    break;
                }
            }
        }
        else
        {
            // One draw only: a candidate that does not fit means no particle this step.
            if (const int drawn = library->random.nextInt (n); ! ruledOut (drawn))
                fits (drawn);
        }
    }

    if (chosen == nullptr)
        return;

    // A sample this emitter already plays is not started twice; chosen goes to the release queue.
    for (const auto& voice : voicePool.voices)
    {
        if (voice->isActive() && voice->getOwnerId() == emitter && voice->getSample() != nullptr
            && voice->getSample()->name == chosen->name)
        {
            SampleReleaseQueue::getInstance().retire (chosen);
            return;
        }
    }

    // A refused start hands `chosen` to the release queue itself.
    auto* voice = voicePool.startVoice (std::move (chosen), shift, false, emitter, false);

    if (voice == nullptr)
    {
        // The oldest voice is made to fade so a later spawn can find one free.
        voicePool.stealOldestVoiceGlobal();
        return;
    }

    // Just started, so fading in: the ramp takes the new level.
    voice->setLevel (velocity * setting.volume.load (std::memory_order_relaxed)
                     * masterVolume.load (std::memory_order_relaxed));
    applyGlideTime (*voice, setting.glideMs.load (std::memory_order_relaxed));

    setCurrentSample (emitter, voice->getSample());
}

// The steps lie on a fixed grid of samplesPerStep. With a humanize time H,
// each step gets one random offset within +-H when it becomes the next step
// and fires at its grid time plus that offset; the grid itself never moves.
// Steps are tested at chunk ends, and the block's end is always one: a step
// fires in the block that holds its (offset) time.
void EmitterEngine::processEmitter (int emitter, int numSamples) noexcept
{
    if (! isValidEmitter (emitter) || ! (samplesPerStep > 0.0))
        return;

    auto& state = runtime[(size_t) emitter];
    // Global and per-emitter humanize times add up, in milliseconds.
    const double humanize = static_cast<double> (globalHumanizeMs.load (std::memory_order_relaxed))
                            + static_cast<double> (settings[emitter].humanizeMs.load (std::memory_order_relaxed));
    int done = 0;

    while (done < numSamples)
    {
        if (state.jitterDue)
        {
            state.stepJitter = 0.0;

            if (humanize > 0.0)
            {
                const double u = random.nextFloat();
                // Example: 48000 Hz and 10 ms give offsets within 480 samples; u = 0.75 gives
                // +240.
                const double jitter = (2.0 * u - 1.0) * sampleRate * humanize / 1000.0;
                state.stepJitter = std::isfinite (jitter) ? jitter : 0.0;
            }

            state.jitterDue = false;
        }

        const double fireAt = samplesPerStep + state.stepJitter;
        const double m = fireAt - state.phase; // samples to the next step

        // At least one sample per chunk: a step shorter than a sample (an
        // absurd tempo) or one already due must not stall the loop.
        const double chunk = std::min (std::ceil (m), static_cast<double> (numSamples - done));
        // Example: 6000 samples a step, no offset, 512-sample blocks: after eleven blocks the
        // phase is 5632, so the next chunk is 368, the step fires, and a second chunk of 144 ends
        // the block.
        const int g = chunk >= 1.0 ? static_cast<int> (chunk) : 1;

        done += g;
        state.samplesSinceStep += g;
        // The phase counts from the carry, so a fractional step length does not drift: 5512.5
        // samples (44100 Hz at 120 bpm) fires after 5513 samples and carries 0.5.
        state.phase = state.stepCarry + static_cast<double> (state.samplesSinceStep);

        if (state.phase >= fireAt)
        {
            // Counted from the step's grid time: negative after a step that
            // fired early.
            state.stepCarry = state.phase - samplesPerStep;
            state.samplesSinceStep = 0;
            state.phase = state.stepCarry;
            state.jitterDue = true;

            const int size = static_cast<int> (state.rhythm.size());

            if (size > 0)
            {
                // A step index left beyond a shorter grid fires nothing, and the modulo brings it
                // back inside.
                if (state.stepIndex >= 0 && state.stepIndex < size && state.rhythm[(size_t) state.stepIndex] == 1)
                    spawnParticle (emitter, 1.0f);

                state.stepIndex = (state.stepIndex + 1) % size;
            }
        }
    }
}

//==============================================================================
void EmitterEngine::processBlock (juce::MidiBuffer& midi, bool hostPlaying, double bpm, juce::AudioBuffer<float>& mix) noexcept
{
    applyPendingRequests();
    setTempo (bpm);

    // Note-ons read from the raw bytes: no message object is built.
    for (const auto event : midi)
    {
        // Note-ons on any channel; velocity 0 is a note-off and is skipped.
        if (event.numBytes < 3 || (event.data[0] & 0xf0) != 0x90 || event.data[2] == 0)
            continue;

        const int note = event.data[1];
        const float velocity = static_cast<float> (event.data[2]) / 127.0f;

        for (int e = 0; e < numEmitters; ++e)
        {
            const int midiNote = settings[e].midiNote.load (std::memory_order_relaxed);

            // Every emitter set to this note spawns a particle, scaled by the note's velocity.
            if (midiNote >= 0 && midiNote == note)
                spawnParticle (e, velocity);
        }
    }

    // The step clock runs only while the host plays, for running emitters with no MIDI note;
    // emitters set to a note are played by MIDI alone.
    if (hostPlaying)
        for (int e = 0; e < numEmitters; ++e)
            if (runtime[(size_t) e].running && settings[e].midiNote.load (std::memory_order_relaxed) < 0)
                processEmitter (e, mix.getNumSamples());

    // Voices started above are rendered in this same block, then the new current samples are
    // published.
    voicePool.processBlock (mix);
    publishCurrentSamples();
}

float emitterGlideMsForDisplay (const EmitterEngine& engine, int emitter) noexcept
{
    // -1 marks an out-of-range emitter; otherwise this is the value last set, whether or not the
    // block has applied it yet.
    if (emitter < 0 || emitter >= EmitterEngine::numEmitters)
        return -1.0f;

    return engine.settings[emitter].glideMs.load (std::memory_order_relaxed);
}
