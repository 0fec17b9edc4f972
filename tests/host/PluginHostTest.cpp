// Loads the built VST3 and LV2 bundles the way a Linux host does (JUCE's
// hosting classes, in this process) and checks what a host sees: identity,
// buses, parameters, and rendering with MIDI at several rates and block sizes.

#include "host/HostState.h"
#include "support/ExpectedParameterLayout.h"
#include "support/NoForeignDisplay.h"
#include "support/SampleFixtures.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef KOVRA_VST3_BUNDLE
 #error "KOVRA_VST3_BUNDLE must name the built VST3 bundle"
#endif
#ifndef KOVRA_LV2_BUNDLE
 #error "KOVRA_LV2_BUNDLE must name the built LV2 bundle"
#endif
#ifndef KOVRA_LV2_URI
 #error "KOVRA_LV2_URI must hold the plug-in's LV2 URI"
#endif

namespace juce
{
// JUCE's own message-loop step (Linux): dispatches one waiting message.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using KovraTest::HostState;

void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

const char* const sharedRecordName = "/QuorvaneSharedState";

// Set up in main() before JUCE starts: JUCE's LV2 host looks for bundles in
// ~/.lv2, so HOME points at a temporary folder holding a link to ours.
juce::File temporaryHome;

// A host transport that plays at 120 beats per minute.
class TransportPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        info.setTimeInSamples (0);
        return info;
    }
};

class HostedPlugin : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        const juce::String formatName = GetParam();

        if (formatName == "VST3")
        {
            formats.addFormat (new juce::VST3PluginFormat());
            identifier = KOVRA_VST3_BUNDLE;
        }
        else
        {
            formats.addFormat (new juce::LV2PluginFormat());
            identifier = KOVRA_LV2_URI;
        }

        ASSERT_EQ (formats.getNumFormats(), 1);
        auto* format = formats.getFormat (0);

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifier);
        ASSERT_EQ (found.size(), 1) << "no plug-in found at " << identifier;
        description = *found[0];

        juce::String error;
        instance = createInstance (44100.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        prepare (*instance);
    }

    void TearDown() override
    {
        instance.reset();
        prepared.clear();
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize, juce::String& error)
    {
        return formats.createPluginInstance (description, sampleRate, blockSize, error);
    }

    // The plug-in's own parameters: everything but a bypass parameter that a
    // format wrapper may append.
    juce::Array<juce::AudioProcessorParameter*> ownParameters() const
    {
        juce::Array<juce::AudioProcessorParameter*> own;

        for (auto* parameter : instance->getParameters())
            if (parameter != instance->getBypassParameter())
                own.add (parameter);

        return own;
    }

    bool isVst3() const { return juce::String (GetParam()) == "VST3"; }

    // Prepares the plug-in for blocks of 256 at 48 kHz, once. JUCE's LV2 host
    // makes a new instance of the plug-in in every prepareToPlay, from a state
    // of what the plug-in's ports held: a value the host was given after the
    // last block would be lost there, as in a host that changes its rate.
    void prepare (juce::AudioPluginInstance& plugin)
    {
        if (! prepared.insert (&plugin).second)
            return;

        plugin.setPlayConfigDetails (0, 2, 48000.0, 256);
        plugin.prepareToPlay (48000.0, 256);
    }

    void renderOneBlock (juce::AudioPluginInstance& plugin)
    {
        prepare (plugin);
        juce::AudioBuffer<float> audio (2, 256);
        juce::MidiBuffer midi;
        plugin.processBlock (audio, midi);
    }

    // Gives emitter 1 a folder through a restored state, the only way a host
    // has: "Tone Kit <format>" in the Music folder of the temporary HOME (the
    // samples root while there is no settings file), one tone of C, E and G,
    // 2 s long. Prepares the instance for blocks of 256 at 48 kHz.
    void restoreEmitterWithToneKit()
    {
        SampleFixtures::Folder kit;
        auto& tone = kit.samples.emplace_back ("tone", std::vector<juce::String> { "C", "E", "G" });
        tone.audio.content = SampleFixtures::Content::sine;
        tone.audio.numSamples = 96000;
        tone.audio.sampleRate = 48000.0;
        const auto musicFolder = temporaryHome.getChildFile ("Music");
        ASSERT_TRUE (musicFolder.createDirectory());
        const auto kitName = "Tone Kit " + juce::String (GetParam());
        if (! musicFolder.getChildFile (kitName).isDirectory())
        {
            ASSERT_TRUE (SampleFixtures::writeSampleFolder (musicFolder, kitName, kit).isDirectory());
        }

        instance->setPlayConfigDetails (0, 2, 48000.0, 256);
        instance->prepareToPlay (48000.0, 256);

        juce::MemoryBlock hostState;
        instance->getStateInformation (hostState);
        const HostState state (hostState, isVst3());
        auto xml = state.ownXml();
        ASSERT_NE (xml, nullptr);
        auto* folder = xml->getChildByName ("EmitterFolders")->createNewChildElement ("Folder");
        folder->setAttribute ("index", 0);
        folder->setAttribute ("name", kitName);
        juce::MemoryBlock ownBlob;
        juce::AudioProcessor::copyXmlToBinary (*xml, ownBlob);
        const auto withFolder = state.withOwnBlob (ownBlob);
        instance->setStateInformation (withFolder.getData(), (int) withFolder.getSize());
    }

    static juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        return nullptr;
    }

    juce::AudioPluginFormatManager formats;
    juce::String identifier;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::set<juce::AudioPluginInstance*> prepared;
};

TEST_P (HostedPlugin, IdentityAndBuses)
{
    EXPECT_EQ (description.name, "KOvRA");
    EXPECT_EQ (description.manufacturerName, "Quorvane");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (instance->getName(), "KOvRA");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_TRUE (instance->producesMidi());
    EXPECT_FALSE (instance->isMidiEffect());
    EXPECT_TRUE (instance->hasEditor());

    // The project's version, as the window's version text names it (JUCE's
    // LV2 host reads none; the LV2 bundle's test checks its files).
    if (isVst3())
    {
        EXPECT_EQ (description.version, "1.0.1");
    }

    // LV2 has no tail property, so JUCE's LV2 host always reports 0.
    if (isVst3())
    {
        EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 2.0);
    }

    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}

TEST_P (HostedPlugin, ParametersWithNamesAndDefaults)
{
    const auto expected = KovraTest::expectedLayout();
    const auto own = ownParameters();
    const int total = instance->getParameters().size();

    // Exactly the 146 (plus at most a wrapper's bypass): in particular no
    // emulated MIDI-controller parameters.
    EXPECT_TRUE (total == 146 || (total == 147 && instance->getBypassParameter() != nullptr)) << total;
    ASSERT_EQ (own.size(), (int) expected.size());

    // VST3 keeps the plug-in's order. JUCE's LV2 host lists the parameters
    // sorted by URI, so there each one is found by its name (the order the
    // bundle declares is checked on the bundle itself below).
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* parameter : own)
        byName[parameter->getName (100)] = parameter;
    EXPECT_EQ (byName.size(), expected.size()) << "display names are not unique";

    for (int i = 0; i < own.size(); ++i)
    {
        const auto& want = expected[(size_t) i];
        SCOPED_TRACE (want.id.toStdString());

        auto* parameter = isVst3() ? own[i] : byName[want.name];
        ASSERT_NE (parameter, nullptr) << "no parameter named " << want.name;
        EXPECT_EQ (parameter->getName (100), want.name);
        // LV2 knows no skew: its hosts normalise linearly over the plain range.
        const float normalised = isVst3() ? KovraTest::normalisedDefault (want)
                                          : (want.defaultValue - want.minimum) / (want.maximum - want.minimum);
        EXPECT_NEAR (parameter->getDefaultValue(), normalised, 1.0e-4);
        EXPECT_NEAR (parameter->getValue(), normalised, 1.0e-4);

        if (want.type == KovraTest::Type::Choice)
        {
            EXPECT_EQ (parameter->getNumSteps(), want.choices.size());
        }
    }
}

// The host offers each parameter as what it is: switches as on and off,
// choices as their texts at their own values, whole numbers in whole steps.
// JUCE's VST3 host has no switch flag and sees whole numbers as continuous
// (JUCE's VST3 wrapper gives them no step count), so those two are LV2's.
TEST_P (HostedPlugin, ParametersKeepTheirKinds)
{
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* parameter : ownParameters())
        byName[parameter->getName (100)] = parameter;

    for (const auto& want : KovraTest::expectedLayout())
    {
        SCOPED_TRACE (want.id.toStdString());
        auto* parameter = byName[want.name];
        ASSERT_NE (parameter, nullptr) << "no parameter named " << want.name;

        switch (want.type)
        {
            case KovraTest::Type::Bool:
                EXPECT_TRUE (parameter->isBoolean() || isVst3());
                EXPECT_EQ (parameter->getNumSteps(), 2);
                break;

            case KovraTest::Type::Choice:
                EXPECT_TRUE (parameter->isDiscrete());
                ASSERT_EQ (parameter->getNumSteps(), want.choices.size());

                for (int index = 0; index < want.choices.size(); ++index)
                    EXPECT_EQ (parameter->getText ((float) index / (float) (want.choices.size() - 1), 100), want.choices[index]) << index;
                break;

            case KovraTest::Type::Int:
                EXPECT_FALSE (parameter->isBoolean());
                if (! isVst3())
                {
                    EXPECT_EQ (parameter->getNumSteps(), (int) (want.maximum - want.minimum) + 1);
                }
                break;

            case KovraTest::Type::Float:
                EXPECT_FALSE (parameter->isBoolean());
                break;
        }
    }
}

// The bundle's description of the plug-in and its presets, as LV2 hosts
// read it: the maker without an empty e-mail address (which hosts read as a
// link to the file itself), and no preset without a name.
TEST (LV2Bundle, DescribesTheMakerAndNoUnnamedPreset)
{
    const juce::File bundle (KOVRA_LV2_BUNDLE);
    const auto dsp = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();

    EXPECT_TRUE (dsp.contains ("foaf:name \"Quorvane\""));
    EXPECT_TRUE (dsp.contains ("foaf:homepage <https://quorvane.com>"));
    EXPECT_FALSE (dsp.contains ("foaf:mbox <>"));
    EXPECT_FALSE (manifest.contains ("rdfs:label \"\""));
}

// The project's version: the release's revision and the LV2 minor and micro
// versions that hosts compare.
TEST (LV2Bundle, CarriesTheProjectVersion)
{
    const auto dsp = juce::File (KOVRA_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_TRUE (dsp.contains ("doap:revision \"1.0.1\"")) << dsp;
    EXPECT_TRUE (dsp.contains ("lv2:minorVersion 0 ;"));
    EXPECT_TRUE (dsp.contains ("lv2:microVersion 1 ;"));
}

// What every LV2 host reads: a control input port per parameter, after
// JUCE's own ports and in the parameters' order, with the parameter's ID as
// its symbol; no parameter is declared a second time as a patch property.
TEST (LV2Bundle, DeclaresAControlPortPerParameterInOrder)
{
    const auto dsp = juce::File (KOVRA_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_FALSE (dsp.contains ("a lv2:Parameter"));
    EXPECT_FALSE (dsp.contains ("patch:writable"));
    EXPECT_FALSE (dsp.contains ("patch:readable"));

    struct Port
    {
        int index = -1;
        juce::String symbol;
        bool controlInput = false;
    };
    std::vector<Port> ports;
    juce::StringArray lines;
    lines.addLines (dsp);

    for (const auto& line : lines)
    {
        const auto text = line.trim();

        if (text.startsWith ("a lv2:InputPort") || text.startsWith ("a lv2:OutputPort"))
            ports.push_back ({ -1, {}, text == "a lv2:InputPort , lv2:ControlPort ;" });
        else if (! ports.empty() && text.startsWith ("lv2:index "))
            ports.back().index = text.fromFirstOccurrenceOf ("lv2:index ", false, false).getIntValue();
        else if (! ports.empty() && text.startsWith ("lv2:symbol "))
            ports.back().symbol = text.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false);
    }

    const auto expected = KovraTest::expectedLayout();
    ASSERT_GT (ports.size(), expected.size());
    const auto first = ports.size() - expected.size();

    for (size_t i = 0; i < ports.size(); ++i)
        EXPECT_EQ (ports[i].index, (int) i) << "ports in index order";

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_TRUE (ports[first + i].controlInput) << i;
        EXPECT_EQ (ports[first + i].symbol, expected[i].id) << i;
    }
}

TEST_P (HostedPlugin, RendersAtSeveralRatesAndBlockSizesAndPassesMidiThrough)
{
    struct Config
    {
        double sampleRate;
        int blockSize;
    };
    const Config configs[] = { { 44100.0, 64 }, { 44100.0, 512 }, { 48000.0, 128 }, { 48000.0, 480 }, { 96000.0, 256 }, { 96000.0, 1024 } };

    for (const auto& config : configs)
    {
        SCOPED_TRACE (juce::String (config.sampleRate) + " Hz, " + juce::String (config.blockSize));

        instance->setPlayConfigDetails (0, 2, config.sampleRate, config.blockSize);
        instance->prepareToPlay (config.sampleRate, config.blockSize);

        juce::AudioBuffer<float> audio (2, config.blockSize);

        // Full blocks, then a short one and a full one again.
        for (const int numSamples : { config.blockSize, config.blockSize, config.blockSize / 3, config.blockSize })
        {
            audio.setSize (2, numSamples, false, false, true);
            audio.clear();

            // VST3 carries no controller events from the host to a plug-in
            // (only through a MIDI mapping to parameters, which KOvRA does
            // not declare), so there the middle event is a second note.
            juce::MidiBuffer midi;
            const juce::MidiMessage sent[] = { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100),
                                               isVst3() ? juce::MidiMessage::noteOn (2, 67, (juce::uint8) 64)
                                                        : juce::MidiMessage::controllerEvent (2, 1, 64),
                                               juce::MidiMessage::noteOff (1, 60) };
            const int positions[] = { 0, numSamples / 2, numSamples - 1 };

            for (int i = 0; i < 3; ++i)
                midi.addEvent (sent[i], positions[i]);

            instance->processBlock (audio, midi);

            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                for (int s = 0; s < numSamples; ++s)
                    ASSERT_TRUE (std::isfinite (audio.getSample (channel, s)));

            ASSERT_EQ (midi.getNumEvents(), 3) << "block of " << numSamples;
            int i = 0;

            for (const auto metadata : midi)
            {
                const auto message = metadata.getMessage();
                EXPECT_EQ (metadata.samplePosition, positions[i]);
                EXPECT_EQ (message.getRawDataSize(), sent[i].getRawDataSize());
                EXPECT_EQ (std::memcmp (message.getRawData(), sent[i].getRawData(), (size_t) sent[i].getRawDataSize()), 0);
                ++i;
            }
        }

        instance->releaseResources();
    }
}

TEST_P (HostedPlugin, StateSurvivesASaveAndRestore)
{
    auto* masterVolume = parameterNamed (*instance, "Master Volume");
    ASSERT_NE (masterVolume, nullptr);
    masterVolume->setValueNotifyingHost (0.25f);
    renderOneBlock (*instance); // LV2 hands parameter changes over in the next block

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    juce::String error;
    auto other = createInstance (48000.0, 256, error);
    ASSERT_NE (other, nullptr) << error;
    other->setStateInformation (state.getData(), (int) state.getSize());
    renderOneBlock (*other); // and reports the restored values in the next block

    auto* restored = parameterNamed (*other, "Master Volume");
    ASSERT_NE (restored, nullptr);
    EXPECT_NEAR (restored->getValue(), 0.25f, 1.0e-4);
}

// The VST3 wrapper's trailer at the end of a saved component state (the
// private data, its 64-bit size, "JUCEPrivateData") with its size damaged:
// 2^63 - 1 made the wrapper's own arithmetic point outside the state (a
// crash), 100000 a read out of bounds. A size that does not fit is taken as
// no private data; the plug-in's own part before it still restores.
TEST_P (HostedPlugin, AVst3StateWithADamagedTrailerSizeRestoresThePlugInsOwnPart)
{
    if (! isVst3())
        GTEST_SKIP() << "the trailer is the VST3 wrapper's";

    auto* masterVolume = parameterNamed (*instance, "Master Volume");
    ASSERT_NE (masterVolume, nullptr);
    masterVolume->setValueNotifyingHost (0.25f);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    const HostState host (state, true);
    ASSERT_GE (host.trailer.getSize(), 8u + 8u + 15u);

    const auto sizeOffset = host.trailer.getSize() - 15 - 8;
    const juce::uint64 honest = juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (host.trailer.getData()) + sizeOffset);
    const juce::uint64 wholeState = host.ownBlob.getSize() + host.trailer.getSize();

    struct Case
    {
        const char* what;
        juce::uint64 size;
    };
    const Case cases[] = {
        { "as saved", honest },
        { "2^63 - 1", (juce::uint64) 0x7fffffffffffffffull },
        { "2^64 - 1", ~(juce::uint64) 0 },
        { "100000", 100000 },
        { "the whole state", wholeState },
        { "one byte more than there is", wholeState - 15 - 8 - 8 + 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto trailer = host.trailer;
        const auto size = juce::ByteOrder::swapIfBigEndian (c.size);
        std::memcpy (static_cast<char*> (trailer.getData()) + sizeOffset, &size, sizeof (size));

        HostState damaged (state, true);
        damaged.trailer = trailer;
        const auto damagedState = damaged.withOwnBlob (host.ownBlob);

        juce::String error;
        auto other = createInstance (48000.0, 256, error);
        ASSERT_NE (other, nullptr) << error;
        other->setStateInformation (damagedState.getData(), (int) damagedState.getSize());
        renderOneBlock (*other);

        auto* restored = parameterNamed (*other, "Master Volume");
        ASSERT_NE (restored, nullptr);
        EXPECT_NEAR (restored->getValue(), 0.25f, 1.0e-4);
    }
}

TEST_P (HostedPlugin, StateWithEmitterFoldersRestoresIntoASecondInstance)
{
    // Two sample folders in the Music folder of the temporary HOME, which is
    // the samples root while there is no settings file.
    const auto samplesRoot = temporaryHome.getChildFile ("Music");
    ASSERT_TRUE (samplesRoot.getChildFile ("Kit A").createDirectory());
    ASSERT_TRUE (samplesRoot.getChildFile ("Kit B").createDirectory());

    // Parameters set as a host sets them.
    const std::pair<const char*, float> changes[] = {
        { "Master Volume", 0.25f },
        { "Sequencer Volume", 0.5f },
        { "Emitter 4 MIDI Note", 0.5f },
        { "Glide Curve Type", 0.0f },
        { "Looper Pad 3 Playing", 1.0f },
    };

    for (const auto& [name, value] : changes)
    {
        auto* parameter = parameterNamed (*instance, name);
        ASSERT_NE (parameter, nullptr) << name;
        parameter->setValueNotifyingHost (value);
    }

    renderOneBlock (*instance);

    // Folders for emitters 0 and 5 and an expanded row reach the first
    // instance through a state, the only way a host has.
    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);
    const HostState first (hostState, isVst3());
    auto xml = first.ownXml();
    ASSERT_NE (xml, nullptr);

    for (const auto& [index, name] : { std::pair<int, const char*> { 0, "Kit A" }, { 5, "Kit B" } })
    {
        auto* folder = xml->getChildByName ("EmitterFolders")->createNewChildElement ("Folder");
        folder->setAttribute ("index", index);
        folder->setAttribute ("name", name);
    }

    xml->getChildByName ("UIState")->setAttribute ("expandedEmitter", 5);
    juce::MemoryBlock withFolders;
    juce::AudioProcessor::copyXmlToBinary (*xml, withFolders);
    const auto changed = first.withOwnBlob (withFolders);
    instance->setStateInformation (changed.getData(), (int) changed.getSize());
    renderOneBlock (*instance);

    // The project is saved and opened in a second instance.
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);

    juce::String error;
    auto other = createInstance (48000.0, 256, error);
    ASSERT_NE (other, nullptr) << error;
    other->setStateInformation (saved.getData(), (int) saved.getSize());
    renderOneBlock (*other);

    juce::MemoryBlock savedByOther;
    other->getStateInformation (savedByOther);

    const HostState fromFirst (saved, isVst3()), fromOther (savedByOther, isVst3());
    const auto firstXml = fromFirst.ownXml(), otherXml = fromOther.ownXml();
    ASSERT_NE (firstXml, nullptr);
    ASSERT_NE (otherXml, nullptr);

    const auto* folders = otherXml->getChildByName ("EmitterFolders");
    ASSERT_NE (folders, nullptr);
    ASSERT_EQ (folders->getNumChildElements(), 2);
    EXPECT_EQ (folders->getChildElement (0)->getStringAttribute ("index"), "0");
    EXPECT_EQ (folders->getChildElement (0)->getStringAttribute ("name"), "Kit A");
    EXPECT_EQ (folders->getChildElement (1)->getStringAttribute ("index"), "5");
    EXPECT_EQ (folders->getChildElement (1)->getStringAttribute ("name"), "Kit B");
    EXPECT_EQ (otherXml->getChildByName ("UIState")->getStringAttribute ("expandedEmitter"), "5");

    // The second instance saves the same state, and the host sees the same values.
    EXPECT_TRUE (fromOther.ownBlob == fromFirst.ownBlob);

    for (auto* parameter : instance->getParameters())
    {
        if (parameter == instance->getBypassParameter())
            continue;

        const auto name = parameter->getName (100);
        auto* restored = parameterNamed (*other, name);
        ASSERT_NE (restored, nullptr) << name;
        EXPECT_NEAR (restored->getValue(), parameter->getValue(), 1.0e-6) << name;
    }

    for (const auto& [name, value] : changes)
        EXPECT_NEAR (parameterNamed (*other, name)->getValue(), value, 1.0e-4) << name;
}

// A project with looper pads (folders, loop modes, a pad count) and a dozen
// sequencer tracks reaches a fresh instance whole through the host's state.
TEST_P (HostedPlugin, StateWithPadsAndADozenTracksRestoresIntoAFreshInstance)
{
    const auto samplesRoot = temporaryHome.getChildFile ("Music");

    for (const char* name : { "Pad Kit", "Track Kit" })
    {
        SampleFixtures::Folder folder;
        folder.samples.push_back ({ juce::String (name) + " one", { "C", "E", "G" } });
        folder.samples.push_back ({ juce::String (name) + " two", { "D", "A" } });
        ASSERT_TRUE (SampleFixtures::writeSampleFolder (samplesRoot, name, folder).isDirectory());
    }

    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);
    const HostState first (hostState, isVst3());
    auto xml = first.ownXml();
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("LooperPads"), nullptr);
    ASSERT_NE (xml->getChildByName ("Sequencer"), nullptr);
    EXPECT_EQ (xml->getChildByName ("Sequencer")->getNumChildElements(), 0) << "a new instance has no tracks";

    auto* pads = xml->getChildByName ("LooperPads");
    pads->setAttribute ("count", 6);

    for (const auto& [index, mode] : { std::pair<int, int> { 0, 1 }, { 4, 0 }, { 11, 1 } })
    {
        auto* pad = pads->createNewChildElement ("Pad");
        pad->setAttribute ("index", index);
        pad->setAttribute ("name", index == 4 ? "Track Kit" : "Pad Kit");
        pad->setAttribute ("loopMode", mode);
    }

    auto* sequencer = xml->getChildByName ("Sequencer");
    sequencer->setAttribute ("loopLength", 20.0);

    for (int i = 0; i < 12; ++i)
    {
        auto* track = sequencer->createNewChildElement ("Track");
        track->setAttribute ("name", i % 2 == 0 ? "Track Kit one" : "Track Kit two");
        track->setAttribute ("folder", "Track Kit");
        track->setAttribute ("start", 0.5 * i + 0.25);
        track->setAttribute ("duration", 0.023);
        track->setAttribute ("volume", 0.5 + i / 32.0);
        track->setAttribute ("muted", i % 5 == 3 ? 1 : 0);
        track->setAttribute ("colour", juce::String::toHexString ((juce::int64) (0xff102030u + (juce::uint32) i * 0x10101u)));
        track->setAttribute ("midiNote", 40 + i);
        track->setAttribute ("midiChannel", 1 + i % 16);
    }

    juce::MemoryBlock project;
    juce::AudioProcessor::copyXmlToBinary (*xml, project);
    const auto withProject = first.withOwnBlob (project);
    instance->setStateInformation (withProject.getData(), (int) withProject.getSize());
    renderOneBlock (*instance);

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    const HostState fromFirst (saved, isVst3());

    juce::String error;
    auto fresh = createInstance (48000.0, 256, error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());
    renderOneBlock (*fresh);

    juce::MemoryBlock savedByFresh;
    fresh->getStateInformation (savedByFresh);
    const HostState fromFresh (savedByFresh, isVst3());
    EXPECT_TRUE (fromFresh.ownBlob == fromFirst.ownBlob);

    // What both saved is the project given, every attribute of the same value.
    const auto freshXml = fromFresh.ownXml();
    ASSERT_NE (freshXml, nullptr);

    auto sameElements = [] (const juce::XmlElement& given, const juce::XmlElement& saved) {
        EXPECT_EQ (saved.getNumAttributes(), given.getNumAttributes()) << given.getTagName();
        for (int i = 0; i < given.getNumAttributes(); ++i)
        {
            const auto name = given.getAttributeName (i);
            const auto value = given.getAttributeValue (i);
            if (value.containsOnly ("0123456789.-"))
                EXPECT_EQ (saved.getDoubleAttribute (name), value.getDoubleValue()) << name;
            else
                EXPECT_EQ (saved.getStringAttribute (name), value) << name;
        }
    };

    for (const auto* given : { pads, sequencer })
    {
        const auto* saved = freshXml->getChildByName (given->getTagName());
        ASSERT_NE (saved, nullptr);
        sameElements (*given, *saved);
        ASSERT_EQ (saved->getNumChildElements(), given->getNumChildElements());
        for (int i = 0; i < given->getNumChildElements(); ++i)
            sameElements (*given->getChildElement (i), *saved->getChildElement (i));
    }
}

// A project is reopened while the host holds other values: afterwards the host
// reads exactly the saved value of every parameter, also where the value it
// had set before means the same (a switch at 0.14 is off, a choice between two
// indices is one of them) and the plug-in's plain value did not change.
TEST_P (HostedPlugin, RestoringAStateGivesTheHostEveryParameterExactlyAsSaved)
{
    const auto layout = KovraTest::expectedLayout();
    std::map<juce::String, const KovraTest::Expected*> layoutByName;
    for (const auto& row : layout)
        layoutByName[row.name] = &row;

    // The project: every parameter at a random value but the two legacy ones,
    // which a restore moves into emitter 0.
    juce::Random random (1806);
    const auto own = ownParameters();
    ASSERT_EQ (own.size(), (int) layout.size());

    for (auto* parameter : own)
    {
        const auto* row = layoutByName[parameter->getName (100)];
        ASSERT_NE (row, nullptr) << parameter->getName (100);

        if (! row->name.contains ("(Legacy)"))
            parameter->setValueNotifyingHost (random.nextFloat());
    }

    renderOneBlock (*instance); // LV2 hands parameter changes over in the next block

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    const auto savedXml = HostState (saved, isVst3()).ownXml();
    ASSERT_NE (savedXml, nullptr);

    // What the host must read after the restore: each saved plain value,
    // normalised as the format does.
    std::map<juce::AudioProcessorParameter*, float> expected;

    for (auto* param : savedXml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto found = std::find_if (layout.begin(), layout.end(),
                                         [param] (const auto& row) { return row.id == param->getStringAttribute ("id"); });
        ASSERT_NE (found, layout.end()) << param->getStringAttribute ("id");

        const auto plain = (float) param->getDoubleAttribute ("value");
        auto* parameter = parameterNamed (*instance, found->name);
        ASSERT_NE (parameter, nullptr) << found->name;
        expected[parameter] = isVst3() ? KovraTest::normalised (*found, plain)
                                       : (plain - found->minimum) / (found->maximum - found->minimum);
    }

    ASSERT_EQ (expected.size(), layout.size());

    // JUCE's LV2 host keeps its own values of the ports and restores them as
    // it saved them: any value within the step the plug-in saved, for the
    // values with steps (the host sets them unrounded).
    std::map<juce::AudioProcessorParameter*, float> hostSaved;

    for (const auto& [parameter, value] : expected)
    {
        hostSaved[parameter] = parameter->getValue();
        const auto& row = *layoutByName[parameter->getName (100)];
        const float interval = row.type == KovraTest::Type::Float ? row.interval : 1.0f;
        const float step = 1.0e-6f + 0.5f * interval / (row.maximum - row.minimum);

        if (! isVst3())
        {
            EXPECT_NEAR (hostSaved[parameter], value, step) << parameter->getName (100);
        }
    }

    // Every parameter moved away from its saved value and handed to the
    // plug-in, then the project reopened.
    for (const auto& [parameter, value] : expected)
    {
        float other = random.nextFloat();
        while (std::abs (other - value) < 0.05f)
            other = random.nextFloat();

        parameter->setValueNotifyingHost (other);
    }

    renderOneBlock (*instance);
    instance->setStateInformation (saved.getData(), (int) saved.getSize());
    renderOneBlock (*instance); // LV2 reports the restored values in the next block

    for (const auto& [parameter, value] : expected)
        EXPECT_NEAR (parameter->getValue(), isVst3() ? value : hostSaved[parameter], 1.0e-6f) << parameter->getName (100);
}

// Every parameter automated while rendering: each change runs the plug-in's
// routing on the host's processing path, and the audio stays finite.
TEST_P (HostedPlugin, AutomatingEveryParameterWhileRenderingKeepsTheOutputFinite)
{
    instance->setPlayConfigDetails (0, 2, 48000.0, 256);
    instance->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> audio (2, 256);

    const auto own = ownParameters();

    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < own.size(); ++i)
        {
            auto* parameter = own[i];
            const float values[] = { 1.0f - parameter->getDefaultValue(), 0.37f, parameter->getDefaultValue() };
            parameter->setValueNotifyingHost (values[round]);

            if (i % 8 != 7)
                continue;

            audio.clear();
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
            instance->processBlock (audio, midi);

            for (int channel = 0; channel < 2; ++channel)
                for (int s = 0; s < 256; ++s)
                    ASSERT_TRUE (std::isfinite (audio.getSample (channel, s))) << "after " << parameter->getName (100);

            ASSERT_EQ (midi.getNumEvents(), 1) << "after " << parameter->getName (100);
        }
    }

    instance->releaseResources();
}

// "All Loopers Playing" and "All Emitters Playing" set the single switches,
// and the host hears of each one that changed.
TEST_P (HostedPlugin, TheAllSwitchesSetEverySingleSwitchTheHostSees)
{
    instance->setPlayConfigDetails (0, 2, 48000.0, 256);
    instance->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> audio (2, 256);

    struct Family
    {
        const char* all;
        const char* prefix;
        int count;
    };
    const Family families[] = { { "All Loopers Playing", "Looper Pad ", 12 }, { "All Emitters Playing", "Emitter ", 8 } };

    std::map<juce::String, juce::String> idByName;
    for (const auto& row : KovraTest::expectedLayout())
        idByName[row.name] = row.id;

    // The value of a switch as the plug-in reports it. A VST3 reports what
    // the plug-in sets from its message thread. An LV2 cannot write its input
    // ports: it reports such values through its editor (EditorHostTest checks
    // that), so without one the plug-in's own state shows them.
    auto switchValue = [&] (juce::AudioProcessorParameter* p) {
        if (isVst3())
            return p->getValue();

        juce::MemoryBlock state;
        instance->getStateInformation (state);
        const auto xml = HostState (state, false).ownXml();
        const auto id = idByName[p->getName (100)];

        if (xml != nullptr)
            for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == id)
                    return (float) param->getDoubleAttribute ("value");

        ADD_FAILURE() << "no saved value of " << id;
        return -1.0f;
    };

    for (const auto& family : families)
    {
        std::vector<juce::AudioProcessorParameter*> switches;
        for (int n = 1; n <= family.count; ++n)
        {
            switches.push_back (parameterNamed (*instance, family.prefix + juce::String (n) + " Playing"));
            ASSERT_NE (switches.back(), nullptr) << family.prefix << n;
        }

        auto* all = parameterNamed (*instance, family.all);
        ASSERT_NE (all, nullptr) << family.all;

        for (const float target : { 1.0f, 0.0f })
        {
            all->setValueNotifyingHost (target);

            // The plug-in sets the switches in the next blocks.
            auto allSet = [&] { return std::all_of (switches.begin(), switches.end(),
                                                    [&] (auto* p) { return std::abs (switchValue (p) - target) < 1.0e-4f; }); };

            auto renderAndDispatch = [&] {
                juce::MidiBuffer midi;
                audio.clear();
                instance->processBlock (audio, midi);
                dispatchPendingMessages();
                juce::Thread::sleep (5);
            };

            for (int attempt = 0; attempt < 200 && ! allSet(); ++attempt)
                renderAndDispatch();

            // A VST3 host hands the reported values back to the processor in
            // the next block; they settle before the next change.
            for (int block = 0; block < 10; ++block)
                renderAndDispatch();

            for (int n = 0; n < family.count; ++n)
                EXPECT_NEAR (switchValue (switches[(size_t) n]), target, 1.0e-4f) << family.prefix << (n + 1) << " after " << family.all << " " << target;
        }
    }

    instance->releaseResources();
}

// A project in which the plug-in set values itself, which an LV2's host may
// not know of (the switches an all-switch set, while the editor is closed):
// restored into a new instance, the plug-in has them as saved, though the
// host writes its own older values back to the ports.
TEST_P (HostedPlugin, ValuesThePlugInSetItselfSurviveARestore)
{
    auto ownValues = [this] (juce::AudioPluginInstance& plugin) {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        std::map<juce::String, float> values;

        if (const auto xml = HostState (state, isVst3()).ownXml())
            for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                values[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");

        return values;
    };

    auto everyEmitterIs = [] (const std::map<juce::String, float>& values, float wanted) {
        for (int e = 0; e < 8; ++e)
            if (const auto it = values.find ("emitter_" + juce::String (e) + "_playing"); it == values.end() || it->second != wanted)
                return false;

        return true;
    };

    auto set = [this] (const juce::String& name, float value) {
        auto* parameter = parameterNamed (*instance, name);
        ASSERT_NE (parameter, nullptr) << name;
        parameter->setValueNotifyingHost (value);
        renderOneBlock (*instance);
        dispatchPendingMessages();
    };

    // The host switches every emitter on, then the all-switch on and off:
    // the plug-in switches every emitter off itself.
    for (int e = 1; e <= 8; ++e)
        set ("Emitter " + juce::String (e) + " Playing", 1.0f);

    set ("All Emitters Playing", 1.0f);
    set ("All Emitters Playing", 0.0f);

    for (int attempt = 0; attempt < 200 && ! everyEmitterIs (ownValues (*instance), 0.0f); ++attempt)
    {
        renderOneBlock (*instance);
        dispatchPendingMessages();
    }

    ASSERT_TRUE (everyEmitterIs (ownValues (*instance), 0.0f)) << "the all-switch sets every emitter's switch";

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);

    juce::String error;
    auto other = createInstance (48000.0, 256, error);
    ASSERT_NE (other, nullptr) << error;
    prepare (*other);
    other->setStateInformation (saved.getData(), (int) saved.getSize());

    for (int block = 0; block < 4; ++block)
        renderOneBlock (*other);

    EXPECT_TRUE (everyEmitterIs (ownValues (*other), 0.0f)) << "every emitter's switch as saved";

    // What the host sets after the restore still reaches the plug-in (an
    // LV2's host sets off what it holds as on).
    auto* first = parameterNamed (*other, "Emitter 1 Playing");
    ASSERT_NE (first, nullptr);

    for (const float value : { 0.0f, 1.0f, 0.0f })
    {
        first->setValueNotifyingHost (value);
        renderOneBlock (*other);
        renderOneBlock (*other);
        EXPECT_EQ (ownValues (*other)["emitter_0_playing"], value);
    }
}

// A restored project gives emitter 1 its sample folder; automating the
// emitter's MIDI note, its play switch and the master volume, as a host's
// automation does, is heard in the output.
TEST_P (HostedPlugin, AutomationReachesTheEnginesOfARestoredProject)
{
    ASSERT_NO_FATAL_FAILURE (restoreEmitterWithToneKit());

    juce::AudioBuffer<float> audio (2, 256);

    // The loudest sample of `count` blocks, each with a note-on of note 60
    // when `withNote`.
    auto render = [&] (int count, bool withNote) {
        float loudest = 0.0f;

        for (int b = 0; b < count; ++b)
        {
            juce::MidiBuffer midi;
            if (withNote)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

            audio.clear();
            instance->processBlock (audio, midi);
            loudest = std::max (loudest, audio.getMagnitude (0, 0, 256));
        }

        return loudest;
    };

    auto automate = [this] (const char* name, float normalised) {
        auto* parameter = parameterNamed (*instance, name);
        ASSERT_NE (parameter, nullptr) << name;
        parameter->setValueNotifyingHost (normalised);
    };

    // Without a MIDI note of its own the emitter does not answer note 60.
    EXPECT_EQ (render (4, true), 0.0f);

    automate ("Emitter 1 MIDI Note", 61.0f / 128.0f); // C3 (60)
    render (1, false);
    EXPECT_GT (render (4, true), 0.01f) << "the note spawns a particle";

    automate ("Master Volume", 0.0f);
    render (1, false);
    EXPECT_EQ (render (4, false), 0.0f) << "master volume 0";

    automate ("Master Volume", 0.8f);
    render (1, false);
    EXPECT_GT (render (4, false), 0.01f) << "the particle went on sounding";

    // Back on its rhythm and switched on, while the host's transport plays.
    automate ("Emitter 1 MIDI Note", 0.0f);
    automate ("Emitter 1 Playing", 1.0f);
    render (400, false); // the particle of the note ends
    EXPECT_EQ (render (4, false), 0.0f) << "stopped transport: no rhythm";

    TransportPlayHead playHead;
    instance->setPlayHead (&playHead);
    EXPECT_GT (render (60, false), 0.01f) << "the rhythm spawns while the host plays";
    instance->setPlayHead (nullptr);

    instance->releaseResources();
}

// In a host the plug-in plays to the host's transport only: the play head
// of its own is the Standalone's, so a host that reports a stopped transport
// keeps the rhythmic emitters silent, and one that plays starts them at its
// tempo.
TEST_P (HostedPlugin, KeepsTheHostsTransport)
{
    ASSERT_NO_FATAL_FAILURE (restoreEmitterWithToneKit());
    auto* playing = parameterNamed (*instance, "Emitter 1 Playing");
    ASSERT_NE (playing, nullptr);
    playing->setValueNotifyingHost (1.0f);

    // A host transport whose play state the test sets.
    struct HostTransport : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (150.0);
            info.setIsPlaying (isPlaying);
            return info;
        }

        bool isPlaying = false;
    } transport;

    instance->setPlayHead (&transport);
    juce::AudioBuffer<float> audio (2, 256);

    auto loudest = [&] (int blocks) {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            audio.clear();
            instance->processBlock (audio, midi);
            peak = std::max (peak, audio.getMagnitude (0, 0, 256));
        }
        return peak;
    };

    EXPECT_EQ (loudest (200), 0.0f) << "the host's transport stands";
    transport.isPlaying = true;
    EXPECT_GT (loudest (60), 0.01f) << "the host's transport plays";
    transport.isPlaying = false;
    loudest (400); // the particles end
    EXPECT_EQ (loudest (100), 0.0f) << "the host's transport stopped again";

    instance->setPlayHead (nullptr);
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values ("VST3", "LV2"),
                          [] (const auto& info) { return std::string (info.param); });

//==============================================================================
// Host-style validation: what a strict host or a plug-in validator does to an
// instrument, with its emitters sounding.

// Samples that are not finite or are denormal (0 < |x| < FLT_MIN).
int countFaultySamples (const juce::AudioBuffer<float>& audio, int numSamples)
{
    int faulty = 0;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int s = 0; s < numSamples; ++s)
        {
            const float x = audio.getSample (channel, s);
            faulty += ! std::isfinite (x) || (x != 0.0f && std::abs (x) < FLT_MIN) ? 1 : 0;
        }

    return faulty;
}

class ValidatedPlugin : public HostedPlugin
{
protected:
    // Gives every emitter a folder of short tones through a restored state,
    // emitter 1 answers note 60 and the others run on their rhythm while the
    // transport plays.
    void makeItSound (juce::AudioPluginInstance& plugin)
    {
        prepare (plugin);
        const auto kitName = "Validation Kit " + juce::String (GetParam());
        const auto musicFolder = temporaryHome.getChildFile ("Music");
        ASSERT_TRUE (musicFolder.createDirectory());

        if (! musicFolder.getChildFile (kitName).isDirectory())
        {
            SampleFixtures::Folder kit;
            for (const char* name : { "c", "e", "g" })
            {
                auto& tone = kit.samples.emplace_back (name, std::vector<juce::String> { "C", "E", "G" });
                tone.audio.content = SampleFixtures::Content::sine;
                tone.audio.numSamples = 12000;
                tone.audio.sampleRate = 48000.0;
            }
            ASSERT_TRUE (SampleFixtures::writeSampleFolder (musicFolder, kitName, kit).isDirectory());
        }

        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);
        const HostState state (hostState, isVst3());
        auto xml = state.ownXml();
        ASSERT_NE (xml, nullptr);

        for (int e = 0; e < 8; ++e)
        {
            auto* folder = xml->getChildByName ("EmitterFolders")->createNewChildElement ("Folder");
            folder->setAttribute ("index", e);
            folder->setAttribute ("name", kitName);
        }

        juce::MemoryBlock ownBlob;
        juce::AudioProcessor::copyXmlToBinary (*xml, ownBlob);
        const auto withFolders = state.withOwnBlob (ownBlob);
        plugin.setStateInformation (withFolders.getData(), (int) withFolders.getSize());

        auto automate = [&plugin] (const juce::String& name, float normalised) {
            auto* parameter = parameterNamed (plugin, name);
            ASSERT_NE (parameter, nullptr) << name;
            parameter->setValueNotifyingHost (normalised);
        };

        automate ("Emitter 1 MIDI Note", 61.0f / 128.0f); // C3 (60)
        for (int e = 2; e <= 8; ++e)
            automate ("Emitter " + juce::String (e) + " Playing", 1.0f);

        renderOneBlock (plugin); // the values reach the plug-in (and, in an LV2, its ports)
        plugin.setPlayHead (&playHead);
    }

    // `count` blocks of `numSamples`, a note-on of note 60 every fourth one
    // and its note-off two later. Returns the loudest sample; fails the test
    // on a sample that is not finite or is denormal.
    static float render (juce::AudioPluginInstance& plugin, int count, int numSamples, const juce::String& what)
    {
        juce::AudioBuffer<float> audio (2, numSamples);
        float loudest = 0.0f;

        for (int b = 0; b < count; ++b)
        {
            juce::MidiBuffer midi;
            if (b % 4 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            else if (b % 4 == 2)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), numSamples - 1);

            audio.clear();
            plugin.processBlock (audio, midi);

            const int faulty = countFaultySamples (audio, numSamples);
            EXPECT_EQ (faulty, 0) << what << ", block " << b;
            if (faulty != 0)
                return loudest;

            loudest = std::max (loudest, audio.getMagnitude (0, numSamples));
        }

        return loudest;
    }

    TransportPlayHead playHead;
};

// Every rate with every block size, in one prepared instance: each
// configuration prepares it again without releasing it first (as hosts that
// change the rate do), renders notes, and then gets blocks twice the size it
// was prepared for (which VST3 forbids, and its wrapper once copied into
// buffers of the prepared size).
TEST_P (ValidatedPlugin, EveryRateAndBlockSizeWithoutReleasingAndABlockTwiceThePreparedSize)
{
    makeItSound (*instance);

    // The channels once: JUCE's VST3 host skips a prepareToPlay whose rate and
    // size it was already told of while active.
    instance->setPlayConfigDetails (0, 2, 44100.0, 512);

    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] = { 1, 31, 64, 512, 1024 };

    for (const double rate : rates)
    {
        for (const int blockSize : blockSizes)
        {
            const auto what = juce::String (rate) + " Hz, blocks of " + juce::String (blockSize);
            SCOPED_TRACE (what);

            instance->prepareToPlay (rate, blockSize);

            // About a tenth of a second, so that particles start and end.
            const int count = std::max (8, (int) (rate / 10.0) / blockSize);
            EXPECT_GT (render (*instance, count, blockSize, what), 0.001f) << "the notes sound";

            EXPECT_GT (render (*instance, 4, 2 * blockSize, what + ", then twice that"), 0.001f);
        }
    }

    instance->releaseResources();
}

// Another process of the user shrinks or empties the companion's record while
// the plug-in follows it with the transport playing (`truncate -s 0` on
// /dev/shm, or a companion that recreates it with O_TRUNC): the host goes on,
// the notes go on sounding, and the record's bytes are put back afterwards.
// (CTest runs these apart from every other user of the record.)
TEST_P (ValidatedPlugin, SurvivesTheSharedRecordShrinkingWhileItRenders)
{
    makeItSound (*instance);
    instance->setPlayConfigDetails (0, 2, 48000.0, 256);
    instance->prepareToPlay (48000.0, 256);
    EXPECT_GT (render (*instance, 8, 256, "before"), 0.001f);

    const int fd = shm_open (sharedRecordName, O_RDWR, 0);
    ASSERT_GE (fd, 0) << "the first block with sync on opens or creates the record";
    unsigned char saved[80] = {};
    const auto savedSize = pread (fd, saved, sizeof (saved), 0);
    ASSERT_EQ (savedSize, (ssize_t) sizeof (saved));

    for (const off_t size : { 0, 8, 40, 79 })
    {
        ASSERT_EQ (ftruncate (fd, size), 0);
        EXPECT_GT (render (*instance, 8, 256, "record of " + juce::String ((int) size) + " bytes"), 0.001f);
    }

    const int recreated = shm_open (sharedRecordName, O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE (recreated, 0);
    EXPECT_GT (render (*instance, 4, 256, "recreated, still empty"), 0.001f);
    ASSERT_EQ (ftruncate (recreated, 80), 0);
    close (recreated);
    EXPECT_GT (render (*instance, 4, 256, "recreated and sized"), 0.001f);

    EXPECT_EQ (pwrite (fd, saved, sizeof (saved), 0), (ssize_t) sizeof (saved));
    close (fd);
    EXPECT_GT (render (*instance, 8, 256, "whole again"), 0.001f);
    instance->releaseResources();
}

// A host that prepares blocks of 512 and then sends far longer ones (VST3
// forbids them; the processor alone and the LV2 always took them): the whole
// block sounds and every sample is finite, and blocks of the prepared size
// follow as before. Through the VST3 these overflowed the wrapper's buffers.
TEST_P (ValidatedPlugin, BlocksFarLongerThanThePreparedSizeRenderWhole)
{
    makeItSound (*instance);
    instance->setPlayConfigDetails (0, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);

    for (const int length : { 4097, 8192, 65536 })
    {
        const auto what = "blocks of " + juce::String (length);
        SCOPED_TRACE (what);
        EXPECT_GT (render (*instance, 3, length, what), 0.001f);

        // The last part of the block sounds too: it was rendered, not left silent.
        juce::AudioBuffer<float> audio (2, length);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), length - 600);
        audio.clear();
        instance->processBlock (audio, midi);
        EXPECT_EQ (countFaultySamples (audio, length), 0);
        EXPECT_GT (audio.getMagnitude (length - 2048, 2048), 0.001f);

        EXPECT_GT (render (*instance, 8, 512, what + ", then the prepared size"), 0.001f);
    }

    instance->releaseResources();
}

// Random values for every parameter, set before each 32-sample piece of the
// blocks (as hosts that split blocks at automation points do), while notes
// play.
TEST_P (ValidatedPlugin, RandomAutomationOfEveryParameterIn32SampleSubBlocks)
{
    makeItSound (*instance);
    instance->setPlayConfigDetails (0, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);

    const auto own = ownParameters();
    ASSERT_EQ (own.size(), 146);
    juce::Random random (2024);
    std::vector<int> changesOf ((size_t) own.size(), 0);
    int next = 0;

    // 48 blocks of 512 in 32-sample pieces: 768 pieces, ten changes before each.
    for (int piece = 0; piece < 48 * 16; ++piece)
    {
        for (int c = 0; c < 10; ++c)
        {
            const int index = (next++ % 2 == 0) ? random.nextInt (own.size()) : (next / 2) % own.size();
            own[index]->setValueNotifyingHost (random.nextFloat());
            ++changesOf[(size_t) index];
        }

        // Keep something sounding: the master volume audible most of the time.
        if (piece % 16 == 0)
            parameterNamed (*instance, "Master Volume")->setValueNotifyingHost (0.5f + 0.5f * random.nextFloat());

        render (*instance, 1, 32, "piece " + juce::String (piece));
        if (HasFailure())
            break;
    }

    for (int i = 0; i < own.size(); ++i)
        EXPECT_GE (changesOf[(size_t) i], 3) << own[i]->getName (100);

    instance->releaseResources();
}

// A project saved after random changes of every parameter, opened in a fresh
// instance and saved again: the same bytes. The values are those a project
// can hold after a restore: the two legacy parameters unchanged (a restore
// moves them into emitter 0). The all-switches go on first and the single
// switches take random values after them, so some are off while their
// all-switch is on.
TEST_P (ValidatedPlugin, StateRestoredIntoAFreshInstanceSavesTheSameBytes)
{
    makeItSound (*instance);
    juce::Random random (99);
    const juce::StringArray derived { "Max Particles (Legacy)", "Emitter Mode (Legacy)" };
    const juce::StringArray allSwitches { "All Emitters Playing", "All Loopers Playing" };
    int randomised = 0;
    for (const bool allSwitchesNow : { true, false })
    {
        for (auto* parameter : ownParameters())
        {
            const auto name = parameter->getName (100);
            if (derived.contains (name) || allSwitches.contains (name) != allSwitchesNow)
                continue;
            parameter->setValueNotifyingHost (allSwitchesNow ? 1.0f : random.nextFloat());
            ++randomised;
        }

        // Single switches turned off after their all-switch went on.
        if (allSwitchesNow)
            renderOneBlock (*instance);
    }
    EXPECT_EQ (randomised, 146 - derived.size()) << "every other parameter";
    renderOneBlock (*instance); // LV2 hands parameter changes over in the next block

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);

    juce::String error;
    auto fresh = createInstance (48000.0, 256, error);
    ASSERT_NE (fresh, nullptr) << error;
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());
    renderOneBlock (*fresh);

    juce::MemoryBlock savedAgain;
    fresh->getStateInformation (savedAgain);

    const HostState first (saved, isVst3()), second (savedAgain, isVst3());
    ASSERT_GT (first.ownBlob.getSize(), 0u);
    EXPECT_TRUE (second.ownBlob == first.ownBlob) << "the plug-in's own state";
    EXPECT_TRUE (savedAgain == saved) << "the host's whole state";
    ASSERT_NE (first.ownXml(), nullptr);
    EXPECT_EQ (first.ownXml()->getChildByName ("EmitterFolders")->getNumChildElements(), 8);
}

// Twenty instances created, prepared, sounding and destroyed in a row.
TEST_P (ValidatedPlugin, TwentyInstancesInARow)
{
    instance.reset();

    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE (i);
        juce::String error;
        auto plugin = createInstance (48000.0, 256, error);
        ASSERT_NE (plugin, nullptr) << error;

        makeItSound (*plugin);
        plugin->setPlayConfigDetails (0, 2, 48000.0, 256);
        plugin->prepareToPlay (48000.0, 256);
        EXPECT_GT (render (*plugin, 12, 256, "instance " + juce::String (i)), 0.001f);
        plugin->releaseResources();
        plugin->setPlayHead (nullptr);
        plugin.reset();
        dispatchPendingMessages();
    }
}

// The instance is built and prepared on this thread and rendered on another,
// as a host's audio thread does.
TEST_P (ValidatedPlugin, RendersOnAThreadOtherThanTheOneThatBuiltIt)
{
    makeItSound (*instance);
    instance->setPlayConfigDetails (0, 2, 48000.0, 256);
    instance->prepareToPlay (48000.0, 256);

    float loudest = 0.0f;
    std::thread audioThread ([&] { loudest = render (*instance, 200, 256, "on the audio thread"); });
    audioThread.join();

    EXPECT_GT (loudest, 0.001f);
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, ValidatedPlugin, ::testing::Values ("VST3", "LV2"),
                          [] (const auto& info) { return std::string (info.param); });

// The whole run shares one JUCE initialisation, on the main thread.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

bool sharedRecordExists()
{
    const int fd = shm_open (sharedRecordName, O_RDONLY, 0);

    if (fd < 0)
        return false;

    close (fd);
    return true;
}
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // A temporary HOME with ~/.lv2/KOvRA.lv2 linking to the built bundle, set
    // before anything of JUCE reads it.
    char pattern[] = "/tmp/kovra_host_home_XXXXXX";
    const char* home = mkdtemp (pattern);

    if (home == nullptr)
    {
        std::perror ("mkdtemp");
        return 1;
    }

    temporaryHome = juce::File (home);
    const auto lv2Folder = temporaryHome.getChildFile (".lv2");
    const juce::File bundle (KOVRA_LV2_BUNDLE);

    if (! lv2Folder.createDirectory() || ! bundle.isDirectory()
        || ! bundle.createSymbolicLink (lv2Folder.getChildFile (bundle.getFileName()), false))
    {
        std::fprintf (stderr, "cannot link %s into %s\n", KOVRA_LV2_BUNDLE, lv2Folder.getFullPathName().toRawUTF8());
        temporaryHome.deleteRecursively();
        return 1;
    }

    setenv ("HOME", home, 1);
    KovraTest::stayOffOtherProgramsDisplays();

    // The hosted plug-ins follow the companion's record; one that this run
    // creates is removed again, since no companion is waiting for it.
    const bool recordExisted = sharedRecordExists();

    ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
    const int result = RUN_ALL_TESTS();

    if (! recordExisted)
        shm_unlink (sharedRecordName);

    temporaryHome.deleteRecursively (false);
    return result;
}
