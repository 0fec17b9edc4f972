#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <memory>

// Reading and writing the plug-in's saved state: a blob that wraps one line of
// XML (JUCE's binary XML form):
//
//   offset 0   "VC2!" (0x21324356, little-endian)
//   offset 4   N, the number of bytes of XML text that follow (blob size - 9)
//   offset 8   the XML text, UTF-8, on one line
//   offset 8+N a zero byte
//
// The XML holds the parameter tree ("KOVRAParams" with one "PARAM" per
// parameter), then "EmitterFolders" with a "Folder" (index, name) for each
// emitter that has a folder, then "UIState" (expandedEmitter), then
// "LooperPads" (count, and a "Pad" with index, name and loopMode for each pad
// that has a folder) and "Sequencer" (loopLength, and a "Track" for each
// track in lane order); see ProjectState.cpp. States written before the last
// two existed restore as they always did: what they lack is left as it is.
//
// The blob comes from a host's project file, so it is checked before any JUCE
// parser sees it: the wrapper, then the text (see PlainXml.h).
namespace SavedState
{
constexpr juce::uint32 magic = 0x21324356;

// The text this plug-in writes stays far below this (about 7 kB, and less
// than 20 kB with eight folder names of the longest kind); JUCE's parser is
// not given more.
constexpr std::size_t maxTextBytes = std::size_t (1) << 20;

// The tree is three levels deep.
constexpr int maxDepth = 32;

// The XML text of a blob: used only when the blob has at least 9 bytes,
// starts with the magic and its length field, read as a signed 32-bit
// number, is above 0. The text is the first min(length, size - 8) bytes
// from offset 8, up to a zero byte. Empty when any of that fails.
struct Text
{
    const char* data = nullptr;
    std::size_t size = 0;
};

Text unwrap (const void* blob, int sizeInBytes) noexcept;

// The blob's XML element, or null when the wrapper, the text's checks or
// the parse fail.
std::unique_ptr<juce::XmlElement> parse (const void* blob, int sizeInBytes);

// A parameter tree of the given type made from the "PARAM" children of a
// saved root: one "PARAM" (id, value) for each child whose id names one of
// `parameters`, in document order; of several children with the same id
// the last one counts, as it does for the framework's own tree. A value
// that is not a finite number is left out, so that the parameter takes its
// default. Other children and attributes are not carried over: they mean
// nothing to the parameters and would be written back with every save.
juce::ValueTree makeParameterTree (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& parameters);

// The number at the start of a value text, read the way the framework
// reads a parameter's value ("0.25", " 1e3", "+2", "0.5x" is 0.5, "abc"
// is 0, "nan" and "inf" are themselves), but without its reader, which
// overflows an int on long exponents, and without regard to the locale.
// False when the number is beyond the range of double.
bool parseNumber (const juce::String& text, double& result) noexcept;

// The shortest decimal text that parseNumber reads back as exactly
// `value` ("8", "0.125", "1.6714285714285715"): the framework's own
// writing of a double keeps fewer digits than a double holds.
juce::String formatNumber (double value);

// The first child of `parent` with this tag, ignoring case; null if none.
const juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, const juce::String& tag);

// Decimal text of an int ("-1", "5", "007"), nothing else: no sign but
// '-', no spaces, no other characters, within the range of int.
bool parseInteger (const juce::String& text, int& result) noexcept;

// A folder name that can only mean a folder directly under the samples
// root: not empty, without a path separator, and neither "." nor "..".
bool isPlainFolderName (const juce::String& name);

// root/name for a plain name, without the framework's reading of names
// that start with '~' (which getChildFile takes for the home folder).
juce::File childFolder (const juce::File& root, const juce::String& name);

// Whether a string holds valid UTF-8 text, the only folder names written
// into a state: a name read from the disk may hold any bytes, and its
// escaped form would not pass the text check on the way back.
bool isValidText (const juce::String& text);
}
