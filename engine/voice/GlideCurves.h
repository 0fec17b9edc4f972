#pragma once

// The seven curves a transposition glide follows: their names (the choices of
// the "glide_type" parameter), the pitch along each, and, for the smooth
// ones, the pieces the voice's rendering fits its rate polynomials to, with
// derivatives and a bound on how fast the rate bends. SampleVoice's exact
// per-frame pitch and its interpolated glide segments both come from here.
//
// Adding a curve: a GlideType value and its name below, its piece(s) in
// pieceAt(), pitchOf() and CurvePiece (derivatives and bend).
#include "engine/TranspositionUtils.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

// Curve of a transposition glide; the value is the choice index of the
// "glide_type" parameter. Any other value glides linearly.
enum class GlideType : int
{
    Linear = 0,
    Exponential = 1,
    Logarithmic = 2,
    SteppedChromatic = 3,
    SteppedScale = 4,
    SCurve = 5,
    Velmora = 6
};

namespace GlideCurves
{
// The curves' names in GlideType order, as the parameter offers them.
inline constexpr std::array<const char*, 7> names { "Linear", "Exponential", "Logarithmic", "Stepped (Chromatic)",
                                                    "Stepped (Scale)", "S-Curve", "Velmora" };

inline constexpr double pi = 3.141592653589793;

// 1 - e^-5 and e^5 - 1, the normalisers of the exponential and logarithmic curves.
inline constexpr double exponentialNorm = 0.9932620530009145;
inline constexpr double logarithmicScale = 147.4131591025766;

// d/dp of log(rate) = d/dp of pitch * ln 2 / 12.
inline constexpr double logRatePerSemitone = 0.057762265046662105; // ln 2 / 12

// The curves that land on whole semitones (their rate changes in steps).
inline bool isStepped (int type) noexcept
{
    return type == static_cast<int> (GlideType::SteppedChromatic) || type == static_cast<int> (GlideType::SteppedScale);
}

// The pitch class 0..11 of a whole number of semitones held in a double.
inline int pitchClassOf (double semitones) noexcept
{
    return static_cast<int> (semitones - 12.0 * std::floor (semitones / 12.0));
}

// Semitones from pitch class c to the scale pitch class nearest to it round
// the circle (the first in the set's order on ties), within -6..+6.
inline int nearestScaleStep (int c, const std::vector<int>& scale) noexcept
{
    int best = 0;
    int bestDistance = INT_MAX;

    for (const int pitchClass : scale)
    {
        const int s = pitchClass >= 0 && pitchClass < 12 ? pitchClass : TranspositionUtils::wrapPitchClass (pitchClass);
        const int diff = std::abs (s - c);
        const int distance = std::min (diff, 12 - diff);

        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = s;
        }
    }

    int delta = best - c;
    if (delta > 6)
        delta -= 12;
    else if (delta < -6)
        delta += 12;

    return delta;
}

//==============================================================================
// The smooth pieces the curves are made of. A Velmora glide of four
// semitones or more dips, then rises; one of a semitone or more downwards
// approaches half a semitone above the target, then settles; any other
// is an S-curve. The linear piece also serves the stepped curves.
enum class Piece
{
    linear,
    exponential,
    logarithmic,
    sCurve,
    dip,
    rise,
    approach,
    settle
};

// The piece of a glide from a to b at progress p (below 1).
inline Piece pieceAt (int type, double a, double b, double p) noexcept
{
    const double d = b - a;

    switch (static_cast<GlideType> (type))
    {
        case GlideType::Exponential: return Piece::exponential;
        case GlideType::Logarithmic: return Piece::logarithmic;
        case GlideType::SCurve: return Piece::sCurve;
        case GlideType::Velmora:
            if (d >= 4.0)
                return p < 0.2 ? Piece::dip : Piece::rise;
            if (d <= -1.0)
                return p < 0.7 ? Piece::approach : Piece::settle;
            return Piece::sCurve;
        case GlideType::Linear:
        case GlideType::SteppedChromatic:
        case GlideType::SteppedScale:
        default:
            return Piece::linear;
    }
}

// A sine piece: offset + amplitude * sin (angle), the angle growing by
// `w` per unit of progress.
struct Sine
{
    double offset, amplitude, angle, w;

    // The pitch, given sin (angle).
    double pitch (double sine) const noexcept { return offset + amplitude * sine; }
};

inline Sine sineOf (Piece piece, double a, double b, double p) noexcept
{
    switch (piece)
    {
        case Piece::dip: return { a, 0.25, -5.0 * p * pi, -5.0 * pi };
        case Piece::rise: return { a, b - a, (p - 0.2) / 0.8 * pi / 2.0, pi / 1.6 };
        case Piece::approach:
        {
            const double t = b - 0.5;
            return { a, t - a, p / 0.7 * pi / 2.0, pi / 1.4 };
        }
        case Piece::settle: return { b - 0.5, 0.5, (p - 0.7) / 0.3 * pi / 2.0, pi / 0.6 };
        case Piece::sCurve:
        case Piece::linear:
        case Piece::exponential:
        case Piece::logarithmic:
        default: return { a, b - a, p * pi / 2.0, pi / 2.0 };
    }
}

// Pitch in semitones of a piece of the glide from a to b at progress p.
inline double pitchOf (Piece piece, double a, double b, double p) noexcept
{
    const double d = b - a;

    switch (piece)
    {
        case Piece::linear: return a + d * p;
        case Piece::exponential: return a + d * (1.0 - std::exp (-5.0 * p)) / exponentialNorm;
        case Piece::logarithmic: return a + d * std::log (1.0 + logarithmicScale * p) / 5.0;
        case Piece::sCurve:
        case Piece::dip:
        case Piece::rise:
        case Piece::approach:
        case Piece::settle:
        default:
        {
            const auto s = sineOf (piece, a, b, p);
            return s.pitch (std::sin (s.angle));
        }
    }
}

// Pitch in semitones of a glide of the given curve from a to b at
// progress p (b from 1 on); SteppedScale snaps to the nearest pitch class
// of `scale` (when it has any).
inline double pitchAt (int type, double a, double b, double p, const std::vector<int>& scale) noexcept
{
    if (p >= 1.0)
        return b;

    if (type == static_cast<int> (GlideType::SteppedChromatic))
        return std::round (a + (b - a) * p);

    if (type == static_cast<int> (GlideType::SteppedScale))
    {
        const double f = std::floor (a + (b - a) * p);

        if (scale.empty())
            return f;

        return f + nearestScaleStep (pitchClassOf (f), scale);
    }

    return pitchOf (pieceAt (type, a, b, p), a, b, p);
}

//==============================================================================
// One smooth piece of a glide curve: its pitch and slope (semitones per
// unit of progress) anywhere in the piece, up to its end, and a bound on
// how fast its rate bends from a given progress on to the piece's end.
struct CurvePiece
{
    Piece kind;
    double end;  // progress where the piece ends (at most 1)
    double bend; // |rate^(6) / rate| <= bend * frequency^6 from here to the end
    double frequency;

    // Pitch and its first two derivatives by the progress.
    struct Point
    {
        double pitch, slope, curvature;
    };

    // log (rate) = y = x * s (p) with |s^(n)| <= frequency^n for every n: then
    // rate^(6) / rate, a sum of products of derivatives of y (the complete
    // Bell polynomial), is at most frequency^6 times the Touchard polynomial
    // x + 31x^2 + 90x^3 + 65x^4 + 15x^5 + x^6.
    static constexpr double bendOf (double x) noexcept
    {
        return x * (1.0 + x * (31.0 + x * (90.0 + x * (65.0 + x * (15.0 + x)))));
    }

    static CurvePiece at (int type, double a, double b, double p) noexcept
    {
        const double d = b - a;
        const double x = std::abs (d) * logRatePerSemitone;
        const auto kind = pieceAt (type, a, b, p);

        switch (kind)
        {
            case Piece::exponential:
                return { kind, 1.0, bendOf (x * std::exp (-5.0 * p) / exponentialNorm), 5.0 };
            case Piece::logarithmic:
            {
                // rate = C w^beta with w = 1 + k p, so that rate^(6) / rate =
                // beta (beta - 1) ... (beta - 5) (k / w)^6.
                const double beta = d * logRatePerSemitone / 5.0;
                double product = 1.0;
                for (int i = 0; i < 6; ++i)
                    product *= beta - i;
                return { kind, 1.0, std::abs (product), logarithmicScale / (1.0 + logarithmicScale * p) };
            }
            case Piece::sCurve: return { kind, 1.0, bendOf (x), pi / 2.0 };
            case Piece::dip: return { kind, 0.2, bendOf (0.25 * logRatePerSemitone), 5.0 * pi };
            case Piece::rise: return { kind, 1.0, bendOf (x), pi / 1.6 };
            case Piece::approach: return { kind, 0.7, bendOf (std::abs (b - 0.5 - a) * logRatePerSemitone), pi / 1.4 };
            case Piece::settle: return { kind, 1.0, bendOf (0.5 * logRatePerSemitone), pi / 0.6 };
            case Piece::linear:
            default:
                return { Piece::linear, 1.0, x * x * x * x * x * x, 1.0 }; // rate = C e^(x p)
        }
    }

    // pitchOf() for this piece, and its derivatives. A sine piece's pitch
    // and curvature share one sin (angle), taken with its cos in one call.
    Point evaluate (double a, double b, double p) const noexcept
    {
        const double d = b - a;

        switch (kind)
        {
            case Piece::exponential:
            {
                const double e = std::exp (-5.0 * p);
                return { pitchOf (kind, a, b, p), d * 5.0 * e / exponentialNorm, -d * 25.0 * e / exponentialNorm };
            }
            case Piece::logarithmic:
            {
                const double w = 1.0 + logarithmicScale * p;
                const double slope = d * logarithmicScale / (5.0 * w);
                return { pitchOf (kind, a, b, p), slope, -slope * logarithmicScale / w };
            }
            case Piece::linear:
                return { pitchOf (kind, a, b, p), d, 0.0 };
            case Piece::sCurve:
            case Piece::dip:
            case Piece::rise:
            case Piece::approach:
            case Piece::settle:
            default:
            {
                const auto s = sineOf (kind, a, b, p);
                const double sine = std::sin (s.angle);
                return { s.pitch (sine), s.amplitude * s.w * std::cos (s.angle), -s.amplitude * s.w * s.w * sine };
            }
        }
    }

    // The widest progress span over which the quintic through the rate's
    // value, slope and curvature at both ends stays within `tolerance` of the
    // rate, relative: its error is at most span^6 / 46080 times the rate's
    // sixth derivative, and the rate grows by less than a factor 2 over it.
    // (At u = (p - start) / span, the error is the sixth derivative / 720
    // times u^3 (u - 1)^3 span^6, whose largest size within the span, at u =
    // 1/2, is 1/64; up to u = 1.2 past the end it stays below that, which is
    // what lets a run end a few frames past the span.) `root` is the sixth
    // root of 46080 tolerance / (2 bend), which spanRoot() gives.
    double span (double root) const noexcept
    {
        if (! (bend > 0.0))
            return end;

        return root / frequency;
    }

    double spanRoot (double tolerance) const noexcept
    {
        return bend > 0.0 ? std::cbrt (std::sqrt (46080.0 * tolerance / (2.0 * bend))) : 0.0;
    }
};
}
