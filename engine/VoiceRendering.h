#pragma once

// Building blocks of SampleVoice's rendering, which takes the voice's
// per-frame algorithm a run of frames at a time.
//
// - Rounded accumulation: a value advanced by `v = T (v + step)` frame after
//   frame (the glide and exit progress, the gain ramp) moves by the same
//   amount at every step while it stays within one binade of T, so such a run
//   is computed in closed form, value for value, instead of as a chain of
//   dependent additions. Read positions that are exact sums of float rates
//   may likewise be added up in any grouping.
// - Mixing: linear interpolation of a sample at a series of read positions,
//   times a gain, added into the output, with the positions in closed form,
//   from an array, or from a glide's rate polynomial; and the exit's low-pass
//   filter, also in one pass with every per-frame value of a creative exit
//   at a steady rate (mixExit(), SSE2 only). SSE2 where the compiler targets
//   it; the plain loops compute the same values (the filter, run as a scan
//   over four frames, rounds a few units in the last place differently from
//   frame-by-frame filtering).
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

    //==============================================================================
    // The channels one voice mixes: input channels 0 .. numMixed - 1 into the
    // output channels of the same index, and, for a mono sample into two or
    // more channels, input 0 into output 1 as well.
    struct Channels
    {
        const float* const* in;
        float* const* out;
        int numMixed;
        bool monoToStereo;
    };

    // Adds frames [offset, offset + n) of the output, frame k reading the
    // sample at position pos0 + k * rate (k counted from 0 at offset), with the
    // gain h. Every position must lie below the last sample (length - 1), and
    // every such sum be exact, as sequential additions of `rate` would give.
    void mixSteady (const Channels& ch, int offset, int n, double pos0, double rate, float h) noexcept;

    // As mixSteady, frame k reading at positions[k], with gain gains[k] (or h
    // for every frame when gains is null).
    void mixAt (const Channels& ch, int offset, int n, const double* positions, const float* gains, float h) noexcept;

    // As mixSteady, frame k advancing the position by rate (poly[0] + poly[1]
    // k + ... + poly[5] k^5), with rate () as in evaluateQuintic(): frame 0
    // reads at pos, frame k at pos plus the advances of the frames before it.
    // Returns the position after the last frame. Every position must lie
    // below the last sample, and every partial sum be exact (see sumGrain()).
    double mixGliding (const Channels& ch, int offset, int n, double pos, const double* poly,
                       bool applyRatio, double ratio, float h) noexcept;

    // One frame at position `pos`, reading frame j and j2 (the first one when j
    // is the last frame of a looped sample).
    void mixFrame (const Channels& ch, int index, double pos, int j2, float h) noexcept;

    // As mixAt, through the voice's one-pole low-pass: for every frame, on each
    // of the first two channels, state = c * state + (1 - c) * s, and the
    // filtered value is mixed; c = expToFloat (cutoffs[k] * scale), scale =
    // -2 pi / sample rate. A frame on the last sample interpolates towards the
    // first one. Returns the last frame's c (0 when n is 0).
    float mixFiltered (const Channels& ch, int offset, int n, int length, const double* positions,
                       const float* gains, float h, const float* cutoffs, double scale, float* filterState) noexcept;

    // A stretch of a creative exit at a steady rate whose per-frame values
    // all follow closed forms (the exit progress one run of equal steps): the
    // Doppler factor of frame k is float (dopplerFirst * dopplerStep^k), its
    // advance float (rate * that factor), its gain float (gainFirst + k *
    // gainDelta) (floats of one binade, as a run of the gain ramp takes),
    // and, when filtered, its low-pass
    // coefficient float (exp (cutoffFirst * cutoffStep^k)) (the cut-off
    // times -2 pi / output rate).
    struct ExitStretch
    {
        double position;            // read position of frame 0; then the one after the last frame mixed
        float rate;                 // advance before the Doppler factor
        double dopplerFirst, dopplerStep;
        double gainFirst, gainDelta;
        bool filter;
        double cutoffFirst, cutoffStep, cutoffStep4MinusOne; // cutoffStep^4 - 1, precisely
        float* filterState;         // the two filter memories, carried on
    };

    // True when mixExit() takes this channel layout (one or two channels, SSE2).
    bool mixesExits (const Channels& ch) noexcept;

    // Mixes frames [offset, offset + n) of an exit stretch, n a multiple of
    // four; the positions are added up frame after frame. Every position
    // must lie below the last sample.
    void mixExit (const Channels& ch, int offset, int n, ExitStretch& s) noexcept;

    //==============================================================================
    // out[k] = rate (c[0] + c[1] u + ... + c[5] u^5), u = (progress[k] - start)
    // * invSpan, for k < n; rate (x) = float (x), times `ratio` (in double,
    // rounded to float again) when applyRatio.
    void evaluateQuintic (const double* progress, int n, double start, double invSpan, const double* c,
                          bool applyRatio, double ratio, float* out) noexcept;

    // positions[k] = pos + rates[0] + ... + rates[k - 1] for k < n, and the
    // sum of all n in `pos`. The caller makes sure that every partial sum is
    // exact (see sumGrain()), so that they may be added in any grouping.
    void addUp (double& pos, const float* rates, int n, double* positions) noexcept;

    // The spacing of doubles just below the power of two above `limit` (0
    // for a limit outside 1 .. 1e15): any sum of whole multiples of it that
    // stays below limit is exact, so such sums may be added in any grouping.
    double sumGrain (double limit) noexcept;

    // True when pos is a whole multiple of the grain and so is every float
    // rate of at least smallestRate (a float is a whole multiple of 2^(e - 23)
    // for its exponent e).
    bool onGrain (double pos, double smallestRate, double grain) noexcept;

    // The same for the rates[0..n).
    bool onGrain (double pos, const float* rates, int n, double grain) noexcept;

    //==============================================================================
    // out[k] = float (base * factor^k) for k < n, the powers by repeated
    // multiplication (a relative error of a few times 1e-15 at most for n up
    // to a few hundred).
    void geometricToFloat (double base, double factor, int n, float* out) noexcept;

    //==============================================================================
    // float (exp (x)) within a few units in the last place of the double
    // result (so the float is the correctly rounded one but for values within
    // about 3e-13 of a rounding boundary). For |x| < 700.
    float expToFloat (double x) noexcept;

    // exp (x) in double, within about 3e-13 of it, relative. For |x| < 700.
    double exponential (double x) noexcept;
}
