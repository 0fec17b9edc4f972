#pragma once

// Rounded accumulation, for SampleVoice's rendering of a run of frames at a
// time: a value advanced by `v = T (v + step)` frame after frame (the glide
// and exit progress, the gain ramp) moves by the same amount at every step
// while it stays within one binade of T, so such a run is computed in closed
// form, value for value, instead of as a chain of dependent additions. Read
// positions that are exact sums of float rates may likewise be added up in
// any grouping (see MixKernels.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace VoiceRendering
{
//==============================================================================
// Small helpers that take the bits or an integer conversion where the C
// library would be called (this code runs for every voice in every block).

// 2^e for the binade [2^e, 2^(e + 1)) of a positive, normal, finite v.
inline double binadeBottom (double v) noexcept
{
    std::uint64_t bits;
    std::memcpy (&bits, &v, sizeof (bits));
    bits &= 0x7FF0000000000000ull;
    double bottom;
    std::memcpy (&bottom, &bits, sizeof (bottom));
    return bottom;
}

inline bool isNormalPositive (double v) noexcept
{
    return v >= std::numeric_limits<double>::min() && v <= std::numeric_limits<double>::max();
}

// ceil (x) and floor (x) for 0 <= x < 2^62.
inline double ceilOf (double x) noexcept
{
    const auto whole = static_cast<double> (static_cast<std::int64_t> (x));
    return whole < x ? whole + 1.0 : whole;
}

inline double floorOf (double x) noexcept { return static_cast<double> (static_cast<std::int64_t> (x)); }

//==============================================================================
// Frames begin .. begin + count - 1 of an accumulation hold
// first + m * delta for m = 0 .. count - 1 (exactly, in double).
struct StepRun
{
    int begin;
    int count;
    double first;
    double delta;
};

template <typename T>
inline T advanceOnce (T value, double step, bool clampAtOne) noexcept
{
    const T next = static_cast<T> (static_cast<double> (value) + step);
    return clampAtOne ? std::min (static_cast<T> (1), next) : next;
}

// How many steps from v, at most maxSteps, the accumulation takes as
// v + m * delta (m = 1 .. steps, exact): 0 where it cannot tell (v at or
// below 0, or its next steps leave v's binade or differ).
//
// Why such a run is exact: while v and v + step lie in one binade [2^E,
// 2^(E+1)) of T, v is a whole multiple of that binade's spacing u, so the
// rounding of v + step only depends on step and u: every step adds the
// same multiple of u. (A step that falls exactly halfway between two
// multiples rounds to the even one and so depends on v, but only on its
// first step: from then on v stays even.) Two equal steps in a row
// therefore fix the increment until the binade ends.
template <typename T>
int arithmeticSteps (T v, double step, bool clampAtOne, int maxSteps, double& delta) noexcept
{
    if (maxSteps < 2 || ! isNormalPositive (static_cast<double> (v)) || ! (step >= 0))
        return 0;

    const T a = advanceOnce (v, step, clampAtOne);
    const T b = advanceOnce (a, step, clampAtOne);
    const double top = 2.0 * binadeBottom (static_cast<double> (v)); // v < top, v >= top / 2

    if (! (static_cast<double> (b) < top && b - a == a - v))
        return 0;

    const double base = static_cast<double> (v);
    delta = static_cast<double> (a - v);

    if (! (delta > 0))
        return maxSteps;

    // The steps m = 1 .. count that stay below top.
    const double estimate = ceilOf (std::min ((top - base) / delta, 1.0e9)) - 1.0;
    int count = static_cast<int> (std::min (static_cast<double> (maxSteps), std::max (2.0, estimate)));
    while (count > 2 && base + count * delta >= top)
        --count;
    while (count < maxSteps && base + (count + 1) * delta < top)
        ++count;
    return count;
}

// For three values v, a, b that an accumulation took one step apart: how
// many steps from v, at most maxSteps, it takes as v + m * delta (m = 1 ..
// steps, exact), growing or falling; 0 where it cannot tell. The same
// reasoning as arithmeticSteps(), for steps known only by their results.
inline int arithmeticRun (double v, double a, double b, int maxSteps, double& delta) noexcept
{
    if (maxSteps < 2 || ! isNormalPositive (v))
        return 0;

    const double bottom = binadeBottom (v);
    if (! (binadeBottom (a) == bottom && binadeBottom (b) == bottom && b - a == a - v && a != v))
        return 0;

    delta = a - v;

    // The steps m = 1 .. count whose values stay in v's binade.
    const double room = delta > 0.0 ? (2.0 * bottom - v) / delta : (v - bottom) / -delta;
    int count = static_cast<int> (std::min (static_cast<double> (maxSteps), std::max (2.0, ceilOf (std::min (room, 1.0e9)) - 1.0)));
    auto inside = [&] (int m) { const double x = v + m * delta; return x >= bottom && x < 2.0 * bottom; };
    while (count > 2 && ! inside (count))
        --count;
    while (count < maxSteps && inside (count + 1))
        ++count;
    return count;
}

// Advances v by steps of `value = min (1, value + step)`, exactly as one
// step per frame would, for at most maxFrames frames and only while v is
// below 1 when a frame begins; returns the number of frames taken (a
// run at a time, so a glide's whole block costs a few operations).
inline int advanceWhileBelowOne (double& v, double step, int maxFrames) noexcept
{
    int taken = 0;

    while (taken < maxFrames && v < 1.0)
    {
        double delta = 0.0;
        const int run = arithmeticSteps (v, step, true, maxFrames - taken, delta);

        if (run > 0)
        {
            v += run * delta;
            taken += run;
        }
        else
        {
            v = advanceOnce (v, step, true);
            ++taken;
        }
    }

    return taken;
}

// The n values that repeating `value = T (value + step)` produces from
// `start` (with `value = min (1, ...)` when clampAtOne), into values[0..n),
// and the runs they form into runs[0..n). Returns the number of runs.
template <typename T>
int accumulate (T start, double step, bool clampAtOne, T* values, int n, StepRun* runs) noexcept
{
    int numRuns = 0;
    int k = 0;
    T v = start;

    while (k < n)
    {
        double delta = 0.0;
        const int count = arithmeticSteps (v, step, clampAtOne, n - k, delta);

        if (count > 0)
        {
            const double base = static_cast<double> (v);
            for (int m = 1; m <= count; ++m)
                values[k + m - 1] = static_cast<T> (base + m * delta);

            runs[numRuns++] = { k, count, base + delta, delta };
            k += count;
        }
        else
        {
            values[k] = advanceOnce (v, step, clampAtOne);
            runs[numRuns++] = { k, 1, static_cast<double> (values[k]), 0.0 };
            ++k;
        }

        v = values[k - 1];
    }

    return numRuns;
}
}
