#include "plugin/PluginProcessor.h"

#include "engine/SampleReleaseQueue.h"
#include "plugin/SharedScaleState.h"
#include "plugin/Utf8.h"

#include <cmath>

KOVRAAudioProcessor::KOVRAAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("KOVRAParams"), createParameterLayout())
{
    masterVolumeValue = parameters.getRawParameterValue ("masterVolume");
    sequencerMidiOutputValue = parameters.getRawParameterValue ("seq_midiOutput");

    // The engines exist (members above); from here on every change of a
    // routed parameter reaches them.
    findRoutedParameters();
    addRoutedParameterListeners();

    retiredSampleDrain.startTimer (retiredSampleDrainIntervalMs);
}

KOVRAAudioProcessor::~KOVRAAudioProcessor()
{
    editorNotifier.cancelPendingUpdate();
    removeRoutedParameterListeners();
    retiredSampleDrain.stopTimer();
}

//==============================================================================
const juce::String KOVRAAudioProcessor::getName() const { return "KOvRA"; }
double KOVRAAudioProcessor::getTailLengthSeconds() const { return 2.0; }
bool KOVRAAudioProcessor::acceptsMidi() const { return true; }
bool KOVRAAudioProcessor::producesMidi() const { return true; }
bool KOVRAAudioProcessor::isMidiEffect() const { return false; }
bool KOVRAAudioProcessor::hasEditor() const { return true; }
int KOVRAAudioProcessor::getNumPrograms() { return 1; }
int KOVRAAudioProcessor::getCurrentProgram() { return 0; }
void KOVRAAudioProcessor::setCurrentProgram (int) {}
const juce::String KOVRAAudioProcessor::getProgramName (int) { return {}; }
void KOVRAAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* KOVRAAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool KOVRAAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Only the output side counts; a layout without an output bus is refused.
    if (layouts.outputBuses.isEmpty())
        return false;

    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
void KOVRAAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Some hosts announce no block size; blocks of any length are rendered in
    // pieces of at most this many samples.
    preparedBlockSize = samplesPerBlock > 0 ? samplesPerBlock : 512;

    emitterEngine.prepare (sampleRate, preparedBlockSize);
    looperEngine.prepare (sampleRate, preparedBlockSize);
    sequencerEngine.prepare (sampleRate, preparedBlockSize);

    const int numChannels = juce::jmax (2, getTotalNumOutputChannels());

    // setSize, not the constructor: a buffer constructed with a size reserves
    // less than a later setSize back to that size asks for.
    for (auto* mix : { &emitterMixBuffer, &looperMixBuffer, &sequencerMixBuffer })
    {
        mix->setSize (numChannels, preparedBlockSize);
        mix->clear();
    }

    // Room for the most the sequencer writes into one block: with it, it
    // never makes the buffer allocate.
    sequencerMidiBuffer.clear();
    sequencerMidiBuffer.ensureSize ((size_t) SequencerEngine::midiBufferBytes);
    pieceMidi.clear();
    pieceMidi.ensureSize (pieceMidiBytes);

    syncEmitterParamsToEngine();

    auto rawValue = [] (const std::atomic<float>* cell, float fallback) { return cell != nullptr ? cell->load() : fallback; };

    for (auto& pad : looperEngine.pads)
        pad.glideMs.store (rawValue (looperGlideValue, pad.glideMs.load()));

    looperEngine.masterVolume.store (rawValue (looperMasterVolumeValue, looperEngine.masterVolume.load()));

    for (int p = 0; p < LooperEngine::numPads; ++p)
    {
        auto& pad = looperEngine.pads[(size_t) p];
        const auto& cells = padCells[(size_t) p];

        if (cells.volume != nullptr)
            pad.volume.store (cells.volume->load());

        if (cells.noteSource != nullptr)
        {
            pad.noteSource.store ((int) cells.noteSource->load());

            if (pad.isPlaying.load())
                looperEngine.updatePadTransposition (p);
        }
    }

    if (sequencerVolumeValue != nullptr)
        sequencerEngine.setMasterVolume (sequencerVolumeValue->load());

    syncExitModesToEngines();

    const auto scale = getCurrentScalePitchClasses();
    const auto chord = getCurrentChordPitchClasses();
    emitterEngine.onScaleChanged (scale);
    emitterEngine.onChordChanged (chord);
    looperEngine.onScaleChanged (scale);
    looperEngine.onChordChanged (chord);
    sequencerEngine.onScaleChanged (scale);
    sequencerEngine.onChordChanged (chord);
}

void KOVRAAudioProcessor::releaseResources()
{
    // No block runs now, so the voices are changed here directly. Pads,
    // emitters and the sequencer keep their play states.
    for (auto& voice : emitterEngine.voicePool.voices)
        if (voice->active)
            voice->stop();

    emitterEngine.voicePool.publishDisplayStates();
    looperEngine.resetAllVoices();
    sequencerEngine.releaseResources();
}

//==============================================================================
namespace
{
// Adds one event when the buffer's content stays within `reservedBytes`, the
// room reserved for it (MidiBuffer::ensureSize): never allocates.
bool addEventWithoutAllocating (juce::MidiBuffer& midi, int reservedBytes, const juce::uint8* data, int numBytes,
                                int samplePosition) noexcept
{
    const int needed = (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + numBytes;

    if (midi.data.size() + needed > reservedBytes)
        return false;

    midi.addEvent (data, numBytes, samplePosition);
    return true;
}
}

void KOVRAAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    buffer.clear();

    readHostPosition();

    if (syncToCorvisle.load (std::memory_order_relaxed))
        pollSharedScaleRecord();

    const float masterGain = masterVolumeValue->load (std::memory_order_relaxed);

    sequencerMidiBuffer.clear();
    const bool sequencerMidiOutput = sequencerMidiOutputValue->load (std::memory_order_relaxed) > 0.5f;
    sequencerEngine.setMidiOutputEnabled (sequencerMidiOutput);

    if (preparedBlockSize > 0)
    {
        if (numSamples <= preparedBlockSize)
        {
            renderSection (buffer, midiMessages, 0, numSamples, masterGain);
        }
        else
        {
            // A host may send more samples than it announced: the mix buffers
            // keep their allocation, so the block is rendered in pieces that
            // fit them, each with the MIDI events that fall inside it.
            for (int start = 0; start < numSamples; start += preparedBlockSize)
            {
                const int length = juce::jmin (preparedBlockSize, numSamples - start);
                pieceMidi.clear();

                for (auto it = midiMessages.findNextSamplePosition (start); it != midiMessages.cend(); ++it)
                {
                    const auto event = *it;

                    if (event.samplePosition >= start + length)
                        break;

                    addEventWithoutAllocating (pieceMidi, pieceMidiBytes, event.data, event.numBytes, event.samplePosition - start);
                }

                renderSection (buffer, pieceMidi, start, length, masterGain);
            }
        }
    }

    // Incoming MIDI stays in the buffer and so passes through to the output.
    // With the MIDI output off the sequencer writes nothing, except the
    // note-offs that end the notes it sent before the output went off; those
    // are delivered too, so that no note keeps sounding in the host.
    if (sequencerMidiOutput || ! sequencerMidiBuffer.isEmpty())
        midiMessages.addEvents (sequencerMidiBuffer, 0, numSamples, 0);
}

void KOVRAAudioProcessor::renderSection (juce::AudioBuffer<float>& output, juce::MidiBuffer& midi,
                                         int startSample, int numSamples, float masterGain) noexcept
{
    // Every engine renders and advances by exactly this many samples.
    for (auto* mix : { &emitterMixBuffer, &looperMixBuffer, &sequencerMixBuffer })
    {
        mix->setSize (mix->getNumChannels(), numSamples, false, false, true);
        mix->clear();
    }

    emitterEngine.processBlock (midi, hostIsPlaying, hostBpm, emitterMixBuffer);
    looperEngine.processBlock (looperMixBuffer);

    // The sequencer's events go into the block's own buffer at their
    // position in the whole block.
    sequencerEngine.processBlock (sequencerMixBuffer, sequencerMidiBuffer, startSample);

    const int numChannels = juce::jmin (output.getNumChannels(), emitterMixBuffer.getNumChannels());

    for (const auto* mix : { &emitterMixBuffer, &looperMixBuffer, &sequencerMixBuffer })
    {
        if (mix->hasBeenCleared())
            continue;

        for (int channel = 0; channel < numChannels; ++channel)
            output.addFrom (channel, startSample, *mix, channel, 0, numSamples, masterGain);
    }
}

void KOVRAAudioProcessor::readHostPosition() noexcept
{
    auto* playHead = getPlayHead();

    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();

    if (! position.hasValue())
        return;

    // A tempo that is not a finite number would make the emitters' step
    // length meaningless: it is ignored like a missing one.
    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm))
        hostBpm = *bpm;

    hostIsPlaying = position->getIsPlaying();
}

//==============================================================================
void KOVRAAudioProcessor::setSharedScaleStateSource (std::function<SharedScaleState&()> source)
{
    sharedScaleStateSource = std::move (source);
    sharedScaleState = nullptr;
}

void KOVRAAudioProcessor::pollSharedScaleRecord()
{
    if (chordNameWaiting)
    {
        const juce::SpinLock::ScopedTryLockType lock (chordNameLock);

        if (lock.isLocked())
        {
            currentChordName.swapWith (pendingChordName);
            chordNameWaiting = false;
        }
    }

    if (sharedScaleState == nullptr)
        sharedScaleState = sharedScaleStateSource ? &sharedScaleStateSource() : &SharedScaleState::getInstance();

    std::uint64_t counter = 0;

    if (! sharedScaleState->readChangeCounter (counter) || counter == lastChangeCounter)
        return;

    SharedScaleSnapshot record;
    sharedScaleState->readFields (record);

    const auto before = currentSelection();

    currentRoot.store (record.root, std::memory_order_relaxed);
    currentScaleClass.store (record.scaleClass, std::memory_order_relaxed);
    currentChordRoot.store (record.chordRoot, std::memory_order_relaxed);
    currentChordMask.store (record.chordMask, std::memory_order_relaxed);

    // The new name is built outside the lock. The audio thread only tries the
    // lock: while a reader holds it, the name is stored on a later block.
    pendingChordName = juce::String::fromUTF8 (record.chordName);
    {
        const juce::SpinLock::ScopedTryLockType lock (chordNameLock);

        if (lock.isLocked())
            currentChordName.swapWith (pendingChordName);

        chordNameWaiting = ! lock.isLocked();
    }

    lastChangeCounter = counter;

    applyScaleAndChordChange (before);
}

CurrentScale::Selection KOVRAAudioProcessor::currentSelection() const noexcept
{
    return { currentRoot.load (std::memory_order_relaxed),
             currentScaleClass.load (std::memory_order_relaxed),
             currentChordMask.load (std::memory_order_relaxed) };
}

juce::String KOVRAAudioProcessor::getCurrentChordName() const
{
    const juce::SpinLock::ScopedLockType lock (chordNameLock);
    return currentChordName;
}

std::vector<int> KOVRAAudioProcessor::getCurrentScalePitchClasses() const
{
    const auto selection = currentSelection();
    return CurrentScale::scalePitchClasses (selection.root, selection.scaleClass);
}

std::vector<int> KOVRAAudioProcessor::getCurrentChordPitchClasses() const
{
    const auto selection = currentSelection();
    return CurrentScale::chordPitchClasses (selection.root, selection.scaleClass, selection.chordMask);
}

void KOVRAAudioProcessor::applyScaleAndChordChange (const CurrentScale::Selection& before)
{
    const auto dispatch = CurrentScale::dispatchFor (before, currentSelection());

    if (dispatch.scale)
    {
        handOverToEngines (true, getCurrentScalePitchClasses());

        if (dispatch.chordFromScale)
            handOverToEngines (false, getCurrentChordPitchClasses());

        postNotification (scaleChangePending);
    }

    if (dispatch.chord)
    {
        handOverToEngines (false, getCurrentChordPitchClasses());
        postNotification (chordChangePending);
    }
}

void KOVRAAudioProcessor::handOverToEngines (bool isScale, const std::vector<int>& pitchClasses)
{
    if (isScale)
    {
        emitterEngine.onScaleChanged (pitchClasses);
        looperEngine.onScaleChanged (pitchClasses);
        sequencerEngine.onScaleChanged (pitchClasses);
    }
    else
    {
        emitterEngine.onChordChanged (pitchClasses);
        looperEngine.onChordChanged (pitchClasses);
        sequencerEngine.onChordChanged (pitchClasses);
    }
}

void KOVRAAudioProcessor::drainRetiredSamples()
{
    SampleReleaseQueue::getInstance().drain();
    looperEngine.releaseRetiredFolders();
}

//==============================================================================
void KOVRAAudioProcessor::postNotification (std::atomic<bool>& pendingFlag)
{
    pendingFlag.store (true);
    editorNotifier.triggerAsyncUpdate();
}

void KOVRAAudioProcessor::deliverNotifications()
{
    if (scaleChangePending.exchange (false) && onScaleChangedCallback)
        onScaleChangedCallback();

    if (chordChangePending.exchange (false) && onChordChangedCallback)
        onChordChangedCallback();
}

//==============================================================================
void KOVRAAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void KOVRAAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The blob comes from the host's project file. JUCE's reader trusts the
    // length field and the text, so both are checked first: the "VC2!" magic,
    // a length that fits, and valid UTF-8.
    if (data == nullptr || sizeInBytes < 9)
        return;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return;

    const auto textLength = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (textLength == 0 || textLength > (juce::uint32) (sizeInBytes - 8))
        return;

    std::size_t length = 0;

    while (length < textLength && bytes[8 + length] != '\0')
        ++length;

    if (! KovraText::isValidUtf8 (bytes + 8, length))
        return;

    if (const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) length)))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KOVRAAudioProcessor();
}
