#pragma once

// Shared vocabulary for pitch classes and scale classes: accent colour and
// sharp-spelled name by root, scale-class names, and the greys of the scale
// classes of limited transposition. Used by the editor and by the parameter
// layout, so it stays free of GUI headers beyond juce::Colour.

#include <juce_graphics/juce_graphics.h>

#include "engine/TranspositionUtils.h"

// Accent colour (ARGB) of each root, indexed by pitch class.
static constexpr juce::uint32 ROOT_COLOURS[12] = {
    0xffff496d, // C
    0xff01cb91, // C#
    0xffda8eff, // D
    0xfffbe906, // D#
    0xff017ae6, // E
    0xffee7a3c, // F
    0xff08d2d1, // F#
    0xffff73cb, // G
    0xff8eff04, // G#
    0xff877df9, // A
    0xffffab00, // A#
    0xff03a6d0  // B
};

// Name of each pitch class, always spelled with an ASCII sharp.
static constexpr const char* NOTE_NAMES[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// Name of each scale class, indexed by ScaleUtils::ScaleClass.
static constexpr const char* SCALE_CLASS_NAMES[7] = {
    "acoustic", "diatonic", "harmonic major", "harmonic minor", "octatonic", "hexatonic", "whole tone"
};

namespace ScaleUtils
{
// Also the numbering of the scale class in the shared scale record.
enum ScaleClass : int
{
    Acoustic = 0,
    Diatonic = 1,
    HarmonicMajor = 2,
    HarmonicMinor = 3,
    Octatonic = 4,
    Hexatonic = 5,
    WholeTone = 6
};

constexpr int numScaleClasses = 7;

// Any int as a table index 0..11 (13 -> 1, -1 -> 11).
constexpr int pitchClassIndex (int pitchClass) noexcept { return TranspositionUtils::wrapPitchClass (pitchClass); }

constexpr bool isValidScaleClass (int scaleClass) noexcept { return scaleClass >= 0 && scaleClass < numScaleClasses; }

inline juce::Colour rootColour (int pitchClass) { return juce::Colour (ROOT_COLOURS[pitchClassIndex (pitchClass)]); }

inline const char* noteName (int pitchClass) noexcept { return NOTE_NAMES[pitchClassIndex (pitchClass)]; }

// The scale class's name, or nullptr for a value outside 0..6 (the caller
// decides what to show then).
inline const char* scaleClassName (int scaleClass) noexcept
{
    return isValidScaleClass (scaleClass) ? SCALE_CLASS_NAMES[scaleClass] : nullptr;
}

// The grey that stands for a root of a scale class that repeats after fewer
// than twelve transpositions (whole tone: 2, octatonic: 3, hexatonic: 4).
// Other classes have no grey and get the root's accent colour.
inline juce::Colour getLimitedTranspositionColour (int root, ScaleClass scaleClass)
{
    static const juce::uint8 wholeToneGrays[] = { 200, 150 };
    static const juce::uint8 octatonicGrays[] = { 200, 167, 133 };
    static const juce::uint8 hexatonicGrays[] = { 167, 133, 100, 200 };

    const auto grey = [root] (const juce::uint8* grays, int count) {
        const int r = root % count;
        const juce::uint8 level = grays[r < 0 ? r + count : r];
        return juce::Colour (level, level, level);
    };

    switch (scaleClass)
    {
        case WholeTone: return grey (wholeToneGrays, 2);
        case Octatonic: return grey (octatonicGrays, 3);
        case Hexatonic: return grey (hexatonicGrays, 4);
        case Acoustic:
        case Diatonic:
        case HarmonicMajor:
        case HarmonicMinor:
        default: return rootColour (root);
    }
}
}
