#pragma once

// Compares what FolderJson reads from a text with what JUCE's own JSON parser
// reads from it, for the texts JUCE's parser reads safely (see below). Used by
// the reader's tests and by the samples fuzzer. Header only, no GoogleTest.

#include "engine/FolderJson.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace JsonComparison
{
// Texts that JUCE's parser reads without overflowing or recursing too deep,
// and where FolderJson's own rules do not apply: no run of more than 18
// digits (nine after an exponent's letter), few enough brackets that no
// nesting can pass FolderJson's limit, and every minus sign followed by a
// digit (JUCE's parser reads "-.5" and "-x" in ways of its own).
inline bool isSafeForJuceParser (const juce::String& text)
{
    int brackets = 0, digitRun = 0;
    bool afterExponentLetter = false;
    juce::juce_wchar previous = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool isDigit = c >= '0' && c <= '9';
        brackets += (c == '[' || c == '{') ? 1 : 0;

        if (! isDigit)
            afterExponentLetter = c == 'e' || c == 'E' || ((c == '+' || c == '-') && (previous == 'e' || previous == 'E'));

        digitRun = isDigit ? digitRun + 1 : 0;
        previous = c;

        if (digitRun > (afterExponentLetter ? 9 : 18) || brackets > FolderJson::maxNestingDepth)
            return false;

        if (c == '-')
        {
            auto next = p + 1;

            while (next.isWhitespace())
                ++next;

            if (! (*next >= '0' && *next <= '9'))
                return false;
        }
    }

    return true;
}

// A scalar as text; JSON has no infinities or NaN, so those are named.
inline juce::String describe (const juce::var& value)
{
    if (value.isDouble() && ! std::isfinite (static_cast<double> (value)))
        return juce::String (static_cast<double> (value));

    return juce::JSON::toString (value, true);
}

// An empty string when `mine` (FolderJson) and `theirs` (juce::JSON) hold the
// same: objects with the same names in the same order, arrays, and scalars of
// the same type and value. Else where they differ first.
inline juce::String difference (const juce::var& mine, const juce::var& theirs, const juce::String& path = "$")
{
    if (const auto* object = FolderJson::Object::of (mine))
    {
        auto* other = theirs.getDynamicObject();

        if (other == nullptr)
            return path + ": an object against " + juce::JSON::toString (theirs, true);

        const auto& properties = object->getProperties();
        const auto& otherProperties = other->getProperties();

        if ((int) properties.size() != otherProperties.size())
            return path + ": " + juce::String ((int) properties.size()) + " properties against " + juce::String (otherProperties.size());

        for (int i = 0; i < otherProperties.size(); ++i)
        {
            const auto& property = properties[(size_t) i];

            if (property.name != otherProperties.getName (i).toString())
                return path + ": property " + juce::String (i) + " is \"" + property.name + "\" against \"" + otherProperties.getName (i).toString() + "\"";

            if (auto d = difference (property.value, otherProperties.getValueAt (i), path + "." + property.name); d.isNotEmpty())
                return d;
        }

        return {};
    }

    if (theirs.getDynamicObject() != nullptr)
        return path + ": not an object";

    if (const auto* array = mine.getArray())
    {
        const auto* other = theirs.getArray();

        if (other == nullptr || other->size() != array->size())
            return path + ": arrays differ in size";

        for (int i = 0; i < array->size(); ++i)
            if (auto d = difference (array->getReference (i), other->getReference (i), path + "[" + juce::String (i) + "]"); d.isNotEmpty())
                return d;

        return {};
    }

    const bool sameType = mine.isVoid() == theirs.isVoid() && mine.isBool() == theirs.isBool() && mine.isInt() == theirs.isInt()
                          && mine.isInt64() == theirs.isInt64() && mine.isDouble() == theirs.isDouble() && mine.isString() == theirs.isString()
                          && mine.isArray() == theirs.isArray();

    // Doubles compare by value: juce::var's own comparison takes a difference,
    // which is NaN for two infinities of one sign. Both NaN counts as the same.
    const auto sameDouble = [&] {
        const auto a = static_cast<double> (mine), b = static_cast<double> (theirs);
        return a == b || (std::isnan (a) && std::isnan (b));
    };

    if (! sameType || ! (mine.isDouble() ? sameDouble() : mine.equalsWithSameType (theirs)))
        return path + ": " + describe (mine) + " against " + describe (theirs);

    return {};
}

// An empty string when FolderJson reads `text` as JUCE's parser does (both
// refusing it, or both reading the same object); call it only for texts
// isSafeForJuceParser accepts.
inline juce::String compareWithJuce (const juce::String& text)
{
    const auto mine = FolderJson::parse (text);
    juce::var theirs;
    const bool theyRead = juce::JSON::parse (text, theirs).wasOk() && theirs.getDynamicObject() != nullptr;

    if (mine == nullptr || ! theyRead)
        return (mine == nullptr) == ! theyRead ? juce::String()
                                               : juce::String (mine == nullptr ? "refused, JUCE reads it" : "read, JUCE refuses it");

    return difference (juce::var (mine.get()), theirs);
}
}
