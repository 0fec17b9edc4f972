#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <unordered_map>
#include <vector>

// The reader of a sample library's JSON files (samples_data.json): one pass
// over the text, in time and memory linear in its size however many
// properties an object has.
//
//     if (const auto json = FolderJson::parse (text))
//         for (const auto& property : json->getProperties())            // the file's order
//             if (const auto* entry = FolderJson::Object::of (property.value))
//                 if (const auto* names = entry->find ("note_names"))
//                     ...
//
// It takes the texts that JUCE's JSON parser takes and reads them as it does
// (trailing commas, strings in single quotes as values, its escapes, ints,
// int64s and doubles alike), with these differences:
// - Objects are FolderJson::Object, not juce::DynamicObject: a var holding
//   one answers Object::of(), and its names are plain strings, never
//   juce::Identifiers (whose global pool grows by a sorted insert per name).
//   As in a DynamicObject, a name that appears again keeps its first place and
//   takes the later value.
// - A text nesting arrays and objects deeper than `maxDepth` is refused.
// - Integers beyond the int64 range and exponents of more than nine digits
//   read as the doubles they stand for (an exponent of more than nine digits
//   as one of 999999999, beyond every double either way), where JUCE's parser
//   would wrap them round.
// - A minus sign must be followed by a number (blanks between them allowed).
// Anything after the top-level object is ignored. Any thread.
namespace FolderJson
{
inline constexpr int maxNestingDepth = 64;

class Object : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Object>;

    struct Property
    {
        juce::String name;
        juce::var value;
    };

    // In the text's order, each name once.
    const std::vector<Property>& getProperties() const noexcept { return properties; }

    // The value of a property, or nullptr.
    const juce::var* find (const juce::String& name) const;

    // The object that `value` holds, or nullptr.
    static const Object* of (const juce::var& value) noexcept;

    // Adds a property at the end, or replaces the value of the one of
    // that name in its place.
    void set (juce::String name, juce::var value);

private:
    // Objects of a few properties are searched; larger ones keep an index.
    static constexpr size_t indexFrom = 8;

    // Not noexcept, which makes the standard library keep each name's
    // hash with it: growing the index then never hashes a name again.
    struct NameHash
    {
        size_t operator() (const juce::String& name) const { return static_cast<size_t> (name.hash()); }
    };

    std::vector<Property> properties;
    std::unordered_map<juce::String, size_t, NameHash> index;
};

// The top-level object of `text`, or null when the text is no JSON object
// (or is refused, see above).
Object::Ptr parse (const juce::String& text, int maxDepth = maxNestingDepth);
}
