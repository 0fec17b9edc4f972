#pragma once

// The loops of SampleVoice's rendering over runs of frames: linear
// interpolation of a sample at a series of read positions, times a gain,
// added into the output, with the positions in closed form, from an array,
// or from a glide's rate polynomial; and the exit's low-pass filter, also in
// one pass with every per-frame value of a creative exit at a steady rate
// (mixExit(), SSE2 only). SSE2 where the compiler targets it; the plain loops
// compute the same values (the filter, run as a scan over four frames, rounds
// a few units in the last place differently from frame-by-frame filtering).
#include "engine/voice/RunArithmetic.h"

namespace VoiceRendering
{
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
    double position; // read position of frame 0; then the one after the last frame mixed
    float rate;      // advance before the Doppler factor
    double dopplerFirst, dopplerStep;
    double gainFirst, gainDelta;
    bool filter;
    double cutoffFirst, cutoffStep, cutoffStep4MinusOne; // cutoffStep^4 - 1, precisely
    float* filterState;                                  // the two filter memories, carried on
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
