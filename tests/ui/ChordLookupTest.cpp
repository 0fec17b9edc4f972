/*
 * Tests ChordLookup's root names by pitch class, formatChordName's cleanup of stored chord types
 * into display text, and findChord's search of the chord map, both in the table getInstance holds
 * and in maps built from JSON text. findChord takes a 12-bit mask and a chord root and reads the
 * set relative to that root, so a chord moved together with its root finds the same entry. Among a
 * key's interpretations it returns the one rooted at 0, else the first stored. A badge name chains
 * findChord, getRootName and formatChordName, as the fixture's nameOf does.
 */
#include "ui/ChordLookup.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>

namespace
{
// The literals below hold UTF-8 byte sequences, so they go through fromUTF8 to compare as text.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// Sets bit p for each pitch class p, e.g. { 0, 4, 7 } gives 1 + 16 + 128 = 145.
juce::uint16 maskOf (std::initializer_list<int> pitchClasses)
{
    juce::uint16 mask = 0;

    for (const auto pitchClass : pitchClasses)
        mask = static_cast<juce::uint16> (mask | (1u << pitchClass));

    return mask;
}

TEST (ChordLookupRootName, SpellsFlatsAndFallsBackToC)
{
    const auto& lookup = ChordLookup::getInstance();

    struct Case
    {
        int pitchClass;
        const char* name;
    };
    // 0 to 11 each get a name, with 1, 3, 6, 8 and 10 spelt as flats; any other value, such as 12,
    // 13, -1 or INT_MIN, names C.
    const Case cases[] = {
        { 0, "C" },
        { 1, "D\xe2\x99\xad" },
        { 2, "D" },
        { 3, "E\xe2\x99\xad" },
        { 4, "E" },
        { 5, "F" },
        { 6, "G\xe2\x99\xad" },
        { 7, "G" },
        { 8, "A\xe2\x99\xad" },
        { 9, "A" },
        { 10, "B\xe2\x99\xad" },
        { 11, "B" },
        { 12, "C" },
        { -1, "C" },
        { 13, "C" },
        { std::numeric_limits<int>::min(), "C" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lookup.getRootName (c.pitchClass), utf8 (c.name)) << "pitch class " << c.pitchClass;
}

TEST (ChordLookupFormat, CleansUpChordTypes)
{
    const auto& lookup = ChordLookup::getInstance();

    struct Case
    {
        const char* rootName;
        const char* chordType;
        const char* result;
    };
    // By these cases: a leading "_" is dropped, together with a one- or two-letter lower-case
    // prefix before it; a last "-" followed only by digits, or by nothing, is cut with what
    // follows unless it starts the type ("7-5-12" gives "7-5", while "-5" and "maj-x" stay); "#"
    // becomes the sharp sign, and "b" becomes the flat sign except as the first character; the
    // result is the root, a space, then the rest, so an empty type leaves "C ".
    const Case cases[] = {
        { "A", "_13#9-110", "A 13\xe2\x99\xaf"
                            "9" },
        { "C", "_M7-0", "C M7" },
        { "D\xe2\x99\xad", "_m7\xe2\x99\xad"
                           "5-25",
          "D\xe2\x99\xad m7\xe2\x99\xad"
          "5" },
        { "E\xe2\x99\xad", "_M7(add#11/6)-23", "E\xe2\x99\xad M7(add\xe2\x99\xaf"
                                               "11/6)" },
        { "G", "_7 alt.-91", "G 7 alt." },
        { "A", "a_13#9-110", "A 13\xe2\x99\xaf"
                             "9" },
        { "C", "cs_m7-13", "C m7" },
        { "F", "b9", "F b9" },
        { "F", "7b9", "F 7\xe2\x99\xad"
                      "9" },
        { "C", "maj-x", "C maj-x" },
        { "C", "-5", "C -5" },
        { "C", "", "C " },
        // Sharp and flat signs read byte by byte as single-byte characters.
        { "C", "7\xc3\xa2\xc2\x99\xc2\xad"
               "9",
          "C 7\xe2\x99\xad"
          "9" },
        { "C", "13\xc3\xa2\xc2\x99\xc2\xaf"
               "11",
          "C 13\xe2\x99\xaf"
          "11" },
        { "C", "7\xc3\xa2"
               "9",
          "C 7\xc3\xa2"
          "9" },
        { "C", "7\xc3\xa2\xc2\x99", "C 7\xc3\xa2\xc2\x99" },
        // Sharp sign kept, upper-case B kept, "b" after the first character.
        { "C", "7\xe2\x99\xaf"
               "9",
          "C 7\xe2\x99\xaf"
          "9" },
        { "C", "Bb", "C B\xe2\x99\xad" },
        { "C", "_bb", "C b\xe2\x99\xad" },
        // Only a one- or two-letter lower-case prefix is a root name.
        { "C", "Cs_m7", "C Cs_m7" },
        { "C", "cde_m7-3", "C cde_m7" },
        { "C", "c1_m7", "C c1_m7" },
        { "C", "_", "C " },
        // The voicing number may be empty; only the last "-" counts.
        { "C", "m7-", "C m7" },
        { "C", "7-5-12", "C 7-5" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lookup.formatChordName (utf8 (c.rootName), utf8 (c.chordType)), utf8 (c.result))
            << "chord type " << c.chordType;
}

class EmbeddedChordTable : public ::testing::Test
{
protected:
    const ChordLookup& lookup = ChordLookup::getInstance();

    // The root name comes from the root passed in, not the entry's own root; the chord type comes
    // from the found entry, and "(none)" is returned when findChord finds nothing.
    juce::String nameOf (juce::uint16 mask, int root) const
    {
        const auto* entry = lookup.findChord (mask, root);
        return entry == nullptr ? juce::String ("(none)")
                                : lookup.formatChordName (lookup.getRootName (root), entry->chordType);
    }
};

TEST_F (EmbeddedChordTable, MajorSeventhSetHoldsItsInterpretationsInTableOrder)
{
    const auto found = lookup.chordMap.find ("0,4,7,11");
    ASSERT_NE (found, lookup.chordMap.end());

    struct Expected
    {
        const char* chordType;
        int root;
    };
    // The key holds three interpretations in the table's order, all with the same prime form; the
    // first is rooted at 9 and the other two at 0.
    const Expected expected[] = { { "_m9-97", 9 }, { "_M7-0", 0 }, { "_M7-39", 0 } };

    ASSERT_EQ (found->second.size(), std::size (expected));

    for (size_t i = 0; i < found->second.size(); ++i)
    {
        EXPECT_EQ (found->second[i].chordType, expected[i].chordType) << "interpretation " << i;
        EXPECT_EQ (found->second[i].root, expected[i].root) << "interpretation " << i;
        EXPECT_EQ (found->second[i].primeForm, (std::vector<int> { 0, 4, 7, 11 }));
    }
}

TEST_F (EmbeddedChordTable, FindsTheInterpretationRootedAtTheChordRoot)
{
    const auto* cMajorSeventh = lookup.findChord (maskOf ({ 0, 4, 7, 11 }), 0);
    ASSERT_NE (cMajorSeventh, nullptr);
    EXPECT_EQ (cMajorSeventh->chordType, "_M7-0");
    EXPECT_EQ (cMajorSeventh->root, 0);

    // The same chord on A gives the same key, so the same interpretation.
    EXPECT_EQ (lookup.findChord (maskOf ({ 9, 1, 4, 8 }), 9), cMajorSeventh);

    // Bits 12 to 15 are ignored; chord roots outside 0..11 wrap.
    EXPECT_EQ (lookup.findChord (static_cast<juce::uint16> (maskOf ({ 0, 4, 7, 11 }) | 0xf000), 0), cMajorSeventh);
    EXPECT_EQ (lookup.findChord (maskOf ({ 0, 4, 7, 11 }), 12), cMajorSeventh);
    // INT_MIN is 12 * -178956971 + 4, so it wraps to 4, and 4, 8, 11, 3 above 4 are again 0, 4, 7,
    // 11.
    EXPECT_EQ (lookup.findChord (maskOf ({ 4, 8, 11, 3 }), std::numeric_limits<int>::min()), cMajorSeventh);

    // The set lies 0, 3, 6, 9 above D; the entry returned is one rooted at 0.
    const auto* dDiminished = lookup.findChord (maskOf ({ 2, 5, 8, 11 }), 2);
    ASSERT_NE (dDiminished, nullptr);
    EXPECT_EQ (dDiminished->root, 0);
    EXPECT_TRUE (dDiminished->chordType.startsWith ("_dim-")) << dDiminished->chordType;
}

TEST_F (EmbeddedChordTable, NamesChordsAsTheBadgeShowsThem)
{
    struct Case
    {
        std::initializer_list<int> pitchClasses;
        int root;
        const char* name;
    };
    // Each case runs mask, lookup and formatting end to end; the root passed names the chord, e.g.
    // A for the set on 9, even though the entry found is rooted at 0.
    const Case cases[] = {
        { { 0, 4, 7, 11 }, 0, "C M7" },
        { { 9, 1, 4, 8 }, 9, "A M7" },
        { { 2, 5, 8, 11 }, 2, "D dim" },
        { { 0, 1, 4, 7, 10 }, 0, "C 7\xe2\x99\xad"
                                 "9" },
        { { 0, 3, 4, 7, 10 }, 0, "C 7\xe2\x99\xaf"
                                 "9" },
        { { 3, 6, 9, 1 }, 3, "E\xe2\x99\xad m7\xe2\x99\xad"
                             "5" },
        { { 7, 11, 2, 5, 9, 4 }, 7, "G 13" },
        { { 0, 3, 7, 10 }, 0, "C m7" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (nameOf (maskOf (c.pitchClasses), c.root), utf8 (c.name));
}

TEST_F (EmbeddedChordTable, NoChordForSetsOutsideTheTable)
{
    struct Case
    {
        juce::uint16 mask;
        int root;
    };
    // 0xf000 lies only in the ignored bits, so it reads as the empty mask; three-note sets, a
    // cluster and all twelve pitch classes find nothing.
    const Case cases[] = {
        { maskOf ({ 0, 4, 7 }), 0 }, // three notes
        { maskOf ({ 9, 0, 4 }), 9 },
        { 0, 0 },                       // no pitch class
        { 0xf000, 0 },                  // only bits 12 to 15
        { maskOf ({ 0, 1, 2, 3 }), 0 }, // a cluster
        { 0x0fff, 0 },                  // all twelve
    };

    for (const auto& c : cases)
        EXPECT_EQ (lookup.findChord (c.mask, c.root), nullptr) << "mask " << c.mask;
}

TEST_F (EmbeddedChordTable, EveryChordIsNamedOnItsOwnRoot)
{
    ASSERT_FALSE (lookup.chordMap.empty());

    for (const auto& [key, entries] : lookup.chordMap)
    {
        for (const auto& entry : entries)
        {
            // Every stored set has four to six pitch classes, and every chord type starts with the
            // "_" that formatChordName drops.
            ASSERT_GE (entry.primeForm.size(), 4u) << key;
            ASSERT_LE (entry.primeForm.size(), 6u) << key;
            ASSERT_TRUE (entry.chordType.startsWith ("_")) << key;

            juce::uint16 mask = 0;
            for (const auto pitchClass : entry.primeForm)
                mask = static_cast<juce::uint16> (mask | (1u << pitchClass));

            // The prime form, taken as pitch classes on the entry's own root, must find an entry,
            // and the one found is rooted at 0.
            const auto* found = lookup.findChord (mask, entry.root);
            ASSERT_NE (found, nullptr) << entry.chordType << " on " << entry.root;
            EXPECT_EQ (found->root, 0) << entry.chordType << " on " << entry.root;
        }
    }
}

TEST (ChordLookupText, UnusableTextGivesAnEmptyMap)
{
    // Empty, blank, truncated and non-JSON text, JSON values that are not objects, and an object
    // with no entries all give an empty map, after which findChord finds nothing.
    for (const auto* text : { "", "   ", "{", "not json", "{\"c_M7-0\": {\"root\": 0,", "[1, 2, 3]", "42",
                              "\"c_M7-0\"", "null", "{}" })
    {
        const ChordLookup lookup { juce::String (text) };
        EXPECT_TRUE (lookup.chordMap.empty()) << "text: " << text;
        EXPECT_EQ (lookup.findChord (maskOf ({ 0, 4, 7, 11 }), 0), nullptr) << "text: " << text;
    }
}

TEST (ChordLookupText, KeepsStoredOrderAndDefaultsMissingKeys)
{
    const ChordLookup lookup { juce::String (R"({
        "x_6-1": { "chord_type": "_6-1", "root": 9, "prime_form_kinda": [0, 4, 7, 9] },
        "number": 5,
        "list": [0, 4, 7, 9],
        "b_m7-2": { "chord_type": "_m7-2", "root": 4, "prime_form_kinda": [0, 4, 7, 9] },
        "f_m7-3": { "chord_type": "_m7-3", "root": 5, "prime_form_kinda": [0, 3, 7, 10] },
        "c_m7-3": { "chord_type": "_m7-3", "root": 0, "prime_form_kinda": [0, 3, 7, 10] },
        "empty": {},
        "text_form": { "chord_type": "_x-4", "root": 2, "prime_form_kinda": "0,4,7" },
        "unsorted": { "chord_type": "_y-5", "root": 1, "prime_form_kinda": [7, 0, 4] }
    })") };

    // Four keys remain: 0,4,7,9 and 0,3,7,10 from the full entries, "" from "empty" and
    // "text_form", and 7,0,4 from "unsorted"; "number" and "list" are not objects and add nothing.
    ASSERT_EQ (lookup.chordMap.size(), 4u);

    const auto& sixths = lookup.chordMap.at ("0,4,7,9");
    ASSERT_EQ (sixths.size(), 2u);
    EXPECT_EQ (sixths[0].chordType, "_6-1");
    EXPECT_EQ (sixths[0].root, 9);
    EXPECT_EQ (sixths[1].chordType, "_m7-2");

    // A missing or non-array prime form leaves primeForm empty and files the entry under the empty
    // key; a missing chord_type and root give "" and 0.
    const auto& withoutSet = lookup.chordMap.at ("");
    ASSERT_EQ (withoutSet.size(), 2u);
    EXPECT_EQ (withoutSet[0].chordType, "");
    EXPECT_EQ (withoutSet[0].root, 0);
    EXPECT_TRUE (withoutSet[0].primeForm.empty());
    EXPECT_EQ (withoutSet[1].chordType, "_x-4");
    EXPECT_TRUE (withoutSet[1].primeForm.empty());

    // The key keeps the stored order of the pitch classes.
    ASSERT_EQ (lookup.chordMap.count ("7,0,4"), 1u);

    // No interpretation rooted at 0: the first one in table order.
    const auto* sixth = lookup.findChord (maskOf ({ 0, 4, 7, 9 }), 0);
    ASSERT_NE (sixth, nullptr);
    EXPECT_EQ (sixth->chordType, "_6-1");

    // One rooted at 0 wins over earlier ones.
    const auto* minorSeventh = lookup.findChord (maskOf ({ 2, 5, 9, 0 }), 2);
    ASSERT_NE (minorSeventh, nullptr);
    EXPECT_EQ (minorSeventh->root, 0);
    EXPECT_EQ (minorSeventh, &lookup.chordMap.at ("0,3,7,10")[1]);

    // An empty mask names nothing, even when entries without a set exist.
    EXPECT_EQ (lookup.findChord (0, 0), nullptr);

    // Sorted intervals never match a key stored out of order.
    EXPECT_EQ (lookup.findChord (maskOf ({ 0, 4, 7 }), 0), nullptr);
}
} // namespace
