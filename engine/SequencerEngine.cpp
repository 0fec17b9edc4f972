/*
 * Advances a looping playhead block by block on the audio thread, starts a sample voice for each
 * unmuted, named track whose start time falls inside the block's time window, and can emit
 * matching MIDI note-on/note-off pairs at sample offsets. Editing methods on other threads change
 * the track list under `tracksLock`, while the audio thread only try-locks it, so a busy lock
 * costs that block its triggers rather than a wait. Commands aimed at voices travel as
 * `VoiceRequest`s, which are drained at the start of `prepare` and of each block. Seeks are
 * published through a target, a move counter and the position, so a block's own advance never
 * overwrites a newer move. Pending note-offs are kept as absolute sample-clock due times, one per
 * channel-and-note key, and `numPendingNoteOffs` counts them.
 */
#include "engine/SequencerEngine.h"

#include "engine/SampleReleaseQueue.h"
#include "engine/TranspositionUtils.h"

#include <algorithm>
#include <cmath>
#include <random>

static_assert (std::atomic<double>::is_always_lock_free, "the playhead is read on the audio thread");
static_assert (std::atomic<uint16_t>::is_always_lock_free, "the masks are written on the audio thread");

SequencerEngine::SequencerEngine (SampleLibrary& sampleLibrary)
    : library (&sampleLibrary)
{
    // Room is reserved up front so that ordinary edits and pitch-set updates need not grow these
    // vectors. Every lane's trigger time starts at -1 (never triggered), and every note key starts
    // at -1 (no note-off pending).
    tracks.reserve (static_cast<size_t> (maxTriggeredTracks));
    scalePitchClasses.reserve (12);
    chordPitchClasses.reserve (12);
    resetTriggerTimes();
    noteOffDue.fill (-1);
}

SequencerEngine::~SequencerEngine()
{
    stop();
}

//==============================================================================
void SequencerEngine::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    // Requests left waiting are applied before the pool is prepared at the new rate.
    voiceRequests.drainInto ([this] (const VoiceRequest& request) noexcept { applyVoiceRequest (request); });
    voicePool.prepare (newSampleRate, blockSize);

    // Their times were counted at the old rate, and the host may have
    // stopped meanwhile: end them rather than let them hang.
    if (numPendingNoteOffs > 0)
        endingNotes = true;
}

// Cuts every sounding voice and publishes the pool's display states so they show the silence; any
// MIDI notes still held are flagged to end in the next block that has a MIDI buffer.
void SequencerEngine::releaseResources() noexcept
{
    for (auto& voice : voicePool.voices)
        if (voice->isActive())
            voice->stop();

    voicePool.publishDisplayStates();

    if (numPendingNoteOffs > 0)
        endingNotes = true;
}

void SequencerEngine::processBlock (juce::AudioBuffer<float>& mix) noexcept
{
    // Audio only: no MIDI is written here, and flagged or due note-offs wait for a block that does
    // have a MIDI buffer.
    runBlock (mix, nullptr);
}

void SequencerEngine::processBlock (juce::AudioBuffer<float>& mix, juce::MidiBuffer& midi) noexcept
{
    processBlock (mix, midi, 0);
}

void SequencerEngine::processBlock (juce::AudioBuffer<float>& mix, juce::MidiBuffer& midi, int midiOffset) noexcept
{
    // Every event written by `addNoteEvent` is shifted by this offset, and a negative offset
    // counts as 0. It is put back to 0 afterwards so the shift applies to this call only.
    midiPositionOffset = std::max (0, midiOffset);
    runBlock (mix, &midi);
    midiPositionOffset = 0;
}

void SequencerEngine::runBlock (juce::AudioBuffer<float>& mix, juce::MidiBuffer* midi) noexcept
{
    // Order within a block: apply requests, flush forced note-offs at the block's start, read the
    // playhead, trigger tracks, send the sorted note-ons, render the voices, send due note-offs,
    // then commit the playhead and advance the sample clock.
    voicePool.applyPendingRequests();
    voiceRequests.drainInto ([this] (const VoiceRequest& request) noexcept { applyVoiceRequest (request); });

    const int numSamples = mix.getNumSamples();

    // An empty block has no position to deliver an event at.
    if (numSamples <= 0)
        midi = nullptr;

    if (midi != nullptr)
    {
        // Switching MIDI output off while notes are held ends them now, so no receiver is left
        // with a stuck note.
        if (! isMidiOutputEnabled() && numPendingNoteOffs > 0)
            endingNotes = true;

        if (endingNotes)
            endPendingNotesNow (*midi);
    }

    // Without a real rate there is no time to play in: silent, the playhead
    // standing, until a prepare with one.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;

    const bool sendNotes = midi != nullptr && isMidiOutputEnabled();

    // A move of the playhead by another thread since the last block: this
    // block starts where it put the playhead, with a fresh trigger table
    // (which a block racing with the move may have written into).
    const uint64_t movesAtStart = playheadMoves.load();
    double readPosition = 0.0;

    // `playheadMovesSeen` is only updated here, so a move that lands during a block is still
    // picked up by the next block even after `commitPlayhead` has handled it.
    if (movesAtStart != playheadMovesSeen)
    {
        playheadMovesSeen = movesAtStart;
        readPosition = playheadMovedTo.load (std::memory_order_relaxed);
        resetTriggerTimes();
    }
    else
    {
        readPosition = position.load (std::memory_order_relaxed);
    }

    // A non-finite stored position restarts the pass from 0 instead of poisoning the window
    // arithmetic.
    if (! std::isfinite (readPosition))
        readPosition = 0.0;

    // For example, 512 samples at 48000 Hz is about 0.010667 s of loop time.
    const double blockSeconds = numSamples * (1.0 / sampleRate);
    const bool playing = isPlaying.load (std::memory_order_relaxed);
    double windowStart = 0.0;
    double loop = 1.0;
    numBlockNotes = 0;

    if (playing)
    {
        loop = loopLength.load (std::memory_order_relaxed);

        // A playhead beyond the loop's end (the loop was shortened under it)
        // starts the next pass from the beginning, as a seek to the end does.
        windowStart = std::min (readPosition, loop);
        // The window is half-open, [windowStart, windowEnd). With loop 4.0 and windowStart 3.995,
        // windowEnd is 4.005667, which wraps, so the block covers [3.995, 4.0) and then [0,
        // 0.005667).
        double windowEnd = windowStart + blockSeconds;
        const bool wraps = windowEnd >= loop;

        if (wraps)
            windowEnd = std::fmod (windowEnd, loop);

        // Try-lock only: if an editor holds the list, this block triggers nothing, and starts
        // inside its window are missed rather than delayed.
        const juce::SpinLock::ScopedTryLockType tracksTry (tracksLock);

        if (tracksTry.isLocked())
        {
            // Lanes past `maxTriggeredTracks` are never triggered.
            const int count = std::min (static_cast<int> (tracks.size()), maxTriggeredTracks);

            for (int i = 0; i < count; ++i)
            {
                const SequencerTrack& track = tracks[static_cast<size_t> (i)];

                if (track.muted || track.name.isEmpty())
                    continue;

                const double s = track.start;
                // When the window wraps, its first part runs up to the loop's end. A start exactly
                // at `windowEnd` belongs to the next block.
                const bool inFirstPart = windowStart <= s && s < (wraps ? loop : windowEnd);
                const bool inWrappedPart = wraps && 0.0 <= s && s < windowEnd;

                if (! inFirstPart && ! inWrappedPart)
                    continue;

                // A start just triggered by an earlier block of this pass is
                // not triggered again.
                const double last = lastTriggerTimes[static_cast<size_t> (i)].load (std::memory_order_relaxed);

                if (last >= 0.0)
                {
                    // Elapsed time runs forward from the last trigger to this window's start,
                    // around the loop. With loop 4 and last 1.0, a window at 1.005 gives elapsed
                    // 0.005, and the same start is skipped. A full pass later, windowStart 0.995
                    // gives 4 - 1.0 + 0.995 = 3.995, which is not below 2, so the start triggers
                    // again.
                    const double elapsed = windowStart >= last ? windowStart - last : loop - last + windowStart;

                    if (elapsed < loop / 2.0 && std::abs (last - s) < blockSeconds)
                        continue;
                }

                triggerTrack (track);

                if (sendNotes)
                {
                    // Seconds into the block from the window start, counted across the wrap when
                    // needed. With loop 4, windowStart 3.995 and s 0.002, this is 0.007 s, which
                    // is 336 samples at 48000 Hz; clamping keeps it inside the block.
                    const double secondsIntoBlock = inFirstPart ? s - windowStart : loop - windowStart + s;
                    collectTrackNote (track, juce::jlimit (0, numSamples - 1, static_cast<int> (secondsIntoBlock * sampleRate)));
                }

                // Recorded even when `triggerTrack` started no voice (busy library, missing
                // sample, no fitting shift), so the same start is not retried within this pass.
                lastTriggerTimes[static_cast<size_t> (i)].store (s, std::memory_order_relaxed);
            }
        }
    }

    if (sendNotes)
        sendBlockNotes (*midi);

    voicePool.processBlock (mix);

    // This covers notes started in this very block whose length ends before the block does.
    if (midi != nullptr)
        sendDueNoteOffs (*midi, numSamples);

    // Runs after rendering and before the commit, so a test can move the playhead while a block is
    // in flight.
    if (duringBlockForTesting != nullptr)
        duringBlockForTesting (*this);

    if (playing)
    {
        double next = windowStart + blockSeconds;

        if (next >= loop)
            next = std::fmod (next, loop);

        commitPlayhead (next, movesAtStart);
    }

    // The clock runs whenever a rate is set, playing or not, so note-off due times keep coming
    // while stopped. A block without a valid rate returns early and leaves it unchanged.
    sampleClock += numSamples;
}

void SequencerEngine::commitPlayhead (double advanced, uint64_t movesAtStart) noexcept
{
    position.store (advanced);

    // A stop, seek or clear during the block wins over the advance: the
    // playhead goes back to where the newest of them put it. (Each move
    // stores its target, counts itself and then stores the position; a move
    // whose count this misses stores its position after the advance.)
    for (uint64_t moves = playheadMoves.load(); moves != movesAtStart; moves = playheadMoves.load())
    {
        // The newest count seen becomes the baseline, so the loop ends once no further move has
        // landed since the last store.
        movesAtStart = moves;
        position.store (playheadMovedTo.load (std::memory_order_relaxed));
    }
}

void SequencerEngine::triggerTrack (const SequencerTrack& track) noexcept
{
    SamplePtr sample;

    {
        // Try-lock only: a busy library means this start plays nothing.
        const juce::SpinLock::ScopedTryLockType libraryTry (library->lock);

        if (libraryTry.isLocked())
        {
            const auto found = library->samples.find (track.name);

            if (found != library->samples.end())
                sample = found->second;
        }
    }

    if (sample == nullptr)
        return;

    const auto& target = targetPitchClassesFor (useChord.load (std::memory_order_relaxed), scalePitchClasses, chordPitchClasses);
    int shift = 0;

    // The shift is searched afresh against the current set rather than read from the track. It
    // stays 0 when the sample or the target has no pitch classes, and when no shift fits, the
    // sample is not played at all.
    if (! sample->pitchClasses.empty() && ! target.empty())
    {
        const auto fitting = TranspositionUtils::findTransposition (sample->pitchClasses, target);

        if (! fitting.has_value())
        {
            // The library may have let go of it meanwhile: never free it here.
            SampleReleaseQueue::getInstance().retire (sample);
            return;
        }

        shift = *fitting;
    }

    SampleVoice* voice = voicePool.startVoice (std::move (sample), shift, false, -1, true);

    if (voice == nullptr)
        return;

    // The track's volume scaled by the master volume, e.g. 0.5 × 0.8 = 0.4.
    const float level = track.volume * masterVolume.load (std::memory_order_relaxed);
    voice->setLevel (level);
}

//==============================================================================
void SequencerEngine::applyVoiceRequest (const VoiceRequest& request) noexcept
{
    // Runs on whichever thread drains the queue: the audio thread in `runBlock`, or the caller of
    // `prepare`. Each kind that stops voices also flags held MIDI notes to end, so stopping
    // silences both.
    switch (request.kind)
    {
        case VoiceRequest::Kind::stopAllVoices:
            for (auto& voice : voicePool.voices)
                if (voice->isActive())
                    voice->stop();

            endingNotes = endingNotes || numPendingNoteOffs > 0;
            break;

        case VoiceRequest::Kind::stopSampleVoices:
        {
            // A slot index outside the table is ignored.
            if (request.slot < 0 || request.slot >= numStopNameSlots)
                break;

            auto& slot = stopNameSlots[static_cast<size_t> (request.slot)];

            // The acquire pairs with the release in `removeTrack`, so the name is fully written
            // before it is compared. Freeing the slot afterwards lets a later removal reuse it.
            if (slot.state.load (std::memory_order_acquire) == StopNameSlot::ready)
            {
                for (auto& voice : voicePool.voices)
                    if (voice->isActive() && voice->getSample() != nullptr && voice->getSample()->name == slot.name)
                        voice->stop();

                slot.state.store (StopNameSlot::free, std::memory_order_release);
            }

            endingNotes = endingNotes || numPendingNoteOffs > 0;
            break;
        }

        // Voices keep sounding; only the held MIDI notes are ended.
        case VoiceRequest::Kind::endNotes:
            endingNotes = endingNotes || numPendingNoteOffs > 0;
            break;

        case VoiceRequest::Kind::refit:
        {
            const auto& target = targetPitchClassesFor (useChord.load (std::memory_order_relaxed), scalePitchClasses, chordPitchClasses);

            if (! target.empty())
                voicePool.onScaleChanged (target);

            break;
        }

        case VoiceRequest::Kind::setLevel:
        {
            // Each active voice is set to the master volume as it stands.
            const float level = masterVolume.load (std::memory_order_relaxed);

            for (auto& voice : voicePool.voices)
            {
                if (! voice->isActive())
                    continue;

                voice->setLevel (level);
            }
            break;
        }

        case VoiceRequest::Kind::setGlideTime:
        {
            const float seconds = voicePool.glideTimeMs.load (std::memory_order_relaxed) / 1000.0f;

            // Inactive voices are set too, so voices started later already have the current glide
            // time.
            for (auto& voice : voicePool.voices)
            {
                voice->setGlideTime (seconds);
            }
            break;
        }
    }
}

bool SequencerEngine::postVoiceRequest (VoiceRequest::Kind kind) noexcept
{
    VoiceRequest request;
    request.kind = kind;
    // The kind's number serves as the queue key; the result of `post` tells whether the request
    // was taken.
    return voiceRequests.post (static_cast<size_t> (kind), request);
}

void SequencerEngine::resetTriggerTimes() noexcept
{
    // -1 marks a lane as never triggered, so its next start inside a window fires without the
    // duplicate check.
    for (auto& time : lastTriggerTimes)
        time.store (-1.0, std::memory_order_relaxed);
}

//==============================================================================
void SequencerEngine::start() noexcept
{
    // Clearing the table makes every start in the first window fire, even one triggered just
    // before the last stop.
    resetTriggerTimes();
    isPlaying.store (true, std::memory_order_relaxed);
}

void SequencerEngine::movePlayhead (double seconds) noexcept
{
    // The order here (target, count, position) is the one `commitPlayhead` relies on to let a move
    // beat a concurrent advance. No clamping happens here; `setPosition` clamps before calling.
    playheadMovedTo.store (seconds, std::memory_order_relaxed);
    playheadMoves.fetch_add (1);
    resetTriggerTimes();
    position.store (seconds);
}

void SequencerEngine::stop() noexcept
{
    isPlaying.store (false, std::memory_order_relaxed);
    movePlayhead (0.0);

    // A zero `gracefulStop` cuts the voices; otherwise voices ring out and only MIDI notes are
    // ended.
    if (gracefulStop.load (std::memory_order_relaxed) == 0)
        postVoiceRequest (VoiceRequest::Kind::stopAllVoices);
    else
        postVoiceRequest (VoiceRequest::Kind::endNotes);
}

void SequencerEngine::addTrack (const juce::String& sampleName)
{
    addTrack (SequencerTrack (sampleName));
}

void SequencerEngine::addTrack (const SequencerTrack& track)
{
    const juce::SpinLock::ScopedLockType lock (tracksLock);
    tracks.push_back (track);
    // Each edit of the list calls `countTrackChange` while holding the lock, which is what
    // `copyTracksIfChanged` compares against.
    countTrackChange();
}

void SequencerEngine::removeTrack (int index)
{
    juce::String name;

    {
        const juce::SpinLock::ScopedLockType lock (tracksLock);

        if (index < 0 || index >= static_cast<int> (tracks.size()))
            return;

        // The name is copied under the lock; stopping the voices is requested after the lock is
        // released.
        name = tracks[static_cast<size_t> (index)].name;
        tracks.erase (tracks.begin() + index);
        countTrackChange();
    }

    // A nameless track never started a voice, so only held MIDI notes need ending.
    if (name.isEmpty())
    {
        postVoiceRequest (VoiceRequest::Kind::endNotes);
        return;
    }

    for (int i = 0; i < numStopNameSlots; ++i)
    {
        auto& slot = stopNameSlots[static_cast<size_t> (i)];
        int expected = StopNameSlot::free;

        // The free → writing → ready handshake gives each remover a slot of its own. The release
        // store publishes the name before the audio thread can see `ready`.
        if (! slot.state.compare_exchange_strong (expected, StopNameSlot::writing, std::memory_order_acquire))
            continue;

        slot.name = name;
        slot.state.store (StopNameSlot::ready, std::memory_order_release);

        // Fits: at most one request per slot waits, besides one per key.
        VoiceRequest request;
        request.kind = VoiceRequest::Kind::stopSampleVoices;
        request.slot = i;
        voiceRequests.push (request);
        return;
    }

    // Every slot waits for a block (no audio has run for a long while): the
    // removed track's voices must not go on sounding, so all of them stop.
    postVoiceRequest (VoiceRequest::Kind::stopAllVoices);
}

void SequencerEngine::clearAllTracks()
{
    {
        const juce::SpinLock::ScopedLockType lock (tracksLock);
        tracks.clear();
        countTrackChange();
    }

    // Voices are cut first, then the playhead goes to 0 with a fresh trigger table.
    postVoiceRequest (VoiceRequest::Kind::stopAllVoices);
    movePlayhead (0.0);
}

void SequencerEngine::replaceAllTracks (const std::vector<SequencerTrack>& newTracks)
{
    // The lock is dropped between clearing and inserting, so a block can run in between and see an
    // empty list.
    clearAllTracks();

    const juce::SpinLock::ScopedLockType lock (tracksLock);
    tracks.insert (tracks.end(), newTracks.begin(), newTracks.end());
    countTrackChange();
}

void SequencerEngine::setTrackStart (int index, double seconds)
{
    editTrack (index, [seconds] (SequencerTrack& track) { track.start = seconds; });
}

void SequencerEngine::wrapTrackIntoLoop (int index)
{
    const double loop = loopLength.load (std::memory_order_relaxed);

    // The double `fmod` maps any start into [0, loop): with loop 4, -1 becomes 3 and 9 becomes 1.
    if (loop > 0.0)
        editTrack (index, [loop] (SequencerTrack& track) { track.start = std::fmod (std::fmod (track.start, loop) + loop, loop); });
}

void SequencerEngine::moveTrack (int from, int to)
{
    const juce::SpinLock::ScopedLockType lock (tracksLock);
    const int count = static_cast<int> (tracks.size());

    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;

    const auto first = tracks.begin();

    // Moves one lane and keeps the others' order: on [A, B, C, D], moving 1 to 3 gives [A, C, D,
    // B], and moving 3 to 1 gives [A, D, B, C].
    if (from < to)
        std::rotate (first + from, first + from + 1, first + to + 1);
    else
        std::rotate (first + to, first + from, first + from + 1);

    countTrackChange();
}

void SequencerEngine::spreadTracks (const std::vector<int>& lanes)
{
    if (lanes.empty())
        return;

    // The k-th listed lane starts at k × loop / n. With loop 8 and three lanes, that gives 0,
    // 2.667 and 5.333. An out-of-range lane is skipped but keeps its share of the spacing.
    const double interval = loopLength.load (std::memory_order_relaxed) / static_cast<double> (lanes.size());
    const juce::SpinLock::ScopedLockType lock (tracksLock);

    for (size_t k = 0; k < lanes.size(); ++k)
        if (lanes[k] >= 0 && lanes[k] < static_cast<int> (tracks.size()))
            tracks[static_cast<size_t> (lanes[k])].start = static_cast<double> (k) * interval;

    countTrackChange();
}

// Only name, folder, start, duration and colour are permuted among the listed lanes; every other
// field of a track stays with its lane. The same seed gives the same permutation from the same
// library.
void SequencerEngine::shuffleTracks (const std::vector<int>& lanes, uint32_t seed)
{
    // What moves between the lanes; the room is made before the list is held.
    struct Moved
    {
        juce::String name;
        juce::String folder; // where the sample comes from goes with it
        double start = 0.0;
        double duration = 0.0;
        juce::uint32 colour = 0;
    };

    std::vector<int> present;
    std::vector<Moved> entries;
    present.reserve (lanes.size());
    entries.reserve (lanes.size());
    std::mt19937 generator (seed);

    const juce::SpinLock::ScopedLockType lock (tracksLock);

    for (const int lane : lanes)
    {
        if (lane < 0 || lane >= static_cast<int> (tracks.size()))
            continue;

        const auto& track = tracks[static_cast<size_t> (lane)];
        present.push_back (lane);
        entries.push_back ({ track.name, track.folder, track.start, track.duration, track.colour });
    }

    std::shuffle (entries.begin(), entries.end(), generator);

    for (size_t i = 0; i < present.size(); ++i)
    {
        auto& track = tracks[static_cast<size_t> (present[i])];
        track.name = entries[i].name;
        track.folder = entries[i].folder;
        track.start = entries[i].start;
        track.duration = entries[i].duration;
        track.colour = entries[i].colour;
    }

    countTrackChange();
}

std::vector<SequencerTrack> SequencerEngine::getTracks() const
{
    std::vector<SequencerTrack> copy;
    uint64_t version = 0;
    copyTracks (copy, version);
    return copy;
}

int SequencerEngine::getNumTracks() const
{
    const juce::SpinLock::ScopedLockType lock (tracksLock);
    return static_cast<int> (tracks.size());
}

bool SequencerEngine::copyTracksIfChanged (std::vector<SequencerTrack>& copy, uint64_t& copiedVersion) const
{
    if (getTracksVersion() == copiedVersion)
        return false;

    copyTracks (copy, copiedVersion);
    return true;
}

void SequencerEngine::copyTracks (std::vector<SequencerTrack>& copy, uint64_t& copiedVersion) const
{
    // The room is made before the list is held, so that the copy allocates
    // nothing while the audio thread may find the lock busy.
    for (;;)
    {
        const size_t needed = static_cast<size_t> (getNumTracks());

        // The vector is grown outside the lock. If the list has grown again by the time the lock
        // is held, the loop drops the lock and reserves again.
        if (copy.capacity() < needed)
            copy.reserve (needed);

        const juce::SpinLock::ScopedLockType lock (tracksLock);

        if (tracks.size() > copy.capacity())
            continue;

        copy.assign (tracks.begin(), tracks.end());
        // The version is read under the same lock as the copy, so it matches the contents copied.
        copiedVersion = tracksVersion.load (std::memory_order_relaxed);
        return;
    }
}

size_t SequencerEngine::getTrackCapacityForTesting() const
{
    const juce::SpinLock::ScopedLockType lock (tracksLock);
    return tracks.capacity();
}

void SequencerEngine::setPosition (double seconds) noexcept
{
    // Clamped to [0, loop], and non-finite input becomes 0. With loop 4, a request for 7 lands at
    // 4, which `runBlock` treats as the start of a new pass.
    movePlayhead (std::isfinite (seconds) ? juce::jlimit (0.0, loopLength.load (std::memory_order_relaxed), seconds) : 0.0);
}

void SequencerEngine::setLoopLength (double seconds) noexcept
{
    // Loop lengths below one second are raised to one second.
    loopLength.store (std::max (seconds, 1.0), std::memory_order_relaxed);
}

void SequencerEngine::setUseChord (bool chord)
{
    useChord.store (chord ? 1 : 0, std::memory_order_relaxed);

    // Reads the masks rather than the vectors. An empty chord set falls back to the scale.
    const auto chordSet = pitchClassesOfMask (chordMask.load (std::memory_order_relaxed));
    const auto target = chord && ! chordSet.empty() ? chordSet
                                                    : pitchClassesOfMask (scaleMask.load (std::memory_order_relaxed));

    if (! target.empty())
        postVoiceRequest (VoiceRequest::Kind::refit);

    const juce::SpinLock::ScopedLockType lock (tracksLock);
    // Takes the lock outright, since this is not the audio thread. When nothing fits, a track
    // keeps its previous transposition.
    retransposeTracks (target, true);
}

void SequencerEngine::onScaleChanged (const std::vector<int>& scale)
{
    // The set is always stored; voices and tracks are refitted only when scale mode is active and
    // the scale is not empty.
    scalePitchClasses = scale;
    scaleMask.store (maskOfPitchClasses (scale), std::memory_order_relaxed);

    if (useChord.load (std::memory_order_relaxed) != 0 || scale.empty())
        return;

    refitVoicesAndTracks (scale);
}

void SequencerEngine::onChordChanged (const std::vector<int>& chord)
{
    // Same as the scale case, but only acts when chord mode is active.
    chordPitchClasses = chord;
    chordMask.store (maskOfPitchClasses (chord), std::memory_order_relaxed);

    if (useChord.load (std::memory_order_relaxed) != 1 || chord.empty())
        return;

    refitVoicesAndTracks (chord);
}

void SequencerEngine::refitVoicesAndTracks (const std::vector<int>& pitchClasses)
{
    voicePool.onScaleChanged (pitchClasses);

    // Try-lock: if the list is busy, track transpositions stay as they were until the next refit.
    const juce::SpinLock::ScopedTryLockType tracksTry (tracksLock);

    if (tracksTry.isLocked())
        retransposeTracks (pitchClasses, false);
}

// With `tracksLock` held. The shift of least magnitude among the fitting ones,
// the downward one on ties, is exactly the search's preferred shift, so the
// search (which allocates nothing) gives it directly.
void SequencerEngine::retransposeTracks (const std::vector<int>& target, bool keepWhenNothingFits) noexcept
{
    bool changed = false;

    for (auto& track : tracks)
    {
        if (track.name.isEmpty())
            continue;

        // The library lock is tried per track, so a busy library leaves just that track's
        // transposition unchanged.
        const juce::SpinLock::ScopedTryLockType libraryTry (library->lock);

        if (! libraryTry.isLocked())
            continue;

        const auto found = library->samples.find (track.name);

        if (found == library->samples.end() || found->second == nullptr)
            continue;

        const int before = track.transposition;

        // With `keepWhenNothingFits` false, a track that fits nowhere goes back to 0.
        if (const auto shift = TranspositionUtils::findTransposition (found->second->pitchClasses, target))
            track.transposition = *shift;
        else if (! keepWhenNothingFits)
            track.transposition = 0;

        changed = changed || track.transposition != before;
    }

    if (changed)
        countTrackChange();
}

void SequencerEngine::setMasterVolume (float volume) noexcept
{
    masterVolume.store (volume, std::memory_order_relaxed);
    voicePool.gain.store (volume, std::memory_order_relaxed);
    postVoiceRequest (VoiceRequest::Kind::setLevel);
}

void SequencerEngine::setPortamento (float milliseconds) noexcept
{
    voicePool.glideTimeMs.store (milliseconds, std::memory_order_relaxed);
    postVoiceRequest (VoiceRequest::Kind::setGlideTime);
}

//==============================================================================
uint16_t SequencerEngine::maskOfPitchClasses (const std::vector<int>& pitchClasses) noexcept
{
    uint16_t mask = 0;

    for (const int pitchClass : pitchClasses)
        mask = static_cast<uint16_t> (mask | (1u << TranspositionUtils::wrapPitchClass (pitchClass)));

    return mask;
}

std::vector<int> SequencerEngine::pitchClassesOfMask (uint16_t mask)
{
    std::vector<int> pitchClasses;
    pitchClasses.reserve (12);

    // The inverse of the mask, in ascending order from 0 to 11 with no duplicates.
    for (int i = 0; i < 12; ++i)
        if ((mask & (1u << i)) != 0)
            pitchClasses.push_back (i);

    return pitchClasses;
}

//==============================================================================
bool SequencerEngine::hasRoomFor (const juce::MidiBuffer& midi, int numEvents) noexcept
{
    // Budgets the buffer's raw byte size against `midiBufferBytes`, counting `bytesPerMidiEvent`
    // for each event to be added.
    return midi.data.size() + numEvents * bytesPerMidiEvent <= midiBufferBytes;
}

void SequencerEngine::addNoteEvent (juce::MidiBuffer& midi, int status, int note, int velocity, int samplePosition) const noexcept
{
    const juce::uint8 bytes[3] { static_cast<juce::uint8> (status), static_cast<juce::uint8> (note), static_cast<juce::uint8> (velocity) };
    midi.addEvent (bytes, 3, midiPositionOffset + samplePosition);
}

void SequencerEngine::collectTrackNote (const SequencerTrack& track, int offset) noexcept
{
    // Notes beyond the fixed array's size are dropped for this block.
    if (numBlockNotes >= static_cast<int> (blockNotes.size()))
        return;

    auto& note = blockNotes[static_cast<size_t> (numBlockNotes++)];
    note.offset = offset;
    // A 1-based channel becomes 0–15 with clamping (0 gives 0, 17 gives 15). The note is masked to
    // 7 bits, so 130 becomes 2. A duration of zero or less uses the default length.
    note.channel = juce::jlimit (0, 15, track.midiChannel - 1);
    note.note = track.midiNote & 0x7f;
    note.seconds = track.duration > 0.0 ? track.duration : defaultNoteSeconds;
}

void SequencerEngine::sendBlockNotes (juce::MidiBuffer& midi) noexcept
{
    // In time order, lane order among equal times (an insertion sort: few
    // notes per block, and it needs no memory), so that a note-on never
    // precedes the note-off that ends the same note's earlier trigger.
    for (int i = 1; i < numBlockNotes; ++i)
    {
        const TriggerNote note = blockNotes[static_cast<size_t> (i)];
        int j = i;

        // The strict comparison keeps equal offsets in the order they were collected, which is
        // lane order.
        for (; j > 0 && blockNotes[static_cast<size_t> (j - 1)].offset > note.offset; --j)
            blockNotes[static_cast<size_t> (j)] = blockNotes[static_cast<size_t> (j - 1)];

        blockNotes[static_cast<size_t> (j)] = note;
    }

    for (int i = 0; i < numBlockNotes; ++i)
        sendNote (midi, blockNotes[static_cast<size_t> (i)]);

    numBlockNotes = 0;
}

void SequencerEngine::sendNote (juce::MidiBuffer& midi, const TriggerNote& trigger) noexcept
{
    // One slot per channel and note: channel index 2, note 60 gives key 316.
    const size_t key = static_cast<size_t> (trigger.channel) * 128 + static_cast<size_t> (trigger.note);
    int64_t& due = noteOffDue[key];

    // Room is checked for both events up front, so a retrigger never sends a note-off without its
    // note-on; if there is no room, the whole trigger is dropped.
    if (! hasRoomFor (midi, due >= 0 ? 2 : 1))
        return;

    if (due >= 0)
    {
        // The same note is still sounding: end it first, at its own time when
        // that comes earlier in this block.
        const int64_t dueInBlock = due - sampleClock;
        // The off position is the due time clamped to [0, trigger offset]. With due 100 samples
        // into the block and the note-on at 300, the off goes at 100; an overdue note goes at 0.
        addNoteEvent (midi, 0x80 | trigger.channel, trigger.note, 0,
                      static_cast<int> (juce::jlimit<int64_t> (0, trigger.offset, dueInBlock)));
        due = -1;
        --numPendingNoteOffs;
    }

    addNoteEvent (midi, 0x90 | trigger.channel, trigger.note, noteOnVelocity, trigger.offset);

    // The absolute due time: 0.5 s at 48000 Hz is due 24000 samples after the note-on.
    due = sampleClock + trigger.offset + static_cast<int64_t> (trigger.seconds * sampleRate);
    ++numPendingNoteOffs;
}

void SequencerEngine::endPendingNotesNow (juce::MidiBuffer& midi) noexcept
{
    // The scan stops early once no note is pending.
    for (size_t key = 0; key < noteOffDue.size() && numPendingNoteOffs > 0; ++key)
    {
        if (noteOffDue[key] < 0)
            continue;

        if (! hasRoomFor (midi, 1))
            return; // the rest go out at the start of the next block

        addNoteEvent (midi, 0x80 | static_cast<int> (key / 128), static_cast<int> (key % 128), 0, 0);
        noteOffDue[key] = -1;
        --numPendingNoteOffs;
    }

    // Reached only when every pending note was sent. An early return leaves `endingNotes` set, so
    // the next block carries on.
    endingNotes = false;
}

void SequencerEngine::sendDueNoteOffs (juce::MidiBuffer& midi, int numSamples) noexcept
{
    // Offs due before the block's end go out now. One left over from a full buffer is overdue and
    // is placed at 0.
    const int64_t blockEnd = sampleClock + numSamples;

    for (size_t key = 0; key < noteOffDue.size() && numPendingNoteOffs > 0; ++key)
    {
        const int64_t due = noteOffDue[key];

        if (due < 0 || due >= blockEnd)
            continue;

        if (! hasRoomFor (midi, 1))
            return; // late rather than lost: the next block sends it at 0

        addNoteEvent (midi, 0x80 | static_cast<int> (key / 128), static_cast<int> (key % 128), 0,
                      static_cast<int> (std::max<int64_t> (0, due - sampleClock)));
        noteOffDue[key] = -1;
        --numPendingNoteOffs;
    }
}
