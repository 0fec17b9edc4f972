/*
 * Turns a saved-state blob into checked XML and a parameter tree, and supplies the strict readers
 * and writers that the restore code uses for numbers, integers, folder names and text. unwrap
 * checks the wrapper and finds the text, and parse runs the plain-XML check on that text before
 * JUCE's parser sees it. makeParameterTree keeps only the PARAM children whose id is a known
 * parameter. formatNumber and parseNumber are paired, so a written double reads back exactly.
 */
#include "plugin/SavedState.h"

#include "plugin/PlainXml.h"
#include "plugin/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>

namespace SavedState
{
Text unwrap (const void* blob, int sizeInBytes) noexcept
{
    if (blob == nullptr || sizeInBytes < 9)
        return {};

    const auto* bytes = static_cast<const char*> (blob);

    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return {};

    const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    // The length is clipped to the bytes after the 8-byte header: a 20-byte blob claiming 100
    // bytes yields at most 12, and a zero byte cuts it shorter still.
    const auto available = juce::jmin ((std::size_t) length, (std::size_t) sizeInBytes - 8);
    const auto* text = bytes + 8;
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));

    return { text, zero != nullptr ? (std::size_t) (zero - text) : available };
}

std::unique_ptr<juce::XmlElement> parse (const void* blob, int sizeInBytes)
{
    const auto text = unwrap (blob, sizeInBytes);

    if (! KovraText::isPlainXmlDocument (text.data, text.size, { maxTextBytes, maxDepth }))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text.data, (int) text.size));
}

juce::ValueTree makeParameterTree (const juce::XmlElement& root, const juce::AudioProcessorValueTreeState& parameters)
{
    static const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");
    const auto& paramTag = paramType.toString();

    juce::ValueTree tree (parameters.state.getType());
    std::map<juce::String, int> indexOfId;

    for (const auto* child : root.getChildIterator())
    {
        // The framework's tree has exactly this type (hasTagName would ignore case).
        if (child->getTagName() != paramTag)
            continue;

        const auto id = child->getStringAttribute (idProperty);

        if (parameters.getParameter (id) == nullptr)
            continue;

        juce::ValueTree param (paramType);
        param.setProperty (idProperty, id, nullptr);

        double value = 0.0;

        if (child->hasAttribute (valueProperty.toString())
            && parseNumber (child->getStringAttribute (valueProperty), value)
            && std::isfinite (value) && std::isfinite ((float) value))
            param.setProperty (valueProperty, value, nullptr);

        // A repeated id replaces the earlier PARAM at its old position, so ids a, b, a give a tree
        // of a (second value) then b.
        if (const auto found = indexOfId.find (id); found != indexOfId.end())
        {
            tree.removeChild (found->second, nullptr);
            tree.addChild (param, found->second, nullptr);
        }
        else
        {
            // Taken before the append, the child count is exactly the index the new child gets.
            indexOfId.emplace (id, tree.getNumChildren());
            tree.appendChild (param, nullptr);
        }
    }

    return tree;
}

bool parseNumber (const juce::String& text, double& result) noexcept
{
    const char* p = text.toRawUTF8();
    const char* const end = p + text.getNumBytesAsUTF8();

    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;

    // The '+' is skipped because from_chars rejects it, but only when a number could follow: "+2"
    // reads 2, while "+-1" keeps the '+', fails to parse and so reads 0.
    if (p < end && *p == '+' && end - p > 1 && p[1] != '-')
        ++p;

    double value = 0.0;
    // The general format also accepts "nan" and "inf" and stops at the first character that is not
    // part of the number, which gives the "0.5x" reading of 0.5.
    const auto parsed = std::from_chars (p, end, value, std::chars_format::general);

    if (parsed.ec == std::errc::result_out_of_range)
        return false;

    // Text that starts with no number reads as 0, as the framework reads it.
    result = parsed.ec == std::errc() ? value : 0.0;
    return true;
}

juce::String formatNumber (double value)
{
    char text[64];
    // Without a format argument, to_chars writes the shortest text that round-trips to the same
    // double.
    const auto written = std::to_chars (text, text + sizeof (text), value);
    return written.ec == std::errc() ? juce::String (text, (size_t) (written.ptr - text)) : juce::String ("0");
}

const juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, const juce::String& tag)
{
    for (const auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;

    return nullptr;
}

bool parseInteger (const juce::String& text, int& result) noexcept
{
    auto p = text.getCharPointer();
    // Only a single leading '-' is taken; "-" alone then fails the empty check.
    const bool negative = *p == '-';

    if (negative)
        ++p;

    if (p.isEmpty())
        return false;

    juce::int64 value = 0;

    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c < '0' || c > '9')
            return false;

        value = value * 10 + (c - '0');

        // The bound is INT_MAX + 1 so "-2147483648" survives until negation; checking after each
        // digit keeps the int64 from overflowing on long digit runs.
        if (value > (juce::int64) std::numeric_limits<int>::max() + 1)
            return false;
    }

    value = negative ? -value : value;

    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;

    result = (int) value;
    return true;
}

bool isPlainFolderName (const juce::String& name)
{
    return name.isNotEmpty()
           && ! name.containsChar (juce::File::getSeparatorChar())
           && name != "."
           && name != "..";
}

juce::File childFolder (const juce::File& root, const juce::String& name)
{
    auto path = root.getFullPathName();

    // Adding the separator only when it is missing avoids a doubled separator for a root such as
    // "/".
    if (! path.endsWithChar (juce::File::getSeparatorChar()))
        path << juce::File::getSeparatorString();

    return juce::File (path + name);
}

bool isValidText (const juce::String& text)
{
    return KovraText::isValidUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
}
