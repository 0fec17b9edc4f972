// The parameter routing: which parameters the processor listens to and what
// each change does in the engines. Changes are made through the parameter
// objects, as a host's automation or an editor attachment makes them.

#include "PluginTestSupport.h"
#include "WiredProcessor.h"
#include "plugin/ParameterRouting.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

namespace
{
using KovraTest::WiredProcessor;
using ParameterRouting::EmitterKey;
using ParameterRouting::PadKey;
using ParameterRouting::Rule;

// The 118 listened IDs, in the order the processor registers them.
juce::StringArray listenedIDs()
{
    // There are 15 global IDs, then 24 pad settings, 56 emitter settings, 12 pad switches, one pad
    // all-switch, 8 emitter switches, one emitter all-switch and the sequencer switch:
    // 15+24+56+12+1+8+1+1 = 118.
    juce::StringArray ids { "masterVolume", "globalTranspose", "syncToCorvisle", "gracefulStop", "emitter_rhythmKnob",
                            "looper_glide", "looper_masterVolume", "seq_volume", "seq_portamento", "exit_stutter",
                            "exit_filter", "exit_doppler", "exit_duration", "fade_in", "glide_type" };
    for (int n = 0; n < 12; ++n)
    {
        ids.add ("looper_pad" + juce::String (n) + "_volume");
        ids.add ("looper_pad" + juce::String (n) + "_noteSource");
    }
    for (int n = 0; n < 8; ++n)
        for (const char* key : { "volume", "humanize", "maxParticles", "mode", "rhythm", "glide", "midiNote" })
            ids.add ("emitter_" + juce::String (n) + "_" + key);
    for (int n = 0; n < 12; ++n)
        ids.add ("looper_pad_" + juce::String (n) + "_playing");
    ids.add ("looper_allPlaying");
    for (int n = 0; n < 8; ++n)
        ids.add ("emitter_" + juce::String (n) + "_playing");
    ids.add ("emitter_allPlaying");
    ids.add ("sequencer_playing");
    return ids;
}

//==============================================================================
struct RouteCase
{
    // index is -1 where the rule takes none. Each key is "other" where the rule does not use it,
    // or where the ID names no known key.
    const char* id;
    Rule rule;
    int index;
    PadKey padKey;
    EmitterKey emitterKey;
};

TEST (ParameterRouting, IdsAreMatchedByTheRulesInOrder)
{
    // The rows show that routeFor matches IDs case-sensitively and does no range check on indices:
    // pad 12 and emitter 8 keep their numbers. An empty pad index reads as 0, while a missing
    // emitter index reads as -1. "looper_masterVolume" and "looper_allPlaying" have rules of their
    // own, although they share the "looper_" start. A pad setting with an unknown key, or in the
    // "pad_0" shape, still routes as a pad setting with key other.
    const RouteCase cases[] = {
        { "syncToCorvisle", Rule::syncToCorvisle, -1, PadKey::other, EmitterKey::other },
        { "masterVolume", Rule::masterVolume, -1, PadKey::other, EmitterKey::other },
        { "MasterVolume", Rule::none, -1, PadKey::other, EmitterKey::other },
        { "emitter_rhythmKnob", Rule::rhythmKnob, -1, PadKey::other, EmitterKey::other },
        { "looper_masterVolume", Rule::looperMasterVolume, -1, PadKey::other, EmitterKey::other },
        { "looper_pad_11_playing", Rule::padPlaying, 11, PadKey::other, EmitterKey::other },
        { "looper_pad_12_playing", Rule::padPlaying, 12, PadKey::other, EmitterKey::other },
        { "looper_pad__playing", Rule::padPlaying, 0, PadKey::other, EmitterKey::other },
        { "looper_pad_playing", Rule::padPlaying, 0, PadKey::other, EmitterKey::other },
        { "looper_allPlaying", Rule::allPadsPlaying, -1, PadKey::other, EmitterKey::other },
        { "emitter_7_playing", Rule::emitterPlaying, 7, PadKey::other, EmitterKey::other },
        { "emitter_8_playing", Rule::emitterPlaying, 8, PadKey::other, EmitterKey::other },
        { "emitter_-1_playing", Rule::emitterPlaying, -1, PadKey::other, EmitterKey::other },
        { "emitter_allPlaying", Rule::allEmittersPlaying, -1, PadKey::other, EmitterKey::other },
        { "looper_pad11_volume", Rule::padSetting, 11, PadKey::volume, EmitterKey::other },
        { "looper_pad0_noteSource", Rule::padSetting, 0, PadKey::noteSource, EmitterKey::other },
        { "looper_pad3_repeatMode", Rule::padSetting, 3, PadKey::other, EmitterKey::other },
        { "looper_pad3", Rule::padSetting, 3, PadKey::other, EmitterKey::other },
        { "looper_pad_0_volume", Rule::padSetting, 0, PadKey::other, EmitterKey::other },
        { "emitter_2_midiNote", Rule::emitterSetting, 2, PadKey::other, EmitterKey::midiNote },
        { "emitter_12_glide", Rule::emitterSetting, 12, PadKey::other, EmitterKey::glide },
        { "emitter_1_colour", Rule::emitterSetting, 1, PadKey::other, EmitterKey::other },
        { "emitter_humanize", Rule::emitterSetting, -1, PadKey::other, EmitterKey::other },
        { "emitter_mode", Rule::emitterSetting, -1, PadKey::other, EmitterKey::other },
        { "emitter_", Rule::emitterSetting, -1, PadKey::other, EmitterKey::other },
        { "exit_filter", Rule::exitMode, -1, PadKey::other, EmitterKey::other },
        { "exit_", Rule::exitMode, -1, PadKey::other, EmitterKey::other },
        { "fade_in", Rule::fadeIn, -1, PadKey::other, EmitterKey::other },
        { "glide_type", Rule::glideType, -1, PadKey::other, EmitterKey::other },
        { "sequencer_playing", Rule::sequencerPlaying, -1, PadKey::other, EmitterKey::other },
        { "seq_midiOutput", Rule::none, -1, PadKey::other, EmitterKey::other },
        { "", Rule::none, -1, PadKey::other, EmitterKey::other },
    };

    for (const auto& c : cases)
    {
        const auto route = ParameterRouting::routeFor (c.id);
        EXPECT_EQ (route.rule, c.rule) << c.id;
        EXPECT_EQ (route.index, c.index) << c.id;
        EXPECT_EQ (route.padKey, c.padKey) << c.id;
        EXPECT_EQ (route.emitterKey, c.emitterKey) << c.id;
    }
}

// A processor that notes which parameter changes reach its listener.
class ListeningProcessor : public KOVRAAudioProcessor
{
public:
    void parameterChanged (const juce::String& id, float value) override
    {
        // The ID is recorded before the base call, so the routing still runs and the ID is noted
        // even if the base reacts by setting other parameters.
        heard.add (id);
        KOVRAAudioProcessor::parameterChanged (id, value);
    }

    juce::StringArray heard;
};

TEST (ParameterRouting, ExactlyTheRoutedParametersAreListenedTo)
{
    const auto listened = listenedIDs();
    ASSERT_EQ (listened.size(), 118);

    ListeningProcessor processor;
    int heardCount = 0;

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();

        processor.heard.clear();
        // Each parameter is flipped to the opposite end of its range, so its value really changes.
        ranged->setValueNotifyingHost (ranged->getValue() < 0.5f ? 1.0f : 0.0f);

        const bool shouldHear = listened.contains (id);
        // Only the first heard ID counts. A switch that sets other parameters, such as an
        // all-switch, must not be credited with theirs.
        EXPECT_EQ (! processor.heard.isEmpty() && processor.heard[0] == id, shouldHear) << id;
        heardCount += shouldHear ? 1 : 0;
    }

    EXPECT_EQ (heardCount, 118);
}

//==============================================================================
TEST (ParameterRouting, PadElevenVolumeAndNoteSource)
{
    WiredProcessor host;
    auto& looper = host.processor.looperEngine;
    host.addSample ("p11", "d", { 2 }); // the chord C E G B fits it 2 down, the scale as it is
    host.set ("looper_pad11_volume", 0.25f);
    EXPECT_FLOAT_EQ (looper.pads[11].volume.load(), 0.25f);

    // A stopped pad only takes the source.
    host.renderBlocks (1);
    // 0 selects Scale. The pad is stopped, so only the field changes and no request is queued.
    host.set ("looper_pad11_noteSource", 0.0f);
    EXPECT_EQ (looper.pads[11].noteSource.load(), (int) NoteSource::Scale);
    EXPECT_EQ (looper.getRequestQueue().getNumPending(), 0u);
    // Back to 1, Chord, the default, before the pad starts.
    host.set ("looper_pad11_noteSource", 1.0f);

    host.playPad (11, "p11");
    host.renderBlocks (1);
    ASSERT_TRUE (host.padVoice (11).isActive());
    EXPECT_EQ (looper.pads[11].transposition.load(), -2);
    EXPECT_EQ (host.padVoice (11).getTransposition(), -2);

    // A playing one is refitted.
    host.set ("looper_pad11_noteSource", 0.0f);
    EXPECT_EQ (looper.pads[11].noteSource.load(), (int) NoteSource::Scale);
    host.renderBlocks (1);
    // Under the Scale source the sample fits as it is, so after one block both the pad and its
    // voice are at 0.
    EXPECT_EQ (looper.pads[11].transposition.load(), 0);
    EXPECT_EQ (host.padVoice (11).getTransposition(), 0);

    // The other pads keep their defaults, 0.7 and Chord, so only pad 11 was reached.
    for (int p = 0; p < 11; ++p)
    {
        EXPECT_FLOAT_EQ (looper.pads[(size_t) p].volume.load(), 0.7f) << p;
        EXPECT_EQ (looper.pads[(size_t) p].noteSource.load(), (int) NoteSource::Chord) << p;
    }
}

// IDs that no parameter has cannot come from a parameter object, so the
// listener is called with them directly, as the framework would.
TEST (ParameterRouting, IndicesOfPadsAndEmittersThatDoNotExistChangeNothing)
{
    WiredProcessor host;
    for (int e = 0; e < 8; ++e)
    {
        // Every emitter has a folder, so a playing switch that wrongly reached one would really
        // start it and show up.
        host.addSample ("kit" + juce::String (e), ("s" + juce::String (e)).toRawUTF8(), { 0, 4, 7 });
        host.processor.emitterEngine.setFolder (e, "kit" + juce::String (e));
    }
    host.renderBlocks (1);

    auto& processor = host.processor;
    // These are one past the last pad and the last emitter, -1, and an index that is not a number,
    // in both switch and setting IDs.
    const char* ids[] = { "looper_pad_12_playing", "looper_pad_-1_playing", "emitter_8_playing", "emitter_-1_playing",
                          "looper_pad12_volume", "looper_pad12_noteSource", "emitter_8_volume", "emitter_8_midiNote",
                          "emitter_9_mode", "emitter_x_volume" };

    for (const char* id : ids)
        processor.parameterChanged (id, 1.0f);

    // No request was queued for any of them, and below, every setting keeps its default.
    EXPECT_EQ (processor.emitterEngine.getRequestQueue().getNumPending(), 0u);
    EXPECT_EQ (processor.looperEngine.getRequestQueue().getNumPending(), 0u);

    for (int e = 0; e < 8; ++e)
    {
        const auto& settings = processor.emitterEngine.settings[e];
        EXPECT_FALSE (settings.playing.load()) << e;
        EXPECT_FLOAT_EQ (settings.volume.load(), 0.7f) << e;
        EXPECT_EQ (settings.midiNote.load(), -1) << e;
        EXPECT_EQ (settings.mode.load(), (int) SampleOrder::Alphanumeric) << e;
    }

    for (const auto& pad : processor.looperEngine.pads)
    {
        EXPECT_FLOAT_EQ (pad.volume.load(), 0.7f);
        EXPECT_EQ (pad.noteSource.load(), (int) NoteSource::Chord);
    }
}

//==============================================================================
// Emitters 0 to 2 on MIDI notes 60, 62, 64, each with a folder of its own;
// pad 0 and a sequencer track sounding.
struct AllSounding : WiredProcessor
{
    // Emitter e plays note 60 + 2e. The "loops" folder holds two samples, so crossfade tests can
    // switch pad 0 between them.
    AllSounding()
    {
        for (int e = 0; e < 3; ++e)
        {
            addSample ("kit" + juce::String (e), ("k" + juce::String (e)).toRawUTF8(), { 0, 4, 7 });
            setUpEmitter (e, "kit" + juce::String (e), 60 + 2 * e);
        }

        addSample ("loops", "loop", { 0, 4, 7 });
        addSample ("loops", "loop2", { 0, 4, 7 });
        addSample ("seq", "hit", { 0, 4, 7 });
        playPad (0, "loops");
        addTrack ("hit", 0.0);
        set ("sequencer_playing", 1.0f);
    }
};

TEST (ParameterRouting, MasterVolumeReaimsEmitterVoicesAndOverridesTheLooperAndSequencerLevels)
{
    AllSounding host;
    host.renderWithNotes ({ { 60, 0 }, { 62, 0 }, { 64, 0 } });
    ASSERT_EQ (host.emitterVoices().size(), 3u);

    // The emitters' own master level starts at 1 (the final mix applies
    // "masterVolume" too); velocity 100 of 127.
    for (auto* voice : host.emitterVoices())
        EXPECT_NEAR (voice->getTargetGain(), 100.0f / 127.0f * 0.7f, 1.0e-6f);

    auto& looper = host.processor.looperEngine;
    auto& sequencer = host.processor.sequencerEngine;

    // With master 0.5 the emitter target becomes 0.7 x 0.5 = 0.35, no longer scaled by velocity
    // 100.
    host.set ("masterVolume", 0.5f);
    host.renderBlocks (1);

    for (auto* voice : host.emitterVoices())
        EXPECT_NEAR (voice->getTargetGain(), 0.35f, 1.0e-6f);
    EXPECT_FLOAT_EQ (looper.masterVolume.load(), 0.5f);
    EXPECT_FLOAT_EQ (sequencer.masterVolume.load(), 0.5f);
    ASSERT_EQ (host.sequencerVoices().size(), 1u);
    // The sequencer voice's target follows the sequencer's level of 0.5.
    EXPECT_NEAR (host.sequencerVoices()[0]->getTargetGain(), 0.5f, 1.0e-6f);

    // Until one of their own parameters changes...
    host.set ("looper_masterVolume", 0.6f);
    host.set ("seq_volume", 0.3f);
    EXPECT_FLOAT_EQ (looper.masterVolume.load(), 0.6f);
    EXPECT_FLOAT_EQ (sequencer.masterVolume.load(), 0.3f);

    // ... or prepareToPlay runs.
    host.set ("masterVolume", 0.4f);
    EXPECT_FLOAT_EQ (looper.masterVolume.load(), 0.4f);
    EXPECT_FLOAT_EQ (sequencer.masterVolume.load(), 0.4f);
    host.processor.prepareToPlay (WiredProcessor::sampleRate, 512);
    EXPECT_FLOAT_EQ (looper.masterVolume.load(), 0.6f);
    EXPECT_FLOAT_EQ (sequencer.masterVolume.load(), 0.3f);
}

TEST (ParameterRouting, AVoiceStartedByAQuietNoteIsReaimedAtTheFullEmitterLevel)
{
    AllSounding host;
    // Velocity 64 gives a target of 64/127 x 0.7, about 0.353.
    host.renderWithNotes ({ { 60, 0 } }, 64);
    ASSERT_EQ (host.emitterVoices (0).size(), 1u);
    auto* voice = host.emitterVoices (0)[0];
    EXPECT_NEAR (voice->getTargetGain(), 64.0f / 127.0f * 0.7f, 1.0e-6f);

    host.set ("emitter_0_volume", 0.6f);
    host.renderBlocks (1);
    // After a volume change the target is the full 0.6, no longer scaled by the note's velocity.
    EXPECT_NEAR (voice->getTargetGain(), 0.6f, 1.0e-6f);

    host.set ("masterVolume", 0.5f);
    host.renderBlocks (1);
    // The master level multiplies the emitter's level: 0.6 x 0.5 = 0.3.
    EXPECT_NEAR (voice->getTargetGain(), 0.6f * 0.5f, 1.0e-6f);
}

TEST (ParameterRouting, GlobalTransposeMovesEverySoundingVoiceButAPadVoiceFadingOut)
{
    AllSounding host;
    auto& looper = host.processor.looperEngine;

    // Long fades, so that the old voice of a crossfade is still heard: the
    // voice that the first crossfade starts fades out over 200 ms in the second.
    host.set ("fade_in", 200.0f);
    host.renderWithNotes ({ { 60, 0 } });
    // The pad crosses from sample 0 to 1, then back. After the second crossfade the fading voice
    // plays "loop2" and the main voice plays "loop".
    ASSERT_TRUE (looper.crossfadeToSample (0, 1));
    host.renderBlocks (1);
    ASSERT_TRUE (looper.crossfadeToSample (0, 0));
    host.renderBlocks (1);

    ASSERT_TRUE (host.fadingPadVoice (0).isActive());
    ASSERT_EQ (host.fadingPadVoice (0).getState(), (int) VoiceState::Releasing);
    ASSERT_EQ (host.fadingPadVoice (0).getSample()->name, "loop2");
    ASSERT_EQ (host.padVoice (0).getSample()->name, "loop");
    ASSERT_EQ (host.emitterVoices (0).size(), 1u);
    ASSERT_EQ (host.sequencerVoices().size(), 1u);

    // The transpose reaches the emitter, sequencer and main pad voices, but the releasing
    // crossfade voice keeps 0.
    host.set ("globalTranspose", 3.0f);
    host.renderBlocks (1);

    EXPECT_EQ (host.emitterVoices (0)[0]->getTransposition(), 3);
    EXPECT_EQ (host.sequencerVoices()[0]->getTransposition(), 3);
    EXPECT_EQ (host.padVoice (0).getTransposition(), 3);
    EXPECT_EQ (host.fadingPadVoice (0).getTransposition(), 0);
    EXPECT_EQ (host.processor.sequencerEngine.globalTranspose.load(), 3);

    // New starts take it as well.
    host.renderWithNotes ({ { 62, 0 } });
    ASSERT_EQ (host.emitterVoices (1).size(), 1u);
    EXPECT_EQ (host.emitterVoices (1)[0]->getTransposition(), 3);
}

TEST (ParameterRouting, TheMidiNoteIndexMinusOneIsTheEnginesNote)
{
    WiredProcessor host;
    // Index 0, "Off", maps to -1, and every other index n maps to note n - 1.
    const std::pair<int, int> cases[] = { { 0, -1 }, { 61, 60 }, { 1, 0 }, { 128, 127 } };

    for (const auto& [index, note] : cases)
    {
        host.set ("emitter_2_midiNote", (float) index);
        EXPECT_EQ (host.processor.emitterEngine.settings[2].midiNote.load(), note) << index;
    }
}

TEST (ParameterRouting, AModeChangeRestartsTheSampleCursor)
{
    WiredProcessor host;
    for (const char* name : { "a", "b", "c" })
        host.addSample ("kit", name, { 0, 4, 7 });
    host.setUpEmitter (1, "kit", 60);
    auto& emitters = host.processor.emitterEngine;

    host.renderWithNotes ({ { 60, 0 } });
    host.renderWithNotes ({ { 60, 0 } });
    // Two notes have advanced emitter 1's cursor to 2.
    ASSERT_EQ (emitters.runtime[1].nextSampleIndex, 2);

    host.set ("emitter_1_mode", 0.0f);
    EXPECT_EQ (emitters.settings[1].mode.load(), (int) SampleOrder::Random);
    host.renderBlocks (1);
    // The mode change resets the cursor at the next block, so the new order starts from the first
    // sample.
    EXPECT_EQ (emitters.runtime[1].nextSampleIndex, 0);
}

//==============================================================================
// Counts how often each of a set of parameters is set.
class ChangeCounter : public juce::AudioProcessorParameter::Listener
{
public:
    // The counter registers as a listener on each watched parameter. The destructor removes it, so
    // no parameter keeps a pointer to a destroyed counter.
    explicit ChangeCounter (std::vector<juce::RangedAudioParameter*> watched) : parameters (std::move (watched))
    {
        for (auto* parameter : parameters)
            parameter->addListener (this);
    }

    ~ChangeCounter() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener (this);
    }

    // Counts are keyed by the parameter's index, so countOf looks them up the same way.
    void parameterValueChanged (int index, float) override { ++counts[index]; }
    void parameterGestureChanged (int, bool) override {}

    // A parameter that was never set reads as 0, because the map's operator[] inserts 0.
    int countOf (const juce::RangedAudioParameter* parameter) { return counts[parameter->getParameterIndex()]; }
    void reset() { counts.clear(); }

private:
    std::vector<juce::RangedAudioParameter*> parameters;
    std::map<int, int> counts;
};

struct AllSwitchCase
{
    const char* allID;
    int count;
    // switchID maps an index to that pad's or that emitter's switch ID.
    std::function<juce::String (int)> switchID;
};

class AllSwitches : public ::testing::TestWithParam<AllSwitchCase>
{};

TEST_P (AllSwitches, SetOnlyTheSwitchesThatDifferAndEachRunsItsRule)
{
    const auto& c = GetParam();
    WiredProcessor host;
    auto& processor = host.processor;

    std::vector<juce::RangedAudioParameter*> switches;
    for (int n = 0; n < c.count; ++n)
        switches.push_back (processor.parameters.getParameter (c.switchID (n)));

    // Every pad and every emitter has a folder of its own, so that each can start.
    for (int n = 0; n < c.count; ++n)
    {
        const auto folder = "f" + juce::String (n);
        host.addSample (folder, ("s" + juce::String (n)).toRawUTF8(), { 0, 4, 7 });
        // A count of 12 marks the pad kind and 8 the emitter kind, and each gets its folder
        // through its own engine.
        if (c.count == 12)
            processor.looperEngine.assignFolder (n, folder);
        else
            processor.emitterEngine.setFolder (n, folder);
    }
    host.renderBlocks (1);

    // The first two switches are already on before counting starts. Turning all on must leave them
    // alone, so their counts stay 0 while each other switch is set once.
    switches[0]->setValueNotifyingHost (1.0f);
    switches[1]->setValueNotifyingHost (1.0f);

    ChangeCounter counter (switches);
    host.set (c.allID, 1.0f);

    for (int n = 0; n < c.count; ++n)
    {
        EXPECT_EQ (counter.countOf (switches[(size_t) n]), n < 2 ? 0 : 1) << n;
        EXPECT_FLOAT_EQ (switches[(size_t) n]->getValue(), 1.0f) << n;
    }

    // The engines' playing state changes only when a block applies the queued requests.
    host.renderBlocks (1);
    for (int n = 0; n < c.count; ++n)
        EXPECT_TRUE (c.count == 12 ? processor.looperEngine.pads[(size_t) n].isPlaying.load()
                                   : processor.emitterEngine.settings[n].playing.load())
            << n;

    counter.reset();
    // Every switch is now on, so turning all off sets each of them exactly once.
    host.set (c.allID, 0.0f);

    for (int n = 0; n < c.count; ++n)
    {
        EXPECT_EQ (counter.countOf (switches[(size_t) n]), 1) << n;
        EXPECT_FLOAT_EQ (switches[(size_t) n]->getValue(), 0.0f) << n;
    }

    host.renderBlocks (1);
    for (int n = 0; n < c.count; ++n)
        EXPECT_FALSE (c.count == 12 ? processor.looperEngine.pads[(size_t) n].isPlaying.load()
                                    : processor.emitterEngine.settings[n].playing.load())
            << n;
}

INSTANTIATE_TEST_SUITE_P (
    Kinds, AllSwitches,
    ::testing::Values (AllSwitchCase { "looper_allPlaying", 12, [] (int n) { return KovraParameterIDs::padPlaying (n); } },
                       AllSwitchCase { "emitter_allPlaying", 8, [] (int n) { return KovraParameterIDs::emitterPlaying (n); } }),
    [] (const auto& info) { return info.param.count == 12 ? std::string ("Pads") : std::string ("Emitters"); });

//==============================================================================
TEST (ParameterRouting, AnExitModeChangeAlsoPushesTheGlideCurveAndTheFadeIn)
{
    WiredProcessor host;
    auto& emitters = host.processor.emitterEngine;
    auto& looper = host.processor.looperEngine;
    auto& sequencer = host.processor.sequencerEngine;

    // Curve and fade time changed in the engines behind the parameters' back.
    for (auto* pool : { &emitters.voicePool, &sequencer.voicePool })
    {
        pool->setGlideType ((int) GlideType::Linear);
        pool->setFadeInTime (0.1f);
    }
    looper.setGlideType ((int) GlideType::Linear);
    looper.setFadeInTime (0.1f);
    host.renderBlocks (1);
    ASSERT_EQ (emitters.voicePool.glideType, (int) GlideType::Linear);

    // Only the filter exit mode is switched on.
    host.set ("exit_filter", 1.0f);
    host.renderBlocks (1);

    // The order of ExitModes fields is stutter, filter, doppler, as the stutter-only and
    // doppler-only cases below also use.
    const ExitModes filterOnly { false, true, false };
    EXPECT_EQ (emitters.exitModes.load(), filterOnly);
    EXPECT_EQ (emitters.voicePool.exitModes.load(), filterOnly);
    EXPECT_EQ (looper.exitModes.load(), filterOnly);
    EXPECT_EQ (sequencer.voicePool.exitModes.load(), filterOnly);

    const float fadeSeconds = 0.005f; // the default 5 ms of "fade_in"
    // An exit mode change also re-pushes the glide type and fade time from their parameters. That
    // overwrites the Linear curve and the 0.1 s set directly on the engines. The pad voices, both
    // main and fading, take the new values too.
    EXPECT_EQ (emitters.voicePool.glideType, (int) GlideType::SCurve);
    EXPECT_EQ (sequencer.voicePool.glideType, (int) GlideType::SCurve);
    EXPECT_EQ (looper.glideType, (int) GlideType::SCurve);
    EXPECT_EQ (host.padVoice (4).getGlideType(), (int) GlideType::SCurve);
    EXPECT_FLOAT_EQ (emitters.voicePool.voices[7]->getFadeTime(), fadeSeconds);
    EXPECT_FLOAT_EQ (sequencer.voicePool.voices[7]->getFadeTime(), fadeSeconds);
    EXPECT_FLOAT_EQ (host.padVoice (4).getFadeTime(), fadeSeconds);
    EXPECT_FLOAT_EQ (host.fadingPadVoice (4).getFadeTime(), fadeSeconds);
}

struct SettingCase
{
    const char* what;
    const char* id;
    float value;
    // check runs after one block has applied whatever the change queued.
    std::function<void (KOVRAAudioProcessor&)> check;
};

class RoutedSetting : public ::testing::TestWithParam<SettingCase>
{};

TEST_P (RoutedSetting, ReachesTheEngines)
{
    const auto& c = GetParam();
    AllSounding host;
    // Two emitter voices are sounding, so settings that act per voice have voices to reach.
    host.renderWithNotes ({ { 60, 0 }, { 62, 0 } });

    host.set (c.id, c.value);
    host.renderBlocks (1);
    c.check (host.processor);
}

INSTANTIATE_TEST_SUITE_P (
    Rules, RoutedSetting,
    ::testing::Values (
        SettingCase { "SyncToCorvisle", "syncToCorvisle", 1.0f, [] (KOVRAAudioProcessor& p) { EXPECT_TRUE (p.syncToCorvisle.load()); } },
        SettingCase { "GracefulStopOff", "gracefulStop", 0.0f, [] (KOVRAAudioProcessor& p) {
            EXPECT_EQ (p.emitterEngine.gracefulStop.load(), 0);
            EXPECT_EQ (p.looperEngine.gracefulStop.load(), 0);
            EXPECT_EQ (p.sequencerEngine.gracefulStop.load(), 0); } },
        SettingCase { "LooperGlide", "looper_glide", 300.0f, [] (KOVRAAudioProcessor& p) {
            // Milliseconds become seconds in the voices: 300 ms gives a glide time of 0.3.
            for (const auto& pad : p.looperEngine.pads)
                EXPECT_FLOAT_EQ (pad.glideMs.load(), 300.0f); } },
        SettingCase { "SequencerPortamento", "seq_portamento", 300.0f, [] (KOVRAAudioProcessor& p) {
            for (auto& voice : p.sequencerEngine.voicePool.voices)
                ASSERT_FLOAT_EQ (voice->getGlideTime(), 0.3f); } },
        SettingCase { "ExitDuration", "exit_duration", 1000.0f, [] (KOVRAAudioProcessor& p) {
            // An exit duration of 1000 ms is stored as 1.0 s in every engine and pool.
            EXPECT_FLOAT_EQ (p.emitterEngine.exitDuration.load(), 1.0f);
            EXPECT_FLOAT_EQ (p.emitterEngine.voicePool.exitDuration.load(), 1.0f);
            EXPECT_FLOAT_EQ (p.looperEngine.exitDuration.load(), 1.0f);
            EXPECT_FLOAT_EQ (p.sequencerEngine.voicePool.exitDuration.load(), 1.0f); } },
        SettingCase { "ExitStutter", "exit_stutter", 1.0f, [] (KOVRAAudioProcessor& p) {
            const ExitModes stutterOnly { true, false, false };
            EXPECT_EQ (p.emitterEngine.exitModes.load(), stutterOnly);
            EXPECT_EQ (p.looperEngine.exitModes.load(), stutterOnly);
            EXPECT_EQ (p.sequencerEngine.voicePool.exitModes.load(), stutterOnly); } },
        SettingCase { "ExitDoppler", "exit_doppler", 1.0f, [] (KOVRAAudioProcessor& p) {
            const ExitModes dopplerOnly { false, false, true };
            EXPECT_EQ (p.emitterEngine.voicePool.exitModes.load(), dopplerOnly); } },
        SettingCase { "FadeIn", "fade_in", 100.0f, [] (KOVRAAudioProcessor& p) {
            EXPECT_FLOAT_EQ (p.emitterEngine.voicePool.voices[0]->getFadeTime(), 0.1f);
            EXPECT_FLOAT_EQ (p.looperEngine.voices[0]->getFadeTime(), 0.1f);
            EXPECT_FLOAT_EQ (p.sequencerEngine.voicePool.voices[0]->getFadeTime(), 0.1f); } },
        SettingCase { "GlideType", "glide_type", 2.0f, [] (KOVRAAudioProcessor& p) {
            EXPECT_EQ (p.emitterEngine.voicePool.glideType, 2);
            EXPECT_EQ (p.looperEngine.glideType, 2);
            EXPECT_EQ (p.sequencerEngine.voicePool.glideType, 2); } },
        SettingCase { "RhythmKnob", "emitter_rhythmKnob", 1.0f, [] (KOVRAAudioProcessor& p) {
            // A rhythm knob at 1 picks the last note value pattern, expanded, for every emitter.
            const auto last = RhythmGenerator::expandPattern (p.emitterEngine.noteValuePatterns.back());
            for (const auto& runtime : p.emitterEngine.runtime)
                EXPECT_EQ (runtime.rhythm, last); } },
        SettingCase { "EmitterRhythm", "emitter_1_rhythm", 2.0f, [] (KOVRAAudioProcessor& p) { EXPECT_EQ (p.emitterEngine.runtime[1].rhythm, EmitterEngine::getRhythmPatterns()[2]); } },
        SettingCase { "EmitterHumanize", "emitter_1_humanize", 40.0f, [] (KOVRAAudioProcessor& p) { EXPECT_FLOAT_EQ (p.emitterEngine.settings[1].humanizeMs.load(), 40.0f); } },
        SettingCase { "EmitterMaxParticles", "emitter_1_maxParticles", 20.0f, [] (KOVRAAudioProcessor& p) { EXPECT_EQ (p.emitterEngine.settings[1].maxParticles.load(), 20); } },
        SettingCase { "EmitterGlide", "emitter_1_glide", 250.0f, [] (KOVRAAudioProcessor& p) {
            EXPECT_FLOAT_EQ (p.emitterEngine.settings[1].glideMs.load(), 250.0f);
            for (auto& voice : p.emitterEngine.voicePool.voices)
            {
                // The glide time is checked only on active voices that emitter 1 owns. Other
                // voices may keep their own.
                if (voice->isActive() && voice->getOwnerId() == 1)
                {
                    EXPECT_FLOAT_EQ (voice->getGlideTime(), 0.25f);
                }
            } } },
        SettingCase { "EmitterVolume", "emitter_1_volume", 0.4f, [] (KOVRAAudioProcessor& p) {
            EXPECT_FLOAT_EQ (p.emitterEngine.settings[1].volume.load(), 0.4f);
            // Emitter 0 keeps 0.7, so the index routed the change to emitter 1 only.
            EXPECT_FLOAT_EQ (p.emitterEngine.settings[0].volume.load(), 0.7f); } }),
    [] (const auto& info) { return std::string (info.param.what); });

//==============================================================================
// Exactly 0.5 cannot come from a switch's parameter object (the framework
// snaps it to 1), so the listener is called with it directly.
TEST (ParameterRouting, HalfCountsAsOff)
{
    AllSounding host;
    auto& processor = host.processor;
    // Sync is switched on first, so its turning off at 0.5 is visible.
    host.set ("syncToCorvisle", 1.0f);
    host.renderBlocks (1);
    ASSERT_TRUE (processor.looperEngine.pads[0].isPlaying.load());
    ASSERT_TRUE (processor.sequencerEngine.isPlaying.load());

    // Each of these switches must read 0.5 as off.
    for (const char* id : { "syncToCorvisle", "gracefulStop", "looper_pad_0_playing", "sequencer_playing" })
        processor.parameterChanged (id, 0.5f);
    host.renderBlocks (1);

    EXPECT_FALSE (processor.syncToCorvisle.load());
    EXPECT_EQ (processor.emitterEngine.gracefulStop.load(), 0);
    EXPECT_EQ (processor.looperEngine.gracefulStop.load(), 0);
    EXPECT_EQ (processor.sequencerEngine.gracefulStop.load(), 0);
    EXPECT_FALSE (processor.looperEngine.pads[0].isPlaying.load());
    EXPECT_FALSE (processor.sequencerEngine.isPlaying.load());
}

//==============================================================================
// A pad's isPlaying changes only when a block applies the request; a switch
// that goes on and off again before that block must not leave the pad playing.
TEST (ParameterRouting, APlaySwitchTurnedOnAndOffBeforeTheNextBlockLeavesThePlayerStopped)
{
    WiredProcessor host;
    host.addSample ("loops", "loop", { 0, 4, 7 });
    host.addSample ("kit", "kick", { 0, 4, 7 });
    host.addSample ("seq", "hit", { 0, 4, 7 });
    host.processor.looperEngine.assignFolder (0, "loops");
    host.processor.emitterEngine.setFolder (0, "kit");
    host.addTrack ("hit", 0.0);
    // A first block lets the folder assignments take effect before the switches move.
    host.renderBlocks (1);

    auto& processor = host.processor;

    for (const char* id : { "looper_pad_0_playing", "emitter_0_playing", "sequencer_playing" })
    {
        host.set (id, 1.0f);
        host.set (id, 0.0f);
    }
    // Two blocks after the quick on and off: nothing may have started or still be starting.
    host.renderBlocks (2);

    EXPECT_FALSE (processor.looperEngine.pads[0].isPlaying.load());
    EXPECT_FALSE (host.padVoice (0).isActive());
    EXPECT_FALSE (processor.emitterEngine.settings[0].playing.load());
    EXPECT_FALSE (processor.emitterEngine.runtime[0].running);
    EXPECT_FALSE (processor.sequencerEngine.isPlaying.load());
    EXPECT_TRUE (host.sequencerVoices().empty());

    // On, off and on again: playing.
    for (const float value : { 1.0f, 0.0f, 1.0f })
        host.set ("looper_pad_0_playing", value);
    host.renderBlocks (1);
    EXPECT_TRUE (processor.looperEngine.pads[0].isPlaying.load());
    EXPECT_TRUE (host.padVoice (0).isActive());

    // Off and on again within one block while it plays: it keeps playing.
    host.set ("looper_pad_0_playing", 0.0f);
    host.set ("looper_pad_0_playing", 1.0f);
    host.renderBlocks (1);
    EXPECT_TRUE (processor.looperEngine.pads[0].isPlaying.load());
    EXPECT_TRUE (host.padVoice (0).isActive());
}

TEST (ParameterRouting, AnEmitterWithoutAFolderStaysStoppedWithItsSwitchOn)
{
    WiredProcessor host;
    host.set ("emitter_4_playing", 1.0f);
    host.renderBlocks (1);

    // The parameter stays on even though the engine did not start the emitter.
    EXPECT_FLOAT_EQ (host.raw ("emitter_4_playing"), 1.0f);
    EXPECT_FALSE (host.processor.emitterEngine.settings[4].playing.load());
    EXPECT_FALSE (host.processor.emitterEngine.runtime[4].running);

    // Turning it off asks nothing of the engine either.
    host.set ("emitter_4_playing", 0.0f);
    EXPECT_EQ (host.processor.emitterEngine.getRequestQueue().getNumPending(), 0u);
}

TEST (ParameterRouting, TheSequencerSwitchStartsAndStopsTheTimeline)
{
    WiredProcessor host;
    auto& sequencer = host.processor.sequencerEngine;

    host.set ("sequencer_playing", 1.0f);
    // The sequencer switch changes isPlaying at once, with no block in between.
    EXPECT_TRUE (sequencer.isPlaying.load());
    host.renderBlocks (10);
    // Ten blocks of 512 samples give a position of 5120 samples.
    EXPECT_NEAR (sequencer.position.load(), 5120.0 / WiredProcessor::sampleRate, 1.0e-9);

    host.set ("sequencer_playing", 0.0f);
    EXPECT_FALSE (sequencer.isPlaying.load());
    // Stopping also resets the position to 0.
    EXPECT_DOUBLE_EQ (sequencer.position.load(), 0.0);
}

//==============================================================================
// A host that calls no audio callback for a while (a DAW that suspends an idle
// plug-in, a Standalone without an audio device) while the user moves the
// controls and reopens projects: after 100,000 changes and 100 restores, a
// stop, a play and a folder assignment of every engine take effect in the
// next block, with the newest value of every setting.
TEST (ParameterRouting, AFloodOfChangesAndRestoresWithoutABlockLosesNoDecision)
{
    WiredProcessor host;
    auto& processor = host.processor;
    for (const char* folder : { "kit", "kit2" })
        host.addSample (folder, (juce::String (folder) + "-s").toRawUTF8(), { 0, 4, 7 });
    for (const char* folder : { "loops", "loops2" })
        host.addSample (folder, (juce::String (folder) + "-s").toRawUTF8(), { 0, 4, 7 });
    host.addSample ("seq", "hit", { 0, 4, 7 });

    processor.setEmitterFolder (0, "kit");
    processor.setEmitterFolder (1, "kit");
    host.set ("emitter_0_playing", 1.0f);
    host.playPad (0, "loops");
    host.addTrack ("hit", 0.0);
    host.set ("sequencer_playing", 1.0f);
    host.renderBlocks (2);
    ASSERT_TRUE (processor.emitterEngine.runtime[0].running);
    ASSERT_TRUE (processor.looperEngine.pads[0].isPlaying.load());

    juce::MemoryBlock before, after;
    // before and after differ in three settings. The restores alternate, and the last one, i = 99,
    // is after, so emitter 3 ends at 0.2 and seq_volume at 0.3.
    processor.getStateInformation (before);
    host.set ("emitter_3_volume", 0.2f);
    host.set ("emitter_rhythmKnob", 0.9f);
    host.set ("seq_volume", 0.3f);
    processor.getStateInformation (after);

    const char* changed[] = { "masterVolume", "globalTranspose", "emitter_rhythmKnob", "seq_volume", "seq_portamento",
                              "glide_type", "fade_in", "exit_duration", "emitter_0_volume", "emitter_5_glide",
                              "emitter_6_mode", "emitter_7_rhythm", "looper_pad0_noteSource", "looper_pad4_volume" };
    // The 14 IDs take turns, and each gets values (i % 97) / 96, anywhere in 0..1.
    for (int i = 0; i < 100000; ++i)
    {
        auto* parameter = processor.parameters.getParameter (changed[i % 14]);
        parameter->setValueNotifyingHost ((float) (i % 97) / 96.0f);
    }

    for (int i = 0; i < 100; ++i)
    {
        const auto& blob = i % 2 == 0 ? before : after;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    // These decisions come after the flood and the restores. Each must take effect in the one
    // block that follows.
    host.set ("emitter_0_playing", 0.0f);
    host.set ("emitter_1_playing", 1.0f);
    processor.setEmitterFolder (2, "kit2");
    host.set ("looper_pad_0_playing", 0.0f);
    host.playPad (1, "loops2");
    ASSERT_TRUE (processor.looperEngine.assignFolder (2, "loops2"));
    host.set ("sequencer_playing", 0.0f);
    host.set ("sequencer_playing", 1.0f);

    // However many changes came, the pending requests stay within the engine's number of request
    // keys.
    EXPECT_LE (processor.emitterEngine.getRequestQueue().getNumPending(), EmitterEngine::numRequestKeys);
    EXPECT_LE (processor.looperEngine.getRequestQueue().getNumPending(), LooperEngine::numRequestKeys);
    host.renderBlocks (1);

    EXPECT_FALSE (processor.emitterEngine.runtime[0].running);
    EXPECT_TRUE (processor.emitterEngine.runtime[1].running);
    EXPECT_EQ (processor.emitterEngine.getActiveFolder (2), "kit2");
    EXPECT_FALSE (processor.looperEngine.pads[0].isPlaying.load());
    EXPECT_TRUE (processor.looperEngine.pads[1].isPlaying.load());
    EXPECT_TRUE (host.padVoice (1).isActive());
    EXPECT_EQ (processor.looperEngine.getFolder (2), "loops2");
    EXPECT_TRUE (processor.sequencerEngine.isPlaying.load());
    EXPECT_DOUBLE_EQ (processor.sequencerEngine.position.load(), host.preparedBlockSize / WiredProcessor::sampleRate)
        << "stopped and started again: from 0";

    // The newest value of each setting reached the voices.
    EXPECT_FLOAT_EQ (processor.emitterEngine.settings[3].volume.load(), 0.2f);
    EXPECT_FLOAT_EQ (processor.sequencerEngine.masterVolume.load(), 0.3f);
    // The expected values are read back from the parameters, since the flood and the restores
    // decide them.
    EXPECT_EQ (processor.looperEngine.globalTranspose, (int) host.raw ("globalTranspose"));
    EXPECT_EQ (processor.emitterEngine.voicePool.globalTranspose, (int) host.raw ("globalTranspose"));
    EXPECT_EQ (processor.emitterEngine.voicePool.glideType, (int) host.raw ("glide_type"));
    EXPECT_EQ (processor.sequencerEngine.voicePool.glideType, (int) host.raw ("glide_type"));
    EXPECT_EQ (processor.looperEngine.glideType, (int) host.raw ("glide_type"));
    EXPECT_FLOAT_EQ (host.padVoice (1).getFadeTime(), host.raw ("fade_in") / 1000.0f);

    // No queue may have dropped a request during the flood.
    for (auto dropped : { processor.emitterEngine.getRequestQueue().getNumDropped(),
                          processor.emitterEngine.voicePool.getRequestQueue().getNumDropped(),
                          processor.looperEngine.getRequestQueue().getNumDropped(),
                          processor.sequencerEngine.voicePool.getRequestQueue().getNumDropped(),
                          processor.sequencerEngine.voiceRequests.getNumDropped() })
        EXPECT_EQ (dropped, 0u);
}

//==============================================================================
// The editor's thread and the host's automation change parameters while the
// audio thread renders: every engine keeps rendering, and the routing's
// requests are all applied.
TEST (ConcurrentRouting, ParameterChangesFromAnotherThreadWhileRendering)
{
    AllSounding host;
    // Emitters 3..7 share the three folders, so every emitter can play.
    for (int e = 3; e < 8; ++e)
        host.processor.emitterEngine.setFolder (e, "kit" + juce::String (e % 3));

    const auto ids = listenedIDs();
    std::vector<juce::RangedAudioParameter*> parameters;
    for (const auto& id : ids)
        parameters.push_back (host.processor.parameters.getParameter (id));

    std::atomic<bool> done { false };
    std::thread automation ([&] {
        // The fixed seed makes the sequence of changes the same on every run.
        juce::Random random (7);
        while (! done.load())
        {
            parameters[(size_t) random.nextInt ((int) parameters.size())]->setValueNotifyingHost (random.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (100)); // far fewer than a queue holds per block
        }
    });

    for (int b = 0; b < 2000; ++b)
    {
        // The note cycles through 60, 62 and 64, so each of the three emitters with a note keeps
        // starting voices.
        host.renderWithNotes ({ { 60 + 2 * (b % 3), 0 } });

        for (int channel = 0; channel < 2; ++channel)
            for (int s = 0; s < 512; ++s)
                ASSERT_TRUE (std::isfinite (host.audio.getSample (channel, s)));
    }

    // The automation thread is stopped before the final blocks. After that, nothing new can
    // arrive.
    done = true;
    automation.join();

    // Two quiet blocks drain the queues. Nothing may be left pending or have been dropped.
    host.renderBlocks (2);
    EXPECT_EQ (host.processor.emitterEngine.getRequestQueue().getNumDropped(), 0u);
    EXPECT_EQ (host.processor.looperEngine.getRequestQueue().getNumDropped(), 0u);
    EXPECT_EQ (host.processor.emitterEngine.getRequestQueue().getNumPending(), 0u);
    EXPECT_EQ (host.processor.looperEngine.getRequestQueue().getNumPending(), 0u);
}

//==============================================================================
// Host automation calls the listener on the audio thread: no change of any
// routed parameter may allocate there.
TEST (ParameterRouting, NoRoutedChangeAllocates)
{
    // The test is skipped when the build cannot count allocations.
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    AllSounding host;
    for (int e = 3; e < 8; ++e)
        host.processor.emitterEngine.setFolder (e, "kit0");
    host.renderWithNotes ({ { 60, 0 }, { 62, 0 } });
    host.renderBlocks (2);

    for (const auto& id : listenedIDs())
    {
        auto* parameter = host.processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;

        for (const float value : { 1.0f, 0.0f, 0.3f })
        {
            // The guard covers only the parameter change itself, not the rendering.
            const NoAllocationGuard guard (id.toRawUTF8());
            parameter->setValueNotifyingHost (value);
        }

        // One block per ID applies the queued requests outside any guard, before the next ID is
        // tried.
        host.renderBlocks (1);
    }
}
}
