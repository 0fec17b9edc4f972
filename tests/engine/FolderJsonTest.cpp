/*
 * Checks FolderJson against JUCE's own JSON parser and against its own limits. A fixed list of
 * texts and thousands of seeded mutations of a realistic file must each be read exactly as JUCE
 * reads them, whether accepted or refused. Separate tests pin down where FolderJson departs on
 * purpose: a nesting limit, numbers too large for 64-bit integers, and large objects whose index
 * must keep order and repeated names as small objects do. JsonComparison supplies the safety
 * filter and the comparison; an empty comparison result counts as agreement.
 */
#include "engine/FolderJson.h"
#include "tests/support/JsonComparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
// Takes the bytes as UTF-8, so the non-ASCII names and spaces in the list arrive as characters
// rather than as bytes read in some other encoding.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Texts where JUCE's parser has a reading of its own (accepting or refusing):
// FolderJson reads each the same way.
TEST (FolderJson, ReadsWhatJucesParserReadsTheWayItDoes)
{
    // Covers repeated names, trailing and doubled commas, leading zeros, both sides of the 32-bit
    // limits, malformed numbers and literals, bad escapes, truncated texts, non-object roots,
    // comments, odd whitespace and a byte order mark.
    const char* const texts[] = {
        R"({ "kick": { "note_names": ["C", "E"], "pitch_classes": [0, 4.0, 4.5, -3, "7", true, false, null] }, "_library_type": "loop" })",
        R"({ "a": 1, "b": [1, 2.5, -3, 1e3, 1E-2, 0.5e+1, 'single', "esc\n\t\\\/\"\u00e9\q"], "c": { "d": {}, "e": [] } })",
        R"({ "a": 1, "a": 2, "b": 3, "a": 4 })",
        R"({ "a": { "x": 1 }, "a": [2] })",
        R"({ "a": 1, })",
        R"({ "a": [1, 2, ], "b": [] , })",
        R"({ "a": [,] })",
        R"({ "a": [1,,2] })",
        R"({ , })",
        R"({ "a": 01, "b": 007.5, "c": 2147483647, "d": 2147483648, "e": -2147483648, "f": -2147483647, "g": 999999999 })",
        R"({ "a": - 5, "b": -0, "c": -0.0 })",
        R"({ "a": 1. })",
        R"({ "a": 1e })",
        R"({ "a": 1e5.5 })",
        R"({ "a": 1x })",
        R"({ "a": 1: })",
        R"({ "a": 1	})",
        R"({ "a": true, "b": false, "c": null })",
        R"({ "a": tru })",
        R"({ "a": nul })",
        R"({ "a": truex })",
        R"({ "": 1 })",
        R"({ 'a': 1 })",
        R"({ a: 1 })",
        R"({ "a" 1 })",
        R"({ "a": 1 "b": 2 })",
        R"({ "a": "\u004" })",
        R"({ "a": "\u004g" })",
        R"({ "a": "x\u0000y" })",
        R"({ "a": "\uD83D\uDE00" })",
        R"({ "a": "unterminated })",
        R"({ "a": "x\)",
        R"({ "a": 1)",
        R"({ "a": [1)",
        "{",
        "{ \"a\"",
        "",
        "   \n\t {}",
        "{} trailing",
        "{ \"a\": 1 } }}}",
        "[ { \"a\": 1 } ]",
        "12",
        "\"text\"",
        "null",
        R"({ /* comment */ "a": 1 })",
        "{ \"Käse – 音\": { \"note_names\": [\"C\", \"d♯\"] }, \"naïve\": 1 }",
        "{ \"a\":\xe2\x80\x83 1 }",
        "{ \"a\": 1\xe2\x80\x83}",
        "{\xc2\xa0\"a\": 1 }",
        "\xef\xbb\xbf{ \"bom\": 1 }",
        R"({ "a": [0e967621 ]}]})",
        R"({ "a": [0e400, 1e400, -1e400, 0.0e999999999, 5e-400] })",
    };

    for (const char* text : texts)
    {
        const auto json = utf8 (text);
        // ASSERT rather than EXPECT: every entry of this fixed list must be one the filter passes,
        // and the test stops at the first that is not.
        ASSERT_TRUE (JsonComparison::isSafeForJuceParser (json)) << text;
        EXPECT_EQ (JsonComparison::compareWithJuce (json), juce::String()) << text;
    }
}

// Seeded mutations of a realistic file: every one is read as JUCE reads it.
TEST (FolderJson, MutatedTextsAreReadAsJucesParserReadsThem)
{
    // Even unmutated, the text holds a repeated "kick" and a single-quoted 'D', so repeated names
    // and single quotes are exercised in every round.
    const std::string base = R"({ "_library_type": "loop", "kick": { "note_names": ["C", "E", "G"], "pitch_classes": [0, 4, 7] },
        "pad.wav": { "note_names": ['D'], "pitch_classes": [2, 6.0, 9] }, "x": [1, -2.5e3, true, null, {}], "kick": { "note_names": [] } })";
    // Structural characters, number characters, the letters of true, false and null, and '/' and
    // 'u' for comments and escapes, so edits tend to produce near-miss JSON.
    const std::string alphabet = "{}[],:\"'\\-+.eE0123456789 \ntrufalsn/u";
    // The fixed seed makes the 20000 rounds identical on every run, so a failing text reproduces.
    juce::Random random (41);
    int compared = 0, read = 0;

    for (int round = 0; round < 20000; ++round)
    {
        auto text = base;

        // nextInt (3) gives 0 to 2, so each round makes one to three edits; the base is long
        // enough that three erasures never empty it.
        for (int edits = 1 + random.nextInt (3); --edits >= 0;)
        {
            const auto at = (size_t) random.nextInt ((int) text.size());
            const char c = alphabet[(size_t) random.nextInt ((int) alphabet.size())];

            // Erase the character at the position, insert one before it, or overwrite it.
            switch (random.nextInt (3))
            {
                case 0: text.erase (at, 1); break;
                case 1: text.insert (at, 1, c); break;
                default: text[at] = c; break;
            }
        }

        // The base and the alphabet are plain ASCII, so the edited bytes are always valid UTF-8.
        const auto json = juce::String::fromUTF8 (text.data(), (int) text.size());

        // Texts the filter rejects are skipped and not counted in compared.
        if (! JsonComparison::isSafeForJuceParser (json))
            continue;

        ++compared;
        read += FolderJson::parse (json) != nullptr ? 1 : 0;
        ASSERT_EQ (JsonComparison::compareWithJuce (json), juce::String()) << text;
    }

    // At most 999 of the 20000 rounds may be filtered out.
    EXPECT_GT (compared, 19000);
    // Guards against the comparison passing only because both parsers refuse nearly every
    // mutation.
    EXPECT_GT (read, 1000) << "the mutations leave many texts readable";
}

TEST (FolderJson, NestingBeyondTheLimitIsRefused)
{
    // The object is one level and each '[' adds one, so nested (3) is an object holding two
    // arrays, depth 3.
    const auto nested = [] (int depth) {
        std::string text = "{ \"a\": ";
        for (int i = 1; i < depth; ++i) text += "[";
        for (int i = 1; i < depth; ++i) text += "]";
        return juce::String (text + " }");
    };

    // Exactly at the limit is accepted; one level more is refused.
    EXPECT_NE (FolderJson::parse (nested (FolderJson::maxNestingDepth)), nullptr);
    EXPECT_EQ (FolderJson::parse (nested (FolderJson::maxNestingDepth + 1)), nullptr);
    EXPECT_EQ (FolderJson::parse (nested (100000)), nullptr);
    // The second argument lowers the limit, so depth 3 fails against a limit of 2.
    EXPECT_EQ (FolderJson::parse (nested (3), 2), nullptr);
}

// Numbers JUCE's parser would wrap round read as the values they stand for;
// a minus sign without a number refuses the text.
TEST (FolderJson, NumbersBeyondInt64AndLongExponentsReadAsTheirValues)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* number;
        double expected;
    } cases[] = {
        { "18446744073709551623", 18446744073709551623.0 },
        { "9223372036854775808", 9223372036854775808.0 },
        { "-9223372036854775809", -9223372036854775809.0 },
        { "000000000000000000000000000012", 12.0 },
        { "123456789012345678901234567890.5", 1.234567890123456789e29 },
        { "5e4294967296", inf },
        { "-5e4294967296", -inf },
        { "5e-4294967296", 0.0 },
        { "1e0000000000000000002", 100.0 },
    };

    for (const auto& c : cases)
    {
        const auto json = FolderJson::parse (juce::String ("{ \"n\": ") + c.number + " }");
        ASSERT_NE (json, nullptr) << c.number;
        const auto* value = json->find ("n");
        ASSERT_NE (value, nullptr);

        // These two are small whole numbers once read, so only their value is checked, not whether
        // they come out as doubles.
        if (c.number == std::string ("000000000000000000000000000012") || c.number == std::string ("1e0000000000000000002"))
        {
            EXPECT_DOUBLE_EQ ((double) *value, c.expected) << c.number;
            continue;
        }

        // Every other case must be held as a double, not as an integer that wrapped round.
        EXPECT_TRUE (value->isDouble()) << c.number;
        EXPECT_DOUBLE_EQ ((double) *value, c.expected) << c.number;
    }

    // The largest int64 still reads as an integer; one more, in the table above, reads as a
    // double.
    EXPECT_EQ (FolderJson::parse ("{ \"n\": 9223372036854775807 }")->find ("n")->isInt64(), true);
    EXPECT_EQ ((juce::int64) *FolderJson::parse ("{ \"n\": 9223372036854775807 }")->find ("n"), std::numeric_limits<juce::int64>::max());

    for (const char* text : { "{ \"n\": -x }", "{ \"n\": - }", "{ \"n\": -true }", "{ \"n\": [-] }" })
        EXPECT_EQ (FolderJson::parse (text), nullptr) << text;
}

// Large objects keep an index: order, repeated names and look-ups stay as in
// small ones.
TEST (FolderJson, LargeObjectsKeepTheFirstPlaceAndTheLastValueOfARepeatedName)
{
    // Fifty distinct names p0 to p49, then repeats of p3, p40 and p0 with new values and one new
    // name, giving 51 distinct properties.
    juce::String text = "{";
    for (int i = 0; i < 50; ++i)
        text << "\"p" << i << "\": " << i << ", ";
    text << "\"p3\": \"again\", \"p40\": [1], \"p0\": { \"p0\": 7 }, \"last\": null }";

    const auto json = FolderJson::parse (text);
    ASSERT_NE (json, nullptr);
    const auto& properties = json->getProperties();
    // The three repeats add no entries: 50 plus "last".
    ASSERT_EQ (properties.size(), 51u);

    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ (properties[(size_t) i].name, "p" + juce::String (i));
        // find must return the address of the stored value, so the index points into the same
        // property list.
        EXPECT_EQ (json->find ("p" + juce::String (i)), &properties[(size_t) i].value);
    }

    // A repeated name keeps its first position but takes its last value.
    EXPECT_EQ (properties[3].value.toString(), "again");
    EXPECT_TRUE (properties[40].value.isArray());
    // p0 is replaced by an object with a p0 of its own; the inner name is looked up independently
    // of the outer one.
    ASSERT_NE (FolderJson::Object::of (properties[0].value), nullptr);
    EXPECT_EQ ((int) *FolderJson::Object::of (properties[0].value)->find ("p0"), 7);
    EXPECT_EQ (properties[50].name, "last");
    // p50 never appears, so the index must not invent it.
    EXPECT_EQ (json->find ("p50"), nullptr);
    EXPECT_EQ (json->find ("P1"), nullptr) << "names are compared exactly";
}
}
