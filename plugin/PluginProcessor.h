#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/SampleLibrary.h"
#include "plugin/CurrentScale.h"
#include "plugin/ParameterIDs.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class SharedScaleState;

// The plug-in's audio processor: its identity towards the host, the parameter
// tree, the current scale and chord (followed from the companion's shared
// record while "syncToCorvisle" is on), the host's tempo and play state, the
// mix buffers of the three play modes, and the scale and chord notifications
// that reach the editor on the message thread.
class KOVRAAudioProcessor : public juce::AudioProcessor,
                            public juce::AudioProcessorValueTreeState::Listener
{
public:
    KOVRAAudioProcessor();
    ~KOVRAAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The 146 host parameters, in the order of the processor's parameter list.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The chord-type name published with the current chord (any thread).
    juce::String getCurrentChordName() const;

    // The current scale's and chord's pitch classes (audio and host threads).
    std::vector<int> getCurrentScalePitchClasses() const;
    std::vector<int> getCurrentChordPitchClasses() const;

    // Where the audio callback finds the shared scale record; by default the
    // process-wide SharedScaleState::getInstance(). Asked once, on the first
    // block with sync on. Set it before the first block.
    void setSharedScaleStateSource (std::function<SharedScaleState&()> source);

    // The sample-library folder of the user's settings (message thread, and a
    // host's thread during a restore).
    juce::File getSamplesRoot() const;

    // The folder key of an emitter (0 to 7): the name of a folder directly
    // under the samples root, empty when the emitter has none. Any thread but
    // the audio thread; indices outside 0 to 7 are ignored (no folder).
    juce::String getEmitterFolder (int emitter) const;

    // Assigns an emitter's folder, as the emitter row does after loading it
    // (message thread). The state saved from then on holds the new name.
    void setEmitterFolder (int emitter, const juce::String& folderName);

    // Set and cleared by the editor on the message thread; called there after
    // the current scale, or the chord mask, changed.
    std::function<void()> onScaleChangedCallback;
    std::function<void()> onChordChangedCallback;

    juce::AudioProcessorValueTreeState parameters;

    std::atomic<int> currentRoot { 0 };
    std::atomic<int> currentScaleClass { 1 };
    std::atomic<int> currentChordRoot { 0 };
    std::atomic<std::uint16_t> currentChordMask { 0 };

private:
    juce::String currentChordName;
    juce::SpinLock chordNameLock;

public:
    std::atomic<bool> syncToCorvisle { true };

    // Audio thread only.
    std::uint64_t lastChangeCounter = 0;

    // Every sample the instrument has loaded (its own lock guards it).
    SampleLibrary sampleLibrary;

    // Engines: the emitter, looper and sequencer engine members go here, built with the library's address.

    // Audio thread only: the last tempo and play state the host reported.
    double hostBpm = 120.0;
    bool hostIsPlaying = false;

    std::atomic<int> expandedEmitter { -1 };

    juce::AudioBuffer<float> emitterMixBuffer, looperMixBuffer, sequencerMixBuffer;
    juce::MidiBuffer sequencerMidiBuffer;

private:
    // Saved state. The emitter parts go through these: the wiring of the
    // emitter engine routes them to the engine's folders and runtime records.
    juce::String getEmitterFolderForState (int emitter) const;
    void restoreEmitterFolder (int emitter, const juce::String& folderName);
    void syncEmitterParamsToEngine();

    void applyLegacyParameters();
    void restoreEmitterFolders (const juce::XmlElement& root);
    void restoreExpandedEmitter (const juce::XmlElement& root);

    // The emitters' folder keys. Only threads other than the audio thread
    // read or write them (panels, state save and restore), each under the
    // lock.
    mutable std::mutex emitterFoldersLock;
    std::array<juce::String, KovraParameterIDs::numEmitters> emitterFolders;

    void readHostPosition() noexcept;
    void pollSharedScaleRecord();
    void applyScaleAndChordChange (const CurrentScale::Selection& before);
    void handOverToEngines (bool isScale, const std::vector<int>& pitchClasses);
    void postNotification (std::atomic<bool>& pendingFlag);
    void deliverNotifications();
    void renderSection (juce::AudioBuffer<float>& output, int startSample, int numSamples, float masterGain);
    CurrentScale::Selection currentSelection() const noexcept;

    std::function<SharedScaleState&()> sharedScaleStateSource;
    SharedScaleState* sharedScaleState = nullptr;

    // A chord name read while a reader held chordNameLock; stored on a later block.
    juce::String pendingChordName;
    bool chordNameWaiting = false;

    std::atomic<float>* masterVolumeValue = nullptr;
    std::atomic<float>* sequencerMidiOutputValue = nullptr;
    int preparedBlockSize = 0;

    class EditorNotifier final : public juce::AsyncUpdater
    {
    public:
        explicit EditorNotifier (KOVRAAudioProcessor& ownerToNotify) : owner (ownerToNotify) {}
        void handleAsyncUpdate() override { owner.deliverNotifications(); }

    private:
        KOVRAAudioProcessor& owner;
    };

public:
    std::atomic<bool> scaleChangePending { false };
    std::atomic<bool> chordChangePending { false };

    // Declared last so that it is destroyed first.
    EditorNotifier editorNotifier { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KOVRAAudioProcessor)
};
