// Fuzzes KOVRAAudioProcessor::setStateInformation with the bytes a host might
// hand over. Every input starts from the same state; after it, the state the
// processor saves must read back into exactly the same state (what the
// plug-in writes, it never refuses).
//
// The run's HOME holds a Music folder (the samples root without a settings
// file) with the sample folder "Kit" (samples_data.json and one WAV file) and
// the empty folder "Empty", so that Folder elements can name real folders.
//
//     kovra_fuzz_state --write-seeds=<folder>
// writes the seed corpus (states this plug-in writes, cut and damaged ones)
// and exits.

#include "fuzz/FuzzSupport.h"
#include "plugin/PluginProcessor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <vector>

namespace
{
void writeSampleFolder (const juce::File& folder)
{
    folder.createDirectory();
    folder.getChildFile ("samples_data.json").replaceWithText (R"({ "tone": { "note_names": ["C", "E", "G"] } })");

    juce::WavAudioFormat wav;
    auto stream = folder.getChildFile ("tone.wav").createOutputStream();

    if (stream == nullptr)
        return;

    // On success the writer owns the stream, so the stream's unique_ptr is released only once the
    // writer is known to exist. Releasing it earlier would leak the stream when createWriterFor
    // fails, and keeping it after success would delete the stream twice.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));

    if (writer == nullptr)
        return;

    stream.release();
    juce::AudioBuffer<float> audio (1, 256);

    // A sine of amplitude 0.5: sample 0 is 0, and sample 16 is sin(1.6) * 0.5, about 0.4998, so no
    // value can clip.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, (float) std::sin (i * 0.1) * 0.5f);

    // The writer goes out of scope at the end of the function and closes the stream it owns.
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// A state is whatever getStateInformation produces, so every comparison and seed uses the
// plug-in's own format.
juce::MemoryBlock saveState (KOVRAAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

void restore (KOVRAAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

// Restoring the fresh state alone would leave folders from the last input in place, because that
// state names none. So emitters 0 to 7 and every pad lose their folders first, pads go back to
// Repeat and no emitter row is expanded. Only then is the fresh state restored, so that each input
// starts from the same processor.
void resetToFresh (KOVRAAudioProcessor& processor, const juce::MemoryBlock& freshState)
{
    for (int e = 0; e < 8; ++e)
        processor.setEmitterFolder (e, {});

    // The fresh state has no pad folders (and no tracks, which its restore
    // clears): the pads lose theirs here.
    for (int pad = 0; pad < LooperEngine::numPads; ++pad)
    {
        // Pads without a folder are skipped, so assignFolder is called only where there is
        // something to clear.
        if (processor.looperEngine.getAssignedFolder (pad).isNotEmpty())
            processor.looperEngine.assignFolder (pad, {});

        processor.looperEngine.pads[(size_t) pad].loopMode = (int) LoopMode::Repeat;
    }

    processor.expandedEmitter = -1;
    restore (processor, freshState);
}

// Takes a value in the parameter's own units, maps it into 0..1 with the parameter's range, and
// sets it with host notification, as a host edit would. The id must name an existing parameter.
void setPlain (KOVRAAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Wraps raw XML text in the layout that getXmlFromBinary reads: a magic int, the UTF-8 byte count,
// the bytes and a closing zero byte. JUCE's writeInt writes ints little-endian. For "<a/>" this
// gives 4 + 4 + 4 + 1 = 13 bytes.
juce::MemoryBlock wrapText (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Decodes a blob into XML, lets the caller change the tree, and encodes it again. This way a seed
// differs from a real state only where the edit touches it, and its header and length stay
// consistent.
juce::MemoryBlock edited (const juce::MemoryBlock& blob, const std::function<void (juce::XmlElement&)>& edit)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    edit (*xml);
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

// Writes the seeds with the same processor the harness uses, so they start from states it really
// writes. The processor is left changed, and the caller exits right after.
void writeSeeds (const juce::File& folder, KOVRAAudioProcessor& processor, const juce::MemoryBlock& freshState)
{
    folder.createDirectory();
    std::vector<std::pair<juce::String, juce::MemoryBlock>> seeds;

    seeds.emplace_back ("fresh", freshState);

    // A state with parameters of every kind away from their defaults, folders
    // on emitters 0 and 5 and an expanded row.
    const auto folders = edited (freshState, [] (juce::XmlElement& xml) {
        auto* list = xml.getChildByName ("EmitterFolders");

        for (const auto& [index, name] : { std::pair<int, const char*> { 0, "Kit" }, { 5, "Empty" } })
        {
            auto* element = list->createNewChildElement ("Folder");
            element->setAttribute ("index", index);
            element->setAttribute ("name", name);
        }
    });
    // The edited XML is restored and the parameters are set before saving. As a result "full"
    // holds only what the processor kept, in its own encoding.
    restore (processor, folders);
    setPlain (processor, "masterVolume", 0.25f);
    setPlain (processor, "globalTranspose", -3.0f);
    setPlain (processor, "syncToCorvisle", 0.0f);
    setPlain (processor, "emitter_7_midiNote", 61.0f);
    setPlain (processor, "exit_duration", 1234.0f);
    setPlain (processor, "emitter_maxParticles", 16.0f);
    setPlain (processor, "emitter_mode", 1.0f);
    processor.expandedEmitter = 3;
    // "full" is the base for all later edits, cuts and damaged copies.
    const auto full = saveState (processor);
    seeds.emplace_back ("folders-and-values", full);

    // Pad count 9 sits beside three Pad elements, and pad 11 names "Gone", a folder that does not
    // exist. Of the 14 tracks, track 12 points at "Gone" and track 13 at "Empty". The values step
    // per track: track 3 starts at 3.75, track 13 has volume 0.25 + 13 / 16 = 1.0625, channel 14
    // and colour ff20304d.
    seeds.emplace_back ("pads-and-tracks", edited (full, [] (juce::XmlElement& xml) {
                            auto* pads = xml.getChildByName ("LooperPads");
                            pads->setAttribute ("count", 9);

                            for (const auto& [index, name, mode] : { std::tuple<int, const char*, int> { 0, "Kit", 1 }, { 7, "Empty", 0 }, { 11, "Gone", 1 } })
                            {
                                auto* pad = pads->createNewChildElement ("Pad");
                                pad->setAttribute ("index", index);
                                pad->setAttribute ("name", name);
                                pad->setAttribute ("loopMode", mode);
                            }

                            auto* sequencer = xml.getChildByName ("Sequencer");
                            sequencer->setAttribute ("loopLength", 16.5);

                            for (int i = 0; i < 14; ++i)
                            {
                                auto* track = sequencer->createNewChildElement ("Track");
                                track->setAttribute ("name", i == 12 ? "lost" : "tone");
                                track->setAttribute ("folder", i == 12 ? "Gone" : i == 13 ? "Empty"
                                                                                          : "Kit");
                                track->setAttribute ("start", i * 1.25);
                                track->setAttribute ("duration", 0.0058);
                                track->setAttribute ("volume", 0.25 + i / 16.0);
                                track->setAttribute ("muted", i % 3 == 0 ? 1 : 0);
                                track->setAttribute ("colour", juce::String::toHexString ((juce::int64) (0xff203040u + (juce::uint32) i)));
                                track->setAttribute ("midiNote", 48 + i);
                                track->setAttribute ("midiChannel", 1 + i);
                            }
                        }));
    // Lower-case tag names, number attributes given as text, indexes out of range or not numbers,
    // and names that look like paths or are empty. Each track also gets text values for every
    // numeric attribute.
    seeds.emplace_back ("unusable-pads-and-tracks", edited (full, [] (juce::XmlElement& xml) {
                            auto* pads = xml.getChildByName ("LooperPads");
                            pads->setAttribute ("count", "13");

                            for (const auto& [index, name] : { std::pair<const char*, const char*> { "12", "Kit" }, { "-1", "Kit" }, { "x", "Kit" }, { "1", "../x" }, { "1", "a/b" }, { "1", "" }, { "1", ".." }, { "2", "~" } })
                            {
                                auto* pad = pads->createNewChildElement ("pad");
                                pad->setAttribute ("index", index);
                                pad->setAttribute ("name", name);
                                pad->setAttribute ("loopMode", "7");
                            }

                            auto* sequencer = xml.getChildByName ("Sequencer");
                            sequencer->setAttribute ("loopLength", "1e999");

                            for (const auto& [name, folder] : { std::pair<const char*, const char*> { "tone", "../Kit" }, { "tone", "" }, { "", "Kit" }, { "../tone", "Kit" }, { "tone", "Kit" } })
                            {
                                auto* track = sequencer->createNewChildElement ("track");
                                track->setAttribute ("name", name);
                                track->setAttribute ("folder", folder);

                                for (const auto& [attribute, text] : { std::pair<const char*, const char*> { "start", "nan" }, { "duration", "-inf" }, { "volume", "1e40" }, { "muted", "-2147483649" }, { "colour", "fffffffff" }, { "midiNote", "-5" }, { "midiChannel", "99" } })
                                    track->setAttribute (attribute, text);
                            }
                        }));
    // Only the root tag's case changes, and the rest is the full state.
    seeds.emplace_back ("lower-case-root", edited (full, [] (juce::XmlElement& xml) { xml.setTagName ("kovraparams"); }));
    // Folder names include paths, ".", "..", "~" and the missing "Gone". The expandedEmitter
    // attribute is removed from UIState, so its absence is fed in too.
    seeds.emplace_back ("unusable-folders", edited (full, [] (juce::XmlElement& xml) {
                            auto* list = xml.getChildByName ("EmitterFolders");

                            for (const auto& [index, name] : { std::pair<const char*, const char*> { "8", "Kit" }, { "-1", "Kit" }, { "abc", "Kit" }, { "1", "../x" }, { "1", "/etc" }, { "1", "a/b" }, { "1", "." }, { "1", ".." }, { "1", "" }, { "1", "~" }, { "1", "Gone" }, { "2", "Kit" } })
                            {
                                auto* element = list->createNewChildElement ("folder");
                                element->setAttribute ("index", index);
                                element->setAttribute ("name", name);
                            }

                            xml.getChildByName ("UIState")->removeAttribute ("expandedEmitter");
                        }));
    // The eight texts repeat over the PARAM elements: the ninth PARAM gets "nan" again, since i %
    // 8 wraps.
    seeds.emplace_back ("values-not-numbers", edited (full, [] (juce::XmlElement& xml) {
                            const char* texts[] = { "nan", "inf", "-inf", "1e999", "abc", "", "0x10", "-2147483649" };
                            int i = 0;

                            for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
                                param->setAttribute ("value", texts[i++ % 8]);
                        }));
    // Entity references, decimal and hex character references and a comment, in a file that is
    // otherwise well formed.
    seeds.emplace_back ("text-with-references", wrapText ("<?xml version=\"1.0\"?>\n<KOVRAParams a=\"&amp;&lt;&#233;&#x1F3B9;\">"
                                                          "<!-- c --><PARAM id=\"masterVolume\" value=\"0.5\"/></KOVRAParams>"));

    // Cut and damaged copies of the full state.
    const auto size = (int) full.getSize();

    // A cut at 8 keeps only the header, and size - 1 drops just the closing zero byte.
    for (const int cut : { 8, 9, 20, 100, size / 2, size - 2, size - 1 })
        seeds.emplace_back ("cut-" + juce::String (cut), juce::MemoryBlock (full.getData(), (size_t) cut));

    // Overwrites the length field at bytes 4..7, where wrapText and copyXmlToBinary put it.
    // swapIfBigEndian keeps it little-endian on any host, so the blob's text stays the same and
    // only its declared length changes.
    auto withLength = [&full] (juce::uint32 length) {
        juce::MemoryBlock copy (full);
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (length);
        std::memcpy (static_cast<char*> (copy.getData()) + 4, &littleEndian, 4);
        return copy;
    };

    seeds.emplace_back ("length-0", withLength (0));
    seeds.emplace_back ("length-minus-1", withLength (0xffffffffu));
    seeds.emplace_back ("length-2-31", withLength (0x80000000u));
    seeds.emplace_back ("length-beyond-the-blob", withLength ((juce::uint32) size + 100));
    seeds.emplace_back ("length-short", withLength (40));

    // Overwrites the bytes at a given offset in a copy of the full state.
    auto withBytes = [&full] (int offset, std::initializer_list<unsigned char> bytes) {
        juce::MemoryBlock copy (full);
        int i = offset;

        for (auto b : bytes)
            static_cast<unsigned char*> (copy.getData())[i++] = b;

        return copy;
    };

    seeds.emplace_back ("wrong-magic", withBytes (0, { 'V', 'C', '2', '?' }));
    seeds.emplace_back ("invalid-utf8", withBytes (60, { 0xc3, 0x28 }));
    // size - 2 is the last byte of text, right before the closing zero, so a four-byte UTF-8 lead
    // byte ends the text unfinished.
    seeds.emplace_back ("utf8-lead-at-the-end", withBytes (size - 2, { 0xf0 }));

    // Nests 100 levels of <a> inside the root element.
    std::string deep = "<KOVRAParams>";
    for (int i = 0; i < 100; ++i) deep += "<a>";
    for (int i = 0; i < 100; ++i) deep += "</a>";
    seeds.emplace_back ("nested", wrapText (deep + "</KOVRAParams>"));
    // An entity whose value refers to itself.
    seeds.emplace_back ("doctype-entity", wrapText ("<!DOCTYPE KOVRAParams [ <!ENTITY e \"<a>&e;</a>\" > ]><KOVRAParams>&e;</KOVRAParams>"));
    // The text ends inside a character reference, and it closes neither the attribute nor any
    // element.
    seeds.emplace_back ("reference-at-the-end", wrapText ("<KOVRAParams><PARAM id=\"masterVolume\" value=\"&#x"));

    for (const auto& [name, blob] : seeds)
        folder.getChildFile ("seed-" + name).replaceWithData (blob.getData(), blob.getSize());

    std::printf ("wrote %d seeds into %s\n", (int) seeds.size(), folder.getFullPathName().toRawUTF8());
}

// Both objects are made with new and never deleted, so they outlive static destruction. freshState
// holds the state of a processor that has not yet seen any input.
KOVRAAudioProcessor* processor = nullptr;
const juce::MemoryBlock* freshState = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    // HOME is set and Music/Kit and Music/Empty are written before JUCE starts and the processor
    // is made, so that the processor finds the samples root in the temporary home.
    const auto home = KovraFuzz::useTemporaryHome();
    writeSampleFolder (home.getChildFile ("Music/Kit"));
    home.getChildFile ("Music/Empty").createDirectory();

    KovraFuzz::initialiseJuce();

    processor = new KOVRAAudioProcessor();
    freshState = new juce::MemoryBlock (saveState (*processor));

    if (const auto seedFolder = KovraFuzz::argument (*argc, *argv, "write-seeds"); seedFolder.isNotEmpty())
    {
        writeSeeds (juce::File::getCurrentWorkingDirectory().getChildFile (seedFolder), *processor, *freshState);
        std::exit (0);
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Sizes that do not fit the int that setStateInformation takes are rejected. Returning -1
    // keeps them out of the corpus.
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return -1;

    resetToFresh (*processor, *freshState);
    processor->setStateInformation (data, (int) size);

    // Saving, restoring and saving again must give the same bytes. Any state the processor writes
    // must therefore read back into exactly that state, whatever the input did.
    const auto saved = saveState (*processor);
    restore (*processor, saved);
    const auto savedAgain = saveState (*processor);

    if (! (saved == savedAgain))
    {
        // The printout skips the 8-byte header and the closing zero byte, and shows only the XML
        // text of each state.
        std::fprintf (stderr, "the state saved after this input does not read back the same:\n%s\n---\n%s\n",
                      juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9).toRawUTF8(),
                      juce::String::fromUTF8 (static_cast<const char*> (savedAgain.getData()) + 8, (int) savedAgain.getSize() - 9).toRawUTF8());
        std::abort();
    }

    return 0;
}
