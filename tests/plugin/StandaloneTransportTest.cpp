// The Standalone's own transport: the processor's play head in the
// Standalone wrapper only, playing at 120 BPM from start-up, changed and
// remembered through the title bar's strip.

#include "plugin/PluginProcessor.h"
#include "plugin/StandaloneTransportStrip.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace
{
// A processor made as the given wrapper makes it.
std::unique_ptr<KOVRAAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType wrapper)
{
    // The wrapper type is a process-wide setting read by the next processor constructed, so it is
    // set just before construction and put back to Undefined straight after; left set, every
    // processor built later in the run would take this wrapper too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto processor = std::make_unique<KOVRAAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->syncToCorvisle = false;
    // Prepared at 48 kHz with 256-sample blocks, the size processBlock below renders, so a test
    // can run blocks straight away.
    processor->prepareToPlay (48000.0, 256);
    return processor;
}

// Runs one block of two channels and 256 samples with no MIDI; the tests read only the host fields
// the block leaves in the processor, never its audio.
void processBlock (KOVRAAudioProcessor& processor)
{
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);
}

TEST (StandaloneTransport, IsThePlayHeadInTheStandaloneOnly)
{
    using Wrapper = juce::AudioProcessor::WrapperType;
    struct Case
    {
        Wrapper wrapper;
        bool ours;
    };
    // One row per wrapper; only the Standalone row expects a transport, and in every other row
    // both the transport and the play head must be null.
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_Standalone, true },
        { juce::AudioProcessor::wrapperType_VST3, false },
        { juce::AudioProcessor::wrapperType_LV2, false },
        { juce::AudioProcessor::wrapperType_AudioUnit, false },
        { juce::AudioProcessor::wrapperType_Undefined, false },
    };

    for (const auto& c : cases)
    {
        auto processor = makeProcessor (c.wrapper);
        // Names the wrapper in any failure from this iteration.
        SCOPED_TRACE (processor->getWrapperTypeDescription (c.wrapper));
        EXPECT_EQ (processor->getStandaloneTransport() != nullptr, c.ours);
        EXPECT_EQ (processor->getPlayHead() != nullptr, c.ours);
        // In the Standalone the play head is the transport object itself; in every other wrapper
        // both are null, so the equality holds for every row.
        EXPECT_EQ (processor->getPlayHead(), processor->getStandaloneTransport());

        // Playing at 120 BPM from the first block in the Standalone; in a
        // host without a play head nothing plays.
        processBlock (*processor);
        EXPECT_EQ (processor->hostIsPlaying, c.ours);
        // Expected for every wrapper, so a processor with no play head still reports 120 BPM after
        // a block.
        EXPECT_DOUBLE_EQ (processor->hostBpm, 120.0);
        // Pairs with the prepareToPlay in makeProcessor, before the processor is destroyed at the
        // end of the iteration.
        processor->releaseResources();
    }
}

TEST (StandaloneTransport, TheProcessorFollowsItsTempoAndPlayState)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    // One transport for all steps, so each step starts from whatever the previous step left.
    auto& transport = *processor->getStandaloneTransport();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Step
    {
        const char* what;
        double bpmSet;
        bool playingSet;
        double bpm;
        bool playing;
    };
    // Rows run in order: 3 BPM is raised to minBpm and 1000 lowered to maxBpm, and the NaN row
    // expects maxBpm only because it comes straight after the row above the range, so moving it
    // changes what it checks.
    const Step steps[] = {
        { "stopped", 120.0, false, 120.0, false },
        { "a new tempo, playing", 92.5, true, 92.5, true },
        { "below the range", 3.0, true, StandaloneTransport::minBpm, true },
        { "above the range", 1000.0, true, StandaloneTransport::maxBpm, true },
        { "not a number: ignored", nan, true, StandaloneTransport::maxBpm, true },
    };

    for (const auto& step : steps)
    {
        transport.setBpm (step.bpmSet);
        transport.setPlaying (step.playingSet);
        // The processor takes the transport's tempo and play state during a block, so hostBpm and
        // hostIsPlaying are checked only after one.
        processBlock (*processor);
        EXPECT_DOUBLE_EQ (processor->hostBpm, step.bpm) << step.what;
        EXPECT_EQ (processor->hostIsPlaying, step.playing) << step.what;
    }

    processor->releaseResources();
}

TEST (StandaloneTransport, TheStripChangesRemembersAndHandsItOver)
{
    auto first = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    // The strip reads the transport through this pointer on every call, so changing current points
    // the same strip at another processor without rebuilding it.
    KOVRAAudioProcessor* current = first.get();
    // Empty at first; the strip writes the play state and tempo here under StandaloneTransport's
    // keys, and a later strip reads them back.
    juce::PropertySet settings;

    {
        StandaloneTransportStrip strip ([&] { return current->getStandaloneTransport(); }, &settings);
        strip.setSize (StandaloneTransportStrip::preferredWidth, 18);

        // Fresh settings: playing at 120 BPM, and the button offers "Stop".
        EXPECT_EQ (strip.playButton.getButtonText(), "Stop");
        EXPECT_EQ (strip.tempoField.getTextFromValue (strip.tempoField.getValue()), "120 BPM");
        EXPECT_TRUE (current->getStandaloneTransport()->isPlaying());

        strip.playButton.triggerClick();
        // triggerClick delivers the click through the message loop, so the loop runs for 50 ms
        // before the button text and the transport are checked.
        MessageLoop::runFor (50);
        EXPECT_EQ (strip.playButton.getButtonText(), "Play");
        EXPECT_FALSE (current->getStandaloneTransport()->isPlaying());
        // With a fallback of true, a missing key fails the check, so only a stored false passes.
        EXPECT_FALSE (settings.getBoolValue (StandaloneTransport::playingKey, true));

        // A synchronous notification runs the slider's listener before setValue returns, so the
        // transport and the settings can be checked with no message loop.
        strip.tempoField.setValue (92.5, juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ (current->getStandaloneTransport()->getBpm(), 92.5);
        EXPECT_DOUBLE_EQ (settings.getDoubleValue (StandaloneTransport::bpmKey), 92.5);
        EXPECT_EQ (strip.tempoField.getTextFromValue (strip.tempoField.getValue()), "92.5 BPM");

        // Typed text reads as a tempo, with or without its unit.
        EXPECT_DOUBLE_EQ (strip.tempoField.getValueFromText ("133.25 BPM"), 133.25);
        EXPECT_DOUBLE_EQ (strip.tempoField.getValueFromText ("80"), 80.0);

        // A new processor (the Standalone's "Reset to default state") gets
        // what the user chose, soon.
        auto second = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        EXPECT_TRUE (second->getStandaloneTransport()->isPlaying());
        current = second.get();
        // A fresh processor starts playing whatever the settings hold; the strip passes it the
        // remembered stop and tempo later, so the loop runs until it stops, for at most 2000 ms.
        MessageLoop::runUntil ([&] { return ! second->getStandaloneTransport()->isPlaying(); }, 2000);
        EXPECT_FALSE (second->getStandaloneTransport()->isPlaying());
        EXPECT_DOUBLE_EQ (second->getStandaloneTransport()->getBpm(), 92.5);
        // Locals are destroyed in reverse order, so second goes before the strip; current must
        // point at a live processor again before that happens.
        current = first.get();
    }

    // The next start reads the settings: stopped, at 92.5 BPM.
    StandaloneTransportStrip again ([&] { return current->getStandaloneTransport(); }, &settings);
    EXPECT_EQ (again.playButton.getButtonText(), "Play");
    EXPECT_DOUBLE_EQ (again.tempoField.getValue(), 92.5);
    first->releaseResources();
}
}
