#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/EmitterEngine.h"
#include "engine/LooperEngine.h"
#include "engine/SampleLibrary.h"
#include "engine/SequencerEngine.h"
#include "plugin/CurrentScale.h"
#include "plugin/ParameterIDs.h"
#include "plugin/ParameterRouting.h"
#include "plugin/Parameters.h"
#include "plugin/StandaloneTransport.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
    // The parameter routing (any thread, the audio thread included): the
    // listener of the routed parameters (the rows of KovraParameters with a
    // rule), one per-emitter key, and the two bulk copies of current values
    // into the engines. None of them allocates or waits.
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void applyEmitterParameter (int emitter, const juce::String& key, float value);
    void syncExitModesToEngines();
    void syncEmitterParamsToEngine();

    // The host parameters, one per row of KovraParameters, in its order.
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

    // When the audio callback found the shared scale record absent, unsized
    // or unmappable, tries to open it again; from then on the blocks follow it.
    // Nothing happens while sync is off or before the first block with sync on.
    // Message thread (the processor's timer calls it every 200 ms), or any
    // thread but the audio thread.
    void retrySharedScaleRecord();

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

    // After the library folder was chosen (message thread): every folder that
    // an emitter, a pad or a track names and that the library does not hold
    // is loaded from the samples root, when it is there, and given again to
    // what names it; emitters and pads whose switch is on start. Folders
    // that are not there stay named and play nothing.
    void loadNamedFolders();

    // The number of pad cards the looper page shows (1 to 12), saved with the
    // project; the looper panel keeps it (message thread).
    std::atomic<int> looperPadCount { 4 };

private:
    // Held while the processor is torn down on a thread other than the message
    // thread (JUCE's LV2 wrapper deletes it on the host's thread while the
    // plug-in's message thread goes on): the timers of the parameter tree and
    // of this processor then cannot run halfway through the teardown. The
    // first data member, so that it is released after every other one is gone.
    std::optional<juce::MessageManagerLock> teardownLock;

public:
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
    // The chord name as the record held it (UTF-8, NUL-terminated), in a
    // buffer of fixed size so that a new record allocates nothing.
    static constexpr std::size_t chordNameBytes = 35;
    char currentChordName[chordNameBytes] = {};
    juce::SpinLock chordNameLock;

public:
    std::atomic<bool> syncToCorvisle { true };

    // Audio thread only.
    std::uint64_t lastChangeCounter = 0;

    // Audio thread only: since the last copy the record was found shorter
    // than a record, or emptied; its next publication is copied whatever
    // its counter.
    bool recordInterrupted = false;

    // Every sample the instrument has loaded (its own lock guards it).
    SampleLibrary sampleLibrary;

    // The play modes, built with the library's address. Their class comments
    // say which of their calls belong to which thread.
    EmitterEngine emitterEngine { &sampleLibrary };
    LooperEngine looperEngine { &sampleLibrary };
    SequencerEngine sequencerEngine { sampleLibrary };

    // Audio thread only: the last tempo and play state the host reported.
    double hostBpm = 120.0;
    bool hostIsPlaying = false;

    // The Standalone's own transport, this processor's play head there; null
    // in every other wrapper, whose host reports the transport.
    StandaloneTransport* getStandaloneTransport() noexcept;

    std::atomic<int> expandedEmitter { -1 };

    juce::AudioBuffer<float> emitterMixBuffer, looperMixBuffer, sequencerMixBuffer;
    juce::MidiBuffer sequencerMidiBuffer;

private:
    // Saved state. The emitter parts go through these, to the emitter
    // engine's folders and runtime records.
    juce::String getEmitterFolderForState (int emitter) const;
    void restoreEmitterFolder (int emitter, const juce::String& folderName);

    void applyLegacyParameters();
    void reportParameterValuesToHost();
    void restoreEmitterFolders (const juce::XmlElement& root);
    void resumeRestoredEmitter (int emitter);
    void restoreExpandedEmitter (const juce::XmlElement& root);

    // The looper's pads and the sequencer's tracks (ProjectState.cpp).
    void writeLooperPads (juce::XmlElement& root) const;
    void writeSequencer (juce::XmlElement& root);
    void restoreLooperPads (const juce::XmlElement& root);
    void restoreSequencer (const juce::XmlElement& root);
    void givePadItsFolder (int pad, const juce::String& folderName, bool folderIsThere);
    bool loadTrackSample (const juce::File& samplesRoot, const SequencerTrack& track);

    void readHostPosition() noexcept;
    void pollSharedScaleRecord();
    void applyScaleAndChordChange (const CurrentScale::Selection& before);
    void handOverToEngines (bool isScale, const std::vector<int>& pitchClasses);
    void postNotification (std::atomic<bool>& pendingFlag) noexcept;
    void renderSection (juce::AudioBuffer<float>& output, juce::MidiBuffer& midi,
                        int startSample, int numSamples, float masterGain) noexcept;
    CurrentScale::Selection currentSelection() const noexcept;

    // Routing (ParameterRouting.cpp).
    void findParameters();
    void addRoutedParameterListeners();
    void removeRoutedParameterListeners();
    void applyEmitterKey (int emitter, ParameterRouting::EmitterKey key, float value) noexcept;
    void setPadPlaying (int pad, bool on) noexcept;
    void setEmitterPlaying (int emitter, bool on) noexcept;
    void setSequencerPlaying (bool on) noexcept;
    void setAllSwitches (juce::RangedAudioParameter* const* switches, int count, int firstReportBit, bool on);
    void reportSwitchesToHost();
    void applyFadeIn (float seconds) noexcept;
    void applyGlideType (int type) noexcept;
    void drainRetiredSamples();

    std::function<SharedScaleState&()> sharedScaleStateSource;

    StandaloneTransport standaloneTransport;

    // Set by the first block with sync on; read by retrySharedScaleRecord().
    std::atomic<SharedScaleState*> sharedScaleState { nullptr };

    // A chord name read while a reader held chordNameLock; stored on a later block.
    char pendingChordName[chordNameBytes] = {};
    bool chordNameWaiting = false;
    void storePendingChordName() noexcept;

    // Where the audio thread builds the sets it hands the engines (room for
    // 12 reserved at construction, so that a new record allocates nothing).
    std::vector<int> scaleScratch, chordScratch;

    int preparedBlockSize = 0;

    // A block longer than the prepared size is rendered in pieces; each piece
    // hands the emitters only its own MIDI events, moved to the piece's start
    // (room reserved in prepareToPlay).
    juce::MidiBuffer pieceMidi;
    static constexpr int pieceMidiBytes = 16 * 1024;

    // The value cell and the object of every parameter, indexed by
    // KovraParameters::Param and looked up once at construction, so that no
    // ID is built or searched for while routing or rendering.
    std::array<std::atomic<float>*, KovraParameters::count> parameterCells {};
    std::array<juce::RangedAudioParameter*, KovraParameters::count> parameterObjects {};

    float valueOf (KovraParameters::Param parameter) const noexcept { return parameterCells[(size_t) parameter]->load(); }

    juce::RangedAudioParameter* const* padPlayingSwitches() const noexcept
    {
        return &parameterObjects[(size_t) KovraParameters::firstPadPlaying];
    }

    juce::RangedAudioParameter* const* emitterPlayingSwitches() const noexcept
    {
        return &parameterObjects[(size_t) KovraParameters::firstEmitterPlaying];
    }

    // The play state the routing last asked of each pad. A pad's own
    // isPlaying only changes when a block applies the request, so a switch
    // turned on and off again before the next block is compared with this.
    std::array<std::atomic<bool>, KovraParameterIDs::numPads> padPlayRequested {};

    // Switches that an all-switch set: bit n for pad n, bit 16 + n for
    // emitter n. A host's wrapper does not pass on changes that a plug-in
    // makes while it handles the host's own change, so the message thread
    // tells the host of these again.
    std::atomic<uint32_t> switchesToReport { 0 };
    static constexpr int emitterReportBit = 16;

    // The thread that is replacing the parameter tree with a saved one. The
    // saved state holds every single play switch, so an all-switch restored
    // on that thread does not set them: a project saved with "All Loopers
    // Playing" on and one pad turned off afterwards reopens with that pad off.
    std::atomic<juce::Thread::ThreadID> restoringThread { nullptr };

    // The thread that tells the host of every value after a restore. Those
    // values were routed when they changed, so the routing ignores the
    // report (the tree's listener may pass it on for a parameter whose value
    // never changed before).
    std::atomic<juce::Thread::ThreadID> reportingThread { nullptr };

    // Frees, on the message thread, the samples that voices let go of on the
    // audio thread and the looper's replaced folder records, reports the
    // switches in switchesToReport to the host, opens a shared scale record
    // that the audio callback could not map, and delivers the notifications
    // that no editor picked up.
    class RetiredSampleDrain final : public juce::Timer
    {
    public:
        explicit RetiredSampleDrain (KOVRAAudioProcessor& ownerToDrain) : owner (ownerToDrain) {}
        void timerCallback() override
        {
            owner.drainRetiredSamples();
            owner.reportSwitchesToHost();
            owner.retrySharedScaleRecord();
            owner.deliverNotifications();
        }

    private:
        KOVRAAudioProcessor& owner;
    };

    RetiredSampleDrain retiredSampleDrain { *this };
    static constexpr int retiredSampleDrainIntervalMs = 200;

public:
    // Set by the audio thread when the current scale, or the chord mask,
    // changed: posting a message to the message thread would take the
    // message queue's lock, and may allocate. deliverNotifications() picks
    // them up on the message thread: the editor's tick calls it, and so does
    // the drain above, for whoever listens without an editor.
    std::atomic<bool> scaleChangePending { false };
    std::atomic<bool> chordChangePending { false };

    // Message thread: calls onScaleChangedCallback and onChordChangedCallback
    // for the changes pending since the last call.
    void deliverNotifications();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KOVRAAudioProcessor)
};
