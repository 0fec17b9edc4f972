#include "plugin/PluginProcessor.h"

#include "plugin/KOVRASettings.h"
#include "plugin/SavedState.h"
#include "plugin/SharedScaleState.h"

#include <cmath>

KOVRAAudioProcessor::KOVRAAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("KOVRAParams"), createParameterLayout())
{
    masterVolumeValue = parameters.getRawParameterValue ("masterVolume");
    sequencerMidiOutputValue = parameters.getRawParameterValue ("seq_midiOutput");

    // Engines: build the engines with the library's address, then register the parameter listener of the routed IDs.
}

KOVRAAudioProcessor::~KOVRAAudioProcessor()
{
    editorNotifier.cancelPendingUpdate();

    // Engines: remove the parameter listener from the routed IDs.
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
    juce::ignoreUnused (sampleRate);

    // Some hosts announce no block size; blocks of any length are rendered in
    // sections of at most this many samples.
    preparedBlockSize = samplesPerBlock > 0 ? samplesPerBlock : 512;

    const int numChannels = juce::jmax (2, getTotalNumOutputChannels());

    for (auto* mix : { &emitterMixBuffer, &looperMixBuffer, &sequencerMixBuffer })
    {
        mix->setSize (numChannels, preparedBlockSize);
        mix->clear();
    }

    sequencerMidiBuffer.clear();
    sequencerMidiBuffer.ensureSize (256);

    // Engines: prepare them, push the parameter values into them, then hand them the current scale and chord.
}

void KOVRAAudioProcessor::releaseResources()
{
    // Engines: stop the emitter and sequencer voices, reset the looper voices.
}

//==============================================================================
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

    if (preparedBlockSize > 0)
    {
        // A host may send more samples than it announced: the mix buffers keep
        // their allocation, so the block is rendered in sections that fit them.
        for (int start = 0; start < numSamples; start += preparedBlockSize)
            renderSection (buffer, start, juce::jmin (preparedBlockSize, numSamples - start), masterGain);
    }

    // Incoming MIDI stays in the buffer and so passes through to the output.
    if (sequencerMidiOutputValue->load (std::memory_order_relaxed) > 0.5f)
        midiMessages.addEvents (sequencerMidiBuffer, 0, numSamples, 0);
}

void KOVRAAudioProcessor::renderSection (juce::AudioBuffer<float>& output, int startSample, int numSamples, float masterGain)
{
    for (auto* mix : { &emitterMixBuffer, &looperMixBuffer, &sequencerMixBuffer })
    {
        mix->setSize (mix->getNumChannels(), numSamples, false, false, true);
        mix->clear();
    }

    // Engines: the emitter, looper and sequencer engines render this section into their mix buffers.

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
    // Engines: onScaleChanged (isScale) or onChordChanged of the emitter, looper, then sequencer engine.
    juce::ignoreUnused (isScale, pitchClasses);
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
void KOVRAAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Engines: route the parameter change to the engines.
    juce::ignoreUnused (parameterID, newValue);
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

    copyXmlToBinary (*xml, destData);
}

void KOVRAAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not a blob of ours changes nothing at all.
    const auto xml = SavedState::parse (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    // The listener hears of every parameter whose value changes, on this thread.
    parameters.replaceState (SavedState::makeParameterTree (*xml, parameters));

    applyLegacyParameters();
    syncEmitterParamsToEngine();
    restoreEmitterFolders (*xml);
    restoreExpandedEmitter (*xml);
}

void KOVRAAudioProcessor::applyLegacyParameters()
{
    // The single emitter of older versions lives on as emitter 0. The legacy
    // values stay in the tree, so they win on every restore.
    auto moveIntoEmitterZero = [this] (const char* legacyID, const char* key, int unchangedValue)
    {
        const auto* legacy = parameters.getRawParameterValue (legacyID);
        auto* target = parameters.getParameter (KovraParameterIDs::emitter (0, key));

        if (legacy == nullptr || target == nullptr)
            return;

        const int value = (int) legacy->load();

        if (value != unchangedValue)
            target->setValueNotifyingHost (target->convertTo0to1 ((float) value));
    };

    moveIntoEmitterZero ("emitter_maxParticles", "maxParticles", 8);
    moveIntoEmitterZero ("emitter_mode", "mode", 0);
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

        if (! directory.isDirectory())
            continue;

        // A folder that fails to load still becomes the emitter's folder.
        sampleLibrary.loadFolder (directory, name);
        restoreEmitterFolder (index, name);
    }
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
    // Engines: emitterEngine.setFolder (emitter, folderName), which also puts
    // the emitter's sample cursor back at 0 from the next block on.
    if (emitter < 0 || emitter >= KovraParameterIDs::numEmitters)
        return;

    const std::lock_guard<std::mutex> guard (emitterFoldersLock);
    emitterFolders[(size_t) emitter] = folderName;
}

juce::String KOVRAAudioProcessor::getEmitterFolderForState (int emitter) const
{
    // Engines: emitterEngine.getFolder (emitter).
    if (emitter < 0 || emitter >= KovraParameterIDs::numEmitters)
        return {};

    const std::lock_guard<std::mutex> guard (emitterFoldersLock);
    return emitterFolders[(size_t) emitter];
}

void KOVRAAudioProcessor::restoreEmitterFolder (int emitter, const juce::String& folderName)
{
    // Engines: emitterEngine.setFolder (emitter, folderName), which also gives
    // the emitter's runtime record nextSampleIndex 0 and an empty
    // currentSample, as when the user picks the folder.
    setEmitterFolder (emitter, folderName);
}

void KOVRAAudioProcessor::syncEmitterParamsToEngine()
{
    // Engines: the rhythm knob and the emitters' settings (all keys but the
    // glide) from the current raw parameter values into the emitter engine.
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KOVRAAudioProcessor();
}
