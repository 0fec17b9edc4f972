/*
 * Checks the processor's host-facing behaviour one piece at a time: fixed identity, bus layout,
 * tempo and play state read from the play head, mix-buffer sizing per block, cleared audio with
 * MIDI passed through, state save and restore, and the editor's lifetime. Tests that render use
 * ProcessorWithRecord with a fresh TemporaryObjectName, so any shared record the processor opens
 * is the test's own. Those without one turn syncToCorvisle off instead. The editor test runs the
 * message loop afterwards so a deferred call comes due before the test ends.
 */
#include "PluginTestSupport.h"
#include "support/MessageLoop.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using KovraTest::ProcessorWithRecord;
using KovraTest::TemporaryObjectName;

TEST (ProcessorIdentity, FreshInstanceNeverPrepared)
{
    KOVRAAudioProcessor processor;

    // Only what a freshly constructed processor reports, before any prepareToPlay.
    EXPECT_EQ (processor.getName(), "KOvRA");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 2.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    // Both calls are accepted but change nothing: there is one program, index 0, whose name stays
    // empty.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    auto* output = processor.getBus (false, 0);
    EXPECT_EQ (output->getName(), "Output");
    EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (output->isEnabledByDefault());
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);

    // The tree's type is the root tag of the saved state, the same "KOVRAParams" the XML tests
    // build.
    EXPECT_EQ (processor.parameters.state.getType().toString(), "KOVRAParams");
    EXPECT_EQ (processor.currentRoot.load(), 0);
    // Start values: scale class 1, sync on, 120 BPM, stopped, no emitter expanded (-1), and a mix
    // buffer with no samples until prepared.
    EXPECT_EQ (processor.currentScaleClass.load(), 1);
    EXPECT_EQ (processor.currentChordRoot.load(), 0);
    EXPECT_EQ (processor.currentChordMask.load(), 0);
    EXPECT_EQ (processor.getCurrentChordName(), "");
    EXPECT_TRUE (processor.syncToCorvisle.load());
    EXPECT_EQ (processor.lastChangeCounter, 0u);
    EXPECT_DOUBLE_EQ (processor.hostBpm, 120.0);
    EXPECT_FALSE (processor.hostIsPlaying);
    EXPECT_EQ (processor.expandedEmitter.load(), -1);
    EXPECT_EQ (processor.emitterMixBuffer.getNumSamples(), 0);
}

TEST (ProcessorBuses, OnlyAStereoOutputIsAccepted)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* what;
        juce::Array<Set> inputs;
        juce::Array<Set> outputs;
        bool accepted;
    };
    // Only a stereo output passes, whatever the inputs are; a layout with no output bus fails.
    const Case cases[] = {
        { "stereo out", {}, { Set::stereo() }, true },
        { "stereo out, input ignored", { Set::mono() }, { Set::stereo() }, true },
        { "mono out", {}, { Set::mono() }, false },
        { "5.1 out", {}, { Set::create5point1() }, false },
        { "7.1 out", {}, { Set::create7point1() }, false },
        { "quadraphonic out", {}, { Set::quadraphonic() }, false },
        { "disabled out", {}, { Set::disabled() }, false },
        { "no output bus", { Set::stereo() }, {}, false },
    };

    KOVRAAudioProcessor processor;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.what;
    }

    processor.prepareToPlay (44100.0, 128);
    // After preparing, a mono output is refused and the two stereo channels stay.
    EXPECT_FALSE (processor.setBusesLayout ({ {}, { Set::mono() } }));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

// A play head that reports whatever the test sets.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    // Returning the stored optional lets a step report no position at all, as well as a position
    // with or without tempo.
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

// bpm may be nullopt, giving a position with play state but no tempo.
juce::AudioPlayHead::PositionInfo positionWith (juce::Optional<double> bpm, bool playing)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (bpm);
    info.setIsPlaying (playing);
    return info;
}

TEST (ProcessorHostPosition, TempoAndPlayStateFollowThePlayHead)
{
    TemporaryObjectName name;
    ProcessorWithRecord host (name.get());
    // Sync is off so the blocks do not poll the shared record; only the play head is under test.
    host.processor.syncToCorvisle = false;

    // Without a play head the start values stay.
    host.processBlock();
    EXPECT_DOUBLE_EQ (host.processor.hostBpm, 120.0);
    EXPECT_FALSE (host.processor.hostIsPlaying);

    TestPlayHead playHead;
    host.processor.setPlayHead (&playHead);

    struct Step
    {
        const char* what;
        juce::Optional<juce::AudioPlayHead::PositionInfo> position;
        double bpm;
        bool playing;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The steps run in order, and each expectation builds on the one before. With no position or
    // no tempo the last values stay, and tempo 0 or below is stored as it is. Non-finite tempi are
    // skipped, so 140 from "new tempo" survives both NaN and infinity.
    const Step steps[] = {
        { "no position: nothing changes", juce::nullopt, 120.0, false },
        { "position without tempo", positionWith (juce::nullopt, true), 120.0, true },
        { "tempo and play state", positionWith (90.0, true), 90.0, true },
        { "no position keeps the last values", juce::nullopt, 90.0, true },
        { "stopped, tempo kept", positionWith (juce::nullopt, false), 90.0, false },
        { "tempo 0 is stored", positionWith (0.0, false), 0.0, false },
        { "negative tempo is stored", positionWith (-10.0, false), -10.0, false },
        { "new tempo", positionWith (140.0, true), 140.0, true },
        { "NaN tempo is ignored", positionWith (nan, true), 140.0, true },
        { "infinite tempo is ignored", positionWith (inf, true), 140.0, true },
    };

    for (const auto& step : steps)
    {
        playHead.position = step.position;
        host.processBlock();
        EXPECT_DOUBLE_EQ (host.processor.hostBpm, step.bpm) << step.what;
        EXPECT_EQ (host.processor.hostIsPlaying, step.playing) << step.what;
    }

    // Clears the processor's pointer before the local play head is destroyed.
    host.processor.setPlayHead (nullptr);
}

TEST (ProcessorBlocks, MixBuffersFollowEachBlockWithoutReallocating)
{
    TemporaryObjectName name;
    ProcessorWithRecord host (name.get(), 256);
    auto& processor = host.processor;

    ASSERT_EQ (processor.emitterMixBuffer.getNumChannels(), 2);
    ASSERT_EQ (processor.emitterMixBuffer.getNumSamples(), 256);
    // First-channel pointers of the three mix buffers, compared after each block to prove nothing
    // reallocated.
    const float* const allocations[] = { processor.emitterMixBuffer.getReadPointer (0),
                                         processor.looperMixBuffer.getReadPointer (0),
                                         processor.sequencerMixBuffer.getReadPointer (0) };

    // Each block renders exactly its own length; longer blocks than announced
    // are rendered in sections of the prepared size (the last section is what
    // the mix buffers hold afterwards).
    struct Case
    {
        int blockSize;
        int lastSection;
    };
    // With 256 prepared, a 600-sample block is rendered as 256 + 256 + 88, so the buffers end at
    // 88, and 512 is two full sections. Shorter blocks render in one section of their own length,
    // and the final 256 shows the buffers grow back within the same memory.
    const Case cases[] = { { 256, 256 }, { 100, 100 }, { 1, 1 }, { 255, 255 }, { 600, 88 }, { 512, 256 }, { 256, 256 } };

    for (const auto& c : cases)
    {
        host.processBlock (c.blockSize);

        int index = 0;

        for (const auto* mix : { &processor.emitterMixBuffer, &processor.looperMixBuffer, &processor.sequencerMixBuffer })
        {
            EXPECT_EQ (mix->getNumSamples(), c.lastSection) << c.blockSize;
            EXPECT_EQ (mix->getNumChannels(), 2) << c.blockSize;
            EXPECT_EQ (mix->getReadPointer (0), allocations[index++]) << "reallocated at block size " << c.blockSize;
        }

        // The host's buffer keeps the whole block length however it was split.
        EXPECT_EQ (host.audio.getNumSamples(), c.blockSize);
    }
}

TEST (ProcessorBlocks, OutputIsClearedAndMidiPassesThrough)
{
    TemporaryObjectName name;
    ProcessorWithRecord host (name.get(), 128);

    for (const bool midiOutputOn : { false, true })
    {
        // The same checks run with the sequencer's MIDI output off and then on.
        host.processor.parameters.getParameter ("seq_midiOutput")->setValueNotifyingHost (midiOutputOn ? 1.0f : 0.0f);

        host.audio.setSize (2, 128);
        // Prefilled with 0.5 so any sample left uncleared shows as a nonzero magnitude.
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (host.audio.getWritePointer (channel), 0.5f, 128);

        juce::MidiBuffer incoming;
        incoming.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        // Events at the first and last sample, with a controller on another channel between them.
        incoming.addEvent (juce::MidiMessage::controllerEvent (3, 7, 64), 17);
        incoming.addEvent (juce::MidiMessage::noteOff (1, 60), 127);
        host.midi = incoming;

        host.processor.processBlock (host.audio, host.midi);

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (host.audio.getMagnitude (channel, 0, 128), 0.0f);

        // ASSERT, so a count mismatch stops the test before the walk below runs past the end of
        // incoming.
        ASSERT_EQ (host.midi.getNumEvents(), incoming.getNumEvents()) << midiOutputOn;

        auto expected = incoming.begin();
        for (const auto metadata : host.midi)
        {
            const auto want = *expected++;
            EXPECT_EQ (metadata.samplePosition, want.samplePosition);
            ASSERT_EQ (metadata.numBytes, want.numBytes);
            EXPECT_EQ (std::memcmp (metadata.data, want.data, (size_t) want.numBytes), 0);
        }
    }
}

TEST (ProcessorBlocks, BlocksBeforePrepareAreSilent)
{
    KOVRAAudioProcessor processor;
    processor.syncToCorvisle = false;

    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    // One nonzero sample, which must be cleared even though prepareToPlay never ran.
    audio.setSample (0, 3, 1.0f);
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);

    EXPECT_EQ (audio.getMagnitude (0, 64), 0.0f);
}

TEST (ProcessorState, ParametersSurviveASaveAndRestore)
{
    KOVRAAudioProcessor original;
    original.parameters.getParameter ("masterVolume")->setValueNotifyingHost (0.25f);
    // The note is set through convertTo0to1, so the restored raw value must read back as 61 in the
    // parameter's own range.
    original.parameters.getParameter ("emitter_3_midiNote")->setValueNotifyingHost (original.parameters.getParameter ("emitter_3_midiNote")->convertTo0to1 (61.0f));

    juce::MemoryBlock state;
    original.getStateInformation (state);
    ASSERT_GT (state.getSize(), 8u);

    KOVRAAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("masterVolume")->load(), 0.25f);
    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("emitter_3_midiNote")->load(), 61.0f);
}

TEST (ProcessorEditor, OwnEditorOpensAndCloses)
{
    KOVRAAudioProcessor processor;
    // The unique_ptr takes ownership, so reset() below deletes the editor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_NE (dynamic_cast<KOVRAAudioProcessorEditor*> (editor.get()), nullptr) << "KOvRA's window, not JUCE's generic one";
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 700);
    // The open editor installs the scale callback and its destruction removes it, so the processor
    // is left with no callback into a deleted window.
    EXPECT_TRUE ((bool) processor.onScaleChangedCallback);
    editor.reset();
    EXPECT_FALSE ((bool) processor.onScaleChangedCallback);

    // The window's deferred hide comes due and finds it gone (JUCE leaks a
    // deferred call that is still waiting when it shuts down).
    MessageLoop::runFor (KOVRAAudioProcessorEditor::overlayDurationMs + 100);
    // After the deferred call has run, the processor reports no active editor.
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}
}
