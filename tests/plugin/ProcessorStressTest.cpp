// The whole processor with the threads a host gives it: an audio thread that
// renders, a host thread that automates every parameter through its object
// and saves and restores the state, the companion publishing its record, and
// the message thread doing what the panels do (display reads of voices, pads
// and tracks, folder assignments and loads, clearing the library, track
// edits). tools/test.sh runs it under ThreadSanitizer with the other tests
// named Concurrent*. The audio thread renders a fixed count of blocks, and
// goes on until every other thread has done a least amount of its work while
// it renders, however the machine schedules them; the others start once the
// first block has rendered, and stop when the audio thread does.

#include "PluginTestSupport.h"
#include "WiredProcessor.h"
#include "plugin/KOVRASettings.h"
#include "support/SampleFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <cmath>
#include <thread>

namespace
{
using KovraTest::WiredProcessor;

constexpr int blockSize = 256;
constexpr int numBlocks = 1500;
constexpr int leastRestores = 2, leastPublications = 50, leastMessageRounds = 50;

// The samples that live in memory only: four kits and four pad folders, and
// the sequencer's track samples. Added again after every clear.
void addMemorySamples (WiredProcessor& host)
{
    for (int k = 0; k < 4; ++k)
    {
        const auto kit = "kit" + juce::String (k);
        host.addSample (kit, (kit + "_maj").toRawUTF8(), { 0, 4, 7 }, 2500);
        host.addSample (kit, (kit + "_min").toRawUTF8(), { 2, 5, 9 }, 3500);
        host.addSample (kit, (kit + "_none").toRawUTF8(), {}, 1800);

        const auto loops = "loops" + juce::String (k);
        host.addSample (loops, (loops + "_a").toRawUTF8(), { 0, 4, 7, 11 }, 9000);
        host.addSample (loops, (loops + "_b").toRawUTF8(), { 0, 3, 7 }, 6000);
    }

    for (int t = 0; t < 4; ++t)
        host.addSample ("tracks", ("track" + juce::String (t)).toRawUTF8(), { t, t + 4 }, 3000);
}

TEST (ProcessorStress, ConcurrentHostMessageThreadAndCompanionWhileRendering)
{
    // A sample folder on disk under the samples root, for the message
    // thread's loads and the restores' emitter folders.
    SampleFixtures::TempDir root;
    SampleFixtures::Folder onDisk;
    for (const char* name : { "low", "mid", "high" })
    {
        auto& sample = onDisk.samples.emplace_back (name, std::vector<juce::String> { "C", "E", "G" });
        sample.audio.numSamples = 1500;
    }
    const auto diskFolder = SampleFixtures::writeSampleFolder (root.getFile(), "Disk", onDisk);
    ASSERT_TRUE (diskFolder.isDirectory());
    KOVRASettings::getInstance().setSamplesRoot (root.getFile());

    WiredProcessor host (blockSize);
    auto& processor = host.processor;
    addMemorySamples (host);
    ASSERT_TRUE (processor.sampleLibrary.loadFolder (diskFolder, "Disk"));

    for (int e = 0; e < 8; ++e)
    {
        host.setUpEmitter (e, e < 6 ? "kit" + juce::String (e % 4) : juce::String ("Disk"), e == 7 ? 60 : -1);
        host.set (KovraParameterIDs::emitterPlaying (e).toRawUTF8(), 1.0f);
    }
    for (int p = 0; p < 12; ++p)
        host.playPad (p, "loops" + juce::String (p % 4));

    processor.sequencerEngine.setLoopLength (1.0);
    for (int t = 0; t < 4; ++t)
        host.addTrack (("track" + juce::String (t)).toRawUTF8(), t / 4.0, 0.06);
    host.set ("sequencer_playing", 1.0f);
    host.set ("seq_midiOutput", 1.0f);

    KovraTest::FollowedRecord record (processor);
    host.set ("syncToCorvisle", 1.0f);
    host.playHead.set (120.0, true);
    processor.setPlayHead (&host.playHead);

    std::vector<juce::RangedAudioParameter*> allParameters;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            allParameters.push_back (ranged);
    ASSERT_EQ (allParameters.size(), 146u);

    std::atomic<bool> rendering { true };
    std::atomic<int> blocksRendered { 0 }, nonFiniteBlocks { 0 }, soundingBlocks { 0 };
    std::atomic<int> saves { 0 }, restores { 0 }, publications { 0 }, messageRounds { 0 };
    std::atomic<bool> companionGaveUp { false };

    const auto othersDidTheirLeast = [&] {
        return restores.load() >= leastRestores && messageRounds.load() >= leastMessageRounds
               && (publications.load() >= leastPublications || companionGaveUp.load());
    };

    const auto waitForTheFirstBlock = [&] {
        while (blocksRendered.load() == 0)
            std::this_thread::yield();
    };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        for (int b = 0; b < numBlocks || ! othersDidTheirLeast(); ++b)
        {
            const int numSamples = b % 5 == 0 ? 64 : blockSize;
            buffer.setSize (2, numSamples, false, false, true);
            midi.clear();
            if (b % 3 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), b % numSamples);

            processor.processBlock (buffer, midi);

            bool finite = true;
            for (int channel = 0; channel < 2; ++channel)
                for (int s = 0; s < numSamples; ++s)
                    finite = finite && std::isfinite (buffer.getSample (channel, s));
            nonFiniteBlocks += finite ? 0 : 1;
            soundingBlocks += buffer.getMagnitude (0, numSamples) > 0.0f ? 1 : 0;
            blocksRendered = b + 1;

            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        rendering = false;
    });

    // The host: automation of every parameter, saves, and now and then a
    // restore of what it saved.
    std::thread hostThread ([&] {
        juce::Random random (11);
        juce::MemoryBlock saved;
        waitForTheFirstBlock();

        for (int i = 0; rendering.load(); ++i)
        {
            auto* parameter = allParameters[(size_t) random.nextInt ((int) allParameters.size())];
            parameter->setValueNotifyingHost (random.nextFloat());

            if (i % 40 == 0)
            {
                processor.getStateInformation (saved);
                ++saves;
            }
            else if (i % 150 == 75 && saved.getSize() > 0)
            {
                processor.setStateInformation (saved.getData(), (int) saved.getSize());
                ++restores;
            }

            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    // The companion publishing scales and chords. The first block opens or
    // creates the record at the same time as the companion: whichever finds
    // it not yet sized by the other tries again, the companion right here.
    std::thread companion ([&] {
        SharedScaleState writer (record.name());
        while (! writer.retryOpen() && blocksRendered.load() < numBlocks)
            std::this_thread::yield();
        if (! writer.isMapped())
        {
            companionGaveUp = true;
            FAIL() << "the first block neither created the record nor found it";
        }
        waitForTheFirstBlock();
        const std::uint16_t masks[] = { 0, 0x091, 0x224, 0x089, 0x000 };
        const char* chordNames[] = { "", "maj", "min", "dim", "" };

        for (int i = 0; rendering.load(); ++i)
        {
            SharedScaleSnapshot fields;
            fields.root = i % 12;
            fields.scaleClass = i % 7;
            fields.chordRoot = (i * 5) % 12;
            fields.chordMask = masks[i % 5];
            std::strncpy (fields.chordName, chordNames[i % 5], sizeof (fields.chordName) - 1);
            writer.publish (fields);
            ++publications;
            std::this_thread::sleep_for (std::chrono::microseconds (700));
        }
    });

    // The message thread (this one): the panels' timers and gestures.
    int displayReads = 0;
    waitForTheFirstBlock();
    for (int i = 0; rendering.load(); ++i)
    {
        // Voices, pads and tracks as the panels draw them. What they show
        // depends on where the automation has got to, so only the reads count.
        auto& emitterVoices = processor.emitterEngine.voicePool.voices;
        for (size_t v = (size_t) (i % 8) * 64; v < (size_t) (i % 8 + 1) * 64 && v < emitterVoices.size(); ++v, ++displayReads)
            (void) emitterVoices[v]->getDisplayState();
        auto& sequencerVoices = processor.sequencerEngine.voicePool.voices;
        for (size_t v = 0; v < 16; ++v, ++displayReads)
            (void) sequencerVoices[v]->getDisplayState();

        for (int p = 0; p < 12; ++p, ++displayReads)
        {
            (void) processor.looperEngine.getCurrentVoiceDisplayState (p);
            processor.looperEngine.getCurrentSampleName (p);
            processor.looperEngine.pads[(size_t) p].isPlaying.load();
        }
        for (int e = 0; e < 8; ++e)
        {
            processor.emitterEngine.getCurrentSample (e);
            processor.getEmitterFolder (e);
        }
        for (const auto& track : processor.sequencerEngine.getTracks())
            (void) track.transposition.load();
        processor.sequencerEngine.position.load();
        processor.getCurrentChordName();
        processor.currentRoot.load();
        processor.currentChordMask.load();

        // Folder assignments and loads.
        if (i % 7 == 0)
            processor.setEmitterFolder (i % 8, i % 2 == 0 ? juce::String ("Disk") : "kit" + juce::String (i % 4));
        if (i % 9 == 0)
            processor.looperEngine.assignFolder (i % 12, i % 3 == 0 ? juce::String ("Disk") : "loops" + juce::String (i % 4));
        if (i % 5 == 0)
            processor.looperEngine.nextSample (i % 12);
        if (i % 25 == 0)
            processor.sampleLibrary.loadFolder (diskFolder, "Disk");

        // The settings panel choosing a library: everything cleared, then
        // loaded again.
        if (i % 60 == 30)
        {
            processor.sampleLibrary.clear();
            processor.sampleLibrary.clearFolderCache();
            processor.sampleLibrary.getAvailableFolders (root.getFile());
            addMemorySamples (host);
            processor.sampleLibrary.loadFolder (diskFolder, "Disk");
        }

        // Track edits.
        auto& sequencer = processor.sequencerEngine;
        if (i % 4 == 0 && sequencer.getNumTracks() < 24)
        {
            SequencerTrack track ("track" + juce::String (i % 4));
            track.start = (double) (i % 10) / 10.0;
            track.duration = 0.05;
            sequencer.addTrack (track);
        }
        else if (i % 4 == 2 && sequencer.getNumTracks() > 4)
        {
            sequencer.removeTrack (i % sequencer.getNumTracks());
        }
        else
        {
            sequencer.editAllTracks ([i] (int, SequencerTrack& track) {
                track.volume = 0.5f + 0.1f * (float) (i % 5);
                track.muted = i % 11 == 0;
                track.midiNote = 48 + i % 24;
            });
        }

        KovraTest::dispatchPendingMessages();
        messageRounds = i + 1;
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    audio.join();
    hostThread.join();
    companion.join();

    EXPECT_EQ (nonFiniteBlocks.load(), 0);
    EXPECT_GT (soundingBlocks.load(), 0); // the first block, before the others began, sounds
    EXPECT_GT (saves.load(), 0);
    EXPECT_GE (restores.load(), leastRestores);
    EXPECT_GE (publications.load(), leastPublications);
    EXPECT_GE (messageRounds.load(), leastMessageRounds);
    EXPECT_GT (displayReads, 0);

    // With every thread gone, the processor still follows the record. The
    // first block may have found it not yet sized by the companion: the
    // processor's timer tries again, as here.
    host.set ("syncToCorvisle", 1.0f);
    processor.retrySharedScaleRecord();
    ASSERT_TRUE (record.pluginSide.has_value());
    ASSERT_TRUE (record.pluginSide->isMapped());
    KovraTest::publish (record.name(), 5, 2, 7, 0x091, "maj");
    host.renderBlocks (1);
    EXPECT_EQ (processor.currentRoot.load(), 5);
    EXPECT_EQ (processor.currentScaleClass.load(), 2);
    EXPECT_EQ (processor.getCurrentChordName(), "maj");
}
} // namespace
