#include "engine/voice/MixKernels.h"

#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
 #define KOVRA_INLINE inline __attribute__ ((always_inline))
#else
 #define KOVRA_INLINE inline
#endif

// The SSE2 code takes arithmetic operators on the vector types, as GCC and
// Clang define them.
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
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

KOVRA_INLINE float interpolate (const float* x, int j, int j2, float w) noexcept
{
    return x[j] + (x[j2] - x[j]) * w;
}

// Frame `index` of the output, reading frames j and j2 at fraction w: the
// voice's step 6 without the filter.
KOVRA_INLINE void mixOne (const Channels& ch, int index, int j, int j2, float w, float h) noexcept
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
    KOVRA_INLINE double at (int k) noexcept { return pos0 + static_cast<double> (k) * rate; }
};

struct FromArray
{
    const double* positions;
    KOVRA_INLINE double at (int k) noexcept { return positions[k]; }
};

// A quintic c[0] + c[1] x + ... + c[5] x^5 by Estrin's scheme (pairs of
// terms, then pairs of pairs, so that few steps wait for one another); for a
// double and for a pair of them in SSE2 (GCC's and Clang's vector types take
// the operators).
template <typename V>
KOVRA_INLINE V quintic (const double* c, V x) noexcept
{
    const V x2 = x * x;
    return (c[0] + c[1] * x) + x2 * ((c[2] + c[3] * x) + x2 * (c[4] + c[5] * x));
}

// A rate as the voice advances by it: the float of x, times the ratio of
// the sample's rate to the output rate in double, as a float again (a ratio
// of 1 changes nothing).
KOVRA_INLINE float toRate (double x, double ratio) noexcept
{
    return static_cast<float> (static_cast<float> (x) * ratio);
}

#if KOVRA_VOICE_SSE2
// toRate() for a pair of values.
KOVRA_INLINE __m128d toRates (__m128d x, __m128d ratio) noexcept
{
    return _mm_cvtps_pd (_mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_cvtpd_ps (x)), ratio)));
}
#endif

// A glide: frame k advances by toRate (quintic (c, k)), from a position that
// every frame's advance carries on, in order.
struct Gliding
{
    double pos;
    const double* c;
    double ratio;

#if KOVRA_VOICE_SSE2
    // The quintic at the next two frames, and its forward differences over
    // two frames (first to fifth), which additions carry on from one pair of
    // frames to the next. (Six registers: any more would not stay in them.)
    __m128d values;
    __m128d differences[5];

    KOVRA_INLINE __m128d nextPair() noexcept
    {
        const __m128d now = values;
        values = values + differences[0];
        differences[0] = differences[0] + differences[1];
        differences[1] = differences[1] + differences[2];
        differences[2] = differences[2] + differences[3];
        differences[3] = differences[3] + differences[4];
        return now;
    }
#endif

    Gliding (double start, const double* poly, double r) noexcept;
};

// The glide with its ratio applied, or (a ratio of 1) without the two
// roundings that it would take and that change nothing.
template <bool withRatio>
struct GlidingAt : Gliding
{
#if KOVRA_VOICE_SSE2
    // For the four-frame loop: the read positions of the next two frames and
    // the rates of those two, one pair ahead of the frames being mixed.
    __m128d positionPair;
    __m128d ratePair;

    KOVRA_INLINE __m128d nextRates() noexcept
    {
        const __m128d x = nextPair();
        if constexpr (withRatio)
            return toRates (x, _mm_set1_pd (ratio));
        else
            return _mm_cvtps_pd (_mm_cvtpd_ps (x));
    }

    GlidingAt (double start, const double* poly, double r) noexcept : Gliding (start, poly, r)
    {
        ratePair = nextRates();
        positionPair = _mm_set1_pd (start) + _mm_unpacklo_pd (_mm_setzero_pd(), ratePair); // pos, pos + r0
    }
#else
    using Gliding::Gliding;
#endif

    KOVRA_INLINE double at (int k) noexcept
    {
        const double here = pos;
        const double x = quintic (c, static_cast<double> (k));
        pos += withRatio ? toRate (x, ratio) : static_cast<float> (x);
        return here;
    }
};

struct ConstantGain
{
    float h;
    KOVRA_INLINE float at (int) const noexcept { return h; }
};

struct GainArray
{
    const float* gains;
    KOVRA_INLINE float at (int k) const noexcept { return gains[k]; }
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
    alignas (16) int j[4];
    __m128 w;
};

KOVRA_INLINE Reads readsOf (__m128d p01, __m128d p23) noexcept
{
    const __m128i j01 = _mm_cvttpd_epi32 (p01);
    const __m128i j23 = _mm_cvttpd_epi32 (p23);
    const __m128 w01 = _mm_cvtpd_ps (_mm_sub_pd (p01, _mm_cvtepi32_pd (j01)));
    const __m128 w23 = _mm_cvtpd_ps (_mm_sub_pd (p23, _mm_cvtepi32_pd (j23)));

    // Through memory: four loads are cheaper than taking the lanes apart,
    // which the compiler would do with the stored values (the empty asm
    // tells it that the memory may have changed).
    Reads r;
    _mm_store_si128 (reinterpret_cast<__m128i*> (r.j), _mm_unpacklo_epi64 (j01, j23));
    asm(""
        : "+m"(r.j));
    r.w = _mm_movelh_ps (w01, w23);
    return r;
}

KOVRA_INLINE __m128 loadPair (const float* x) noexcept
{
    return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (x)));
}

// x[j] + (x[j + 1] - x[j]) * w for four frames j0 .. j3.
KOVRA_INLINE __m128 interpolate4 (const float* x, int j0, int j1, int j2, int j3, __m128 w) noexcept
{
    const __m128 pairs01 = _mm_movelh_ps (loadPair (x + j0), loadPair (x + j1));
    const __m128 pairs23 = _mm_movelh_ps (loadPair (x + j2), loadPair (x + j3));
    const __m128 at = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (2, 0, 2, 0));
    const __m128 next = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (3, 1, 3, 1));
    return _mm_add_ps (at, _mm_mul_ps (_mm_sub_ps (next, at), w));
}

KOVRA_INLINE __m128 interpolate4 (const float* x, const Reads& r) noexcept
{
    return interpolate4 (x, r.j[0], r.j[1], r.j[2], r.j[3], r.w);
}

// The same with the four frames' indices already in registers, for loops
// that read them for two channels.
struct Indices
{
    int j0, j1, j2, j3;
    __m128 w;

    explicit KOVRA_INLINE Indices (const Reads& r) noexcept : j0 (r.j[0]), j1 (r.j[1]), j2 (r.j[2]), j3 (r.j[3]), w (r.w) {}
};

KOVRA_INLINE __m128 interpolate4 (const float* x, const Indices& r) noexcept
{
    return interpolate4 (x, r.j0, r.j1, r.j2, r.j3, r.w);
}

KOVRA_INLINE void addInto (float* out, __m128 s, __m128 h) noexcept
{
    _mm_storeu_ps (out, _mm_add_ps (_mm_loadu_ps (out), _mm_mul_ps (s, h)));
}

KOVRA_INLINE void positions4 (ClosedForm& p, int k, __m128d& p01, __m128d& p23) noexcept
{
    const double fk = static_cast<double> (k);
    const __m128d rate = _mm_set1_pd (p.rate);
    const __m128d base = _mm_set1_pd (p.pos0);
    p01 = _mm_add_pd (base, _mm_mul_pd (_mm_set_pd (fk + 1.0, fk), rate));
    p23 = _mm_add_pd (base, _mm_mul_pd (_mm_set_pd (fk + 3.0, fk + 2.0), rate));
}

KOVRA_INLINE void positions4 (FromArray& p, int k, __m128d& p01, __m128d& p23) noexcept
{
    p01 = _mm_loadu_pd (p.positions + k);
    p23 = _mm_loadu_pd (p.positions + k + 2);
}

// The positions two frames at a time, each pair from the one before: frame
// k + 2 reads at frame k's position plus r_k + r_(k+1), frame k + 3 at frame
// k + 1's plus r_(k+1) + r_(k+2), so the rates run one pair ahead. (The sums
// are exact, so this grouping gives what adding the rates one by one does.)
template <bool withRatio>
KOVRA_INLINE void positions4 (GlidingAt<withRatio>& g, int, __m128d& p01, __m128d& p23) noexcept
{
    const __m128d r01 = g.ratePair;
    const __m128d r23 = g.nextRates();
    const __m128d r45 = g.nextRates();

    p01 = g.positionPair;
    p23 = p01 + (r01 + _mm_shuffle_pd (r01, r23, 1));            // + r0 + r1, + r1 + r2
    g.positionPair = p23 + (r23 + _mm_shuffle_pd (r23, r45, 1)); // + r2 + r3, + r3 + r4
    g.ratePair = r45;
    g.pos = _mm_cvtsd_f64 (g.positionPair);
}

KOVRA_INLINE __m128 gains4 (const ConstantGain& g, int) noexcept { return _mm_set1_ps (g.h); }
KOVRA_INLINE __m128 gains4 (const GainArray& g, int k) noexcept { return _mm_loadu_ps (g.gains + k); }

template <Layout layout, typename Positions, typename Gains>
KOVRA_INLINE void mixRegular (const Channels& ch, int offset, int n, Positions& positions, const Gains& gains) noexcept
{
    int k = 0;

    if constexpr (layout != Layout::general)
    {
        const float* const in0 = ch.in[0];
        const float* const in1 = layout == Layout::stereo ? ch.in[1] : in0;
        float* const out0 = ch.out[0] + offset;
        float* const out1 = layout == Layout::single ? out0 : ch.out[1] + offset;

        // The loop works on a copy that nothing else can reach: the SSE
        // stores may alias anything, which would keep the position
        // generator's state in memory.
        Positions local = positions;

        for (; k + 4 <= n; k += 4)
        {
            __m128d p01, p23;
            positions4 (local, k, p01, p23);
            const Reads r = readsOf (p01, p23);
            const __m128 h = gains4 (gains, k);

            const __m128 s0 = interpolate4 (in0, r);
            addInto (out0 + k, s0, h);

            if constexpr (layout == Layout::stereo)
                addInto (out1 + k, interpolate4 (in1, r), h);
            else if constexpr (layout == Layout::monoToStereo)
                addInto (out1 + k, s0, h);
        }

        positions = local;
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
        case Layout::stereo: mixRegular<Layout::stereo> (ch, offset, n, positions, gains); break;
        case Layout::monoToStereo: mixRegular<Layout::monoToStereo> (ch, offset, n, positions, gains); break;
        case Layout::single: mixRegular<Layout::single> (ch, offset, n, positions, gains); break;
        case Layout::general: mixRegular<Layout::general> (ch, offset, n, positions, gains); break;
    }
}

//==============================================================================
// exp (x) = 2^n * exp (r), n = round (x / ln 2), r = x - n ln 2 in two parts
// (the first has few enough bits that n times it is exact), |r| <= ln 2 / 2;
// exp (r) by its Taylor series to r^10 / 10!, whose remainder is below 3e-13,
// well within what the callers need. The same code serves a double and a
// pair of them in SSE2 (GCC's and Clang's vector types take the operators).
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

// Estrin's scheme: pairs of terms, then pairs of pairs, so that few of the
// steps wait for one another.
template <typename V>
KOVRA_INLINE V expOfReduced (V r) noexcept
{
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V low = (1.0 + r) + r2 * (taylor (2) + taylor (3) * r);
    const V middle = (taylor (4) + taylor (5) * r) + r2 * (taylor (6) + taylor (7) * r);
    const V high = (taylor (8) + taylor (9) * r) + r2 * taylor (10);
    return low + r4 * (middle + r4 * high);
}

// 2^n for a whole number n in -1022 .. 1023, from its bits.
KOVRA_INLINE double powerOfTwo (double n) noexcept
{
    const auto bits = static_cast<std::uint64_t> (static_cast<std::int64_t> (n) + 1023) << 52;
    double result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

KOVRA_INLINE double fastExp (double x) noexcept
{
    const double n = (x * log2e + roundingShift) - roundingShift;
    const double r = (x - n * ln2Hi) - n * ln2Lo;
    return expOfReduced (r) * powerOfTwo (n);
}

#if KOVRA_VOICE_SSE2
KOVRA_INLINE __m128d fastExp2Lanes (__m128d x) noexcept
{
    const __m128d shifted = x * log2e + roundingShift;
    const __m128d n = shifted - roundingShift;
    const __m128d r = (x - n * ln2Hi) - n * ln2Lo;

    // The low bits of `shifted` hold n; moved into the exponent field they
    // give 2^n (the arithmetic is modulo 2^64, as the scalar cast is).
    const __m128i exponent = _mm_slli_epi64 (_mm_add_epi64 (_mm_castpd_si128 (shifted),
                                                            _mm_set1_epi64x (1023 - 0x0008000000000000LL)),
                                             52);
    return expOfReduced (r) * _mm_castsi128_pd (exponent);
}
#endif
} // namespace

//==============================================================================
namespace
{
// A steady rate of exactly 1 from a whole position (a sample at the output's
// rate, not transposed): frame k reads frames j0 + k and j0 + k + 1 at the
// fraction 0, which loads four neighbouring frames at once rather than
// gathering them. The arithmetic is the interpolation's all the same, so the
// values are the same (a non-finite sample too).
template <Layout layout>
void mixUnitRate (const Channels& ch, int offset, int n, int j0, float h) noexcept
{
    int k = 0;

#if KOVRA_VOICE_SSE2
    if constexpr (layout != Layout::general)
    {
        const float* const in0 = ch.in[0] + j0;
        const float* const in1 = (layout == Layout::stereo ? ch.in[1] : ch.in[0]) + j0;
        float* const out0 = ch.out[0] + offset;
        float* const out1 = layout == Layout::single ? out0 : ch.out[1] + offset;
        const __m128 gain = _mm_set1_ps (h);
        const __m128 zero = _mm_setzero_ps();

        auto interpolateAt = [zero] (const float* x) noexcept {
            const __m128 at = _mm_loadu_ps (x);
            const __m128 next = _mm_loadu_ps (x + 1);
            return _mm_add_ps (at, _mm_mul_ps (_mm_sub_ps (next, at), zero));
        };

        for (; k + 4 <= n; k += 4)
        {
            const __m128 s0 = interpolateAt (in0 + k);
            addInto (out0 + k, s0, gain);

            if constexpr (layout == Layout::stereo)
                addInto (out1 + k, interpolateAt (in1 + k), gain);
            else if constexpr (layout == Layout::monoToStereo)
                addInto (out1 + k, s0, gain);
        }
    }
#endif

    for (; k < n; ++k)
        mixOne (ch, offset + k, j0 + k, j0 + k + 1, 0.0f, h);
}
} // namespace

void mixSteady (const Channels& ch, int offset, int n, double pos0, double rate, float h) noexcept
{
    // Every position below the last sample, so j0 + n fits an int.
    if (rate == 1.0 && n > 0 && pos0 >= 0.0 && pos0 == floorOf (pos0))
    {
        const int j0 = static_cast<int> (pos0);

        switch (layoutOf (ch))
        {
            case Layout::stereo: mixUnitRate<Layout::stereo> (ch, offset, n, j0, h); return;
            case Layout::monoToStereo: mixUnitRate<Layout::monoToStereo> (ch, offset, n, j0, h); return;
            case Layout::single: mixUnitRate<Layout::single> (ch, offset, n, j0, h); return;
            case Layout::general: mixUnitRate<Layout::general> (ch, offset, n, j0, h); return;
        }
    }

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

#if KOVRA_VOICE_SSE2
// at[L][j] = { the L-th forward difference over 2 frames of x^j at x = 0, the same at x = 1 }.
struct DifferenceWeights
{
    double at[6][6][2] {};

    constexpr DifferenceWeights() noexcept
    {
        for (int level = 0; level < 6; ++level)
            for (int j = 0; j < 6; ++j)
                for (int x = 0; x < 2; ++x)
                {
                    double sum = 0.0, choose = 1.0; // C(level, i)
                    for (int i = 0; i <= level; ++i)
                    {
                        double power = 1.0;
                        for (int e = 0; e < j; ++e)
                            power *= x + 2 * i;
                        sum += ((level - i) % 2 == 0 ? power : -power) * choose;
                        choose = choose * (level - i) / (i + 1);
                    }
                    at[level][j][x] = sum;
                }
    }
};

constexpr DifferenceWeights differenceWeights;
static_assert (differenceWeights.at[5][5][0] == 3840.0 && differenceWeights.at[5][5][1] == 3840.0 // 5! 2^5
               && differenceWeights.at[1][2][1] == 8.0 && differenceWeights.at[2][3][0] == 48.0); // 3^2 - 1, 4^3 - 2 2^3
#endif

Gliding::Gliding (double start, const double* poly, double r) noexcept : pos (start), c (poly), ratio (r)
{
#if KOVRA_VOICE_SSE2
    // The quintic's forward differences over h = 2 frames (zeroth to fifth)
    // at x = 0 and 1, each as a sum of the coefficients times constants:
    // the L-th difference of x^j at x is sum over i of (-1)^(L - i) C(L, i)
    // (x + h i)^j, a whole number (differenceWeights). Straight from the
    // coefficients, not by subtracting values, so that the tiny higher
    // differences are as precise as the rates (the additions then keep the
    // error to a few units in the last place of the rate); and six sums that
    // do not wait for one another.
    values = _mm_setzero_pd();
    for (int j = 5; j >= 0; --j)
        values = values + poly[j] * _mm_loadu_pd (differenceWeights.at[0][j]);

    for (int level = 1; level < 6; ++level)
    {
        __m128d sum = _mm_setzero_pd();
        for (int j = 5; j >= level; --j)
            sum = sum + poly[j] * _mm_loadu_pd (differenceWeights.at[level][j]);
        differences[level - 1] = sum;
    }
#endif
}

double mixGliding (const Channels& ch, int offset, int n, double pos, const double* poly,
                   bool applyRatio, double ratio, float h) noexcept
{
    // The positions are made in the mixing loop itself: its six registers of
    // differences leave room for the mixing.
    if (applyRatio && ratio != 1.0)
    {
        GlidingAt<true> positions (pos, poly, ratio);
        mixLayout (ch, offset, n, positions, ConstantGain { h });
        return positions.pos;
    }

    GlidingAt<false> positions (pos, poly, 1.0);
    mixLayout (ch, offset, n, positions, ConstantGain { h });
    return positions.pos;
}

void mixFrame (const Channels& ch, int index, double pos, int j2, float h) noexcept
{
    const int j = static_cast<int> (pos);
    mixOne (ch, index, j, j2, static_cast<float> (pos - static_cast<double> (j)), h);
}

namespace
{
#if KOVRA_VOICE_SSE2
// The voice's one-pole low-pass over four frames of coefficients. Over four
// frames the filter is state_k = C_k state + D_k (C_k the product of the
// coefficients up to frame k, D_k the filtered input since), a scan in two
// steps of lane shifts; so only one multiply-add per four frames waits for
// the one before. (The sums are grouped differently from frame-by-frame
// filtering: the state differs by a few units in the last place.)
struct Scan4
{
    __m128 coeffs, keep, c1, c2;

    // The lanes moved up by one (two), `fill` in the lanes that open up.
    static KOVRA_INLINE __m128 upOne (__m128 v, __m128 fill) noexcept { return _mm_move_ss (_mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 1, 0, 0)), fill); }
    static KOVRA_INLINE __m128 upTwo (__m128 v, __m128 fill) noexcept { return _mm_movelh_ps (fill, v); }

    // The products C: each lane with the one before, then the two before.
    explicit KOVRA_INLINE Scan4 (__m128 coefficients) noexcept
        : coeffs (coefficients), keep (_mm_set1_ps (1.0f) - coefficients),
          c1 (coefficients * upOne (coefficients, _mm_set1_ps (1.0f))), c2 (c1 * upTwo (c1, _mm_set1_ps (1.0f)))
    {
    }

    // The four filtered values; `state` (every lane) becomes the last.
    KOVRA_INLINE __m128 filter (__m128 input, __m128& state) const noexcept
    {
        const __m128 zeros = _mm_setzero_ps();
        const __m128 d0 = keep * input;
        const __m128 d1 = coeffs * upOne (d0, zeros) + d0;
        const __m128 d2 = c1 * upTwo (d1, zeros) + d1;
        const __m128 y = c2 * state + d2;
        state = _mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 3, 3, 3));
        return y;
    }
};

// coefficients[k] = float (exp (x_k)), x_k = cutoffs[k] * scale, for k < n,
// a multiple of four: four chains a frame apart, each carried from frame k to
// k + 4 by the factor exp (x_(k+4) - x_k), a small step (the cut-off moves
// little in four frames) by its Taylor series to the 5th power; the first four
// from exp (x_0) in the same way. Where the sweep is too fast for that (an exit
// of a few milliseconds), each frame takes the full exponential.
void fillCoefficients (const float* cutoffs, double scale, int n, float* coefficients) noexcept
{
    if (n == 0)
        return;

    auto xs = [&] (int k) noexcept { return _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (cutoffs + k)))) * scale; };
    // exp (d) for |d| <= 0.02 to the 5th power, and for |d| <= 0.002 (exits of
    // a quarter of a second and longer) to the 3rd (remainders below 1e-12).
    bool slow = false;
    auto small = [&slow] (__m128d d) noexcept {
        if (slow)
            return 1.0 + d * (1.0 + d * (taylor (2) + d * taylor (3)));
        return 1.0 + d * (1.0 + d * (taylor (2) + d * (taylor (3) + d * (taylor (4) + d * taylor (5)))));
    };

    // The whole chunk's move; each chain's steps are at most four frames of it.
    const double first = cutoffs[0] * scale;
    const double reach = (cutoffs[n - 1] * scale - first) * 4.0 / std::max (1, n - 3);

    if (! (std::abs (reach) <= 0.02 && std::abs (cutoffs[3] * scale - first) <= 0.02))
    {
        for (int k = 0; k < n; k += 4)
            _mm_store_ps (coefficients + k, _mm_movelh_ps (_mm_cvtpd_ps (fastExp2Lanes (xs (k))), _mm_cvtpd_ps (fastExp2Lanes (xs (k + 2)))));
        return;
    }

    slow = std::abs (reach) <= 0.002 && std::abs (cutoffs[3] * scale - first) <= 0.002;
    const double base = fastExp (first);
    __m128d x01 = xs (0), x23 = xs (2);
    __m128d e01 = base * small (x01 - first), e23 = base * small (x23 - first);
    _mm_store_ps (coefficients, _mm_movelh_ps (_mm_cvtpd_ps (e01), _mm_cvtpd_ps (e23)));

    for (int k = 4; k < n; k += 4)
    {
        const __m128d next01 = xs (k), next23 = xs (k + 2);
        e01 = e01 * small (next01 - x01);
        e23 = e23 * small (next23 - x23);
        x01 = next01;
        x23 = next23;
        _mm_store_ps (coefficients + k, _mm_movelh_ps (_mm_cvtpd_ps (e01), _mm_cvtpd_ps (e23)));
    }
}
#endif

template <Layout layout>
float mixFilteredLayout (const Channels& ch, int offset, int n, int length, const double* positions,
                         const float* gains, float h, const float* cutoffs, double scale, float* filterState) noexcept
{
    // The filter memory in locals, which the stores into the output cannot touch.
    float y0 = filterState[0], y1 = filterState[1];
    float c = 0.0f;

    auto frame = [&] (int k, float coeff) noexcept {
        const double pos = positions[k];
        const int j = static_cast<int> (pos);
        const int j2 = j + 1 < length ? j + 1 : 0;
        const float w = static_cast<float> (pos - static_cast<double> (j));
        const float gain = gains != nullptr ? gains[k] : h;
        const float keep = 1.0f - coeff;
        const int index = offset + k;

        if constexpr (layout == Layout::stereo)
        {
            y0 = coeff * y0 + keep * interpolate (ch.in[0], j, j2, w);
            y1 = coeff * y1 + keep * interpolate (ch.in[1], j, j2, w);
            ch.out[0][index] += y0 * gain;
            ch.out[1][index] += y1 * gain;
        }
        else if constexpr (layout == Layout::monoToStereo)
        {
            const float s = interpolate (ch.in[0], j, j2, w);
            y0 = coeff * y0 + keep * s;
            y1 = coeff * y1 + keep * s;
            ch.out[0][index] += y0 * gain;
            ch.out[1][index] += y1 * gain;
        }
        else if constexpr (layout == Layout::single)
        {
            y0 = coeff * y0 + keep * interpolate (ch.in[0], j, j2, w);
            ch.out[0][index] += y0 * gain;
        }
        else
        {
            // The filter memory has two entries; further channels are not filtered.
            for (int channel = 0; channel < ch.numMixed; ++channel)
            {
                float s = interpolate (ch.in[channel], j, j2, w);
                if (channel == 0)
                    s = y0 = coeff * y0 + keep * s;
                else if (channel == 1)
                    s = y1 = coeff * y1 + keep * s;
                ch.out[channel][index] += s * gain;
            }
        }
    };

    int k = 0;

#if KOVRA_VOICE_SSE2
    if constexpr (layout != Layout::general)
    {
        // Four frames at a time, the filter as a scan (Scan4).
        const float* const in0 = ch.in[0];
        const float* const in1 = layout == Layout::stereo ? ch.in[1] : in0;
        float* const out0 = ch.out[0] + offset;
        float* const out1 = layout == Layout::single ? out0 : ch.out[1] + offset;
        __m128 state0 = _mm_set1_ps (y0), state1 = _mm_set1_ps (y1);

        // A mono sample filtered into two channels from the same memory
        // filters the same values twice: once does, for both.
        const bool sameStates = layout == Layout::monoToStereo && y0 == y1;

        // The coefficients first, in a pass of their own.
        alignas (16) float coefficients[256];
        const int covered = std::min (n, 256) & ~3;
        fillCoefficients (cutoffs, scale, covered, coefficients);

        const __m128i lastStart = _mm_set1_epi32 (length - 2);

        for (; k + 4 <= covered; k += 4)
        {
            const Reads r = readsOf (_mm_loadu_pd (positions + k), _mm_loadu_pd (positions + k + 2));
            const __m128i j = _mm_load_si128 (reinterpret_cast<const __m128i*> (r.j));

            if (_mm_movemask_epi8 (_mm_cmpgt_epi32 (j, lastStart)) != 0)
            {
                // A frame on the last sample (j + 1 >= length): these four one by one.
                y0 = _mm_cvtss_f32 (state0);
                y1 = sameStates ? y0 : _mm_cvtss_f32 (state1);
                for (int q = 0; q < 4; ++q)
                    frame (k + q, coefficients[k + q]);
                state0 = _mm_set1_ps (y0);
                state1 = _mm_set1_ps (y1);
                continue;
            }

            const Scan4 scan (_mm_load_ps (coefficients + k));
            const __m128 gain = gains != nullptr ? _mm_loadu_ps (gains + k) : _mm_set1_ps (h);
            auto filter = [&scan] (__m128 input, __m128& state) noexcept { return scan.filter (input, state); };

            const __m128 s0 = interpolate4 (in0, r);
            const __m128 filtered0 = filter (s0, state0);
            addInto (out0 + k, filtered0, gain);

            if constexpr (layout == Layout::stereo)
                addInto (out1 + k, filter (interpolate4 (in1, r), state1), gain);
            else if constexpr (layout == Layout::monoToStereo)
                addInto (out1 + k, sameStates ? filtered0 : filter (s0, state1), gain);
        }

        if (sameStates)
            state1 = state0;

        if (k > 0)
            c = coefficients[k - 1];

        y0 = _mm_cvtss_f32 (state0);
        y1 = _mm_cvtss_f32 (state1);
    }
#endif

    for (; k < n; ++k)
    {
        c = static_cast<float> (fastExp (cutoffs[k] * scale));
        frame (k, c);
    }

    filterState[0] = y0;
    filterState[1] = y1;
    return c;
}
} // namespace

float mixFiltered (const Channels& ch, int offset, int n, int length, const double* positions,
                   const float* gains, float h, const float* cutoffs, double scale, float* filterState) noexcept
{
    switch (layoutOf (ch))
    {
        case Layout::stereo: return mixFilteredLayout<Layout::stereo> (ch, offset, n, length, positions, gains, h, cutoffs, scale, filterState);
        case Layout::monoToStereo: return mixFilteredLayout<Layout::monoToStereo> (ch, offset, n, length, positions, gains, h, cutoffs, scale, filterState);
        case Layout::single: return mixFilteredLayout<Layout::single> (ch, offset, n, length, positions, gains, h, cutoffs, scale, filterState);
        case Layout::general: break;
    }

    return mixFilteredLayout<Layout::general> (ch, offset, n, length, positions, gains, h, cutoffs, scale, filterState);
}

namespace
{
#if KOVRA_VOICE_SSE2
// The coefficients exp (x_k) of the stretch's frames, x_k = x_0 q^k, four
// frames at a time: while the cut-off moves little in four frames, four
// chains a frame apart, each carried on by exp (x_(k+4) - x_k) = exp (x_k (q^4
// - 1)), a small step d, by its Taylor series: to the 2nd power for d up to
// 0.001 (exits of half a second and longer; a relative error below 2e-10 per
// step, where the exponent is large, so that the coefficient is small and the
// filter's output the least sensitive to it), to the 3rd up to 0.002, else to
// the 5th (remainders below 1e-12). Where the sweep is faster (an exit of a
// few milliseconds), each frame takes the full exponential. (A stretch is at
// most 512 frames, 128 steps, so that the errors stay below 3e-8 relative.)
enum class Sweep
{
    none,
    second,
    third,
    fifth,
    full
};

template <Sweep sweep>
struct ExitCoefficients
{
    __m128d a01, a23; // the exponents (full), or the steps x_k (q^4 - 1)
    __m128d e01, e23; // the coefficients in double
    double q4;

    KOVRA_INLINE ExitCoefficients (double first, double q, double q4MinusOne) noexcept
    {
        const __m128d x01 = _mm_set_pd (first * q, first);
        const __m128d x23 = x01 * (q * q);
        q4 = 1.0 + q4MinusOne;
        a01 = sweep == Sweep::full ? x01 : x01 * q4MinusOne;
        a23 = sweep == Sweep::full ? x23 : x23 * q4MinusOne;
        e01 = fastExp2Lanes (x01);
        e23 = fastExp2Lanes (x23);
    }

    KOVRA_INLINE __m128 now() const noexcept { return _mm_movelh_ps (_mm_cvtpd_ps (e01), _mm_cvtpd_ps (e23)); }

    static KOVRA_INLINE __m128d small (__m128d d) noexcept
    {
        if constexpr (sweep == Sweep::second)
            return 1.0 + d * (1.0 + d * taylor (2));
        else if constexpr (sweep == Sweep::third)
            return 1.0 + d * (1.0 + d * (taylor (2) + d * taylor (3)));
        else
            return 1.0 + d * (1.0 + d * (taylor (2) + d * (taylor (3) + d * (taylor (4) + d * taylor (5)))));
    }

    KOVRA_INLINE void next() noexcept
    {
        if constexpr (sweep == Sweep::full)
        {
            a01 = a01 * q4;
            a23 = a23 * q4;
            e01 = fastExp2Lanes (a01);
            e23 = fastExp2Lanes (a23);
        }
        else
        {
            e01 = e01 * small (a01);
            e23 = e23 * small (a23);
            a01 = a01 * q4;
            a23 = a23 * q4;
        }
    }
};

// The exponents only shrink (the cut-off falls): the first step is the largest.
Sweep sweepOf (const ExitStretch& s) noexcept
{
    if (! s.filter)
        return Sweep::none;

    const double largest = std::abs (s.cutoffFirst * s.cutoffStep4MinusOne);
    return largest <= 0.001 ? Sweep::second : largest <= 0.002 ? Sweep::third
                                          : largest <= 0.02    ? Sweep::fifth
                                                               : Sweep::full;
}

// `sameStates`: a mono sample filtered into two channels from the same
// memory filters the same values twice; once does, for both.
template <Layout layout, Sweep sweep, bool sameStates>
void mixExitLayout (const Channels& ch, int offset, int n, ExitStretch& s) noexcept
{
    constexpr bool filtered = sweep != Sweep::none;
    const float* const in0 = ch.in[0];
    const float* const in1 = layout == Layout::stereo ? ch.in[1] : in0;
    float* const out0 = ch.out[0] + offset;
    float* const out1 = layout == Layout::single ? out0 : ch.out[1] + offset;

    // The Doppler factors in two pairs of doubles and the coefficients'
    // chains, carried on by a step of four frames at a time; the gains as
    // floats (each sum of the ramp's run is a float of one binade, as its
    // step times four is, so that the float additions are exact).
    const __m128 rate = _mm_set1_ps (s.rate);
    const double d2 = s.dopplerStep * s.dopplerStep;
    const __m128d dopplerStep4 = _mm_set1_pd (d2 * d2);
    __m128d doppler01 = _mm_set_pd (s.dopplerFirst * s.dopplerStep, s.dopplerFirst);
    __m128d doppler23 = doppler01 * d2;
    __m128 gain = _mm_setr_ps (static_cast<float> (s.gainFirst), static_cast<float> (s.gainFirst + s.gainDelta),
                               static_cast<float> (s.gainFirst + 2.0 * s.gainDelta), static_cast<float> (s.gainFirst + 3.0 * s.gainDelta));
    const __m128 gainStep4 = _mm_set1_ps (static_cast<float> (4.0 * s.gainDelta));
    double pos = s.position;

    ExitCoefficients<sweep> coefficients (s.cutoffFirst, s.cutoffStep, s.cutoffStep4MinusOne);
    __m128 state0 = _mm_set1_ps (s.filterState[0]), state1 = _mm_set1_ps (s.filterState[1]);

    // A block at a time: first the rates and coefficients, which are plain
    // arithmetic, into buffers; then the mixing loop, which so keeps little
    // more than the position, the gain and the filter memory in registers.
    constexpr int block = 256;
    alignas (16) float rates[block];
    alignas (16) float coefficientsOf[filtered ? block : 4];

    for (int from = 0; from < n; from += block)
    {
        const int count = std::min (block, n - from);

        for (int k = 0; k < count; k += 4)
        {
            // The rates with the Doppler factor: float times float, as frame by frame.
            _mm_store_ps (rates + k, rate * _mm_movelh_ps (_mm_cvtpd_ps (doppler01), _mm_cvtpd_ps (doppler23)));
            doppler01 = doppler01 * dopplerStep4;
            doppler23 = doppler23 * dopplerStep4;

            if constexpr (filtered)
            {
                _mm_store_ps (coefficientsOf + k, coefficients.now());
                coefficients.next();
            }
        }

        float* const out0k = out0 + from;
        float* const out1k = out1 + from;

        for (int k = 0; k < count; k += 4)
        {
            // The positions added up one after the other, as frame by frame
            // (four scalar additions: fewer steps than partial sums in pairs,
            // and their chain is short beside the rest of the loop).
            const __m128 four = _mm_load_ps (rates + k);
            const __m128d r01 = _mm_cvtps_pd (four);
            const __m128d r23 = _mm_cvtps_pd (_mm_movehl_ps (four, four));
            const __m128d p0 = _mm_set_sd (pos);
            const __m128d p1 = _mm_add_sd (p0, r01);
            const __m128d p2 = _mm_add_sd (p1, _mm_unpackhi_pd (r01, r01));
            const __m128d p3 = _mm_add_sd (p2, r23);
            const Indices r (readsOf (_mm_unpacklo_pd (p0, p1), _mm_unpacklo_pd (p2, p3)));
            pos = _mm_cvtsd_f64 (_mm_add_sd (p3, _mm_unpackhi_pd (r23, r23)));

            const __m128 s0 = interpolate4 (in0, r);

            if constexpr (filtered)
            {
                const Scan4 scan (_mm_load_ps (coefficientsOf + k));
                const __m128 filtered0 = scan.filter (s0, state0);
                addInto (out0k + k, filtered0, gain);

                if constexpr (layout == Layout::stereo)
                    addInto (out1k + k, scan.filter (interpolate4 (in1, r), state1), gain);
                else if constexpr (layout == Layout::monoToStereo)
                    addInto (out1k + k, sameStates ? filtered0 : scan.filter (s0, state1), gain);
            }
            else
            {
                addInto (out0k + k, s0, gain);

                if constexpr (layout == Layout::stereo)
                    addInto (out1k + k, interpolate4 (in1, r), gain);
                else if constexpr (layout == Layout::monoToStereo)
                    addInto (out1k + k, s0, gain);
            }

            gain = gain + gainStep4;
        }
    }

    s.position = pos;

    if constexpr (filtered)
    {
        s.filterState[0] = _mm_cvtss_f32 (state0);
        s.filterState[1] = _mm_cvtss_f32 (sameStates ? state0 : state1);
    }
}

template <Sweep sweep>
void mixExitSweep (const Channels& ch, int offset, int n, ExitStretch& s) noexcept
{
    switch (layoutOf (ch))
    {
        case Layout::stereo:
            mixExitLayout<Layout::stereo, sweep, false> (ch, offset, n, s);
            break;
        case Layout::monoToStereo:
            if (sweep != Sweep::none && s.filterState[0] == s.filterState[1])
                mixExitLayout<Layout::monoToStereo, sweep, true> (ch, offset, n, s);
            else
                mixExitLayout<Layout::monoToStereo, sweep, false> (ch, offset, n, s);
            break;
        case Layout::single:
            mixExitLayout<Layout::single, sweep, false> (ch, offset, n, s);
            break;
        case Layout::general:
            break;
    }
}
#endif
} // namespace

bool mixesExits (const Channels& ch) noexcept
{
    return KOVRA_VOICE_SSE2 != 0 && layoutOf (ch) != Layout::general;
}

void mixExit (const Channels& ch, int offset, int n, ExitStretch& s) noexcept
{
#if KOVRA_VOICE_SSE2
    switch (sweepOf (s))
    {
        case Sweep::none: mixExitSweep<Sweep::none> (ch, offset, n, s); break;
        case Sweep::second: mixExitSweep<Sweep::second> (ch, offset, n, s); break;
        case Sweep::third: mixExitSweep<Sweep::third> (ch, offset, n, s); break;
        case Sweep::fifth: mixExitSweep<Sweep::fifth> (ch, offset, n, s); break;
        case Sweep::full: mixExitSweep<Sweep::full> (ch, offset, n, s); break;
    }
#else
    (void) ch;
    (void) offset;
    (void) n;
    (void) s;
#endif
}

void evaluateQuintic (const double* progress, int n, double start, double invSpan, const double* c,
                      bool applyRatio, double ratio, float* out) noexcept
{
    const double r = applyRatio ? ratio : 1.0;
    int k = 0;

#if KOVRA_VOICE_SSE2
    const __m128d s = _mm_set1_pd (start), inv = _mm_set1_pd (invSpan), rr = _mm_set1_pd (r);

    for (; k + 4 <= n; k += 4)
    {
        const __m128d low = toRates (quintic (c, (_mm_loadu_pd (progress + k) - s) * inv), rr);
        const __m128d high = toRates (quintic (c, (_mm_loadu_pd (progress + k + 2) - s) * inv), rr);
        _mm_storeu_ps (out + k, _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)));
    }
#endif

    for (; k < n; ++k)
        out[k] = toRate (quintic (c, (progress[k] - start) * invSpan), r);
}

void addUp (double& pos, const float* rates, int n, double* positions) noexcept
{
    // Four frames at a time: their own partial sums first, so that only one
    // addition per four frames waits for the one before.
    double p = pos;
    int k = 0;

#if KOVRA_VOICE_SSE2
    const __m128d zero = _mm_setzero_pd();
    for (; k + 4 <= n; k += 4)
    {
        const __m128 four = _mm_loadu_ps (rates + k);
        const __m128d r01 = _mm_cvtps_pd (four);                              // r0, r1
        const __m128d r23 = _mm_cvtps_pd (_mm_movehl_ps (four, four));        // r2, r3
        const __m128d upTo01 = r01 + _mm_unpacklo_pd (zero, r01);             // r0, r0 + r1
        const __m128d before2 = _mm_unpackhi_pd (upTo01, upTo01);             // r0 + r1 twice
        const __m128d upTo23 = before2 + (r23 + _mm_unpacklo_pd (zero, r23)); // r0 + r1 + r2, ... + r3
        const __m128d base = _mm_set1_pd (p);
        _mm_storeu_pd (positions + k, base + _mm_unpacklo_pd (zero, r01));
        _mm_storeu_pd (positions + k + 2, base + _mm_unpacklo_pd (before2, upTo23));
        p += _mm_cvtsd_f64 (_mm_unpackhi_pd (upTo23, upTo23));
    }
#endif

    for (; k < n; ++k)
    {
        positions[k] = p;
        p += rates[k];
    }

    pos = p;
}

double sumGrain (double limit) noexcept
{
    if (! (limit >= 1.0 && limit < 1.0e15))
        return 0.0;

    return binadeBottom (limit) * (1.0 / 4503599627370496.0); // 2^(e - 1) / 2^52
}

bool onGrain (double pos, double smallestRate, double grain) noexcept
{
    if (! (grain > 0.0 && pos >= 0.0))
        return false;

    const double steps = pos / grain;
    return steps < 4.0e18 && steps == floorOf (steps) && smallestRate >= grain * 8388608.0;
}

bool onGrain (double pos, const float* rates, int n, double grain) noexcept
{
    if (! onGrain (pos, 1.0e30, grain))
        return false;

    // Every rate at least the grain times 2^23 (a NaN is not).
    const float smallest = static_cast<float> (grain * 8388608.0);
    int k = 0;

#if KOVRA_VOICE_SSE2
    __m128 below = _mm_setzero_ps();
    for (; k + 4 <= n; k += 4)
        below = _mm_or_ps (below, _mm_cmpnge_ps (_mm_loadu_ps (rates + k), _mm_set1_ps (smallest)));
    if (_mm_movemask_ps (below) != 0)
        return false;
#endif

    for (; k < n; ++k)
        if (! (rates[k] >= smallest))
            return false;

    return true;
}

void geometricToFloat (double base, double factor, int n, float* out) noexcept
{
    int k = 0;

#if KOVRA_VOICE_SSE2
    if (n >= 8)
    {
        // Eight chains, each a factor^8 further on per step.
        const double f2 = factor * factor, f4 = f2 * f2;
        const __m128d step = _mm_set1_pd (f4 * f4);
        __m128d v01 = _mm_set_pd (base * factor, base);
        __m128d v23 = _mm_set_pd (base * f2 * factor, base * f2);
        __m128d v45 = v01 * f4;
        __m128d v67 = v23 * f4;

        for (; k + 8 <= n; k += 8)
        {
            _mm_storeu_ps (out + k, _mm_movelh_ps (_mm_cvtpd_ps (v01), _mm_cvtpd_ps (v23)));
            _mm_storeu_ps (out + k + 4, _mm_movelh_ps (_mm_cvtpd_ps (v45), _mm_cvtpd_ps (v67)));
            v01 = v01 * step;
            v23 = v23 * step;
            v45 = v45 * step;
            v67 = v67 * step;
        }

        base = _mm_cvtsd_f64 (v01);
    }
#endif

    for (; k < n; ++k)
    {
        out[k] = static_cast<float> (base);
        base *= factor;
    }
}

float expToFloat (double x) noexcept
{
    return static_cast<float> (fastExp (x));
}

double exponential (double x) noexcept
{
    return fastExp (x);
}
} // namespace VoiceRendering
