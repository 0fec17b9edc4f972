#include "plugin/PluginProcessor.h"

#include "engine/SampleReleaseQueue.h"
#include "plugin/KOVRASettings.h"
#include "plugin/Lv2ControlPorts.h"
#include "plugin/SavedState.h"
#include "plugin/SharedScaleState.h"
#include "ui/PluginEditor.h"

#include <cmath>
#include <cstring>
#include <utility>

KOVRAAudioProcessor::KOVRAAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("KOVRAParams"), createParameterLayout())
{
    // The engines exist (members above); from here on every change of a
    // routed parameter reaches them.
    findParameters();
    addRoutedParameterListeners();

    // The Standalone application has no host to report a tempo and play
    // state; without a play head of ours its rhythmic emitters would never
    // start. In a host, the host's play head is the only one.
    if (getStandaloneTransport() != nullptr)
        setPlayHead (&standaloneTransport);

    scaleScratch.reserve (12);
    chordScratch.reserve (12);

    retiredSampleDrain.startTimer (retiredSampleDrainIntervalMs);
}

KOVRAAudioProcessor::~KOVRAAudioProcessor()
{
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && ! messageManager->isThisTheMessageThread())
        teardownLock.emplace();

    removeRoutedParameterListeners();
    retiredSampleDrain.stopTimer();
}

StandaloneTransport* KOVRAAudioProcessor::getStandaloneTransport() noexcept
{
#if JucePlugin_Build_Standalone
    if (wrapperType == wrapperType_Standalone)
        return &standaloneTransport;
#endif
    return nullptr;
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
    return new KOVRAAudioProcessorEditor (*this);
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

    using namespace KovraParameters;

    for (auto& pad : looperEngine.pads)
        pad.glideMs.store (valueOf (looperGlide));

    looperEngine.masterVolume.store (valueOf (looperMasterVolume));

    for (int p = 0; p < LooperEngine::numPads; ++p)
    {
        auto& pad = looperEngine.pads[(size_t) p];
        pad.volume.store (valueOf (padSetting (p, PadSetting::volume)));
        pad.noteSource.store ((int) valueOf (padSetting (p, PadSetting::noteSource)));

        if (pad.isPlaying.load())
            looperEngine.updatePadTransposition (p);
    }

    sequencerEngine.setMasterVolume (valueOf (sequencerVolume));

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
        if (voice->isActive())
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

    const float masterGain = parameterCells[KovraParameters::masterVolume]->load (std::memory_order_relaxed);

    sequencerMidiBuffer.clear();
    const bool sequencerMidiOutput = parameterCells[KovraParameters::sequencerMidiOutput]->load (std::memory_order_relaxed) > 0.5f;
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
    sharedScaleState.store (nullptr);
}

void KOVRAAudioProcessor::retrySharedScaleRecord()
{
    if (! syncToCorvisle.load (std::memory_order_relaxed))
        return;

    if (auto* state = sharedScaleState.load (std::memory_order_acquire); state != nullptr && ! state->isMapped())
        state->retryOpen();
}

void KOVRAAudioProcessor::pollSharedScaleRecord()
{
    if (chordNameWaiting)
        storePendingChordName();

    // Opened by the first block with sync on. When that finds nothing to map,
    // the blocks only read and the message thread tries again.
    auto* state = sharedScaleState.load (std::memory_order_relaxed);

    if (state == nullptr)
    {
        state = sharedScaleStateSource ? &sharedScaleStateSource() : &SharedScaleState::getInstance();
        sharedScaleState.store (state, std::memory_order_release);
    }

    std::uint64_t counter = 0;

    // A record that another process cut short reads as none: the last scale
    // and chord stay.
    if (! state->readChangeCounter (counter))
    {
        recordInterrupted = recordInterrupted || state->isMapped();
        return;
    }

    if (counter == lastChangeCounter && ! recordInterrupted)
        return;

    SharedScaleSnapshot record;

    if (! state->readFields (record))
    {
        recordInterrupted = true;
        return;
    }

    // A record emptied and sized again (truncated, or recreated with O_TRUNC)
    // holds zeroes, or what was left of its counter, until the companion
    // publishes into it: no publication, so the last scale and chord stay.
    // The first publication after it is copied whatever its counter, since a
    // companion that recreated the record counts from 1 again.
    const bool fieldsAreEmpty = record.root == 0 && record.scaleClass == 0 && record.chordRoot == 0
                                && record.chordMask == 0 && record.chordName[0] == '\0';

    if (fieldsAreEmpty && (counter == 0 || recordInterrupted))
    {
        recordInterrupted = true;
        return;
    }

    recordInterrupted = false;

    const auto before = currentSelection();

    currentRoot.store (record.root, std::memory_order_relaxed);
    currentScaleClass.store (record.scaleClass, std::memory_order_relaxed);
    currentChordRoot.store (record.chordRoot, std::memory_order_relaxed);
    currentChordMask.store (record.chordMask, std::memory_order_relaxed);

    static_assert (sizeof (record.chordName) == chordNameBytes, "the name's buffers hold the record's name");
    std::memcpy (pendingChordName, record.chordName, chordNameBytes);
    storePendingChordName();

    lastChangeCounter = counter;

    applyScaleAndChordChange (before);
}

CurrentScale::Selection KOVRAAudioProcessor::currentSelection() const noexcept
{
    return { currentRoot.load (std::memory_order_relaxed),
             currentScaleClass.load (std::memory_order_relaxed),
             currentChordMask.load (std::memory_order_relaxed) };
}

void KOVRAAudioProcessor::storePendingChordName() noexcept
{
    // The audio thread only tries the lock: while a reader holds it, the name
    // is stored on a later block.
    const juce::SpinLock::ScopedTryLockType lock (chordNameLock);

    if (lock.isLocked())
        std::memcpy (currentChordName, pendingChordName, chordNameBytes);

    chordNameWaiting = ! lock.isLocked();
}

juce::String KOVRAAudioProcessor::getCurrentChordName() const
{
    char name[chordNameBytes];
    {
        const juce::SpinLock::ScopedLockType lock (chordNameLock);
        std::memcpy (name, currentChordName, chordNameBytes);
    }
    name[chordNameBytes - 1] = '\0';
    return juce::String::fromUTF8 (name);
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
    const auto selection = currentSelection();
    const auto dispatch = CurrentScale::dispatchFor (before, selection);

    if (dispatch.scale)
    {
        CurrentScale::fillScalePitchClasses (selection.root, selection.scaleClass, scaleScratch);
        handOverToEngines (true, scaleScratch);

        if (dispatch.chordFromScale)
        {
            CurrentScale::fillChordPitchClasses (selection.root, selection.scaleClass, selection.chordMask, chordScratch);
            handOverToEngines (false, chordScratch);
        }
    }

    if (dispatch.notifyScale)
        postNotification (scaleChangePending);

    if (dispatch.chord)
    {
        CurrentScale::fillChordPitchClasses (selection.root, selection.scaleClass, selection.chordMask, chordScratch);
        handOverToEngines (false, chordScratch);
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
void KOVRAAudioProcessor::postNotification (std::atomic<bool>& pendingFlag) noexcept
{
    // The editor's tick, or the drain's, picks it up on the message thread.
    pendingFlag.store (true);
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
    // copyState flushes every parameter's current value into the tree under
    // the tree's lock before copying it.
    const auto xml = parameters.copyState().createXml();

    if (xml == nullptr)
    {
        destData.reset();
        return;
    }

    auto* folders = xml->createNewChildElement ("EmitterFolders");

    for (int emitter = 0; emitter < KovraParameterIDs::numEmitters; ++emitter)
    {
        const auto name = getEmitterFolderForState (emitter);

        if (name.isNotEmpty() && SavedState::isValidText (name))
        {
            auto* folder = folders->createNewChildElement ("Folder");
            folder->setAttribute ("index", emitter);
            folder->setAttribute ("name", name);
        }
    }

    xml->createNewChildElement ("UIState")->setAttribute ("expandedEmitter", expandedEmitter.load (std::memory_order_relaxed));
    writeLooperPads (*xml);
    writeSequencer (*xml);

    copyXmlToBinary (*xml, destData);
}

void KOVRAAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not a blob of ours changes nothing at all.
    const auto xml = SavedState::parse (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    // The listener hears of every parameter whose value changes, on this thread.
    restoringThread.store (juce::Thread::getCurrentThreadId());
    parameters.replaceState (SavedState::makeParameterTree (*xml, parameters));
    restoringThread.store (nullptr);

    applyLegacyParameters();
    reportParameterValuesToHost();
    syncEmitterParamsToEngine();
    restoreEmitterFolders (*xml);
    restoreExpandedEmitter (*xml);
    restoreLooperPads (*xml);
    restoreSequencer (*xml);
}

juce::AudioProcessorValueTreeState::ParameterLayout KOVRAAudioProcessor::createParameterLayout()
{
    return KovraParameters::makeLayout();
}

void KOVRAAudioProcessor::applyLegacyParameters()
{
    // The single emitter of older versions lives on as emitter 0. The legacy
    // values stay in the tree, so they win on every restore.
    // A legacy value left at its default moves nothing.
    using namespace KovraParameters;

    auto moveIntoEmitterZero = [this] (Param legacy, EmitterSetting key) {
        const int value = (int) valueOf (legacy);
        auto* target = parameterObjects[(size_t) emitterSetting (0, key)];

        if (value != (int) row (legacy).defaultValue)
            target->setValueNotifyingHost (target->convertTo0to1 ((float) value));
    };

    moveIntoEmitterZero (legacyEmitterMaxParticles, EmitterSetting::maxParticles);
    moveIntoEmitterZero (legacyEmitterMode, EmitterSetting::mode);
}

void KOVRAAudioProcessor::reportParameterValuesToHost()
{
    // The tree tells the host only of plain values that changed, and the host
    // may hold another value of the same meaning: a switch keeps the raw value
    // a host sent (0.14 is off), a choice set to 1.8 by a host is index 2, and
    // JUCE's LV2 host rebuilds the plug-in in prepareToPlay, where a restore
    // into the new instance leaves every default unreported. So every value
    // is reported, each switch at exactly 0 or 1. The VST3 wrapper records no
    // edit for these (it syncs its controller from the values after the
    // restore); LV2 has only this way to tell the host a value. The plain
    // values stay as they are, so the routing has nothing to do.
    reportingThread.store (juce::Thread::getCurrentThreadId());

    for (auto* parameter : getParameters())
    {
        if (auto* onOff = dynamic_cast<juce::AudioParameterBool*> (parameter))
            parameter->setValue (onOff->get() ? 1.0f : 0.0f);

        parameter->sendValueChangedMessageToListeners (parameter->getValue());
    }

    reportingThread.store (nullptr);
}

void KOVRAAudioProcessor::restoreEmitterFolders (const juce::XmlElement& root)
{
    const auto* folders = SavedState::findChildIgnoringCase (root, "EmitterFolders");

    if (folders == nullptr)
        return;

    juce::File samplesRoot;
    bool haveSamplesRoot = false;

    for (const auto* folder : folders->getChildIterator())
    {
        if (! folder->getTagName().equalsIgnoreCase ("Folder"))
            continue;

        int index = -1;

        if (folder->hasAttribute ("index") && ! SavedState::parseInteger (folder->getStringAttribute ("index"), index))
            continue;

        const auto name = folder->getStringAttribute ("name");

        if (index < 0 || index >= KovraParameterIDs::numEmitters || ! SavedState::isPlainFolderName (name))
            continue;

        // The settings are read when the first folder needs them.
        if (! haveSamplesRoot)
        {
            samplesRoot = getSamplesRoot();
            haveSamplesRoot = true;
        }

        const auto directory = SavedState::childFolder (samplesRoot, name);

        // A folder that fails to load still becomes the emitter's folder. One
        // that is not there (a library that is away) is kept by name, so that
        // the project does not lose it; it plays nothing until it loads.
        if (! directory.isDirectory())
        {
            restoreEmitterFolder (index, name);
            continue;
        }

        sampleLibrary.loadFolder (directory, name);
        restoreEmitterFolder (index, name);
        resumeRestoredEmitter (index);
    }
}

void KOVRAAudioProcessor::resumeRestoredEmitter (int emitter)
{
    // The routing met the saved switch before the emitter had its folder and
    // left it stopped: a project reopens with what was playing playing. The
    // switch already holds this value, so nothing reaches the host.
    const auto* playing = emitterPlayingSwitches()[emitter];

    if (playing != nullptr && playing->getValue() > 0.5f)
        setEmitterPlaying (emitter, true);
}

void KOVRAAudioProcessor::restoreExpandedEmitter (const juce::XmlElement& root)
{
    const auto* uiState = SavedState::findChildIgnoringCase (root, "UIState");

    if (uiState == nullptr)
        return;

    // Missing, or not a number: no row expanded. Indices outside 0 to 7 are
    // kept; the emitter panel expands no row for them.
    int row = -1;

    if (! SavedState::parseInteger (uiState->getStringAttribute ("expandedEmitter"), row))
        row = -1;

    expandedEmitter.store (row, std::memory_order_relaxed);
}

//==============================================================================
juce::File KOVRAAudioProcessor::getSamplesRoot() const
{
    return KOVRASettings::getInstance().getSamplesRoot();
}

juce::String KOVRAAudioProcessor::getEmitterFolder (int emitter) const
{
    return getEmitterFolderForState (emitter);
}

void KOVRAAudioProcessor::setEmitterFolder (int emitter, const juce::String& folderName)
{
    // The engine ignores indices outside 0 to 7; from the next block on the
    // emitter spawns from this folder, its sample cursor back at 0.
    emitterEngine.setFolder (emitter, folderName);
}

juce::String KOVRAAudioProcessor::getEmitterFolderForState (int emitter) const
{
    return emitterEngine.getFolder (emitter);
}

void KOVRAAudioProcessor::restoreEmitterFolder (int emitter, const juce::String& folderName)
{
    // As when the user picks the folder: the cursor at 0, no current sample.
    setEmitterFolder (emitter, folderName);
}

//==============================================================================
namespace
{
thread_local juce::AudioProcessor* createdOnThisThread = nullptr;
}

juce::AudioProcessor* takeProcessorCreatedOnThisThread()
{
    return std::exchange (createdOnThisThread, nullptr);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new KOVRAAudioProcessor();
    createdOnThisThread = processor;
    return processor;
}
