#pragma once

// Where the energy of a piece of audio lies among the twelve pitch classes.

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <cstddef>

namespace KovraTest
{
// Goertzel power at every equal-tempered note from C2 to C7 of `n`
// samples under a Hann window, summed per pitch class, as fractions of
// the total (all 0 for silence).
inline std::array<double, 12> pitchClassEnergy (const float* samples, size_t n, double sampleRate)
{
    std::array<double, 12> result {};
    double total = 0.0;

    for (int note = 36; note <= 96; ++note)
    {
        const double frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        const double coefficient = 2.0 * std::cos (juce::MathConstants<double>::twoPi * frequency / sampleRate);
        double s1 = 0.0, s2 = 0.0;

        for (size_t i = 0; i < n; ++i)
        {
            const double window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) (n - 1));
            const double s0 = samples[i] * window + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }

        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        result[(size_t) (note % 12)] += power;
        total += power;
    }

    for (auto& value : result)
        value = total > 0.0 ? value / total : 0.0;
    return result;
}
}
