#include "engine/VoiceRendering.h"

#include <juce_core/juce_core.h>

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KOVRA_VOICE_SSE2 1
#else
 #define KOVRA_VOICE_SSE2 0
#endif

namespace VoiceRendering
{
namespace
{
enum class Layout
{
    stereo,       // two sample channels into outputs 0 and 1
    monoToStereo, // one sample channel into outputs 0 and 1
    single,       // one channel into output 0
    general       // any other count
};

Layout layoutOf (const Channels& ch) noexcept
{
    if (ch.numMixed == 2)
        return Layout::stereo;
    if (ch.numMixed == 1)
        return ch.monoToStereo ? Layout::monoToStereo : Layout::single;
    return Layout::general;
}

forcedinline float interpolate (const float* x, int j, int j2, float w) noexcept
{
    return x[j] + (x[j2] - x[j]) * w;
}

// Frame `index` of the output, reading frames j and j2 at fraction w: the
// voice's step 6 without the filter.
forcedinline void mixOne (const Channels& ch, int index, int j, int j2, float w, float h) noexcept
{
    for (int c = 0; c < ch.numMixed; ++c)
        ch.out[c][index] += interpolate (ch.in[c], j, j2, w) * h;

    if (ch.monoToStereo)
        ch.out[1][index] += interpolate (ch.in[0], j, j2, w) * h;
}

// Where frame k reads: from the closed form pos0 + k * rate or from an array.
struct ClosedForm
{
    double pos0, rate;
    forcedinline double at (int k) noexcept { return pos0 + static_cast<double> (k) * rate; }
};

struct FromArray
{
    const double* positions;
    forcedinline double at (int k) noexcept { return positions[k]; }
};

// A glide: frame k advances by rate (c[0] + k (c[1] + k (c[2] + k c[3]))),
// rate () as evaluateCubic() has it (times a ratio of 1 changes nothing),
// from a position that every frame's advance carries on, in order.
struct Gliding
{
    double pos;
    const double* c;
    double ratio;

   #if KOVRA_VOICE_SSE2
    // The cubic at frames k .. k + 3 and its forward differences over four
    // frames, carried on by additions from one group of four to the next.
    __m128d value01, value23, first01, first23, second01, second23, third;
    int next = 0;
   #endif

    Gliding (double start, const double* cubic, double r) noexcept : pos (start), c (cubic), ratio (r) {}

    forcedinline float rateAt (int k) const noexcept
    {
        const double x = static_cast<double> (k);
        return static_cast<float> (static_cast<float> (c[0] + x * (c[1] + x * (c[2] + x * c[3]))) * ratio);
    }

    forcedinline double at (int k) noexcept
    {
        const double here = pos;
        pos += rateAt (k);
        return here;
    }
};

struct ConstantGain
{
    float h;
    forcedinline float at (int) const noexcept { return h; }
};

struct GainArray
{
    const float* gains;
    forcedinline float at (int k) const noexcept { return gains[k]; }
};

// The plain loop over frames [from, n); every read position lies before the
// last sample, so frame j + 1 follows frame j.
template <typename Positions, typename Gains>
void mixPlain (const Channels& ch, int offset, int from, int n, Positions& positions, const Gains& gains) noexcept
{
    for (int k = from; k < n; ++k)
    {
        const double pos = positions.at (k);
        const int j = static_cast<int> (pos);
        const float w = static_cast<float> (pos - static_cast<double> (j));
        mixOne (ch, offset + k, j, j + 1, w, gains.at (k));
    }
}

#if KOVRA_VOICE_SSE2
// Four frames at a time: the positions in two pairs of doubles, whole part
// and fraction as the scalar code computes them, the two neighbouring input
// values of each frame loaded as one 64-bit pair and sorted into the values at
// j and at j + 1.
struct Reads
{
    int j[4];
    __m128 w;
};

forcedinline Reads readsOf (__m128d p01, __m128d p23) noexcept
{
    const __m128i j01 = _mm_cvttpd_epi32 (p01);
    const __m128i j23 = _mm_cvttpd_epi32 (p23);
    const __m128 w01 = _mm_cvtpd_ps (_mm_sub_pd (p01, _mm_cvtepi32_pd (j01)));
    const __m128 w23 = _mm_cvtpd_ps (_mm_sub_pd (p23, _mm_cvtepi32_pd (j23)));

    Reads r;
    alignas (16) int j[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (j), _mm_unpacklo_epi64 (j01, j23));
    std::memcpy (r.j, j, sizeof (j));
    r.w = _mm_movelh_ps (w01, w23);
    return r;
}

forcedinline __m128 loadPair (const float* x) noexcept
{
    return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (x)));
}

// x[j] + (x[j + 1] - x[j]) * w for the four frames.
forcedinline __m128 interpolate4 (const float* x, const Reads& r) noexcept
{
    const __m128 pairs01 = _mm_movelh_ps (loadPair (x + r.j[0]), loadPair (x + r.j[1]));
    const __m128 pairs23 = _mm_movelh_ps (loadPair (x + r.j[2]), loadPair (x + r.j[3]));
    const __m128 at = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (2, 0, 2, 0));
    const __m128 next = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (3, 1, 3, 1));
    return _mm_add_ps (at, _mm_mul_ps (_mm_sub_ps (next, at), r.w));
}

forcedinline void addInto (float* out, __m128 s, __m128 h) noexcept
{
    _mm_storeu_ps (out, _mm_add_ps (_mm_loadu_ps (out), _mm_mul_ps (s, h)));
}

forcedinline void positions4 (ClosedForm& p, int k, __m128d& p01, __m128d& p23) noexcept
{
    const double fk = static_cast<double> (k);
    const __m128d rate = _mm_set1_pd (p.rate);
    const __m128d base = _mm_set1_pd (p.pos0);
    p01 = _mm_add_pd (base, _mm_mul_pd (_mm_set_pd (fk + 1.0, fk), rate));
    p23 = _mm_add_pd (base, _mm_mul_pd (_mm_set_pd (fk + 3.0, fk + 2.0), rate));
}

forcedinline void positions4 (FromArray& p, int k, __m128d& p01, __m128d& p23) noexcept
{
    p01 = _mm_loadu_pd (p.positions + k);
    p23 = _mm_loadu_pd (p.positions + k + 2);
}

// The four rates from the cubic, then the positions as the position plus
// their partial sums (exact, so the grouping does not matter): only the one
// addition that carries the position on waits for the group before.
forcedinline void positions4 (Gliding& g, int k, __m128d& p01, __m128d& p23) noexcept
{
    if (k == 0)
    {
        // P (x) and its differences over h = 4 frames at x = 0 .. 3.
        const double e0 = g.c[0], e1 = g.c[1], e2 = g.c[2], e3 = g.c[3], h = 4.0;
        auto lanes = [] (auto f) noexcept { return _mm_set_pd (f (1.0), f (0.0)); };
        auto lanesHigh = [] (auto f) noexcept { return _mm_set_pd (f (3.0), f (2.0)); };
        auto value = [=] (double x) { return e0 + x * (e1 + x * (e2 + x * e3)); };
        auto first = [=] (double x) { return e1 * h + e2 * (2.0 * x * h + h * h) + e3 * (3.0 * x * x * h + 3.0 * x * h * h + h * h * h); };
        auto second = [=] (double x) { return 2.0 * e2 * h * h + e3 * (6.0 * x * h * h + 6.0 * h * h * h); };
        g.value01 = lanes (value);
        g.value23 = lanesHigh (value);
        g.first01 = lanes (first);
        g.first23 = lanesHigh (first);
        g.second01 = lanes (second);
        g.second23 = lanesHigh (second);
        g.third = _mm_set1_pd (6.0 * e3 * h * h * h);
    }

    const __m128d ratio = _mm_set1_pd (g.ratio);
    auto rates = [&] (__m128d x) noexcept
    {
        return _mm_cvtps_pd (_mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_cvtpd_ps (x)), ratio)));
    };

    const __m128d r01 = rates (g.value01);                                    // r0, r1
    const __m128d r23 = rates (g.value23);                                    // r2, r3

    g.value01 = _mm_add_pd (g.value01, g.first01);
    g.value23 = _mm_add_pd (g.value23, g.first23);
    g.first01 = _mm_add_pd (g.first01, g.second01);
    g.first23 = _mm_add_pd (g.first23, g.second23);
    g.second01 = _mm_add_pd (g.second01, g.third);
    g.second23 = _mm_add_pd (g.second23, g.third);

    const __m128d zero = _mm_setzero_pd();
    const __m128d upTo01 = _mm_add_pd (r01, _mm_unpacklo_pd (zero, r01));    // r0, r0 + r1
    const __m128d upTo23 = _mm_add_pd (r23, _mm_unpacklo_pd (zero, r23));    // r2, r2 + r3
    const __m128d before2 = _mm_unpackhi_pd (upTo01, upTo01);                 // r0 + r1 twice
    const __m128d base = _mm_set1_pd (g.pos);

    p01 = _mm_add_pd (base, _mm_unpacklo_pd (zero, r01));                     // pos, pos + r0
    p23 = _mm_add_pd (base, _mm_add_pd (before2, _mm_unpacklo_pd (zero, r23))); // + r0 + r1, + r2
    g.pos += _mm_cvtsd_f64 (_mm_unpackhi_pd (_mm_add_pd (before2, upTo23), zero));
}

forcedinline __m128 gains4 (const ConstantGain& g, int) noexcept { return _mm_set1_ps (g.h); }
forcedinline __m128 gains4 (const GainArray& g, int k) noexcept { return _mm_loadu_ps (g.gains + k); }

template <Layout layout, typename Positions, typename Gains>
void mixRegular (const Channels& ch, int offset, int n, Positions& positions, const Gains& gains) noexcept
{
    int k = 0;

    if constexpr (layout != Layout::general)
    {
        const float* const in0 = ch.in[0];
        const float* const in1 = layout == Layout::stereo ? ch.in[1] : in0;
        float* const out0 = ch.out[0] + offset;
        float* const out1 = layout == Layout::single ? out0 : ch.out[1] + offset;

        for (; k + 4 <= n; k += 4)
        {
            __m128d p01, p23;
            positions4 (positions, k, p01, p23);
            const Reads r = readsOf (p01, p23);
            const __m128 h = gains4 (gains, k);

            const __m128 s0 = interpolate4 (in0, r);
            addInto (out0 + k, s0, h);

            if constexpr (layout == Layout::stereo)
                addInto (out1 + k, interpolate4 (in1, r), h);
            else if constexpr (layout == Layout::monoToStereo)
                addInto (out1 + k, s0, h);
        }
    }

    mixPlain (ch, offset, k, n, positions, gains);
}
#else
template <Layout, typename Positions, typename Gains>
void mixRegular (const Channels& ch, int offset, int n, Positions& positions, const Gains& gains) noexcept
{
    mixPlain (ch, offset, 0, n, positions, gains);
}
#endif

template <typename Positions, typename Gains>
void mixLayout (const Channels& ch, int offset, int n, Positions& positions, const Gains& gains) noexcept
{
    switch (layoutOf (ch))
    {
        case Layout::stereo:       mixRegular<Layout::stereo> (ch, offset, n, positions, gains); break;
        case Layout::monoToStereo: mixRegular<Layout::monoToStereo> (ch, offset, n, positions, gains); break;
        case Layout::single:       mixRegular<Layout::single> (ch, offset, n, positions, gains); break;
        case Layout::general:      mixRegular<Layout::general> (ch, offset, n, positions, gains); break;
    }
}

//==============================================================================
// exp (x) = 2^n * exp (r), n = round (x / ln 2), r = x - n ln 2 in two parts
// (the first has few enough bits that n times it is exact), |r| <= ln 2 / 2;
// exp (r) by its Taylor series to r^12 / 12!, whose remainder is below 2e-16.
constexpr double log2e = 1.4426950408889634;
constexpr double ln2Hi = 6.93147180369123816490e-01;
constexpr double ln2Lo = 1.90821492927058770002e-10;
constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52: x + it rounds x to a whole number

constexpr double taylor (int k) noexcept
{
    double c = 1.0;
    for (int i = 2; i <= k; ++i)
        c /= i;
    return c;
}

forcedinline double expOfReduced (double r) noexcept
{
    double p = taylor (12);
    p = p * r + taylor (11);
    p = p * r + taylor (10);
    p = p * r + taylor (9);
    p = p * r + taylor (8);
    p = p * r + taylor (7);
    p = p * r + taylor (6);
    p = p * r + taylor (5);
    p = p * r + taylor (4);
    p = p * r + taylor (3);
    p = p * r + taylor (2);
    p = p * r + 1.0;
    return p * r + 1.0;
}

// 2^n for a whole number n in -1022 .. 1023, from its bits.
forcedinline double powerOfTwo (double n) noexcept
{
    const auto bits = static_cast<std::uint64_t> (static_cast<std::int64_t> (n) + 1023) << 52;
    double result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

forcedinline double fastExp (double x) noexcept
{
    const double n = (x * log2e + roundingShift) - roundingShift;
    const double r = (x - n * ln2Hi) - n * ln2Lo;
    return expOfReduced (r) * powerOfTwo (n);
}

#if KOVRA_VOICE_SSE2
forcedinline __m128d fastExp2Lanes (__m128d x) noexcept
{
    const __m128d shift = _mm_set1_pd (roundingShift);
    const __m128d shifted = _mm_add_pd (_mm_mul_pd (x, _mm_set1_pd (log2e)), shift);
    const __m128d n = _mm_sub_pd (shifted, shift);
    const __m128d r = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (n, _mm_set1_pd (ln2Hi))), _mm_mul_pd (n, _mm_set1_pd (ln2Lo)));

    __m128d p = _mm_set1_pd (taylor (12));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (taylor (11)));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (taylor (10)));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (taylor (9)));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (taylor (8)));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (taylor (7)));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (taylor (6)));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (taylor (5)));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (taylor (4)));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (taylor (3)));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (taylor (2)));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (1.0));
    p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (1.0));

    // The low bits of `shifted` hold n; moved into the exponent field they
    // give 2^n (the arithmetic is modulo 2^64, as the scalar cast is).
    const __m128i exponent = _mm_slli_epi64 (_mm_add_epi64 (_mm_castpd_si128 (shifted),
                                                            _mm_set1_epi64x (1023 - 0x0008000000000000LL)), 52);
    return _mm_mul_pd (p, _mm_castsi128_pd (exponent));
}
#endif
} // namespace

//==============================================================================
void mixSteady (const Channels& ch, int offset, int n, double pos0, double rate, float h) noexcept
{
    ClosedForm positions { pos0, rate };
    mixLayout (ch, offset, n, positions, ConstantGain { h });
}

void mixAt (const Channels& ch, int offset, int n, const double* positions, const float* gains, float h) noexcept
{
    FromArray reads { positions };

    if (gains != nullptr)
        mixLayout (ch, offset, n, reads, GainArray { gains });
    else
        mixLayout (ch, offset, n, reads, ConstantGain { h });
}

double mixGliding (const Channels& ch, int offset, int n, double pos, const double* cubic,
                   bool applyRatio, double ratio, float h) noexcept
{
    Gliding positions (pos, cubic, applyRatio ? ratio : 1.0);
    mixLayout (ch, offset, n, positions, ConstantGain { h });
    return positions.pos;
}

void mixFrame (const Channels& ch, int index, double pos, int j2, float h) noexcept
{
    const int j = static_cast<int> (pos);
    mixOne (ch, index, j, j2, static_cast<float> (pos - static_cast<double> (j)), h);
}

void mixFiltered (const Channels& ch, int offset, int n, int length, const double* positions,
                  const float* gains, float h, const float* coeffs, float* filterState) noexcept
{
    auto onePole = [] (float& memory, float c, float input) noexcept
    {
        memory = c * memory + (1.0f - c) * input;
        return memory;
    };

    for (int k = 0; k < n; ++k)
    {
        const double pos = positions[k];
        const int j = static_cast<int> (pos);
        const int j2 = j + 1 < length ? j + 1 : 0;
        const float w = static_cast<float> (pos - static_cast<double> (j));
        const float gain = gains != nullptr ? gains[k] : h;
        const float c = coeffs[k];
        const int index = offset + k;

        // The filter memory has two entries; further channels are not filtered.
        for (int channel = 0; channel < ch.numMixed; ++channel)
        {
            float s = interpolate (ch.in[channel], j, j2, w);
            if (channel < 2)
                s = onePole (filterState[channel], c, s);
            ch.out[channel][index] += s * gain;
        }

        if (ch.monoToStereo)
            ch.out[1][index] += onePole (filterState[1], c, interpolate (ch.in[0], j, j2, w)) * gain;
    }
}

void evaluateCubic (const double* progress, int n, double start, double invSpan, const double* c,
                    bool applyRatio, double ratio, float* out) noexcept
{
    int k = 0;

#if KOVRA_VOICE_SSE2
    const __m128d s = _mm_set1_pd (start), inv = _mm_set1_pd (invSpan), r = _mm_set1_pd (ratio);
    const __m128d c0 = _mm_set1_pd (c[0]), c1 = _mm_set1_pd (c[1]), c2 = _mm_set1_pd (c[2]), c3 = _mm_set1_pd (c[3]);

    auto lanes = [&] (int at) noexcept
    {
        const __m128d t = _mm_mul_pd (_mm_sub_pd (_mm_loadu_pd (progress + at), s), inv);
        const __m128d x = _mm_add_pd (c0, _mm_mul_pd (t, _mm_add_pd (c1, _mm_mul_pd (t, _mm_add_pd (c2, _mm_mul_pd (t, c3))))));
        const __m128 f = _mm_cvtpd_ps (x);
        return applyRatio ? _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (f), r)) : f;
    };

    for (; k + 4 <= n; k += 4)
        _mm_storeu_ps (out + k, _mm_movelh_ps (lanes (k), lanes (k + 2)));
#endif

    for (; k < n; ++k)
    {
        const double t = (progress[k] - start) * invSpan;
        const float f = static_cast<float> (c[0] + t * (c[1] + t * (c[2] + t * c[3])));
        out[k] = applyRatio ? static_cast<float> (f * ratio) : f;
    }
}

void addUp (double& pos, const float* rates, int n, double* positions) noexcept
{
    // Four frames at a time: their own partial sums first, so that only one
    // addition per four frames waits for the one before.
    double p = pos;
    int k = 0;

    for (; k + 4 <= n; k += 4)
    {
        const double a = rates[k];
        const double b = a + static_cast<double> (rates[k + 1]);
        const double c = b + static_cast<double> (rates[k + 2]);
        const double d = c + static_cast<double> (rates[k + 3]);
        positions[k] = p;
        positions[k + 1] = p + a;
        positions[k + 2] = p + b;
        positions[k + 3] = p + c;
        p += d;
    }

    for (; k < n; ++k)
    {
        positions[k] = p;
        p += rates[k];
    }

    pos = p;
}

double sumGrain (double limit) noexcept
{
    if (! (limit > 0.0 && limit < 1.0e15))
        return 0.0;

    int exponent = 0;
    std::frexp (limit, &exponent);
    return std::ldexp (1.0, exponent - 53);
}

bool onGrain (double pos, double smallestRate, double grain) noexcept
{
    if (! (grain > 0.0 && pos >= 0.0))
        return false;

    const double steps = pos / grain;
    return steps == std::floor (steps) && smallestRate >= grain * 8388608.0;
}

bool onGrain (double pos, const float* rates, int n, double grain) noexcept
{
    float smallest = 1.0e30f;
    for (int k = 0; k < n; ++k)
        smallest = std::min (smallest, rates[k]);

    return onGrain (pos, n > 0 ? smallest : 1.0e30f, grain);
}

void expToFloat (const double* x, float* out, int n) noexcept
{
    int k = 0;

#if KOVRA_VOICE_SSE2
    for (; k + 4 <= n; k += 4)
    {
        const __m128 low = _mm_cvtpd_ps (fastExp2Lanes (_mm_loadu_pd (x + k)));
        const __m128 high = _mm_cvtpd_ps (fastExp2Lanes (_mm_loadu_pd (x + k + 2)));
        _mm_storeu_ps (out + k, _mm_movelh_ps (low, high));
    }
#endif

    for (; k < n; ++k)
        out[k] = static_cast<float> (fastExp (x[k]));
}
} // namespace VoiceRendering
