#include "engine/LooperEngine.h"

#include "engine/TranspositionUtils.h"

#include <algorithm>
#include <utility>

static_assert (std::atomic<ExitModes>::is_always_lock_free, "the exit modes are read on the audio thread");
static_assert (std::is_trivially_copyable_v<LooperEngine::Request>, "requests are copied as plain bytes");

namespace
{
bool isValidPad (int pad) noexcept
{
    return pad >= 0 && pad < LooperEngine::numPads;
}

uint32_t maskOf (const std::vector<int>& pitchClasses) noexcept
{
    uint32_t mask = 0;
    for (const int pitchClass : pitchClasses)
        mask |= 1u << TranspositionUtils::wrapPitchClass (pitchClass);
    return mask;
}

std::vector<int> pitchClassesOf (uint32_t mask)
{
    std::vector<int> set;
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        if ((mask & (1u << pitchClass)) != 0)
            set.push_back (pitchClass);
    return set;
}

// Renders `voice` into the first numSamples samples of `buffer` (cleared
// first) and adds them into `mix` at `offset`, ramping the gain from g0 to g1.
void renderVoiceInto (SampleVoice& voice, juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& mix,
                      int offset, int numSamples, float g0, float g1) noexcept
{
    // A view of the prepared buffer with the block's own length: no allocation.
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples);
    view.clear();
    voice.processBlock (view);

    const int numChannels = std::min (view.getNumChannels(), mix.getNumChannels());
    for (int channel = 0; channel < numChannels; ++channel)
        mix.addFromWithRamp (channel, offset, view.getReadPointer (channel), numSamples, g0, g1);
}

const juce::StringArray& noNames()
{
    static const juce::StringArray empty;
    return empty;
}
} // namespace

//==============================================================================
LooperEngine::LooperEngine (SampleLibrary* sampleLibrary)
    : library (sampleLibrary)
{
    noNames(); // built now, not on the audio thread

    for (int p = 0; p < numPads; ++p)
    {
        voices[(size_t) p] = std::make_unique<SampleVoice>();
        fadingVoices[(size_t) p] = std::make_unique<SampleVoice>();
        padFolders[(size_t) p].store (nullptr);
        pendingFolders[(size_t) p].store (nullptr);
        padCommands[(size_t) p].store (0);
        displayVoices[(size_t) p].store (voices[(size_t) p].get());
        voiceStatus[(size_t) p].store (VoiceStatus::idle);
        pendingRestart[(size_t) p] = Restart::none;
        lastGain[(size_t) p] = 0.0f;
    }

    for (auto& slot : retiredFolders)
        slot.store (nullptr);

    scalePitchClasses.reserve (12);
    chordPitchClasses.reserve (12);
}

LooperEngine::~LooperEngine()
{
    // Assignments that never ran: only their folder records need freeing.
    for (auto& record : pendingFolders)
        delete record.exchange (nullptr);

    for (int p = 0; p < numPads; ++p)
    {
        if (pads[(size_t) p].isPlaying.load())
        {
            endCurrentVoiceForStop (p);
            pads[(size_t) p].isPlaying = false;
        }
    }

    releaseRetiredFolders();

    for (auto& record : padFolders)
        delete record.exchange (nullptr);
}

//==============================================================================
void LooperEngine::prepare (double newSampleRate, int blockSize)
{
    applyPendingRequests();

    sampleRate = newSampleRate;

    for (int p = 0; p < numPads; ++p)
    {
        voices[(size_t) p]->prepare (newSampleRate);
        fadingVoices[(size_t) p]->prepare (newSampleRate);
        padBuffers[(size_t) p].setSize (2, std::max (0, blockSize));
        fadingPadBuffers[(size_t) p].setSize (2, std::max (0, blockSize));
        padBuffers[(size_t) p].clear();
        fadingPadBuffers[(size_t) p].clear();
        lastGain[(size_t) p] = pads[(size_t) p].volume.load() * masterVolume.load();
    }

    publishVoices();
}

//==============================================================================
bool LooperEngine::post (Request::Kind kind, int pad) noexcept
{
    Request request;
    request.kind = kind;
    request.pad = pad;

    const size_t key = kind == Request::Kind::padCommand ? static_cast<size_t> (pad)
                                                         : numPads + static_cast<size_t> (kind) - 1;
    return requests.post (key, request);
}

template <typename Change>
bool LooperEngine::postPadCommand (int pad, Change&& change) noexcept
{
    if (! isValidPad (pad))
        return false;

    updateAtomic (padCommands[(size_t) pad], change);
    return post (Request::Kind::padCommand, pad);
}

bool LooperEngine::assignFolder (int pad, const juce::String& folder)
{
    if (! isValidPad (pad))
        return false;

    releaseRetiredFolders();

    if (liveFolderRecords.fetch_add (1) >= maxFolderRecords)
    {
        liveFolderRecords.fetch_sub (1);
        jassertfalse; // no block has run for a long while
        return false;
    }

    auto record = std::make_unique<PadFolder>();
    record->folder = folder;

    if (library != nullptr)
        record->sampleNames = library->getSampleNames (folder, record->pitchMasks);

    const juce::ScopedLock sl (assignLock);

    const auto assignment = static_cast<uint8_t> (assignmentsMade[(size_t) pad] + 1);
    assignmentsMade[(size_t) pad] = assignment;
    record->assignment = assignment;

    // The record first, then the command: a block that takes the record
    // before the command has been reset leaves the command (which belongs
    // to the earlier assignment) alone until the reset below posts it again.
    if (auto* replaced = pendingFolders[(size_t) pad].exchange (record.release(), std::memory_order_acq_rel))
    {
        // Never seen by the audio thread.
        delete replaced;
        liveFolderRecords.fetch_sub (1);
    }

    // What was asked of the pad before this assignment no longer applies.
    return postPadCommand (pad, [assignment] (uint64_t) noexcept {
        return static_cast<uint64_t> (assignment) << assignmentShift;
    });
}

bool LooperEngine::play (int pad)
{
    return postPadCommand (pad, [] (uint64_t command) noexcept {
        const uint64_t change = command & playChangeMask;
        const uint64_t next = change == stopChange || change == stopThenPlayChange ? stopThenPlayChange : playChange;
        return (command & ~playChangeMask) | next;
    });
}

bool LooperEngine::stop (int pad)
{
    return postPadCommand (pad, [] (uint64_t command) noexcept { return (command & ~playChangeMask) | stopChange; });
}

bool LooperEngine::nextSample (int pad)
{
    return postPadCommand (pad, [] (uint64_t command) noexcept {
        const uint64_t steps = command >> nextStepsShift;
        return steps == 0xffffffffu ? command : command + (uint64_t (1) << nextStepsShift);
    });
}

bool LooperEngine::crossfadeToSample (int pad, int index)
{
    const uint64_t chosen = index >= 0 && static_cast<uint64_t> (index) < chosenMask ? static_cast<uint64_t> (index) : chosenMask;

    return postPadCommand (pad, [chosen] (uint64_t command) noexcept {
        // The steps counted so far came before this choice.
        const uint64_t kept = command & (playChangeMask | refitBit | (assignmentMask << assignmentShift));
        return kept | chosenBit | (chosen << chosenShift);
    });
}

bool LooperEngine::updatePadTransposition (int pad)
{
    return postPadCommand (pad, [] (uint64_t command) noexcept { return command | refitBit; });
}

bool LooperEngine::setGlideType (int type)
{
    requestedGlideType.store (type, std::memory_order_relaxed);
    return post (Request::Kind::setGlideType, 0);
}

bool LooperEngine::setFadeInTime (float seconds)
{
    requestedFadeTime.store (seconds, std::memory_order_relaxed);
    return post (Request::Kind::setFadeInTime, 0);
}

bool LooperEngine::setGlobalTranspose (int semitones)
{
    requestedGlobalTranspose.store (semitones, std::memory_order_relaxed);
    return post (Request::Kind::setGlobalTranspose, 0);
}

//==============================================================================
void LooperEngine::applyPendingRequests() noexcept
{
    requests.drainInto ([this] (const Request& request) noexcept { applyRequest (request); });
}

void LooperEngine::applyRequest (const Request& request) noexcept
{
    switch (request.kind)
    {
        case Request::Kind::padCommand:
            if (isValidPad (request.pad))
                applyPadCommand (request.pad);
            break;

        case Request::Kind::setGlideType:
            applyGlideType (requestedGlideType.load (std::memory_order_relaxed));
            break;

        case Request::Kind::setFadeInTime:
            applyFadeInTime (requestedFadeTime.load (std::memory_order_relaxed));
            break;

        case Request::Kind::setGlobalTranspose:
            applyGlobalTranspose (requestedGlobalTranspose.load (std::memory_order_relaxed));
            break;
    }
}

void LooperEngine::applyPadCommand (int pad) noexcept
{
    if (auto* record = pendingFolders[(size_t) pad].exchange (nullptr, std::memory_order_acq_rel))
    {
        assignmentsApplied[(size_t) pad] = record->assignment;
        applyAssignFolder (pad, record);
    }

    // The operations made since the assignment just applied (or since the
    // last block); the assignment stays marked in the command.
    auto& command = padCommands[(size_t) pad];
    uint64_t taken = command.load (std::memory_order_acquire);

    for (;;)
    {
        const uint64_t assignment = (taken >> assignmentShift) & assignmentMask;

        // They follow an assignment whose record is still being handed
        // over: its assignFolder() posts them again.
        if (assignment != assignmentsApplied[(size_t) pad])
            return;

        if (command.compare_exchange_weak (taken, assignment << assignmentShift, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
            break;
    }

    const uint64_t change = taken & playChangeMask;
    const auto nextSteps = static_cast<uint32_t> (taken >> nextStepsShift);
    const bool chosen = (taken & chosenBit) != 0;

    if (change == stopChange || change == stopThenPlayChange)
        applyStop (pad);

    if (chosen || nextSteps > 0)
        applyChosenSample (pad, chosen, static_cast<int> ((taken >> chosenShift) & chosenMask), nextSteps);

    if (change == playChange || change == stopThenPlayChange)
        applyPlay (pad);

    if ((taken & refitBit) != 0)
        applyUpdatePadTransposition (pad);
}

// A crossfade to `index` (when chosen) followed by nextSteps next-sample
// moves, taken as one move: the pad crossfades once, to where the steps
// end, so the sample that sounded fades out rather than being cut off by a
// second crossfade.
void LooperEngine::applyChosenSample (int pad, bool chosen, int index, uint32_t nextSteps) noexcept
{
    const int n = namesOf (pad).size();
    const bool indexInRange = chosen && index >= 0 && index < n;
    int from = indexInRange ? index : pads[(size_t) pad].currentIndex.load (std::memory_order_relaxed);

    if (nextSteps > 1)
    {
        // After the first step the moves cycle through the samples that
        // qualify: only the remainder of a full cycle needs walking.
        int qualifying = 0;
        const auto filter = maskFilterOf (pad);

        for (int candidate = 0, walk = filter.rulesOutAll() ? 0 : n; candidate < walk; ++candidate)
        {
            int ignored = 0;
            qualifying += ! filter.rulesOut (candidate) && isNextSampleCandidate (pad, candidate, ignored, nullptr) ? 1 : 0;
        }

        if (qualifying > 0)
            nextSteps = (nextSteps - 1) % static_cast<uint32_t> (qualifying) + 1;
    }

    int target = -1;
    int targetShift = 0;

    for (uint32_t step = 0; step < nextSteps; ++step)
    {
        int shift = 0;
        const int found = findNextSample (pad, from, shift);

        if (found < 0)
            break;

        target = found;
        targetShift = shift;
        from = found;
    }

    if (target < 0)
    {
        if (chosen)
            applyCrossfadeToSample (pad, index);
        return;
    }

    moveToSample (pad, target, targetShift);
}

//==============================================================================
const juce::StringArray& LooperEngine::namesOf (int pad) const noexcept
{
    if (const auto* record = padFolders[(size_t) pad].load (std::memory_order_relaxed))
        return record->sampleNames;

    return noNames();
}

const juce::String* LooperEngine::currentNameOf (int pad) const noexcept
{
    const auto& names = namesOf (pad);
    const int index = pads[(size_t) pad].currentIndex.load (std::memory_order_relaxed);

    if (index < 0 || index >= names.size())
        return nullptr;

    return &names.getReference (index);
}

const std::vector<int>& LooperEngine::targetOf (int pad) const noexcept
{
    return targetPitchClassesFor (pads[(size_t) pad].noteSource.load (std::memory_order_relaxed),
                                  scalePitchClasses, chordPitchClasses);
}

bool LooperEngine::playsElsewhere (int pad, const juce::String& name) const noexcept
{
    for (int other = 0; other < numPads; ++other)
    {
        if (other == pad || ! pads[(size_t) other].isPlaying.load (std::memory_order_relaxed))
            continue;

        if (const auto* current = currentNameOf (other); current != nullptr && *current == name)
            return true;
    }

    return false;
}

LooperEngine::Lookup LooperEngine::lookUp (const juce::String& name, SamplePtr& out) const noexcept
{
    if (library == nullptr)
        return Lookup::missing;

    const juce::SpinLock::ScopedTryLockType lock (library->lock);

    if (! lock.isLocked())
        return Lookup::busy;

    const auto it = library->samples.find (name);
    if (it == library->samples.end() || it->second == nullptr)
        return Lookup::missing;

    out = it->second; // the library keeps its share: never the last one here
    return Lookup::found;
}

LooperEngine::Lookup LooperEngine::lookUpFit (const juce::String& name, const std::vector<int>& target,
                                              std::optional<int>& shift) const noexcept
{
    if (library == nullptr)
        return Lookup::missing;

    const juce::SpinLock::ScopedTryLockType lock (library->lock);

    if (! lock.isLocked())
        return Lookup::busy;

    const auto it = library->samples.find (name);
    if (it == library->samples.end() || it->second == nullptr)
        return Lookup::missing;

    shift = TranspositionUtils::findTransposition (it->second->pitchClasses, target);
    return Lookup::found;
}

bool LooperEngine::loopsInItsMode (int pad) const noexcept
{
    return pads[(size_t) pad].loopMode.load (std::memory_order_relaxed) == static_cast<int> (LoopMode::Repeat);
}

// Starts the current sample on the pad's current voice at the pad's shift.
// Found means the voice sounds (a sample without audio counts as missing).
LooperEngine::Lookup LooperEngine::startCurrentSample (int pad, bool loop) noexcept
{
    const juce::String* name = currentNameOf (pad);
    if (name == nullptr)
        return Lookup::missing;

    SamplePtr sample;
    const auto result = lookUp (*name, sample);
    if (result != Lookup::found)
        return result;

    auto& voice = *voices[(size_t) pad];
    voice.startPlaying (std::move (sample),
                        globalTranspose + pads[(size_t) pad].transposition.load (std::memory_order_relaxed),
                        loop, -1);
    return voice.isActive() ? Lookup::found : Lookup::missing;
}

// The current voice moves to the fading role, where a sounding one fades
// out and an ending one keeps its ending; the voice fading before is cut
// off, and the pad's current voice is then idle.
void LooperEngine::handOverToFading (int pad) noexcept
{
    fadingVoices[(size_t) pad]->reset();
    std::swap (voices[(size_t) pad], fadingVoices[(size_t) pad]);
    displayVoices[(size_t) pad].store (voices[(size_t) pad].get(), std::memory_order_release);

    if (auto& old = *fadingVoices[(size_t) pad]; ! old.isEnding())
        old.stop();
}

// A playing pad starts its current sample afresh at the pad's shift, in
// its loop mode, crossfading from whatever its current voice still plays.
// Settles whether the pad is silenced: not once the voice sounds or its
// start waits for a busy library (retried next block, fitting again
// first); silenced when the sample is not in the library.
void LooperEngine::crossfadeToCurrentSample (int pad) noexcept
{
    if (voices[(size_t) pad]->isActive())
        handOverToFading (pad);

    auto& state = pads[(size_t) pad];

    switch (startCurrentSample (pad, loopsInItsMode (pad)))
    {
        case Lookup::found:
            state.silenced = false;
            pendingRestart[(size_t) pad] = Restart::none;
            break;

        case Lookup::busy:
            state.silenced = false;
            pendingRestart[(size_t) pad] = Restart::refit;
            break;

        case Lookup::missing:
            state.silenced = true;
            pendingRestart[(size_t) pad] = Restart::none;
            break;
    }
}

void LooperEngine::endCurrentVoiceForStop (int pad) noexcept
{
    auto& voice = *voices[(size_t) pad];

    if (gracefulStop.load (std::memory_order_relaxed) == 1)
        voice.stopWithCreativeExit (exitModes.load (std::memory_order_relaxed), exitDuration.load (std::memory_order_relaxed));
    else
        voice.stop();
}

//==============================================================================
void LooperEngine::applyAssignFolder (int pad, PadFolder* record) noexcept
{
    auto& state = pads[(size_t) pad];

    if (state.isPlaying.load (std::memory_order_relaxed))
    {
        endCurrentVoiceForStop (pad);
        state.isPlaying = false;
    }

    pendingRestart[(size_t) pad] = Restart::none;
    retire (padFolders[(size_t) pad].exchange (record, std::memory_order_acq_rel));
    state.currentIndex = 0;

    // The first fitting sample that no other pad plays; failing that, the
    // first fitting one. Nothing fitting keeps index 0 and the old shift.
    const auto& names = namesOf (pad);
    const auto& target = targetOf (pad);
    const auto filter = maskFilterOf (pad);
    int firstFitting = -1;
    int firstFittingShift = 0;

    for (int i = 0, walk = filter.rulesOutAll() ? 0 : names.size(); i < walk; ++i)
    {
        std::optional<int> shift;
        if (filter.rulesOut (i) || lookUpFit (names[i], target, shift) != Lookup::found || ! shift)
            continue;

        if (! playsElsewhere (pad, names[i]))
        {
            state.currentIndex = i;
            state.transposition = *shift;
            return;
        }

        if (firstFitting < 0)
        {
            firstFitting = i;
            firstFittingShift = *shift;
        }
    }

    if (firstFitting >= 0)
    {
        state.currentIndex = firstFitting;
        state.transposition = firstFittingShift;
    }
}

void LooperEngine::applyPlay (int pad) noexcept
{
    auto& state = pads[(size_t) pad];

    if (namesOf (pad).isEmpty())
        return;

    applyUpdatePadTransposition (pad);

    if (state.silenced.load (std::memory_order_relaxed))
    {
        // Sounds from the first update that finds a fitting sample. The
        // update may have met a busy library and left the flag of an earlier
        // silence: the next block looks again.
        state.isPlaying = true;
        pendingRestart[(size_t) pad] = Restart::refit;
        return;
    }

    // Playing already: it keeps playing, refitted (and started by the update
    // if it had no sounding voice).
    if (state.isPlaying.load (std::memory_order_relaxed))
        return;

    // A busy library or a missing sample leaves the pad stopped.
    if (startCurrentSample (pad, loopsInItsMode (pad)) == Lookup::found)
    {
        state.isPlaying = true;
        pendingRestart[(size_t) pad] = Restart::none;
    }
}

void LooperEngine::applyStop (int pad) noexcept
{
    endCurrentVoiceForStop (pad);
    pads[(size_t) pad].isPlaying = false;
    pendingRestart[(size_t) pad] = Restart::none;
}

// The mask filter of the pad's samples, its fit table made current for the
// pad's set: once per search.
LooperEngine::MaskFilter LooperEngine::maskFilterOf (int pad) const noexcept
{
    const auto& target = targetOf (pad);
    auto& table = &target == &scalePitchClasses ? scaleFits : chordFits;
    table.setTarget (target);

    const auto* record = padFolders[(size_t) pad].load (std::memory_order_relaxed);
    const bool masksTell = record != nullptr && record->pitchMasks.matches (record->sampleNames);

    return { table, masksTell ? &record->pitchMasks : nullptr };
}

// Whether the sample at `index`, which the pad's mask filter does not rule
// out, fits the pad's set and plays on no other pad.
bool LooperEngine::isNextSampleCandidate (int pad, int index, int& shift, bool* sawBusyLock) const noexcept
{
    const auto& name = namesOf (pad)[index];

    if (playsElsewhere (pad, name))
        return false;

    std::optional<int> fit;
    const auto result = lookUpFit (name, targetOf (pad), fit);

    if (result == Lookup::busy && sawBusyLock != nullptr)
        *sawBusyLock = true;

    if (result != Lookup::found || ! fit)
        return false;

    shift = *fit;
    return true;
}

int LooperEngine::findNextSample (int pad, int from, int& shift, bool* sawBusyLock) const noexcept
{
    const int n = namesOf (pad).size();
    const int base = from >= 0 && from < n ? from : n - 1; // an index out of range starts the search at 0

    const auto filter = maskFilterOf (pad);

    if (filter.rulesOutAll())
        return -1;

    // The samples after `from`, wrapping round; `from` itself last.
    for (int i = 0, candidate = base + 1; i < n; ++i, ++candidate)
    {
        if (candidate == n)
            candidate = 0;

        if (! filter.rulesOut (candidate) && isNextSampleCandidate (pad, candidate, shift, sawBusyLock))
            return candidate;
    }

    return -1;
}

bool LooperEngine::applyNextSample (int pad, bool* sawBusyLock) noexcept
{
    int shift = 0;
    const int candidate = findNextSample (pad, pads[(size_t) pad].currentIndex.load (std::memory_order_relaxed), shift, sawBusyLock);

    if (candidate < 0)
        return false;

    moveToSample (pad, candidate, shift);
    return true;
}

// The pad's current sample becomes the one at `index`, at `shift`; a playing
// pad crossfades to it.
void LooperEngine::moveToSample (int pad, int index, int shift) noexcept
{
    auto& state = pads[(size_t) pad];
    state.transposition = shift;
    state.currentIndex = index;

    if (state.isPlaying.load (std::memory_order_relaxed))
        crossfadeToCurrentSample (pad);
}

void LooperEngine::applyCrossfadeToSample (int pad, int index) noexcept
{
    if (index < 0 || index >= namesOf (pad).size())
        return;

    // A playing pad's voice fades out first, so that the update below starts
    // the new sample (at its own shift) instead of gliding the old one. A
    // stopped pad only selects the sample.
    if (pads[(size_t) pad].isPlaying.load (std::memory_order_relaxed) && voices[(size_t) pad]->isActive())
        handOverToFading (pad);

    pads[(size_t) pad].currentIndex = index;
    applyUpdatePadTransposition (pad);
}

void LooperEngine::applyUpdatePadTransposition (int pad) noexcept
{
    if (updatingPad[pad])
        return; // never re-entered: nothing below calls the update again

    struct Guard
    {
        bool& flag;
        ~Guard() { flag = false; }
    } guard { updatingPad[pad] };

    updatingPad[pad] = true;

    auto& state = pads[(size_t) pad];
    const juce::String* name = currentNameOf (pad);

    if (name == nullptr)
        return;

    const bool playing = state.isPlaying.load (std::memory_order_relaxed);
    auto& voice = *voices[(size_t) pad];
    const bool sounding = voice.isActive() && ! voice.isEnding();

    std::optional<int> shift;
    const auto found = lookUpFit (*name, targetOf (pad), shift);

    if (found == Lookup::busy)
    {
        // A playing pad fits again next block; a stopped one when it starts.
        if (playing && pendingRestart[(size_t) pad] == Restart::none)
            pendingRestart[(size_t) pad] = Restart::refit;
        return;
    }

    if (found == Lookup::missing)
    {
        if (playing && ! sounding)
        {
            state.silenced = true; // nothing left to sound until a later update finds it
            pendingRestart[(size_t) pad] = Restart::none;
        }
        return;
    }

    if (shift)
    {
        state.transposition = *shift;

        if (sounding || (voice.isActive() && ! playing))
        {
            voice.setGlideTime (state.glideMs.load (std::memory_order_relaxed) / 1000.0f);
            voice.setTransposition (*shift + globalTranspose);
            state.silenced = false;
        }
        else if (playing)
        {
            // Waking from silence (the exit of its last voice may still run),
            // or a start that had to wait: the sample starts at its shift.
            crossfadeToCurrentSample (pad);
        }
        else
        {
            state.silenced = false;
        }

        return;
    }

    bool sawBusyLock = false;

    if (applyNextSample (pad, &sawBusyLock))
    {
        if (! playing)
            state.silenced = false; // a playing pad's crossfade has settled it
        return;
    }

    if (sawBusyLock && playing)
    {
        // The search could not see every sample: it runs again next block.
        pendingRestart[(size_t) pad] = Restart::refit;
        return;
    }

    if (voice.isActive())
    {
        // A voice already ending keeps its ending.
        const auto modes = exitModes.load (std::memory_order_relaxed);

        if (modes.any())
            voice.stopWithCreativeExit (modes, exitDuration.load (std::memory_order_relaxed));
        else
            voice.stop();
    }

    state.silenced = true;
    pendingRestart[(size_t) pad] = Restart::none;
}

void LooperEngine::applyGlideType (int type) noexcept
{
    glideType = type;

    for (int p = 0; p < numPads; ++p)
    {
        voices[(size_t) p]->setGlideType (type);
        fadingVoices[(size_t) p]->setGlideType (type);
    }
}

void LooperEngine::applyFadeInTime (float seconds) noexcept
{
    // Running ramps keep their length; the new one applies from the next start or stop.
    for (int p = 0; p < numPads; ++p)
    {
        voices[(size_t) p]->setFadeTime (seconds);
        fadingVoices[(size_t) p]->setFadeTime (seconds);
    }
}

void LooperEngine::applyGlobalTranspose (int semitones) noexcept
{
    const int delta = semitones - globalTranspose;
    globalTranspose = semitones;

    // Only the current voices move: a voice fading out after a crossfade keeps its pitch.
    for (auto& voice : voices)
        if (voice->isActive())
            voice->setTransposition (voice->getTransposition() + delta);
}

//==============================================================================
void LooperEngine::onScaleChanged (const std::vector<int>& pitchClasses)
{
    scalePitchClasses = pitchClasses;
    scaleMask.store (maskOf (pitchClasses), std::memory_order_relaxed);
    refitPadsFollowing (NoteSource::Scale);
}

void LooperEngine::onChordChanged (const std::vector<int>& pitchClasses)
{
    chordPitchClasses = pitchClasses;
    chordMask.store (maskOf (pitchClasses), std::memory_order_relaxed);
    refitPadsFollowing (NoteSource::Chord);
}

void LooperEngine::refitPadsFollowing (NoteSource source) noexcept
{
    for (int p = 0; p < numPads; ++p)
        if (pads[(size_t) p].isPlaying.load (std::memory_order_relaxed)
            && pads[(size_t) p].noteSource.load (std::memory_order_relaxed) == static_cast<int> (source))
            applyUpdatePadTransposition (p);
}

//==============================================================================
void LooperEngine::iterateAdvance (int pad) noexcept
{
    bool sawBusyLock = false;

    if (applyNextSample (pad, &sawBusyLock))
        return; // the next sample starts (or waits for the library)

    if (sawBusyLock)
    {
        // The search could not see every sample: search again next block.
        pendingRestart[(size_t) pad] = Restart::iterateAdvance;
        return;
    }

    // Nothing else fitted: the same sample plays again.
    crossfadeToCurrentSample (pad);
}

void LooperEngine::retryRestart (int pad) noexcept
{
    const Restart pending = pendingRestart[(size_t) pad];

    if (pending == Restart::none)
        return;

    pendingRestart[(size_t) pad] = Restart::none;
    auto& state = pads[(size_t) pad];

    if (! state.isPlaying.load (std::memory_order_relaxed))
        return;

    if (pending == Restart::iterateAdvance)
    {
        if (state.silenced.load (std::memory_order_relaxed) || voices[(size_t) pad]->isActive())
            return;

        if (! loopsInItsMode (pad))
        {
            iterateAdvance (pad);
            return;
        }
        // Switched to Repeat meanwhile: the current sample starts, looping.
    }

    // Fits the current sample to the set of now and starts it when the pad
    // has no sounding voice (a busy library leaves it pending again).
    applyUpdatePadTransposition (pad);
}

void LooperEngine::renderPad (int pad, juce::AudioBuffer<float>& mix, int offset, int numSamples) noexcept
{
    retryRestart (pad);

    auto& state = pads[(size_t) pad];
    const float from = lastGain[(size_t) pad];
    const float to = state.volume.load (std::memory_order_relaxed) * masterVolume.load (std::memory_order_relaxed);

    SampleVoice& current = *voices[(size_t) pad];
    const bool wasActive = current.isActive();

    if (wasActive)
        renderVoiceInto (current, padBuffers[(size_t) pad], mix, offset, numSamples, from, to);

    // The voice reached the end of its sample. Iterate: the pad moves on.
    // Repeat: the voice was started while the pad iterated, and the sample
    // starts again, looping from now on.
    if (wasActive && ! current.isActive() && state.isPlaying.load (std::memory_order_relaxed)
        && ! state.silenced.load (std::memory_order_relaxed))
    {
        if (loopsInItsMode (pad))
            crossfadeToCurrentSample (pad);
        else
            iterateAdvance (pad);
    }

    SampleVoice& fading = *fadingVoices[(size_t) pad];

    if (fading.isActive())
        renderVoiceInto (fading, fadingPadBuffers[(size_t) pad], mix, offset, numSamples, from, to);

    lastGain[(size_t) pad] = to;
}

void LooperEngine::processBlock (juce::AudioBuffer<float>& mix) noexcept
{
    applyPendingRequests();

    const int total = mix.getNumSamples();
    const int chunk = padBuffers[0].getNumSamples();

    // Blocks longer than the prepared size (which hosts should not send) are
    // rendered in pieces of the prepared size rather than reallocating.
    if (chunk > 0)
    {
        for (int offset = 0; offset < total; offset += chunk)
        {
            const int numSamples = std::min (chunk, total - offset);

            for (int p = 0; p < numPads; ++p)
                renderPad (p, mix, offset, numSamples);
        }
    }

    publishVoices();
}

void LooperEngine::resetAllVoices() noexcept
{
    for (int p = 0; p < numPads; ++p)
    {
        voices[(size_t) p]->reset();
        fadingVoices[(size_t) p]->reset();

        // A pad that keeps playing starts again with the next block.
        const auto& state = pads[(size_t) p];
        pendingRestart[(size_t) p] = state.isPlaying.load (std::memory_order_relaxed) && ! state.silenced.load (std::memory_order_relaxed)
                                         ? Restart::refit
                                         : Restart::none;
    }

    publishVoices();
}

void LooperEngine::publishVoices() noexcept
{
    for (int p = 0; p < numPads; ++p)
    {
        voices[(size_t) p]->publishDisplayState();
        fadingVoices[(size_t) p]->publishDisplayState();

        const auto& voice = *voices[(size_t) p];
        const auto status = voice.isActive() ? (voice.isEnding() ? VoiceStatus::ending : VoiceStatus::sounding)
                                             : (pendingRestart[(size_t) p] != Restart::none ? VoiceStatus::startPending : VoiceStatus::idle);
        voiceStatus[(size_t) p].store (status, std::memory_order_release);
    }
}

//==============================================================================
void LooperEngine::retire (PadFolder* record) noexcept
{
    if (record == nullptr)
        return;

    // Never full: every record in the ring is alive and at most
    // maxFolderRecords are (assignFolder refuses beyond), this one included.
    const size_t write = retiredWritePos.load (std::memory_order_relaxed);
    jassert (write - retiredReadPos.load (std::memory_order_acquire) < (size_t) maxFolderRecords);
    retiredFolders[write % (size_t) maxFolderRecords].store (record, std::memory_order_relaxed);
    retiredWritePos.store (write + 1, std::memory_order_release);
}

void LooperEngine::releaseRetiredFolders()
{
    const juce::ScopedLock sl (folderReadLock);

    size_t read = retiredReadPos.load (std::memory_order_relaxed);
    const size_t write = retiredWritePos.load (std::memory_order_acquire);

    while (read != write)
    {
        delete retiredFolders[read % (size_t) maxFolderRecords].exchange (nullptr, std::memory_order_relaxed);
        liveFolderRecords.fetch_sub (1);
        ++read;
    }

    retiredReadPos.store (read, std::memory_order_release);
}

//==============================================================================
juce::String LooperEngine::getFolder (int pad) const
{
    if (! isValidPad (pad))
        return {};

    const juce::ScopedLock sl (folderReadLock);

    if (const auto* record = padFolders[(size_t) pad].load (std::memory_order_acquire))
        return record->folder;

    return {};
}

juce::String LooperEngine::getAssignedFolder (int pad) const
{
    if (! isValidPad (pad))
        return {};

    // assignFolder frees a pending record it replaces under assignLock, the
    // replaced installed ones go under folderReadLock: with both held,
    // neither record can go while it is read.
    const juce::ScopedLock assigning (assignLock);
    const juce::ScopedLock reading (folderReadLock);

    if (const auto* pending = pendingFolders[(size_t) pad].load (std::memory_order_acquire))
        return pending->folder;

    if (const auto* record = padFolders[(size_t) pad].load (std::memory_order_acquire))
        return record->folder;

    return {};
}

juce::StringArray LooperEngine::getSampleNames (int pad) const
{
    if (! isValidPad (pad))
        return {};

    const juce::ScopedLock sl (folderReadLock);

    if (const auto* record = padFolders[(size_t) pad].load (std::memory_order_acquire))
        return record->sampleNames;

    return {};
}

juce::String LooperEngine::getCurrentSampleName (int pad) const
{
    if (! isValidPad (pad))
        return {};

    const juce::ScopedLock sl (folderReadLock);
    const auto* record = padFolders[(size_t) pad].load (std::memory_order_acquire);
    const int index = pads[(size_t) pad].currentIndex.load();

    if (record == nullptr || index < 0 || index >= record->sampleNames.size())
        return {};

    return record->sampleNames[index];
}

bool LooperEngine::isSamplePlayingInOtherPad (int pad, const juce::String& name) const
{
    const juce::ScopedLock sl (folderReadLock);

    for (int other = 0; other < numPads; ++other)
    {
        if (other == pad || ! pads[(size_t) other].isPlaying.load())
            continue;

        const auto* record = padFolders[(size_t) other].load (std::memory_order_acquire);
        const int index = pads[(size_t) other].currentIndex.load();

        if (record != nullptr && index >= 0 && index < record->sampleNames.size()
            && record->sampleNames[index] == name)
            return true;
    }

    return false;
}

std::vector<int> LooperEngine::getScalePitchClasses() const
{
    return pitchClassesOf (scaleMask.load (std::memory_order_relaxed));
}

std::vector<int> LooperEngine::getChordPitchClasses() const
{
    return pitchClassesOf (chordMask.load (std::memory_order_relaxed));
}

std::vector<int> LooperEngine::getTargetPitchClasses (int pad) const
{
    const uint32_t chord = chordMask.load (std::memory_order_relaxed);

    if (isValidPad (pad) && pads[(size_t) pad].noteSource.load() == static_cast<int> (NoteSource::Chord) && chord != 0)
        return pitchClassesOf (chord);

    return getScalePitchClasses();
}

LooperEngine::VoiceStatus LooperEngine::getCurrentVoiceStatus (int pad) const noexcept
{
    return isValidPad (pad) ? voiceStatus[(size_t) pad].load (std::memory_order_acquire) : VoiceStatus::idle;
}

const SampleVoice* LooperEngine::getCurrentVoiceForDisplay (int pad) const noexcept
{
    return isValidPad (pad) ? displayVoices[(size_t) pad].load (std::memory_order_acquire) : nullptr;
}

VoiceDisplayState LooperEngine::getCurrentVoiceDisplayState (int pad) const
{
    if (const auto* voice = getCurrentVoiceForDisplay (pad))
        return voice->getDisplayState();

    return {};
}

PadDisplay LooperEngine::getPadDisplay (int pad) const noexcept
{
    if (! isValidPad (pad))
        return {};

    const auto& p = pads[(size_t) pad];
    PadDisplay d;
    d.currentIndex = p.currentIndex.load();
    d.isPlaying = p.isPlaying.load();
    d.silenced = p.silenced.load();
    d.loopMode = p.loopMode.load();
    d.noteSource = p.noteSource.load();
    d.volume = p.volume.load();
    d.glideMs = p.glideMs.load();
    d.transposition = p.transposition.load();
    return d;
}

void LooperEngine::setPadLoopMode (int pad, int mode) noexcept
{
    if (isValidPad (pad))
        pads[(size_t) pad].loopMode.store (mode);
}

void LooperEngine::setPadNoteSource (int pad, NoteSource source) noexcept
{
    if (isValidPad (pad))
        pads[(size_t) pad].noteSource.store (static_cast<int> (source));
}
