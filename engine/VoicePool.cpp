/*
 * Keeps a fixed set of sample voices and the start settings they share. The constructor creates
 * every voice up front. Setters on any thread store their value in an atomic and post a request
 * keyed by its kind; applyPendingRequests drains these on the audio thread, and applyRequest reads
 * the newest stored value. startVoice configures the first idle voice from the shared settings,
 * and onScaleChanged retransposes or ends sounding voices when the scale changes. processBlock
 * mixes the active voices and then publishes a display state for every voice.
 */
#include "engine/VoicePool.h"

#include "engine/SampleReleaseQueue.h"
#include "engine/TranspositionUtils.h"

VoicePool::VoicePool (int numVoices)
{
    // A negative count gives an empty pool: jmax stops reserve from receiving a huge size_t, and
    // the loop below runs zero times.
    voices.reserve (static_cast<size_t> (juce::jmax (0, numVoices)));

    for (int i = 0; i < numVoices; ++i)
        voices.push_back (std::make_unique<SampleVoice>());

    // Leaves room for twelve pitch classes, so assigning a set of that size in onScaleChanged need
    // not allocate on the audio thread.
    scalePitchClasses.reserve (12);
}

void VoicePool::prepare (double sampleRate, int /*blockSize*/)
{
    // Requests are applied first, so the voices are prepared with the latest glide type and fade
    // time.
    applyPendingRequests();

    for (auto& voice : voices)
        voice->prepare (sampleRate);

    publishDisplayStates();
}

int VoicePool::applyPendingRequests() noexcept
{
    return requests.drainInto ([this] (const Request& request) noexcept { applyRequest (request); });
}

void VoicePool::applyRequest (const Request& request) noexcept
{
    switch (request.kind)
    {
        case Request::Kind::setGlobalTranspose:
            // The value is read when the request is applied, not when it is posted, so several
            // posts of the same setting end at the newest value.
            applyGlobalTranspose (requestedGlobalTranspose.load (std::memory_order_relaxed));
            break;

        case Request::Kind::setGlideType:
        {
            const int type = requestedGlideType.load (std::memory_order_relaxed);
            glideType = type;
            for (auto& voice : voices)
                voice->setGlideType (type);
            break;
        }

        case Request::Kind::setFadeInTime:
        {
            // Running ramps keep their length; the new one applies from the next start.
            const float seconds = requestedFadeTime.load (std::memory_order_relaxed);
            for (auto& voice : voices)
                voice->setFadeTime (seconds);
            break;
        }

        case Request::Kind::numKinds:
            break;
    }
}

void VoicePool::applyGlobalTranspose (int semitones) noexcept
{
    // Only the change is added, so each voice keeps its own offset. For example, going from 2 to 5
    // gives a delta of 3, and a voice at 7 moves to 10. Idle voices get the new offset when they
    // start.
    const int delta = semitones - globalTranspose;
    globalTranspose = semitones;

    for (auto& voice : voices)
        if (voice->isActive())
            voice->setTransposition (voice->getTransposition() + delta);
}

void VoicePool::applyGlideTimeToVoice (SampleVoice& voice, float glideTimeSeconds) noexcept
{
    voice.setGlideTime (glideTimeSeconds);
}

SampleVoice* VoicePool::startVoice (SamplePtr sample, int semitones, bool loop, int ownerId, bool allowSameSample)
{
    // A refused start lets go of the caller's share through the release queue:
    // it may be the last one when the library was emptied meanwhile.
    auto refuse = [&sample]() noexcept -> SampleVoice* {
        SampleReleaseQueue::getInstance().retire (sample);
        return nullptr;
    };

    // A sample without audio would leave the chosen voice idle: nothing starts.
    if (sample == nullptr || sample->audio == nullptr)
        return refuse();

    // Samples are matched by name, so two different pointers to samples with equal names count as
    // the same sample.
    if (! allowSameSample)
        for (const auto& voice : voices)
            if (voice->isActive() && voice->getSample() != nullptr && voice->getSample()->name == sample->name)
                return refuse();

    for (auto& voicePtr : voices)
    {
        auto& voice = *voicePtr;

        if (voice.isActive())
            continue;

        // The shared settings are copied into the voice when it starts.
        voice.setLevel (gain.load (std::memory_order_relaxed));
        voice.setGlideType (glideType);
        applyGlideTimeToVoice (voice, glideTimeMs.load (std::memory_order_relaxed) / 1000.0f);
        voice.setScale (scalePitchClasses);
        // The global offset is added at start. For example, semitones -2 with globalTranspose 3
        // plays at 1.
        voice.startPlaying (std::move (sample), semitones + globalTranspose, loop, ownerId);
        return &voice;
    }

    // Every voice is already sounding, so the start is refused.
    return refuse();
}

void VoicePool::onScaleChanged (const std::vector<int>& pitchClasses)
{
    scalePitchClasses = pitchClasses;

    for (auto& voice : voices)
        voice->setScale (pitchClasses);

    const ExitModes modes = exitModes.load (std::memory_order_relaxed);
    const float seconds = exitDuration.load (std::memory_order_relaxed);
    const float glideSeconds = glideTimeMs.load (std::memory_order_relaxed) / 1000.0f;

    for (auto& voicePtr : voices)
    {
        auto& voice = *voicePtr;

        // Voices whose sample has no pitch classes are left as they are.
        if (! voice.isActive() || voice.getSample() == nullptr || voice.getSample()->pitchClasses.empty())
            continue;

        if (const auto shift = TranspositionUtils::findTransposition (voice.getSample()->pitchClasses, pitchClasses))
        {
            // Only voices with a negative owner id take the current glide time before gliding to
            // the new transposition.
            if (voice.getOwnerId() < 0)
                applyGlideTimeToVoice (voice, glideSeconds);

            voice.setTransposition (*shift + globalTranspose);
        }
        else if (modes.any())
        {
            voice.stopWithCreativeExit (modes, seconds);
        }
        else
        {
            voice.stop();
        }
    }
}

void VoicePool::stealOldestVoiceGlobal() noexcept
{
    SampleVoice* oldest = nullptr;

    for (auto& voice : voices)
        if (voice->isActive() && (oldest == nullptr || voice->getStartOrder() < oldest->getStartOrder()))
            oldest = voice.get();

    if (oldest != nullptr)
        oldest->stop();
}

void VoicePool::stopAllForEmitter (int emitter) noexcept
{
    for (auto& voice : voices)
        if (voice->isActive() && voice->getOwnerId() == emitter)
            voice->stop();
}

void VoicePool::processBlock (juce::AudioBuffer<float>& out) noexcept
{
    for (auto& voice : voices)
    {
        if (voice->isActive())
            voice->processBlock (out);

        // Idle voices publish too, so a voice that stopped during this block shows as idle.
        voice->publishDisplayState();
    }
}

void VoicePool::publishDisplayStates() noexcept
{
    for (auto& voice : voices)
        voice->publishDisplayState();
}

bool VoicePool::post (Request::Kind kind) noexcept
{
    Request request;
    request.kind = kind;
    // The kind is used as the slot index.
    return requests.post (static_cast<size_t> (kind), request);
}

bool VoicePool::setGlobalTranspose (int semitones) noexcept
{
    requestedGlobalTranspose.store (semitones, std::memory_order_relaxed);
    return post (Request::Kind::setGlobalTranspose);
}

bool VoicePool::setGlideType (int type) noexcept
{
    requestedGlideType.store (type, std::memory_order_relaxed);
    return post (Request::Kind::setGlideType);
}

bool VoicePool::setFadeInTime (float seconds) noexcept
{
    requestedFadeTime.store (seconds, std::memory_order_relaxed);
    return post (Request::Kind::setFadeInTime);
}

int VoicePool::getNumActiveVoices() const noexcept
{
    int count = 0;
    for (const auto& voice : voices)
        count += voice->isActive() ? 1 : 0;
    return count;
}
