/*
 * Checks the scale tables and helpers: fixed entries of the root-colour, note-name and class-name
 * tables, the scale-class enum values, how any integer wraps to a pitch class 0..11, class names
 * given only for 0..6, and the grey picked for limited-transposition scales by root modulo their
 * transpositions.
 */
#include "ui/ScaleUtils.h"

#include <gtest/gtest.h>

namespace
{
TEST (ScaleTables, HoldTheirEntries)
{
    EXPECT_EQ (ROOT_COLOURS[0], 0xffff496du);
    EXPECT_EQ (ROOT_COLOURS[7], 0xffff73cbu);
    EXPECT_EQ (ROOT_COLOURS[11], 0xff03a6d0u);
    EXPECT_STREQ (NOTE_NAMES[10], "A#");
    EXPECT_STREQ (NOTE_NAMES[1], "C#");
    EXPECT_STREQ (SCALE_CLASS_NAMES[3], "harmonic minor");
    EXPECT_STREQ (SCALE_CLASS_NAMES[6], "whole tone");

    // The enum values line up with SCALE_CLASS_NAMES: HarmonicMinor is 3 and entry 3 is "harmonic
    // minor"; WholeTone is 6 and entry 6 is "whole tone".
    EXPECT_EQ (ScaleUtils::Acoustic, 0);
    EXPECT_EQ (ScaleUtils::Diatonic, 1);
    EXPECT_EQ (ScaleUtils::HarmonicMajor, 2);
    EXPECT_EQ (ScaleUtils::HarmonicMinor, 3);
    EXPECT_EQ (ScaleUtils::Octatonic, 4);
    EXPECT_EQ (ScaleUtils::Hexatonic, 5);
    EXPECT_EQ (ScaleUtils::WholeTone, 6);
}

TEST (ScaleTables, OutOfRangePitchClassesWrap)
{
    struct Case
    {
        int value;
        int index;
    };
    // In C++, -13 % 12 is -1, so the expected 11 shows that negative remainders are lifted into
    // 0..11. Each case checks that the index, the colour and the name all come from the same slot.
    for (const auto c : { Case { -1, 11 }, Case { 13, 1 }, Case { 12, 0 }, Case { -12, 0 }, Case { -13, 11 }, Case { 25, 1 } })
    {
        EXPECT_EQ (ScaleUtils::pitchClassIndex (c.value), c.index) << c.value;
        EXPECT_EQ (ScaleUtils::rootColour (c.value).getARGB(), ROOT_COLOURS[c.index]) << c.value;
        EXPECT_STREQ (ScaleUtils::noteName (c.value), NOTE_NAMES[c.index]) << c.value;
    }
}

TEST (ScaleTables, ScaleClassNamesOnlyForValidClasses)
{
    EXPECT_STREQ (ScaleUtils::scaleClassName (0), "acoustic");
    EXPECT_STREQ (ScaleUtils::scaleClassName (6), "whole tone");
    // Past either end of the seven classes the helper returns null, not an empty string.
    EXPECT_EQ (ScaleUtils::scaleClassName (7), nullptr);
    EXPECT_EQ (ScaleUtils::scaleClassName (-1), nullptr);
}

TEST (LimitedTranspositionColour, GreyByRootModuloTranspositions)
{
    struct Case
    {
        int root;
        ScaleUtils::ScaleClass scaleClass;
        juce::uint32 argb;
    };
    // Classes without limited transposition keep the root's colour: -1 Acoustic gives entry 11,
    // 0xff03a6d0.
    const Case cases[] = {
        { 5, ScaleUtils::WholeTone, 0xff969696 }, // 5 mod 2 = 1
        { 5, ScaleUtils::Octatonic, 0xff858585 }, // 5 mod 3 = 2
        { 5, ScaleUtils::Hexatonic, 0xff858585 }, // 5 mod 4 = 1: the second grey, 133
        { 0, ScaleUtils::WholeTone, 0xffc8c8c8 },
        { 0, ScaleUtils::Octatonic, 0xffc8c8c8 },
        { 1, ScaleUtils::Octatonic, 0xffa7a7a7 },
        { 0, ScaleUtils::Hexatonic, 0xffa7a7a7 },
        { 2, ScaleUtils::Hexatonic, 0xff646464 },
        { 3, ScaleUtils::Hexatonic, 0xffc8c8c8 },
        { -1, ScaleUtils::WholeTone, 0xff969696 }, // -1 is 11: odd
        { -1, ScaleUtils::Octatonic, 0xff858585 }, // 11 mod 3 = 2
        { -1, ScaleUtils::Hexatonic, 0xffc8c8c8 }, // 11 mod 4 = 3
        { 5, ScaleUtils::Diatonic, 0xffee7a3c },   // not limited: the root's accent
        { -1, ScaleUtils::Acoustic, 0xff03a6d0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ScaleUtils::getLimitedTranspositionColour (c.root, c.scaleClass).getARGB(), c.argb)
            << "root " << c.root << " class " << c.scaleClass;
}
} // namespace
