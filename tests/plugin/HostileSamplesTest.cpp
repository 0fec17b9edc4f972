// Sample files that a damaged disk or a careless tool can leave in a library,
// played through the whole processor: whatever a file holds, the output
// stays finite.

#include "PluginTestSupport.h"
#include "WiredProcessor.h"
#include "tests/support/SampleFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Every engine plays the loud samples while the scale moves under them, so
// that voices glide, refit and end with every exit effect at once.
TEST (HostileSamples, ExtremeFloatValuesKeepEveryOutputSampleFinite)
{
    constexpr float big = std::numeric_limits<float>::max();
    SampleFixtures::TempDir root;
    const auto folder = root.getFile().getChildFile ("Loud");
    ASSERT_TRUE (folder.createDirectory());

    // The levels are the largest finite float, 1e20 and 1e30, one file each.
    const struct
    {
        const char* name;
        float level;
    } files[] = { { "max", big }, { "e20", 1.0e20f }, { "e30", 1.0e30f } };

    for (const auto& file : files)
    {
        // There are 20000 samples alternating between +level and -level, the widest swing at each
        // level.
        std::vector<float> values (20000, file.level);
        for (size_t i = 1; i < values.size(); i += 2)
            values[i] = -file.level;

        const auto bytes = SampleFixtures::floatWavBytes (values);
        ASSERT_TRUE (folder.getChildFile (juce::String (file.name) + ".wav").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // The metadata gives each file a set of note names, so every engine can fit and transpose it.
    ASSERT_TRUE (folder.getChildFile ("samples_data.json").replaceWithText (R"({ "max": { "note_names": ["C", "E", "G"] }, "e20": { "note_names": ["D", "F", "A"] }, "e30": { "note_names": ["E", "G", "B"] } })"));

    KovraTest::WiredProcessor host (512);
    auto& processor = host.processor;
    // The library must load all three files, or the rest of the test would exercise nothing.
    ASSERT_TRUE (processor.sampleLibrary.loadFolder (folder, "Loud"));
    ASSERT_EQ (processor.sampleLibrary.getSampleNames ("Loud").size(), 3);

    // All three exit effects are switched on at once, so each ending voice goes through all of
    // them.
    for (const char* id : { "exit_stutter", "exit_filter", "exit_doppler" })
        host.set (id, 1.0f);

    for (int e = 0; e < 8; ++e)
    {
        // Only emitter 7 gets MIDI note 60. The note played each block is 60, so only that emitter
        // is triggered by it.
        host.setUpEmitter (e, "Loud", e == 7 ? 60 : -1);
        host.set (KovraParameterIDs::emitterPlaying (e).toRawUTF8(), 1.0f);
        host.set (KovraParameterIDs::emitter (e, "volume").toRawUTF8(), 1.0f);
    }

    for (int p = 0; p < 12; ++p)
        host.playPad (p, "Loud");

    processor.sequencerEngine.setLoopLength (1.0);
    host.addTrack ("max", 0.0);
    host.addTrack ("e20", 0.25);
    host.addTrack ("e30", 0.5);
    host.set ("sequencer_playing", 1.0f);
    host.set ("masterVolume", 1.0f);

    // The record is followed here, and sync is switched on with a playing transport at 120, so
    // publishes reach the engines during rendering.
    KovraTest::FollowedRecord record (processor);
    host.set ("syncToCorvisle", 1.0f);
    host.playHead.set (120.0, true);
    processor.setPlayHead (&host.playHead);

    int nonFinite = 0;
    float peak = 0.0f;

    for (int b = 0; b < 400; ++b)
    {
        // Every 40 blocks a new scale is published. The root steps through 0..11 and the class
        // through 0..2, and every 80 blocks the mask alternates between 0 and 0x91. Voices then
        // glide and refit while they sound.
        if (b % 40 == 0)
            KovraTest::publish (record.name(), (b / 40) % 12, (b / 40) % 3, 0, (b / 80) % 2 == 0 ? 0 : 0x91);

        // The note's offset moves through the block, b % 512, so it starts at a different sample
        // each time.
        host.renderWithNotes ({ { 60, b % 512 } });

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int s = 0; s < host.audio.getNumSamples(); ++s)
            {
                const auto value = host.audio.getSample (channel, s);
                nonFinite += std::isfinite (value) ? 0 : 1;
                // The peak is taken over finite samples only, so an infinity cannot hide in it.
                // The count catches those.
                peak = std::isfinite (value) ? std::max (peak, std::abs (value)) : peak;
            }
        }
    }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_GT (peak, 0.0f) << "the samples sounded";
    // A finite but huge output would pass the count, so the peak is bounded as well.
    EXPECT_LT (peak, 1.0e9f);
}
}
