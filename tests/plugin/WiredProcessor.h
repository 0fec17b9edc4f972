#pragma once

#include "engine/SampleReleaseQueue.h"
#include "plugin/PluginProcessor.h"
#include "support/TestSamples.h"

#include <gtest/gtest.h>

#include <vector>

namespace KovraTest
{
// A play head that reports whatever the test sets.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void set (juce::Optional<double> bpm, bool playing)
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        position = info;
    }

    juce::Optional<PositionInfo> position;
};

// A prepared processor (48 kHz, sync with the companion off) whose sample
// library the test fills in memory, driven the way a host drives it:
// parameters through their objects, blocks through processBlock.
struct WiredProcessor
{
    static constexpr double sampleRate = 48000.0;

    explicit WiredProcessor (int blockSize = 512)
        : preparedBlockSize (blockSize)
    {
        set ("syncToCorvisle", 0.0f);
        processor.prepareToPlay (sampleRate, blockSize);
        audio.setSize (2, blockSize);
        midi.ensureSize (4096);
    }

    ~WiredProcessor()
    {
        processor.setPlayHead (nullptr);
    }

    // Sets a parameter to a plain value, as a host or an attachment does.
    void set (const char* id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    float raw (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    // A sample in the library, and listed under `folder` (in call order).
    SamplePtr addSample (const juce::String& folder, const char* name, std::vector<int> pitchClasses,
                         int frames = 48000, float level = 0.25f)
    {
        auto sample = TestSamples::make (name, 1, frames, sampleRate, std::move (pitchClasses),
                                         [level] (int, int) { return level; });
        auto& library = processor.sampleLibrary;
        const juce::SpinLock::ScopedLockType lock (library.lock);
        library.samples[sample->name] = sample;
        library.folderContents[folder].add (sample->name);
        return sample;
    }

    // One block of `numSamples` with the MIDI in `midi` (left in it, as a
    // host's output).
    void render (int numSamples)
    {
        audio.setSize (2, numSamples, false, false, true);
        processor.processBlock (audio, midi);
    }

    void renderBlocks (int count, int numSamples)
    {
        for (int i = 0; i < count; ++i)
        {
            midi.clear();
            render (numSamples);
        }
    }

    void renderBlocks (int count) { renderBlocks (count, preparedBlockSize); }

    // One block with these note-ons (channel 1) at the given positions.
    void renderWithNotes (std::initializer_list<std::pair<int, int>> notesAndPositions, int velocity = 100, int numSamples = -1)
    {
        midi.clear();
        for (const auto& [note, position] : notesAndPositions)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), position);
        render (numSamples < 0 ? preparedBlockSize : numSamples);
    }

    std::vector<SampleVoice*> emitterVoices (int owner = -2) const
    {
        std::vector<SampleVoice*> found;
        for (auto& voice : processor.emitterEngine.voicePool.voices)
            if (voice->isActive() && (owner == -2 || voice->getOwnerId() == owner))
                found.push_back (voice.get());
        return found;
    }

    std::vector<SampleVoice*> sequencerVoices() const
    {
        std::vector<SampleVoice*> found;
        for (auto& voice : processor.sequencerEngine.voicePool.voices)
            if (voice->isActive())
                found.push_back (voice.get());
        return found;
    }

    SampleVoice& padVoice (int pad) const { return *processor.looperEngine.voices[(size_t) pad]; }
    SampleVoice& fadingPadVoice (int pad) const { return *processor.looperEngine.fadingVoices[(size_t) pad]; }

    // An emitter with a folder, answering `midiNote` (or running on its
    // rhythm when -1).
    void setUpEmitter (int emitter, const juce::String& folder, int midiNote = -1)
    {
        ASSERT_TRUE (processor.emitterEngine.setFolder (emitter, folder));
        set (KovraParameterIDs::emitter (emitter, "midiNote").toRawUTF8(), (float) (midiNote + 1));
    }

    // A pad bound to a folder and switched on; sounding after one block.
    void playPad (int pad, const juce::String& folder)
    {
        ASSERT_TRUE (processor.looperEngine.assignFolder (pad, folder));
        set (KovraParameterIDs::padPlaying (pad).toRawUTF8(), 1.0f);
    }

    // A sequencer track of the sample at `start` seconds.
    void addTrack (const char* name, double start, double duration = 0.0)
    {
        SequencerTrack track (name);
        track.start = start;
        track.duration = duration;
        processor.sequencerEngine.addTrack (track);
    }

    int preparedBlockSize;
    KOVRAAudioProcessor processor;
    TestPlayHead playHead;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};
}
