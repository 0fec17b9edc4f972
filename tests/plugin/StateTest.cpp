// The saved state: the blob the processor writes, what a restore takes from
// it (parameters, the two legacy parameters, emitter folders, the expanded
// row) and the blobs it refuses without changing anything.

#include "PluginTestSupport.h"

#include "plugin/KOVRASettings.h"
#include "plugin/SavedState.h"
#include "tests/support/SampleFixtures.h"
#include "WiredProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Each call writes a fresh block, so two saves can be compared byte for byte.
juce::MemoryBlock saveState (KOVRAAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

void restore (KOVRAAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    // The block's size goes through an int, as setStateInformation takes it.
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

// The blob's XML, read the framework's way (the tests' own blobs are trusted).
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& blob)
{
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    // Wraps the XML exactly as a real save does, so an edited blob differs from a saved one only
    // in its XML.
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    return blob;
}

// A saved state with its XML changed by `edit`.
juce::MemoryBlock edited (const juce::MemoryBlock& blob, const std::function<void (juce::XmlElement&)>& edit)
{
    // The result is dereferenced unchecked, so the base blob must be one that parses.
    auto xml = xmlOf (blob);
    edit (*xml);
    return blobOf (*xml);
}

// Magic, length field, the text and a zero byte, as the framework wraps XML.
juce::MemoryBlock blobOfText (const std::string& text, std::optional<juce::uint32> lengthField = {})
{
    juce::MemoryOutputStream out;
    // MemoryOutputStream writes ints little-endian: the magic fills bytes 0 to 3 and the length
    // field bytes 4 to 7.
    out.writeInt ((int) SavedState::magic);
    // Defaults to the true text length; passing lengthField writes a length that disagrees with
    // the text.
    out.writeInt ((int) lengthField.value_or ((juce::uint32) text.size()));
    out.write (text.data(), text.size());
    // The trailing zero every real save ends with.
    out.writeByte (0);
    return out.getMemoryBlock();
}

void setLengthField (juce::MemoryBlock& blob, juce::uint32 length)
{
    // The field is little-endian in the blob; swapIfBigEndian turns the host value into that byte
    // order, so 0x80000000 is written as the bytes 00 00 00 80 on any machine.
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (length);
    // Overwrites bytes 4 to 7 in place; the blob must already be at least eight bytes long.
    std::memcpy (static_cast<char*> (blob.getData()) + 4, &littleEndian, 4);
}

float valueOf (KOVRAAudioProcessor& processor, const juce::String& id)
{
    // The plain value, as the parameter holds it in its own range, not the 0 to 1 form a host
    // sees.
    return processor.parameters.getRawParameterValue (id)->load();
}

void setPlain (KOVRAAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    // Callers pass plain values, such as a note number or a volume, and convertTo0to1 maps them
    // into the host range; setting through setValueNotifyingHost tells listeners just as a host
    // edit would.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

juce::XmlElement* paramElement (juce::XmlElement& root, const juce::String& id)
{
    // Returns the first PARAM with that id, or nullptr when there is none; a duplicated id is
    // reached only through its first element.
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;

    return nullptr;
}

void addFolder (juce::XmlElement& root, const juce::String& index, const juce::String& name)
{
    // A fresh save always holds an EmitterFolders element, so the lookup finds one; index stays a
    // string so tests can write malformed ones.
    auto* folder = root.getChildByName ("EmitterFolders")->createNewChildElement ("Folder");
    folder->setAttribute ("index", index);
    folder->setAttribute ("name", name);
}

std::vector<juce::String> foldersOf (const KOVRAAudioProcessor& processor)
{
    std::vector<juce::String> names;

    // Eight emitters, 0 to 7, in index order, with an empty string for an emitter that has no
    // folder.
    for (int e = 0; e < 8; ++e)
        names.push_back (processor.getEmitterFolder (e));

    return names;
}

// Restores `blob` while listening as a host's wrapper does: the last value
// reported for each parameter index.
std::map<int, float> restoreWatchedByHost (KOVRAAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    // Keeps only the last value reported for each index, so a parameter reported several times
    // appears once with its final value.
    struct Recorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { reported[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, float> reported;
    };

    Recorder host;
    // Listens only around the restore, so the map holds the restore's reports alone, and the
    // listener is removed before it goes out of scope.
    processor.addListener (&host);
    restore (processor, blob);
    processor.removeListener (&host);
    return host.reported;
}

bool rendersAudio (KOVRAAudioProcessor& processor)
{
    // Prepares, runs one 128-sample block and releases, so the processor is left unprepared as it
    // was; a true result means a block ran to the end.
    processor.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> audio (2, 128);
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);
    processor.releaseResources();
    return audio.getNumSamples() == 128;
}

//==============================================================================
TEST (SavedStateBlob, HoldsMagicLengthOneLineOfXmlAndAZeroByte)
{
    KOVRAAudioProcessor processor;
    const auto blob = saveState (processor);
    const auto* bytes = static_cast<const char*> (blob.getData());

    // Eight header bytes and one trailing zero, so more than nine bytes means at least one byte of
    // XML text.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length field counts only the text: the whole size minus the eight-byte header and the
    // zero byte.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const std::string text (bytes + 8, blob.getSize() - 9);
    // rfind at position 0 is true only when the text starts with the declaration, one space and
    // the root tag.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KOVRAParams>", 0), 0u) << text.substr (0, 80);
    // The whole XML is written on one line, with no zero byte inside the text.
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);

    // 146 PARAMs, then an empty EmitterFolders, UIState, LooperPads with the
    // count only and Sequencer with its loop length only.
    const auto xml = xmlOf (blob);
    ASSERT_NE (xml, nullptr);
    // 150 children: 146 PARAMs, then the four elements checked below.
    ASSERT_EQ (xml->getNumChildElements(), 150);

    // Every PARAM comes before the other elements, and each names a parameter the processor has.
    for (int i = 0; i < 146; ++i)
    {
        const auto* param = xml->getChildElement (i);
        EXPECT_EQ (param->getTagName(), "PARAM");
        EXPECT_NE (processor.parameters.getParameter (param->getStringAttribute ("id")), nullptr);
        EXPECT_TRUE (param->hasAttribute ("value"));
    }

    EXPECT_EQ (xml->getChildElement (146)->getTagName(), "EmitterFolders");
    EXPECT_EQ (xml->getChildElement (146)->getNumChildElements(), 0);
    EXPECT_EQ (xml->getChildElement (147)->getTagName(), "UIState");
    EXPECT_EQ (xml->getChildElement (147)->getStringAttribute ("expandedEmitter"), "-1");
    EXPECT_EQ (xml->getChildElement (148)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()), "<LooperPads count=\"4\"/>");
    EXPECT_EQ (xml->getChildElement (149)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()), "<Sequencer loopLength=\"8\"/>");
}

TEST (SavedStateBlob, FoldersOfEmittersZeroAndFiveGiveTwoFolderElementsInOrder)
{
    KOVRAAudioProcessor processor;
    // Set in the reverse order, so the check below shows that the elements follow emitter index
    // rather than the order of the calls.
    processor.setEmitterFolder (5, "Kit B");
    processor.setEmitterFolder (0, "Kit A");
    processor.expandedEmitter = 5;

    const auto xml = xmlOf (saveState (processor));
    const auto* folders = xml->getChildByName ("EmitterFolders");
    ASSERT_NE (folders, nullptr);
    ASSERT_EQ (folders->getNumChildElements(), 2);

    EXPECT_EQ (folders->getChildElement (0)->getTagName(), "Folder");
    EXPECT_EQ (folders->getChildElement (0)->getStringAttribute ("index"), "0");
    EXPECT_EQ (folders->getChildElement (0)->getStringAttribute ("name"), "Kit A");
    EXPECT_EQ (folders->getChildElement (1)->getStringAttribute ("index"), "5");
    EXPECT_EQ (folders->getChildElement (1)->getStringAttribute ("name"), "Kit B");
    EXPECT_EQ (xml->getChildByName ("UIState")->getStringAttribute ("expandedEmitter"), "5");
}

TEST (SavedStateBlob, NamesThatAreNotValidTextAreNotWritten)
{
    // A folder name read from the disk may hold any bytes; its escaped form
    // would make the whole state unreadable.
    KOVRAAudioProcessor processor;
    // Emitter 1's name is not valid UTF-8; emitter 2's is valid multi-byte text.
    processor.setEmitterFolder (1, juce::String (juce::CharPointer_UTF8 ("bad\xff\xfe")));
    processor.setEmitterFolder (2, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xf0\x9f\x8e\xb9")));

    const auto blob = saveState (processor);
    const auto xml = xmlOf (blob);
    const auto* folders = xml->getChildByName ("EmitterFolders");
    // Only emitter 2's element is written; emitter 1's is left out, and the rest of the blob still
    // parses.
    ASSERT_EQ (folders->getNumChildElements(), 1);
    EXPECT_EQ (folders->getChildElement (0)->getStringAttribute ("index"), "2");
    // SavedState::parse is the processor's own reader, and it still returns a tree for this blob.
    EXPECT_TRUE (SavedState::parse (blob.getData(), (int) blob.getSize()) != nullptr);
}

//==============================================================================
// A processor with a state unlike a fresh one's: every refused blob must
// leave all of it as it was.
class SavedStateRefusals : public ::testing::Test
{
protected:
    // Every value here differs from a fresh instance's, so a refused blob that reset anything
    // would show up in the saved bytes.
    void SetUp() override
    {
        setPlain (processor, "masterVolume", 0.1f);
        setPlain (processor, "emitter_3_midiNote", 61.0f);
        // emitter_0_maxParticles is also what the legacy maximum overwrites on a restore, so a
        // half-taken blob would show here.
        setPlain (processor, "emitter_0_maxParticles", 12.0f);
        setPlain (processor, "sequencer_playing", 1.0f);
        processor.setEmitterFolder (2, "Kit A");
        processor.expandedEmitter = 3;
        // The bytes every refused blob must leave unchanged.
        before = saveState (processor);
    }

    KOVRAAudioProcessor processor;
    juce::MemoryBlock before;
};

TEST_F (SavedStateRefusals, BlobsThatAreNotOursChangeNothingAtAll)
{
    // A valid state of another instance, as the base of the damaged ones.
    KOVRAAudioProcessor other;
    setPlain (other, "masterVolume", 0.6f);
    other.setEmitterFolder (4, "Drums");
    other.expandedEmitter = 1;
    const auto good = saveState (other);
    // The text alone, without the eight-byte header and the trailing zero, for the cases that
    // rewrap edited text.
    const std::string goodText (static_cast<const char*> (good.getData()) + 8, good.getSize() - 9);

    // Damages a copy of the good blob at the byte level, leaving the good blob itself intact for
    // the other cases.
    auto changedBytes = [&good] (const std::function<void (juce::MemoryBlock&)>& change) {
        juce::MemoryBlock copy (good);
        change (copy);
        return copy;
    };

    // Replaces the first match in the good text and rewraps it with a correct length, so only the
    // XML is damaged; a pattern that is not found fails the test here.
    auto replacedText = [&goodText] (const std::string& what, const std::string& with) {
        auto text = goodText;
        const auto at = text.find (what);
        EXPECT_NE (at, std::string::npos) << what;
        return blobOfText (text.replace (at, what.size(), with));
    };

    // Forty levels of <a> inside the root, otherwise well formed, so only the depth can refuse it.
    std::string nested = "<KOVRAParams>";
    for (int i = 0; i < 40; ++i) nested += "<a>";
    for (int i = 0; i < 40; ++i) nested += "</a>";
    nested += "</KOVRAParams>";

    // The good text with a comment of maxTextBytes characters before the closing tag, so only the
    // size can refuse it.
    const std::string oversized = goodText.substr (0, goodText.size() - std::string ("</KOVRAParams>").size())
                                  + "<!--" + std::string (SavedState::maxTextBytes, 'x') + "--></KOVRAParams>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    // "eight bytes" keeps the header and nothing else; "length 2^31" and "length -1" are lengths
    // that are negative when read as an int; the zero byte at offset 200 lands inside the text,
    // which starts at offset 8.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "magic only", juce::MemoryBlock ("VC2!", 4) },
        { "wrong magic", changedBytes ([] (juce::MemoryBlock& b) { static_cast<char*> (b.getData())[0] = 'X'; }) },
        { "length 0", changedBytes ([] (juce::MemoryBlock& b) { setLengthField (b, 0); }) },
        { "length -1", changedBytes ([] (juce::MemoryBlock& b) { setLengthField (b, 0xffffffffu); }) },
        { "length 2^31", changedBytes ([] (juce::MemoryBlock& b) { setLengthField (b, 0x80000000u); }) },
        { "length that cuts the text", changedBytes ([] (juce::MemoryBlock& b) { setLengthField (b, (juce::uint32) b.getSize() / 2); }) },
        { "cut in half", changedBytes ([] (juce::MemoryBlock& b) { b.setSize (b.getSize() / 2); }) },
        { "cut before the last byte of the text", changedBytes ([] (juce::MemoryBlock& b) { b.setSize (b.getSize() - 2); }) },
        { "zero byte inside the text", changedBytes ([] (juce::MemoryBlock& b) { static_cast<char*> (b.getData())[200] = 0; }) },
        { "not XML", blobOfText ("hello, host") },
        { "white space only", blobOfText ("   ") },
        { "another root", blobOfText ("<OtherPlugin><PARAM id=\"masterVolume\" value=\"0.5\"/></OtherPlugin>") },
        { "a root that starts like ours", blobOfText ("<KOVRAParamsX><PARAM id=\"masterVolume\" value=\"0.5\"/></KOVRAParamsX>") },
        { "invalid UTF-8", replacedText ("KOVRAParams><PARAM", "KOVRAParams a=\"\xc3\x28\"><PARAM") },
        { "UTF-8 cut off at the end", blobOfText (goodText + "\xe2\x82") },
        { "overlong UTF-8", replacedText ("<PARAM ", "<PARAM x=\"\xc0\xaf\" ") },
        { "DOCTYPE whose entity refers to itself",
          blobOfText ("<?xml version=\"1.0\"?><!DOCTYPE KOVRAParams [ <!ENTITY e \"<a>&e;</a>\" > ]>"
                      "<KOVRAParams>&e;</KOVRAParams>") },
        { "entity from a DOCTYPE",
          blobOfText ("<!DOCTYPE KOVRAParams [ <!ENTITY v \"0.5\" > ]><KOVRAParams><PARAM id=\"masterVolume\" value=\"&v;\"/></KOVRAParams>") },
        { "character reference cut off", blobOfText ("<KOVRAParams><PARAM id=\"masterVolume\" value=\"&#x") },
        { "character reference 0", replacedText ("<PARAM ", "<PARAM x=\"&#0;\" ") },
        { "surrogate reference", replacedText ("<PARAM ", "<PARAM x=\"&#xD800;\" ") },
        { "reference beyond Unicode", replacedText ("<PARAM ", "<PARAM x=\"&#1114112;\" ") },
        { "unknown entity", replacedText ("<PARAM ", "<PARAM x=\"&nbsp;\" ") },
        { "raw < in a value", replacedText ("<PARAM ", "<PARAM x=\"<\" ") },
        { "text inside the root", replacedText ("<KOVRAParams>", "<KOVRAParams>0.5") },
        { "CDATA inside the root", replacedText ("<KOVRAParams>", "<KOVRAParams><![CDATA[x]]>") },
        { "processing instruction inside", replacedText ("<KOVRAParams>", "<KOVRAParams><?x y?>") },
        { "unterminated comment", replacedText ("<KOVRAParams>", "<KOVRAParams><!-- x") },
        { "close tag of another name", replacedText ("</KOVRAParams>", "</KOVRAParam>") },
        { "unclosed root", replacedText ("</KOVRAParams>", "") },
        { "a second root", blobOfText (goodText + "<KOVRAParams/>") },
        { "nested deeper than the limit", blobOfText (nested) },
        { "text larger than the limit", blobOfText (oversized) },
    };

    // The same processor takes every case in turn, so each refusal must also leave what earlier
    // cases left.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());

        const auto after = saveState (processor);
        // Byte equality with the first save covers every parameter, every folder and the expanded
        // row at once.
        EXPECT_TRUE (after == before);
        EXPECT_EQ (foldersOf (processor)[2], "Kit A");
        EXPECT_EQ (processor.expandedEmitter.load(), 3);
    }

    // After all the refusals a block still runs.
    EXPECT_TRUE (rendersAudio (processor));

    // The good blob itself is taken.
    restore (processor, good);
    EXPECT_FLOAT_EQ (valueOf (processor, "masterVolume"), 0.6f);
    EXPECT_EQ (processor.expandedEmitter.load(), 1);
}

TEST_F (SavedStateRefusals, NoDataOrANegativeSizeChangesNothing)
{
    // A null pointer with a non-zero size, a negative size and a zero size each leave the state as
    // it was.
    processor.setStateInformation (nullptr, 100);
    processor.setStateInformation (before.getData(), -1);
    processor.setStateInformation (before.getData(), 0);
    EXPECT_TRUE (saveState (processor) == before);
}

//==============================================================================
TEST (SavedStateUnwrap, LengthLargerThanTheBlobReadsToItsEnd)
{
    KOVRAAudioProcessor source;
    setPlain (source, "masterVolume", 0.3f);
    const auto good = saveState (source);

    // Three lengths past the text: the text plus its zero byte, the whole blob size, and the
    // largest positive int; each reads to the end of the blob, while 0x80000000, one above the
    // last, is refused among the cases above.
    for (const juce::uint32 length : { (juce::uint32) good.getSize() - 8, (juce::uint32) good.getSize(), 0x7fffffffu })
    {
        SCOPED_TRACE (length);
        auto blob = good;
        setLengthField (blob, length);

        KOVRAAudioProcessor processor;
        restore (processor, blob);
        EXPECT_FLOAT_EQ (valueOf (processor, "masterVolume"), 0.3f);
    }

    // Without the trailing zero byte, and with the length field exactly the text.
    juce::MemoryBlock withoutZero (good.getData(), good.getSize() - 1);
    KOVRAAudioProcessor processor;
    restore (processor, withoutZero);
    EXPECT_FLOAT_EQ (valueOf (processor, "masterVolume"), 0.3f);
}

TEST (SavedStateRoot, TagIsComparedIgnoringCase)
{
    KOVRAAudioProcessor source;
    setPlain (source, "masterVolume", 0.3f);
    // Only the root's tag changes case; every PARAM stays as saved.
    const auto lowerCase = edited (saveState (source), [] (juce::XmlElement& xml) { xml.setTagName ("kovraparams"); });

    KOVRAAudioProcessor processor;
    restore (processor, lowerCase);
    EXPECT_FLOAT_EQ (valueOf (processor, "masterVolume"), 0.3f);

    // The tree keeps its own type, so the next save is a regular state.
    EXPECT_EQ (xmlOf (saveState (processor))->getTagName(), "KOVRAParams");
}

//==============================================================================
TEST (SavedStateParameters, AMissingParamRestoresItsDefault)
{
    KOVRAAudioProcessor source;
    const auto withoutSeqVolume = edited (saveState (source), [] (juce::XmlElement& xml) {
        // Removes the PARAM from an otherwise default save.
        xml.removeChildElement (paramElement (xml, "seq_volume"), true);
    });

    KOVRAAudioProcessor processor;
    setPlain (processor, "seq_volume", 0.3f);
    setPlain (processor, "masterVolume", 0.4f);
    // Both parameters are moved away from their defaults first, so the checks below show what the
    // restore set.
    restore (processor, withoutSeqVolume);

    EXPECT_FLOAT_EQ (valueOf (processor, "seq_volume"), 0.8f);
    // masterVolume is in the blob at its saved default, so it is reset as well: the restore sets
    // parameters from the blob, and a missing one from its default.
    EXPECT_FLOAT_EQ (valueOf (processor, "masterVolume"), 0.8f);

    // It is back in the tree for the next save.
    EXPECT_NE (paramElement (*xmlOf (saveState (processor)), "seq_volume"), nullptr);
}

TEST (SavedStateParameters, ValuesThatAreNotNumbersGiveDefaultsAndOutOfRangeOnesAreClamped)
{
    KOVRAAudioProcessor source;

    struct Case
    {
        const char* id;
        const char* text;
        float expected;
    };
    // Each id appears once, so every edit lands on a different PARAM.
    const Case cases[] = {
        { "masterVolume", "nan", 0.8f }, // would make the output NaN
        { "seq_volume", "inf", 0.8f },
        { "looper_glide", "-inf", 50.0f },
        { "seq_portamento", "1e990000000000009", 50.0f }, // overflows the framework's own reader
        { "emitter_1_glide", "1e999", 1000.0f },
        { "emitter_2_glide", " 0.25e3x", 250.0f }, // the number at the start counts
        { "emitter_3_glide", "+300", 300.0f },
        { "emitter_4_glide", "abc", 0.0f }, // no number reads as 0
        { "emitter_5_glide", "", 0.0f },
        { "emitter_0_volume", "5", 1.0f }, // clamped by the parameter
        { "fade_in", "-3", 0.0f },
        { "globalTranspose", "99", 8.0f },
    };

    // Every listed PARAM gets its value attribute replaced with the raw text.
    const auto blob = edited (saveState (source), [&cases] (juce::XmlElement& xml) {
        for (const auto& c : cases)
            paramElement (xml, c.id)->setAttribute ("value", c.text);
    });

    KOVRAAudioProcessor processor;

    // Each parameter is first moved to the middle of its range, so a default or a range bound
    // after the restore comes from the blob and not from a fresh instance.
    for (const auto& c : cases)
        setPlain (processor, c.id, processor.parameters.getParameter (c.id)->convertFrom0to1 (0.5f));

    restore (processor, blob);

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (valueOf (processor, c.id), c.expected) << c.id << " = " << c.text;
}

TEST (SavedStateParameters, OnlyTheParametersPartOfTheTreeIsKept)
{
    // A state restored once and saved again holds one EmitterFolders and one
    // UIState: its own, not also the restored ones.
    KOVRAAudioProcessor source;
    source.setEmitterFolder (1, "Old");
    source.expandedEmitter = 2;
    // Adds a root attribute, an element of an unknown tag, a PARAM with an unknown id and an extra
    // attribute on a known PARAM; none of these may reach the next save.
    auto blob = edited (saveState (source), [] (juce::XmlElement& xml) {
        xml.setAttribute ("extra", "x");
        xml.createNewChildElement ("Unknown")->setAttribute ("id", "masterVolume");
        auto* unknownParam = xml.createNewChildElement ("PARAM");
        unknownParam->setAttribute ("id", "noSuchParameter");
        unknownParam->setAttribute ("value", "1");
        paramElement (xml, "masterVolume")->setAttribute ("note", "kept nowhere");
    });

    KOVRAAudioProcessor processor;
    restore (processor, blob);
    // Changed after the restore, so the save below shows the processor's own folder and row, not
    // the restored ones.
    processor.setEmitterFolder (1, "New");
    processor.expandedEmitter = 6;

    const auto xml = xmlOf (saveState (processor));
    // The root keeps no attributes, and the count of 150 is exactly the regular layout.
    EXPECT_EQ (xml->getNumAttributes(), 0);
    EXPECT_EQ (xml->getNumChildElements(), 150);
    EXPECT_EQ (xml->getChildByName ("Unknown"), nullptr);
    EXPECT_EQ (paramElement (*xml, "noSuchParameter"), nullptr);
    // Only id and value remain on masterVolume's PARAM.
    EXPECT_EQ (paramElement (*xml, "masterVolume")->getNumAttributes(), 2);

    // Counted by tag across all children, so a second copy anywhere would show.
    int emitterFolders = 0, uiStates = 0;
    for (const auto* child : xml->getChildIterator())
    {
        emitterFolders += child->hasTagName ("EmitterFolders") ? 1 : 0;
        uiStates += child->hasTagName ("UIState") ? 1 : 0;
    }

    EXPECT_EQ (emitterFolders, 1);
    EXPECT_EQ (uiStates, 1);
    EXPECT_EQ (xml->getChildByName ("EmitterFolders")->getChildElement (0)->getStringAttribute ("name"), "New");
    EXPECT_EQ (xml->getChildByName ("UIState")->getStringAttribute ("expandedEmitter"), "6");
}

TEST (SavedStateParameters, OfTwoParamsWithTheSameIdTheLastCounts)
{
    KOVRAAudioProcessor source;
    const auto blob = edited (saveState (source), [] (juce::XmlElement& xml) {
        // paramElement finds the first masterVolume, so the first gets 0.2 and the appended
        // duplicate 0.4.
        paramElement (xml, "masterVolume")->setAttribute ("value", 0.2);
        auto* second = xml.createNewChildElement ("PARAM");
        second->setAttribute ("id", "masterVolume");
        second->setAttribute ("value", 0.4);
    });

    KOVRAAudioProcessor processor;
    restore (processor, blob);
    EXPECT_FLOAT_EQ (valueOf (processor, "masterVolume"), 0.4f);
}

// An all-switch turned on and one single switch turned off afterwards: the
// restore gives each switch its own saved value, whatever the instance held.
TEST (SavedStateParameters, AllSwitchesOnDoNotOverrideTheSavedSingleSwitches)
{
    // An all-switch id, the id of its single switch n, how many singles there are, and the one
    // single turned off in the saved state.
    struct Family
    {
        const char* all;
        juce::String (*single) (int);
        int count;
        int offOne;
    };
    // Twelve looper pads and eight emitters.
    const Family families[] = {
        { "looper_allPlaying", [] (int n) { return "looper_pad_" + juce::String (n) + "_playing"; }, 12, 3 },
        { "emitter_allPlaying", [] (int n) { return "emitter_" + juce::String (n) + "_playing"; }, 8, 5 },
    };

    KOVRAAudioProcessor source;
    for (const auto& family : families)
    {
        // The all-switch sets every single, as the assertion checks, and then one single is turned
        // off, leaving a state the all-switch alone cannot produce.
        setPlain (source, family.all, 1.0f);
        ASSERT_FLOAT_EQ (valueOf (source, family.single (family.offOne)), 1.0f) << family.all << " sets every switch";
        setPlain (source, family.single (family.offOne), 0.0f);
    }
    const auto blob = saveState (source);

    // Three starting points: defaults, every single on with the all-switch then set off, and the
    // all-switch on.
    KOVRAAudioProcessor fresh, allOff, allOn;
    for (const auto& family : families)
    {
        setPlain (allOn, family.all, 1.0f);
        for (int n = 0; n < family.count; ++n)
            setPlain (allOff, family.single (n), 1.0f);
        setPlain (allOff, family.all, 0.0f);
    }

    // From each start, the restore gives the all-switch 1 and each single its own saved value, and
    // a save straight after gives the same bytes.
    for (auto* processor : { &fresh, &allOff, &allOn })
    {
        restore (*processor, blob);

        for (const auto& family : families)
        {
            EXPECT_FLOAT_EQ (valueOf (*processor, family.all), 1.0f) << family.all;
            for (int n = 0; n < family.count; ++n)
                EXPECT_FLOAT_EQ (valueOf (*processor, family.single (n)), n == family.offOne ? 0.0f : 1.0f) << family.single (n);
        }

        EXPECT_TRUE (saveState (*processor) == blob) << "saved again, the same bytes";
    }

    // Outside a restore the all-switch still sets every single switch.
    setPlain (fresh, "looper_allPlaying", 0.0f);
    setPlain (fresh, "looper_allPlaying", 1.0f);
    EXPECT_FLOAT_EQ (valueOf (fresh, "looper_pad_3_playing"), 1.0f);
}

// A host's values that mean what the saved ones mean: a switch at 0.14 is off,
// one at 0.5 is on. The restore changes none of their plain values, yet the
// host reads exactly the saved 0 or 1 afterwards, and hears of every other
// parameter's value as well.
TEST (SavedStateParameters, EveryValueReachesTheHostAndSwitchesReadExactlyZeroOrOne)
{
    KOVRAAudioProcessor source;
    setPlain (source, "masterVolume", 0.3f);
    setPlain (source, "looper_pad_2_playing", 1.0f);
    setPlain (source, "glide_type", 2.0f);
    const auto blob = saveState (source);

    struct Case
    {
        const char* id;
        float hostValue;
        float restored;
    };
    // Host values on either side of the middle: 0.93 and 0.5 count as on, 0.49, 0.14 and 0.01 as
    // off, matching the saved values, so no plain value changes.
    const Case cases[] = {
        { "looper_pad_2_playing", 0.93f, 1.0f },
        { "emitter_4_playing", 0.14f, 0.0f },
        { "seq_midiOutput", 0.49f, 0.0f },
        { "syncToCorvisle", 0.5f, 1.0f },
        { "sequencer_playing", 0.01f, 0.0f },
    };

    KOVRAAudioProcessor processor;
    // setValueNotifyingHost takes the 0 to 1 value directly, not a plain one.
    for (const auto& c : cases)
        processor.parameters.getParameter (c.id)->setValueNotifyingHost (c.hostValue);

    const auto host = restoreWatchedByHost (processor, blob);

    for (const auto& c : cases)
    {
        auto* parameter = processor.parameters.getParameter (c.id);
        // Compared exactly: after the restore the switch reads 0 or 1, not the 0.93 or 0.14 it
        // held.
        EXPECT_EQ (parameter->getValue(), c.restored) << c.id;
        // The recorder keeps one entry per index, so a count of one means at least one report was
        // made.
        ASSERT_EQ (host.count (parameter->getParameterIndex()), 1u) << c.id;
        EXPECT_EQ (host.at (parameter->getParameterIndex()), c.restored) << c.id;
    }

    // Every parameter is reported, and its last report equals its value after the restore.
    for (auto* parameter : processor.getParameters())
    {
        ASSERT_EQ (host.count (parameter->getParameterIndex()), 1u) << parameter->getName (100);
        EXPECT_EQ (host.at (parameter->getParameterIndex()), parameter->getValue()) << parameter->getName (100);
    }

    EXPECT_TRUE (saveState (processor) == blob) << "the plain values are the saved ones";
}

//==============================================================================
TEST (SavedStateLegacy, MaximumOfSixteenWinsOverEmitterZerosOwnOnEveryRestore)
{
    KOVRAAudioProcessor source;
    // The legacy maximum set to 16 while emitter 0 holds 4 and emitter 1 holds 5.
    setPlain (source, "emitter_maxParticles", 16.0f);
    setPlain (source, "emitter_0_maxParticles", 4.0f);
    setPlain (source, "emitter_1_maxParticles", 5.0f);
    const auto blob = saveState (source);

    KOVRAAudioProcessor processor;
    restore (processor, blob);
    // Emitter 0 takes the legacy 16; emitter 1 keeps its own 5, and the legacy parameter itself
    // stays 16.
    EXPECT_FLOAT_EQ (valueOf (processor, "emitter_0_maxParticles"), 16.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, "emitter_1_maxParticles"), 5.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, "emitter_maxParticles"), 16.0f);

    // The legacy value stays in the tree and wins again.
    setPlain (processor, "emitter_0_maxParticles", 30.0f);
    // Emitter 0 moved to 30 and the state saved and restored: the legacy 16 is still in the tree
    // and overwrites it again.
    restore (processor, saveState (processor));
    EXPECT_FLOAT_EQ (valueOf (processor, "emitter_0_maxParticles"), 16.0f);
}

TEST (SavedStateLegacy, ModeOtherThanRandomSetsEmitterZeroToAlphanumeric)
{
    struct Case
    {
        float legacyMaximum, legacyMode, ownMaximum, ownMode, expectedMaximum, expectedMode;
    };
    // Columns: legacy maximum, legacy mode, emitter 0's own maximum and mode, and emitter 0's
    // expected maximum and mode. In the second row only the mode moves, keeping the own maximum of
    // 4; in the fourth only the maximum moves, keeping the own mode of 0.
    const Case cases[] = {
        { 8.0f, 0.0f, 4.0f, 0.0f, 4.0f, 0.0f }, // defaults: emitter 0 keeps its own values
        { 8.0f, 1.0f, 4.0f, 0.0f, 4.0f, 1.0f },
        { 1.0f, 1.0f, 64.0f, 1.0f, 1.0f, 1.0f },
        { 64.0f, 0.0f, 2.0f, 0.0f, 64.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.legacyMaximum) + ", " + juce::String (c.legacyMode));
        KOVRAAudioProcessor source;
        setPlain (source, "emitter_maxParticles", c.legacyMaximum);
        setPlain (source, "emitter_mode", c.legacyMode);
        setPlain (source, "emitter_0_maxParticles", c.ownMaximum);
        setPlain (source, "emitter_0_mode", c.ownMode);

        KOVRAAudioProcessor processor;
        restore (processor, saveState (source));
        EXPECT_FLOAT_EQ (valueOf (processor, "emitter_0_maxParticles"), c.expectedMaximum);
        EXPECT_FLOAT_EQ (valueOf (processor, "emitter_0_mode"), c.expectedMode);
    }
}

TEST (SavedStateLegacy, TheHostHearsOfTheMove)
{
    KOVRAAudioProcessor source;
    setPlain (source, "emitter_maxParticles", 16.0f);
    const auto blob = saveState (source);

    KOVRAAudioProcessor processor;
    const auto host = restoreWatchedByHost (processor, blob);

    const int emitterZeroMaximum = processor.parameters.getParameter ("emitter_0_maxParticles")->getParameterIndex();
    ASSERT_EQ (host.count (emitterZeroMaximum), 1u);
    // The host hears emitter 0's maximum at 16 in its 0 to 1 form, not at whatever emitter 0 held
    // before.
    EXPECT_FLOAT_EQ (host.at (emitterZeroMaximum), processor.parameters.getParameter ("emitter_0_maxParticles")->convertTo0to1 (16.0f));
}

//==============================================================================
// A samples root with three sample folders, one folder without samples and a
// file, chosen in the process's settings.
class SavedStateWithLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Three folders each holding one sample named after the folder with " tone" appended,
        // written under the temporary root.
        for (const char* name : { "Kit A", "Kit B", "Drums" })
        {
            SampleFixtures::Folder folder;
            folder.samples.push_back ({ juce::String (name) + " tone", { "C", "E", "G" } });
            ASSERT_TRUE (SampleFixtures::writeSampleFolder (root.getFile(), name, folder).isDirectory());
        }

        // A folder with no samples, and a plain file that is not a folder.
        ASSERT_TRUE (root.getFile().getChildFile ("Empty").createDirectory());
        ASSERT_TRUE (root.getFile().getChildFile ("notes.txt").replaceWithText ("not a folder"));

        // The samples root is a process-wide setting, so every processor built in the test reads
        // this root, as the check at the start of the first test shows.
        KOVRASettings::getInstance().setSamplesRoot (root.getFile());
        ASSERT_EQ (KOVRASettings::getInstance().getSamplesRoot(), root.getFile());
    }

    // A fresh save with one Folder element per pair appended, index and name written as raw text.
    juce::MemoryBlock stateWithFolders (const std::vector<std::pair<juce::String, juce::String>>& folders)
    {
        KOVRAAudioProcessor source;
        return edited (saveState (source), [&folders] (juce::XmlElement& xml) {
            for (const auto& [index, name] : folders)
                addFolder (xml, index, name);
        });
    }

    SampleFixtures::TempDir root;
};

TEST_F (SavedStateWithLibrary, FoldersAreLoadedFromTheSamplesRootAndAssigned)
{
    KOVRAAudioProcessor processor;
    processor.setEmitterFolder (1, "Before");
    EXPECT_EQ (processor.getSamplesRoot(), root.getFile());

    // No element for emitter 1, so it keeps "Before"; emitter 7 gets "Empty" though that folder
    // loads nothing.
    restore (processor, stateWithFolders ({ { "0", "Kit A" }, { "5", "Kit B" }, { "7", "Empty" } }));

    const std::vector<juce::String> expected { "Kit A", "Before", "", "", "", "Kit B", "", "Empty" };
    EXPECT_EQ (foldersOf (processor), expected);
    EXPECT_EQ (processor.sampleLibrary.getSampleNames ("Kit A"), juce::StringArray ("Kit A tone"));
    EXPECT_EQ (processor.sampleLibrary.getSampleNames ("Kit B"), juce::StringArray ("Kit B tone"));
    // A folder that loads nothing is assigned all the same.
    EXPECT_TRUE (processor.sampleLibrary.getSampleNames ("Empty").isEmpty());
    // Drums is under the root but named by no element, so it is not loaded.
    EXPECT_TRUE (processor.sampleLibrary.getSampleNames ("Drums").isEmpty());
}

TEST_F (SavedStateWithLibrary, ElementTagsAreComparedIgnoringCase)
{
    KOVRAAudioProcessor source;
    const auto blob = edited (saveState (source), [] (juce::XmlElement& xml) {
        // Both tags lower-cased, and a Folder element added in capitals; each is still read.
        xml.getChildByName ("EmitterFolders")->setTagName ("emitterfolders");
        xml.getChildByName ("UIState")->setTagName ("uistate");
        xml.getChildByName ("uistate")->setAttribute ("expandedEmitter", 4);
        auto* folder = xml.getChildByName ("emitterfolders")->createNewChildElement ("FOLDER");
        folder->setAttribute ("index", 3);
        folder->setAttribute ("name", "Drums");
    });

    KOVRAAudioProcessor processor;
    restore (processor, blob);
    EXPECT_EQ (processor.getEmitterFolder (3), "Drums");
    EXPECT_EQ (processor.expandedEmitter.load(), 4);
}

TEST_F (SavedStateWithLibrary, UnusableFolderElementsAreSkipped)
{
    // Home holds a folder named like no sample folder; "~" must not reach it.
    ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::userHomeDirectory).isDirectory());

    struct Case
    {
        const char* what;
        juce::String index;
        juce::String name;
    };
    // Every row is refused on its own: the index must be a whole number 0 to 7 written with no
    // other characters, and the name one plain folder name with no separator, dots or emptiness.
    // 4294967298 is 2^32 + 2, so reading it into 32 bits would land on emitter 2, the one checked.
    const Case cases[] = {
        { "index 8", "8", "Kit B" },
        { "index -1", "-1", "Kit B" },
        { "index abc", "abc", "Kit B" },
        { "index 2abc", "2abc", "Kit B" },
        { "index with a space", " 2", "Kit B" },
        { "index 2.0", "2.0", "Kit B" },
        { "index beyond int", "4294967298", "Kit B" },
        { "empty index", "", "Kit B" },
        { "parent path", "2", "../x" },
        { "absolute path", "2", "/etc" },
        { "path with a separator", "2", "a/b" },
        { "sub-folder path", "2", "Kit B/samples" },
        { "dot", "2", "." },
        { "dot dot", "2", ".." },
        { "empty name", "2", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KOVRAAudioProcessor processor;
        // Emitter 2 holds a folder, so an element that is wrongly taken shows as a change here.
        processor.setEmitterFolder (2, "Kit A");

        // The element is skipped and the one after it still counts.
        restore (processor, stateWithFolders ({ { c.index, c.name }, { "6", "Drums" } }));

        EXPECT_EQ (processor.getEmitterFolder (2), "Kit A");
        EXPECT_EQ (processor.getEmitterFolder (6), "Drums");
        // Nothing of the bad name is loaded into the library.
        EXPECT_TRUE (processor.sampleLibrary.getSampleNames (c.name).isEmpty());

        for (int e : { 0, 1, 3, 4, 5, 7 })
            EXPECT_EQ (processor.getEmitterFolder (e), "") << e;
    }

    // Missing attributes: no index is -1, no name is empty.
    KOVRAAudioProcessor processor;
    processor.setEmitterFolder (0, "Kit A");
    KOVRAAudioProcessor source;
    // A Folder with a name but no index, one with an index but no name, and an element of another
    // tag: all three are skipped, so emitter 0 keeps Kit A.
    restore (processor, edited (saveState (source), [] (juce::XmlElement& xml) {
                 auto* folders = xml.getChildByName ("EmitterFolders");
                 folders->createNewChildElement ("Folder")->setAttribute ("name", "Kit B");
                 folders->createNewChildElement ("Folder")->setAttribute ("index", 0);
                 folders->createNewChildElement ("Other")->setAttribute ("index", 0);
             }));
    EXPECT_EQ (foldersOf (processor), std::vector<juce::String> ({ "Kit A", "", "", "", "", "", "", "" }));
}

TEST_F (SavedStateWithLibrary, EmittersWithoutAFolderElementKeepTheirFolders)
{
    KOVRAAudioProcessor processor;
    processor.setEmitterFolder (0, "Kit A");
    processor.setEmitterFolder (4, "Kit B");

    // Emitter 4's element replaces Kit B with Drums; emitter 0 has no element and keeps Kit A.
    restore (processor, stateWithFolders ({ { "4", "Drums" } }));
    EXPECT_EQ (foldersOf (processor), std::vector<juce::String> ({ "Kit A", "", "", "", "Drums", "", "", "" }));

    // A state without EmitterFolders at all changes no folder.
    KOVRAAudioProcessor source;
    // Without the EmitterFolders element the restore touches no folder at all.
    restore (processor, edited (saveState (source), [] (juce::XmlElement& xml) {
                 xml.removeChildElement (xml.getChildByName ("EmitterFolders"), true);
             }));
    EXPECT_EQ (foldersOf (processor), std::vector<juce::String> ({ "Kit A", "", "", "", "Drums", "", "", "" }));
}

TEST_F (SavedStateWithLibrary, RoundTripIntoAFreshInstanceSavesTheSameBytes)
{
    KOVRAAudioProcessor original;
    // The folders come from a restore, so the library is loaded before the save below.
    restore (original, stateWithFolders ({ { "0", "Kit A" }, { "3", "Kit B" }, { "7", "Drums" } }));

    // Values a host can set: float, int, bool, choice, a skewed and stepped range.
    setPlain (original, "masterVolume", 0.25f);
    setPlain (original, "globalTranspose", -3.0f);
    setPlain (original, "syncToCorvisle", 0.0f);
    setPlain (original, "emitter_2_rhythm", 3.0f);
    setPlain (original, "emitter_6_glide", 2500.0f);
    setPlain (original, "emitter_7_midiNote", 128.0f);
    setPlain (original, "looper_pad11_noteSource", 0.0f);
    setPlain (original, "exit_duration", 1234.0f);
    setPlain (original, "glide_type", 6.0f);
    setPlain (original, "looper_pad_3_playing", 1.0f);
    // Expanded row set after the parameters, so it is part of the saved state too.
    original.expandedEmitter = 4;
    const auto saved = saveState (original);

    KOVRAAudioProcessor restored;
    restore (restored, saved);
    const auto savedAgain = saveState (restored);

    // On failure, prints the first 300 bytes of the text after the header.
    EXPECT_TRUE (savedAgain == saved) << juce::String::fromUTF8 (static_cast<const char*> (savedAgain.getData()) + 8, 300);
    EXPECT_EQ (foldersOf (restored), foldersOf (original));
    EXPECT_EQ (restored.expandedEmitter.load(), 4);

    // Compares every parameter's plain value by its id; the cast gives the id, which the plain
    // parameter type lacks.
    for (auto* parameter : original.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        EXPECT_EQ (valueOf (restored, ranged->paramID), valueOf (original, ranged->paramID)) << ranged->paramID;
    }
}

// Projects reopened while the host calls no audio callback (an idle plug-in):
// after a hundred restores with no block between them, the folder that only
// the last one gives an emitter is the one it spawns from at the first block.
TEST_F (SavedStateWithLibrary, ManyRestoresWithoutABlockLeaveEachEmitterSpawningFromItsLastFolder)
{
    KOVRAAudioProcessor processor;
    // Turned off before prepareToPlay here, as in the other tests that render blocks.
    setPlain (processor, "syncToCorvisle", 0.0f);
    processor.prepareToPlay (48000.0, 256);

    KOVRAAudioProcessor source;
    // Both emitters on the same note, so one note-on below reaches both.
    setPlain (source, "emitter_0_midiNote", 61.0f); // note 60
    setPlain (source, "emitter_4_midiNote", 61.0f);
    // kitB names a folder only for emitter 4, kitA only for emitter 0, so after the last restore
    // emitter 4 still holds Kit B from the earlier ones.
    const auto kitB = edited (saveState (source), [] (juce::XmlElement& xml) { addFolder (xml, "4", "Kit B"); });
    const auto kitA = edited (saveState (source), [] (juce::XmlElement& xml) { addFolder (xml, "0", "Kit A"); });

    // A hundred and one restores with no block run between them.
    for (int i = 0; i < 100; ++i)
        restore (processor, kitB);
    restore (processor, kitA);

    EXPECT_EQ (processor.getEmitterFolder (0), "Kit A");
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    // One note-on at the first sample of the block.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor.processBlock (audio, midi);

    std::vector<juce::String> spawned;
    for (auto& voice : processor.emitterEngine.voicePool.voices)
        if (voice->isActive())
            spawned.push_back (juce::String (voice->getOwnerId()) + ":" + voice->getSample()->name);
    // Sorted, so the check does not depend on the order of the voice pool.
    std::sort (spawned.begin(), spawned.end());
    EXPECT_EQ (spawned, (std::vector<juce::String> { "0:Kit A tone", "4:Kit B tone" }));
    // None of the requests the restores made was dropped from the engine's queue.
    EXPECT_EQ (processor.emitterEngine.getRequestQueue().getNumDropped(), 0u);

    processor.releaseResources();
}

// A project reopens with what was playing playing: the saved switches meet
// the emitters before their folders load, and the emitters whose switch is on
// start once their folder is there; the host hears of no edit beyond the
// values it is told after every restore.
TEST_F (SavedStateWithLibrary, EmittersSavedPlayingPlayInAFreshInstance)
{
    KOVRAAudioProcessor source;
    source.setEmitterFolder (0, "Kit A");
    source.setEmitterFolder (1, "Kit B");
    source.setEmitterFolder (3, "Gone");
    // Four emitters: one with a folder and on, one with no folder and on, one with a folder absent
    // from the root and on, and emitter 1 with a folder but off.
    setPlain (source, "emitter_0_playing", 1.0f); // folder, on
    setPlain (source, "emitter_2_playing", 1.0f); // no folder, on
    setPlain (source, "emitter_3_playing", 1.0f); // a folder missing from the samples root
    // emitter 1: a folder, off
    ASSERT_TRUE (source.emitterEngine.settings[0].playing.load());
    const auto saved = saveState (source);

    KOVRAAudioProcessor restored;
    setPlain (restored, "syncToCorvisle", 0.0f);
    const auto reported = restoreWatchedByHost (restored, saved);

    struct Case
    {
        int emitter;
        float switchValue;
        bool playing;
    };
    for (const auto& c : { Case { 0, 1.0f, true }, Case { 1, 0.0f, false }, Case { 2, 1.0f, false }, Case { 3, 1.0f, false } })
    {
        SCOPED_TRACE ("emitter " + juce::String (c.emitter));
        const auto id = "emitter_" + juce::String (c.emitter) + "_playing";
        // Emitters 2 and 3 keep their switch at 1 and report it so, but are not playing, because
        // no folder loads for them.
        EXPECT_EQ (restored.emitterEngine.settings[c.emitter].playing.load(), c.playing);
        EXPECT_FLOAT_EQ (valueOf (restored, id), c.switchValue);
        const int index = restored.parameters.getParameter (id)->getParameterIndex();
        ASSERT_EQ (reported.count (index), 1u);
        EXPECT_FLOAT_EQ (reported.at (index), c.switchValue);
    }

    // With the host playing, emitter 0 spawns on its rhythm, and only emitter 0.
    KovraTest::TestPlayHead playHead;
    // A play head at 120 BPM and playing, set before prepareToPlay.
    playHead.set (120.0, true);
    restored.setPlayHead (&playHead);
    restored.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    std::vector<int> owners;
    // Sixty blocks of 512 samples, 30720 samples or 0.64 s at 48 kHz, collecting each voice owner
    // once.
    for (int block = 0; block < 60; ++block)
    {
        restored.processBlock (audio, midi);
        for (auto& voice : restored.emitterEngine.voicePool.voices)
            if (voice->isActive() && std::find (owners.begin(), owners.end(), voice->getOwnerId()) == owners.end())
                owners.push_back (voice->getOwnerId());
    }
    EXPECT_EQ (owners, std::vector<int> { 0 });
    restored.releaseResources();

    // Restored again over itself, nothing changes.
    restore (restored, saved);
    EXPECT_TRUE (restored.emitterEngine.settings[0].playing.load());
    EXPECT_FALSE (restored.emitterEngine.settings[2].playing.load());
}

TEST_F (SavedStateWithLibrary, FolderChosenAfterARestoreIsTheOneSaved)
{
    KOVRAAudioProcessor processor;
    restore (processor, stateWithFolders ({ { "0", "Kit A" } }));
    // Chosen after the restore, so the save must carry the new folder, not the restored one.
    processor.setEmitterFolder (0, "Kit B");

    KOVRAAudioProcessor reopened;
    restore (reopened, saveState (processor));
    EXPECT_EQ (reopened.getEmitterFolder (0), "Kit B");
}

//==============================================================================
TEST (SavedStateExpandedRow, UIStateSetsTheRowAndItsAbsenceKeepsIt)
{
    KOVRAAudioProcessor source;
    const auto base = saveState (source);

    struct Case
    {
        const char* what;
        std::function<void (juce::XmlElement&)> edit;
        int expected;
    };
    // Row 9 is outside the eight emitters and is kept as read; a missing or unreadable attribute,
    // or -2147483649, one below the smallest int, gives -1, while the smallest int itself is read
    // exactly; without UIState the row stays 5.
    const Case cases[] = {
        { "row 2", [] (juce::XmlElement& x) { x.getChildByName ("UIState")->setAttribute ("expandedEmitter", 2); }, 2 },
        { "row 9 is kept", [] (juce::XmlElement& x) { x.getChildByName ("UIState")->setAttribute ("expandedEmitter", 9); }, 9 },
        { "no attribute", [] (juce::XmlElement& x) { x.getChildByName ("UIState")->removeAttribute ("expandedEmitter"); }, -1 },
        { "not a number", [] (juce::XmlElement& x) { x.getChildByName ("UIState")->setAttribute ("expandedEmitter", "abc"); }, -1 },
        { "beyond int", [] (juce::XmlElement& x) { x.getChildByName ("UIState")->setAttribute ("expandedEmitter", "-2147483649"); }, -1 },
        { "smallest int", [] (juce::XmlElement& x) { x.getChildByName ("UIState")->setAttribute ("expandedEmitter", "-2147483648"); }, std::numeric_limits<int>::min() },
        { "no UIState", [] (juce::XmlElement& x) { x.removeChildElement (x.getChildByName ("UIState"), true); }, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KOVRAAudioProcessor processor;
        processor.expandedEmitter = 5;
        restore (processor, edited (base, c.edit));
        EXPECT_EQ (processor.expandedEmitter.load(), c.expected);
    }
}

//==============================================================================
TEST (SavedStateThreads, ConcurrentFolderAssignmentWhileTheHostSaves)
{
    // The message thread assigns folders while the host's thread saves: every
    // saved name is one that was assigned, whole.
    KOVRAAudioProcessor processor;
    // Names of different lengths, so a save that read a name while it was being replaced would
    // show a name not in this list.
    const juce::StringArray names { "Kit A", "A much longer folder name than the short one", "B" };
    std::atomic<bool> done { false };
    std::atomic<bool> allNamesWhole { true };

    // The host's thread saves 300 times while the main thread keeps assigning.
    std::thread host ([&] {
        for (int save = 0; save < 300; ++save)
        {
            const auto xml = xmlOf (saveState (processor));

            for (const auto* folder : xml->getChildByName ("EmitterFolders")->getChildIterator())
                if (! names.contains (folder->getStringAttribute ("name")))
                    allNamesWhole = false;
        }

        done = true;
    });

    // Cycles through all eight emitters and the three names until the saving thread ends.
    for (int i = 0; ! done; ++i)
        processor.setEmitterFolder (i % 8, names[i % names.size()]);

    host.join();
    EXPECT_TRUE (allNamesWhole.load());
}
}

//==============================================================================
// The looper's pads and the sequencer's tracks.
namespace
{
// Every field a saved track keeps, as text (doubles to the last digit).
std::vector<juce::String> tracksOf (const KOVRAAudioProcessor& processor)
{
    std::vector<juce::String> fields;

    // Every field on one line: doubles with 17 significant digits and the volume with 9, enough to
    // tell any two differing values apart, and the colour in hex.
    for (const auto& track : processor.sequencerEngine.getTracks())
        fields.push_back (track.name + "|" + track.folder
                          + juce::String::formatted ("|%.17g|%.17g|%.9g|", track.start, track.duration, (double) track.volume)
                          + (track.muted ? "muted" : "on") + "|" + juce::String::toHexString ((juce::int64) track.colour)
                          + "|" + juce::String (track.midiNote) + "|" + juce::String (track.midiChannel));

    return fields;
}

struct PadSetup
{
    int pad;
    const char* folder;
    LoopMode mode;
};

std::vector<juce::String> padsOf (const KOVRAAudioProcessor& processor)
{
    std::vector<juce::String> pads;

    // Each pad's folder and its loop mode as a number; LoopMode::Iterate shows as 1 in the checks
    // below.
    for (int pad = 0; pad < LooperEngine::numPads; ++pad)
        pads.push_back (processor.looperEngine.getAssignedFolder (pad) + "|" + juce::String (processor.looperEngine.pads[(size_t) pad].loopMode.load()));

    return pads;
}

void addTrack (KOVRAAudioProcessor& processor, const juce::String& folder, double start)
{
    auto& engine = processor.sequencerEngine;
    // The track is named after the sample the fixture writes in its folder.
    SequencerTrack track (folder + " tone");
    track.folder = folder;
    track.start = start;
    engine.addTrack (track);
}

bool hasSample (KOVRAAudioProcessor& processor, const juce::String& name)
{
    // Holds the library's spin lock while its sample map is read.
    const juce::SpinLock::ScopedLockType lock (processor.sampleLibrary.lock);
    return processor.sampleLibrary.samples.count (name) != 0;
}

// Renders blocks of 512; the most sequencer voices that sounded at the end of one.
int renderBlocks (KOVRAAudioProcessor& processor, int blocks)
{
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    int most = 0;

    for (int block = 0; block < blocks; ++block)
    {
        // Each block runs on the same buffer, and the count of active sequencer voices is taken
        // after it.
        processor.processBlock (audio, midi);
        int active = 0;

        for (auto& voice : processor.sequencerEngine.voicePool.voices)
            active += voice->isActive() ? 1 : 0;

        most = std::max (most, active);
    }

    return most;
}
}

class SavedStateOfPadsAndTracks : public SavedStateWithLibrary
{
protected:
    // A project with pads, loop modes, a pad count and a dozen tracks.
    void makeProject (KOVRAAudioProcessor& processor)
    {
        // Loads the three folders straight into the library, under their own names.
        for (const char* name : { "Kit A", "Kit B", "Drums" })
            ASSERT_TRUE (processor.sampleLibrary.loadFolder (root.getFile().getChildFile (name), name));

        for (const auto& setup : { PadSetup { 0, "Kit A", LoopMode::Iterate }, PadSetup { 3, "Kit B", LoopMode::Repeat },
                                   PadSetup { 11, "Drums", LoopMode::Iterate } })
        {
            ASSERT_TRUE (processor.looperEngine.assignFolder (setup.pad, setup.folder));
            // The loop mode is stored as an int.
            processor.looperEngine.pads[(size_t) setup.pad].loopMode = (int) setup.mode;
        }

        // Pad count 7 and loop length 12.5, both different from a fresh instance's.
        processor.looperPadCount = 7;
        processor.sequencerEngine.setLoopLength (12.5);

        const char* folders[] = { "Kit A", "Kit B", "Drums" };

        for (int i = 0; i < 12; ++i)
        {
            // Folders cycle Kit A, Kit B, Drums; starts run from 0.125 to 11 * 0.75 + 0.125 =
            // 8.375, all inside the 12.5 loop.
            addTrack (processor, folders[i % 3], i * 0.75 + 0.125);
            processor.sequencerEngine.editTrack (i, [i] (SequencerTrack& track) {
                // i / 7.0 has no short decimal form, for example 0.1 + 1 / 7.0 for track 1, so a
                // saved duration must keep every digit to come back equal.
                track.duration = 0.1 + i / 7.0;
                track.volume = 0.05f * (float) (i + 1);
                // Tracks 1, 5 and 9 are muted.
                track.muted = i % 4 == 1;
                track.colour = 0xff000000u | (juce::uint32) (i * 0x151515);
                track.midiNote = 36 + i * 7;
                // Channels 1 + (5i mod 16): track 3 gets 16, track 0 gets 1, so both ends of the
                // range appear.
                track.midiChannel = 1 + (i * 5) % 16;
            });
        }
    }
};

TEST_F (SavedStateOfPadsAndTracks, PadsLoopModesPadCountAndADozenTracksComeBackInAFreshInstance)
{
    KOVRAAudioProcessor original;
    makeProject (original);
    const auto saved = saveState (original);

    // The new elements follow the ones every earlier version wrote.
    const auto xml = xmlOf (saved);
    juce::StringArray lastTags;
    // The last four children, after all the PARAMs.
    for (int i = xml->getNumChildElements() - 4; i < xml->getNumChildElements(); ++i)
        lastTags.add (xml->getChildElement (i)->getTagName());
    EXPECT_EQ (lastTags, juce::StringArray ({ "EmitterFolders", "UIState", "LooperPads", "Sequencer" }));
    // Three pads have a folder, so three pad elements; twelve tracks, so twelve track elements.
    EXPECT_EQ (xml->getChildByName ("LooperPads")->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildByName ("Sequencer")->getNumChildElements(), 12);

    KOVRAAudioProcessor restored;
    restore (restored, saved);

    EXPECT_EQ (padsOf (restored), padsOf (original));
    EXPECT_EQ (padsOf (restored)[0], "Kit A|1");
    EXPECT_EQ (restored.looperPadCount.load(), 7);
    EXPECT_EQ (restored.sequencerEngine.loopLength.load(), 12.5);
    ASSERT_EQ (restored.sequencerEngine.getTracks().size(), 12u);
    EXPECT_EQ (tracksOf (restored), tracksOf (original));

    // The restore loads each folder the pads and tracks name.
    for (const char* name : { "Kit A tone", "Kit B tone", "Drums tone" })
        EXPECT_TRUE (hasSample (restored, name)) << name;

    const auto savedAgain = saveState (restored);
    // On failure, prints the whole text after the header.
    EXPECT_TRUE (savedAgain == saved) << juce::String::fromUTF8 (static_cast<const char*> (savedAgain.getData()) + 8, (int) savedAgain.getSize() - 9);

    // Restored over itself, nothing changes either.
    restore (restored, savedAgain);
    EXPECT_TRUE (saveState (restored) == saved);
}

TEST_F (SavedStateOfPadsAndTracks, SwitchesSavedOnStartThePadsAndTheSequencerWithTheirTracks)
{
    KOVRAAudioProcessor source;
    makeProject (source);
    // Pad 0 has a folder and is on, pad 5 has none and is on, pad 3 has a folder and is off.
    setPlain (source, "looper_pad_0_playing", 1.0f); // a folder, on
    setPlain (source, "looper_pad_5_playing", 1.0f); // no folder, on
    setPlain (source, "sequencer_playing", 1.0f);
    // pad 3: a folder, off
    const auto saved = saveState (source);

    KOVRAAudioProcessor restored;
    setPlain (restored, "syncToCorvisle", 0.0f);
    restore (restored, saved);
    restored.prepareToPlay (48000.0, 512);
    // One block, so the pads and the sequencer can start before the checks.
    renderBlocks (restored, 1);

    EXPECT_TRUE (restored.looperEngine.pads[0].isPlaying.load());
    EXPECT_EQ (restored.looperEngine.getCurrentVoiceStatus (0), LooperEngine::VoiceStatus::sounding);
    EXPECT_EQ (restored.looperEngine.getSampleNames (0), juce::StringArray ("Kit A tone"));
    EXPECT_FALSE (restored.looperEngine.pads[3].isPlaying.load());
    // Pad 5's switch is on, but with no folder it has no voice.
    EXPECT_EQ (restored.looperEngine.getCurrentVoiceStatus (5), LooperEngine::VoiceStatus::idle);
    EXPECT_TRUE (restored.sequencerEngine.isPlaying.load());
    EXPECT_EQ (restored.sequencerEngine.getTracks().size(), 12u);
    EXPECT_GT (renderBlocks (restored, 40), 0) << "the tracks sound"; // past the first one's start
    restored.releaseResources();
}

TEST_F (SavedStateOfPadsAndTracks, UnusablePadAndTrackElementsAreSkipped)
{
    KOVRAAudioProcessor source;
    const auto blob = edited (saveState (source), [] (juce::XmlElement& xml) {
        auto* pads = xml.getChildByName ("LooperPads");
        // A pad count of 13 is refused: the count stays at 5 below.
        pads->setAttribute ("count", 13);

        // Only the last pair is usable; index 12 is past the twelve pads, and the others have a
        // bad index or name. The tag is lower-case "pad" and is still read.
        for (const auto& [index, name] : { std::pair<const char*, const char*> { "12", "Kit A" }, { "-1", "Kit A" }, { "abc", "Kit A" }, { "", "Kit A" }, { "1", "../x" }, { "1", "a/b" }, { "1", "" }, { "1", "." }, { "1", "/etc" }, { "2", "Kit B" } })
        {
            auto* pad = pads->createNewChildElement ("pad");
            pad->setAttribute ("index", index);
            pad->setAttribute ("name", name);
            pad->setAttribute ("loopMode", "2");
        }

        auto* sequencer = xml.getChildByName ("Sequencer");
        // An unreadable loop length leaves the 9.0 set below.
        sequencer->setAttribute ("loopLength", "nan");

        auto addTrackElement = [sequencer] (const char* name, const char* folder) {
            auto* track = sequencer->createNewChildElement ("Track");
            track->setAttribute ("name", name);
            track->setAttribute ("folder", folder);
            return track;
        };

        // Tracks with a path for a folder, an empty folder or an empty name are skipped, and so is
        // the element of another tag.
        addTrackElement ("Kit A tone", "../Kit A");
        addTrackElement ("Kit A tone", "");
        addTrackElement ("Kit A tone", "/etc");
        addTrackElement ("", "Kit A");
        sequencer->createNewChildElement ("Other")->setAttribute ("name", "Kit A tone");

        // Every field unusable: each keeps what a new track has.
        auto* defaults = addTrackElement ("Kit A tone", "Kit A");
        // Each field is unusable and keeps a new track's value: start 0, duration 0, volume 1, not
        // muted, colour ff808080, note 60, channel 1.
        for (const auto& [attribute, text] : { std::pair<const char*, const char*> { "start", "-1" }, { "duration", "inf" }, { "volume", "-0.5" }, { "muted", "yes" }, { "colour", "123456789" }, { "midiNote", "abc" }, { "midiChannel", "1.5" } })
            defaults->setAttribute (attribute, text);

        // Values beyond the ranges are brought into them.
        auto* clamped = addTrackElement ("Kit B tone", "Kit B");
        // Note 200 is brought down to 127, channel 0 up to 1, and muted 2 reads as muted; the
        // colour is read as hex text.
        clamped->setAttribute ("midiNote", 200);
        clamped->setAttribute ("midiChannel", 0);
        clamped->setAttribute ("muted", 2);
        clamped->setAttribute ("colour", "FF00aa11");
    });

    KOVRAAudioProcessor processor;
    processor.looperPadCount = 5;
    processor.sequencerEngine.setLoopLength (9.0);
    restore (processor, blob);

    auto expectedPads = padsOf (source);
    // Pad 2 takes Kit B with mode 0; the loopMode text "2" leaves it at 0.
    expectedPads[2] = "Kit B|0";
    EXPECT_EQ (padsOf (processor), expectedPads);
    EXPECT_EQ (processor.looperPadCount.load(), 5);
    EXPECT_EQ (processor.sequencerEngine.loopLength.load(), 9.0);
    EXPECT_EQ (tracksOf (processor), (std::vector<juce::String> {
                                         "Kit A tone|Kit A|0|0|1|on|ff808080|60|1",
                                         "Kit B tone|Kit B|0|0|1|muted|ff00aa11|127|1" }));
}

// A project opened while its library is away keeps every folder by name and
// plays nothing of them; saved so, it loses nothing; with the library back,
// reopened or chosen again in the settings, everything loads and plays.
TEST_F (SavedStateOfPadsAndTracks, ALibraryThatIsAwayLosesNothing)
{
    KOVRAAudioProcessor source;
    makeProject (source);
    source.setEmitterFolder (0, "Kit A");
    source.setEmitterFolder (5, "Drums");
    setPlain (source, "emitter_0_playing", 1.0f);
    setPlain (source, "looper_pad_0_playing", 1.0f);
    const auto saved = saveState (source);

    // The root is moved beside itself and an empty folder made in its place, so the root still
    // exists but holds no sample folders.
    const auto away = root.getFile().getSiblingFile (root.getFile().getFileName() + " away");
    ASSERT_TRUE (root.getFile().moveFileTo (away));
    ASSERT_TRUE (root.getFile().createDirectory());

    auto opened = std::make_unique<KOVRAAudioProcessor>();
    setPlain (*opened, "syncToCorvisle", 0.0f);
    restore (*opened, saved);

    // Every folder is kept by name though none loads.
    EXPECT_EQ (foldersOf (*opened), std::vector<juce::String> ({ "Kit A", "", "", "", "", "Drums", "", "" }));
    EXPECT_EQ (padsOf (*opened), padsOf (source));
    EXPECT_EQ (tracksOf (*opened), tracksOf (source));
    // Emitter 0's switch is on, but it does not play while its folder is missing.
    EXPECT_FALSE (opened->emitterEngine.settings[0].playing.load());
    EXPECT_FALSE (hasSample (*opened, "Kit A tone"));

    opened->prepareToPlay (48000.0, 512);
    // Forty blocks sound no sequencer voice, and pad 0 does not play.
    EXPECT_EQ (renderBlocks (*opened, 40), 0);
    EXPECT_FALSE (opened->looperEngine.pads[0].isPlaying.load());
    opened->releaseResources();

    const auto savedAway = saveState (*opened);
    // Byte equality with the first save: no folder name, pad or track was lost while the library
    // was away.
    EXPECT_TRUE (savedAway == saved) << "the next save writes every folder again";

    // The empty root is removed and the real one moved back under its own path.
    ASSERT_TRUE (root.getFile().deleteRecursively());
    ASSERT_TRUE (away.moveFileTo (root.getFile()));

    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<KOVRAAudioProcessor>()> bringBack;
    };
    // Two ways back: a new processor restoring the state saved while away, or the same processor
    // loading its named folders again. The second moves opened out, so it must come last.
    const Case cases[] = {
        { "the project reopened", [&] {
             auto reopened = std::make_unique<KOVRAAudioProcessor>();
             setPlain (*reopened, "syncToCorvisle", 0.0f);
             restore (*reopened, savedAway);
             return reopened;
         } },
        { "the library folder chosen again", [&] {
             opened->loadNamedFolders();
             return std::move (opened);
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = c.bringBack();

        for (const char* name : { "Kit A tone", "Kit B tone", "Drums tone" })
            EXPECT_TRUE (hasSample (*processor, name)) << name;

        // Emitter 0 plays again; emitter 5 has a folder but its switch was never on.
        EXPECT_TRUE (processor->emitterEngine.settings[0].playing.load());
        EXPECT_FALSE (processor->emitterEngine.settings[5].playing.load());
        EXPECT_EQ (padsOf (*processor), padsOf (source));
        EXPECT_EQ (tracksOf (*processor), tracksOf (source));

        processor->prepareToPlay (48000.0, 512);
        // One block, so pad 0 has started when checked.
        renderBlocks (*processor, 1);
        EXPECT_EQ (processor->looperEngine.getCurrentVoiceStatus (0), LooperEngine::VoiceStatus::sounding);
        EXPECT_EQ (processor->looperEngine.getSampleNames (11), juce::StringArray ("Drums tone"));
        processor->releaseResources();
        // Each way back saves the same bytes as the project did before the library went away.
        EXPECT_TRUE (saveState (*processor) == saved);
    }
}

// Names that are plain but name no folder under the samples root (gone, a
// file, "~", which is not the home folder here) are kept and load nothing.
TEST_F (SavedStateWithLibrary, FolderNamesMissingUnderTheRootAreKeptByName)
{
    // Home holds a folder named like no sample folder; "~" must not reach it.
    ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::userHomeDirectory).isDirectory());

    KOVRAAudioProcessor processor;
    // "Gone" is not under the root, notes.txt is a file, "~" is a plain name here, and Kit A is a
    // real folder.
    restore (processor, stateWithFolders ({ { "1", "Gone" }, { "2", "notes.txt" }, { "3", "~" }, { "4", "Kit A" } }));

    // All four names are kept as given, each on its own emitter.
    EXPECT_EQ (foldersOf (processor), std::vector<juce::String> ({ "", "Gone", "notes.txt", "~", "Kit A", "", "", "" }));

    for (const char* name : { "Gone", "notes.txt", "~" })
        EXPECT_TRUE (processor.sampleLibrary.getSampleNames (name).isEmpty()) << name;

    EXPECT_EQ (processor.sampleLibrary.getSampleNames ("Kit A"), juce::StringArray ("Kit A tone"));
}

// A state written before pads and tracks were saved (a committed blob)
// restores as it always did: the pads, tracks, loop length and pad count
// stay as they are, and the saved state again begins with the same text.
TEST_F (SavedStateOfPadsAndTracks, AnOlderStateRestoresAsBefore)
{
    // The fixture's directory comes from the build as KOVRA_TEST_FIXTURES_DIR.
    const auto fixture = juce::File (KOVRA_TEST_FIXTURES_DIR).getChildFile ("state-without-pads-and-tracks.bin");
    juce::MemoryBlock old;
    ASSERT_TRUE (fixture.loadFileAsData (old));
    // The fixture has no LooperPads element, so it comes from before pads and tracks were saved.
    ASSERT_EQ (xmlOf (old)->getChildByName ("LooperPads"), nullptr);

    KOVRAAudioProcessor processor;
    // Pads, tracks, pad count and loop length set first, so any change the old state made to them
    // would show.
    makeProject (processor);
    const auto padsBefore = padsOf (processor);
    const auto tracksBefore = tracksOf (processor);
    restore (processor, old);

    EXPECT_EQ (foldersOf (processor), std::vector<juce::String> ({ "Kit A", "", "", "", "", "Kit B", "", "" }));
    EXPECT_EQ (processor.expandedEmitter.load(), 5);
    EXPECT_FLOAT_EQ (valueOf (processor, "masterVolume"), 0.25f);
    EXPECT_FLOAT_EQ (valueOf (processor, "looper_pad_3_playing"), 1.0f);
    EXPECT_TRUE (processor.emitterEngine.settings[0].playing.load());
    EXPECT_EQ (padsOf (processor), padsBefore);
    EXPECT_EQ (tracksOf (processor), tracksBefore);
    EXPECT_EQ (processor.looperPadCount.load(), 7);
    EXPECT_EQ (processor.sequencerEngine.loopLength.load(), 12.5);

    // Removing the two newer elements from a fresh save gives exactly the old bytes, so every
    // element an older state holds is still written the same way.
    const auto savedAgain = edited (saveState (processor), [] (juce::XmlElement& xml) {
        xml.removeChildElement (xml.getChildByName ("LooperPads"), true);
        xml.removeChildElement (xml.getChildByName ("Sequencer"), true);
    });
    EXPECT_TRUE (savedAgain == old);
}
