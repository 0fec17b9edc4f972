/*
 * Builds a particle tube's frame in an image of device pixels. beginFrame copies a cached rounded
 * body into the frame, add lays premultiplied dot pictures over its pixels through layOver, and
 * endFrame blits the result, copying the opaque pixels and blending only where the body is not
 * opaque. Pictures are found by a Key (colour, radii in size steps, sub-pixel place, dot or trail)
 * in two maps, recent and older. Calls must go beginFrame, then addDot, addTrailPoint or
 * frameGraphics, then endFrame: framePixels holds the frame's bitmap in between.
 */
#include "ParticleSprites.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
// floor (a / b) for b > 0.
int floorDiv (int a, int b) noexcept
{
    // Division truncates toward zero, so a negative quotient with a remainder is one too high: a =
    // -5, b = 4 gives q = -1, then -2, which is floor (-1.25). Centres left of or above the frame
    // give negative a.
    const int q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// A length in device pixels, in size steps: at least one step.
std::uint16_t inSizeSteps (float deviceLength) noexcept
{
    // Example: 2.3 device pixels is 9.2 steps, rounded to 9; the limits keep a tiny radius at one
    // step and the count within a uint16.
    const float steps = std::round (deviceLength * (float) ParticleSprites::sizeSteps);
    return (std::uint16_t) juce::jlimit (1.0f, 65535.0f, steps);
}

juce::Image blankImage (int width, int height)
{
    // Sizes are raised to at least 1 so an empty tube still gets an image; the cleared pixels are
    // transparent.
    return juce::Image (juce::Image::ARGB, juce::jmax (width, 1), juce::jmax (height, 1), true, juce::SoftwareImageType());
}
}

//==============================================================================
void ParticleSprites::layOver (juce::PixelARGB* dest, const juce::PixelARGB* src, int count, juce::uint32 extraAlpha) noexcept
{
    // The renderer's blit: PixelARGB::blend (src) at full opacity, blend
    // (src, extraAlpha) below 0xfe. Both work channel by channel: a channel
    // of src (first scaled by extraAlpha / 256, rounded down) plus the
    // channel of dest times (256 - src's alpha) / 256, rounded down, at most
    // 255; four pixels at a time below, in 16-bit lanes, give the same.
    static_assert (juce::PixelARGB::indexA == 3, "alpha in the top byte of a pixel");
    // From 0xfe up the plain blend is used, in both paths below.
    const bool scaled = extraAlpha < 0xfe;
    int i = 0;

#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16 (256);
    const __m128i extra = _mm_set1_epi16 ((short) extraAlpha);

    for (; i + 4 <= count; i += 4)
    {
        const __m128i s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + i));
        const __m128i d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (dest + i));
        // Each byte becomes a 16-bit lane: two pixels in sLo, two in sHi.
        __m128i sLo = _mm_unpacklo_epi8 (s, zero), sHi = _mm_unpackhi_epi8 (s, zero);

        if (scaled)
        {
            // At most 255 × 253 here, so the low 16 bits of the product hold it, and the logical
            // shift divides by 256 rounding down.
            sLo = _mm_srli_epi16 (_mm_mullo_epi16 (sLo, extra), 8);
            sHi = _mm_srli_epi16 (_mm_mullo_epi16 (sHi, extra), 8);
        }

        // 256 - alpha in every lane of its pixel.
        const __m128i aLo = _mm_sub_epi16 (full, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (sLo, 0xff), 0xff));
        // Shuffle 0xff copies lane 3 (alpha, given indexA == 3) to all four lanes of its pixel.
        const __m128i aHi = _mm_sub_epi16 (full, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (sHi, 0xff), 0xff));

        // At most 255 × 256 = 65280, still within 16 unsigned bits.
        const __m128i dLo = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (d, zero), aLo), 8);
        const __m128i dHi = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (d, zero), aHi), 8);

        // The saturating pack keeps each sum at 255 or below.
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i),
                          _mm_packus_epi16 (_mm_add_epi16 (sLo, dLo), _mm_add_epi16 (sHi, dHi)));
    }
#endif

    // The last 0 to 3 pixels, or every pixel without SSE2.
    for (; i < count; ++i)
    {
        if (scaled)
            dest[i].blend (src[i], extraAlpha);
        else
            dest[i].blend (src[i]);
    }
}

//==============================================================================
void ParticleSprites::fillBody (juce::Graphics& g, float w, float h)
{
    g.setColour (juce::Colour (0xff323232));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
    g.setColour (juce::Colour (0x1affffff));
    // Inset by half a pixel so the one-pixel rim falls on pixel centres and inside the fill.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 3.0f, 1.0f);
}

void ParticleSprites::fillDotLayers (juce::Graphics& g, juce::Colour core, juce::Colour highlight,
                                     float s, float r, juce::Point<float> centre)
{
    const float x = centre.x, y = centre.y;

    // The glow: 1.4 radii at alpha 0x40, under the core.
    g.setColour (core.withAlpha ((juce::uint8) 0x40));
    g.fillEllipse (x - 1.4f * s, y - 1.4f * r, 2.8f * s, 2.8f * r);

    g.setColour (core);
    g.fillEllipse (x - s, y - r, 2.0f * s, 2.0f * r);

    // A transparent highlight, as fillLayers passes once an exit is half done, is not filled.
    if (! highlight.isTransparent())
    {
        g.setColour (highlight);
        g.fillEllipse (x - 0.4f * s, y - 0.4f * r, 0.8f * s, 0.8f * r);
    }
}

//==============================================================================
bool ParticleSprites::drawsAt (juce::Graphics& g) noexcept
{
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Only these exact scales keep the component's origin on a device pixel.
    return s == 1.0f || s == 2.0f;
}

void ParticleSprites::beginFrame (juce::Graphics& g, int width, int height)
{
    jassert (drawsAt (g));
    // Anything left from a frame that was not ended is let go before the images can be replaced.
    frameContext.reset();
    framePixels.reset();

    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();

    // Pictures are in device pixels, so every kept one has the wrong size at a new scale.
    if (s != scale)
    {
        recent.clear();
        older.clear();
        scale = s;
    }

    if (body.isNull() || s != bodyScale || width != bodyWidth || height != bodyHeight)
    {
        bodyScale = s;
        bodyWidth = width;
        bodyHeight = height;
        // Rounded up: a 101-pixel width at scale 2 gives 202.
        body = blankImage ((int) std::ceil ((float) width * s), (int) std::ceil ((float) height * s));
        frame = blankImage (body.getWidth(), body.getHeight());

        {
            juce::Graphics bg (body);
            bg.addTransform (juce::AffineTransform::scale (s));
            fillBody (bg, (float) width, (float) height);
        }

        // The blended area depends only on the body, so it is redone only when the body is.
        findBlendedArea();
    }

    // The frame's bitmap stays locked until endFrame or the next beginFrame; add writes through
    // it.
    framePixels.emplace (frame, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData bodyPixels (body, juce::Image::BitmapData::readOnly);

    // Each frame starts as the bare body; frame was made with body's size, so the rows match.
    for (int y = 0; y < frame.getHeight(); ++y)
        std::memcpy (framePixels->getLinePointer (y), bodyPixels.getLinePointer (y), (size_t) frame.getWidth() * (size_t) bodyPixels.pixelStride);
}

juce::Graphics& ParticleSprites::frameGraphics()
{
    jassert (framePixels.has_value());

    // Made at most once per frame, on first use; beginFrame and endFrame reset it.
    if (! frameContext.has_value())
    {
        frameContext.emplace (frame);
        frameContext->addTransform (juce::AffineTransform::scale (scale));
    }

    return *frameContext;
}

void ParticleSprites::findBlendedArea()
{
    // The body's pixels that are not opaque (its rounded corners, and an
    // edge that the fill does not quite cover), in the tube's coordinates:
    // dots never make an opaque pixel less so.
    blendedArea.clear();
    const juce::Image::BitmapData pixels (body, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width;)
        {
            // Opaque pixels are skipped one at a time; a run of non-opaque ones becomes one
            // rectangle.
            if (pixels.getPixelColour (x, y).getAlpha() == 0xff)
            {
                ++x;
                continue;
            }

            const int first = x;

            while (x < pixels.width && pixels.getPixelColour (x, y).getAlpha() != 0xff)
                ++x;

            // Device pixels to tube coordinates, rounded outward: at scale 2, pixels 3..5 become
            // 1.5..2.5, then 1..3.
            blendedArea.add (juce::Rectangle<float> ((float) first, (float) y, (float) (x - first), 1.0f)
                                 .transformedBy (juce::AffineTransform::scale (1.0f / bodyScale))
                                 .getSmallestIntegerContainer());
        }
    }

    blendedArea.consolidate();

    // A small body, mostly rounded, goes out blended as a whole.
    int blendedPixels = 0;

    for (const auto& r : blendedArea)
        blendedPixels += r.getWidth() * r.getHeight();

    // Example: a 100 by 20 tube (2000) with 400 blended pixels gives 1600 < 2000, so an opaque
    // copy plus a blended remainder.
    opaqueCopy = 4 * blendedPixels < bodyWidth * bodyHeight;
    opaqueFrame = opaqueCopy ? juce::Image (juce::Image::RGB, frame.getWidth(), frame.getHeight(), false, juce::SoftwareImageType())
                             : juce::Image();
}

void ParticleSprites::blit (juce::Graphics& g, const juce::Image& image) const
{
    // At scale 1 the image is drawn as it is; otherwise 1 / scale maps device pixels onto the
    // tube's coordinates.
    if (scale == 1.0f)
        g.drawImageAt (image, 0, 0);
    else
        g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale));
}

void ParticleSprites::endFrame (juce::Graphics& g)
{
    jassert (framePixels.has_value());
    // The context that drew into frame is ended before frame is read.
    frameContext.reset();
    // Full opacity, so the blit is not faded by what the caller set.
    g.setOpacity (1.0f);

    if (! opaqueCopy)
    {
        // The bitmap is released before frame itself is blitted.
        framePixels.reset();
        blit (g, frame);
        return;
    }

    {
        const juce::Image::BitmapData opaque (opaqueFrame, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < opaque.height; ++y)
        {
            const auto* src = reinterpret_cast<const juce::PixelARGB*> (framePixels->getLinePointer (y));
            auto* dest = reinterpret_cast<juce::PixelRGB*> (opaque.getLinePointer (y));

            for (int x = 0; x < opaque.width; ++x)
                dest[x].set (src[x]);
        }
    }

    framePixels.reset();

    {
        // With the blended rectangles cut out, the opaque copy covers only the body's opaque
        // pixels.
        const juce::Graphics::ScopedSaveState saved (g);

        for (const auto& r : blendedArea)
            g.excludeClipRegion (r);

        blit (g, opaqueFrame);
    }

    if (! blendedArea.isEmpty())
    {
        const juce::Graphics::ScopedSaveState saved (g);

        // The second pass blends frame only inside the blended area; an empty clip blits nothing.
        if (g.reduceClipRegion (blendedArea))
            blit (g, frame);
    }
}

//==============================================================================
void ParticleSprites::addDot (juce::Colour c, float s, float r, juce::Point<float> centre)
{
    // Placed fractions are filled in by add; 256 lays the picture at full opacity.
    add ({ c.getARGB(), inSizeSteps (s * scale), inSizeSteps (r * scale), 0, 0, false }, centre, 256);
}

void ParticleSprites::addTrailPoint (juce::Colour c, float alpha, float q, juce::Point<float> centre)
{
    // One picture per colour and size; the alpha is the opacity it is laid
    // with, as the renderer's blit at that opacity would lay it.
    const juce::uint32 a = c.withAlpha (alpha).getAlpha();

    if (a == 0)
        return;

    const auto radius = inSizeSteps (q * scale);
    // a + 1 turns a byte of 255 into 256, which layOver lays as it is, and lower bytes into
    // fainter blends.
    add ({ c.withAlpha ((juce::uint8) 0xff).getARGB(), radius, radius, 0, 0, true }, centre, a + 1);
}

void ParticleSprites::add (Key key, juce::Point<float> centre, juce::uint32 extraAlpha)
{
    jassert (framePixels.has_value());

    // The centre in device pixels, to the nearest place step.
    const int qx = juce::roundToInt (centre.x * scale * (float) placeSteps);
    const int qy = juce::roundToInt (centre.y * scale * (float) placeSteps);
    const int cx = floorDiv (qx, placeSteps), cy = floorDiv (qy, placeSteps);
    key.fx = (std::uint8_t) (qx - cx * placeSteps);
    key.fy = (std::uint8_t) (qy - cy * placeSteps);

    const Sprite& sprite = find (key);
    // The picture's top left in the frame, from its centre pixel and its offsets.
    const int x0 = cx + sprite.left, y0 = cy + sprite.top;
    const int frameWidth = framePixels->width, frameHeight = framePixels->height;

    // Rows are clipped to the frame, and each row's span to its width below.
    for (int row = juce::jmax (0, -y0), rows = juce::jmin (sprite.height, frameHeight - y0); row < rows; ++row)
    {
        const int first = juce::jmax (sprite.spans[(size_t) row].first, -x0);
        const int end = juce::jmin (sprite.spans[(size_t) row].second, frameWidth - x0);

        if (first >= end)
            continue;

        layOver (reinterpret_cast<juce::PixelARGB*> (framePixels->getLinePointer (y0 + row)) + x0 + first,
                 sprite.pixels.data() + (size_t) (row * sprite.width + first), end - first, extraAlpha);
    }
}

const ParticleSprites::Sprite& ParticleSprites::find (const Key& key)
{
    // A hit in recent is returned as it is.
    if (const auto it = recent.find (key); it != recent.end())
        return it->second;

    // A picture used since the last turn moves to the recent ones; when
    // those are full they become the older ones, and the older ones go.
    Sprite sprite;

    if (const auto it = older.find (key); it != older.end())
    {
        sprite = std::move (it->second);
        older.erase (it);
    }
    else
    {
        sprite = draw (key);
    }

    // Once recent holds capacity / 2 pictures it replaces older whole, letting the previous older
    // ones go.
    if (recent.size() >= capacity / 2)
    {
        older = std::move (recent);
        recent.clear();
    }

    return recent.emplace (key, std::move (sprite)).first->second;
}

ParticleSprites::Sprite ParticleSprites::draw (const Key& key)
{
    const float s = (float) key.s / (float) sizeSteps, r = (float) key.r / (float) sizeSteps;
    // A trail point is one circle of radius 1; a dot's glow reaches 1.4 radii.
    const float reach = key.trail ? 1.0f : 1.4f; // the outermost layer's radius, in radii

    // The centre lies in the picture's middle pixel, at its fraction; a
    // pixel of margin all round holds the anti-aliased edge.
    const int halfW = (int) std::ceil (reach * s) + 1, halfH = (int) std::ceil (reach * r) + 1;

    Sprite sprite;
    sprite.left = -halfW;
    sprite.top = -halfH;
    sprite.width = 2 * halfW + 1;
    sprite.height = 2 * halfH + 1;

    auto image = blankImage (sprite.width, sprite.height);
    // fx 2 puts the centre half a pixel past the middle pixel's left edge.
    const juce::Point<float> centre { (float) halfW + (float) key.fx / (float) placeSteps,
                                      (float) halfH + (float) key.fy / (float) placeSteps };
    const auto c = juce::Colour (key.argb);

    {
        juce::Graphics g (image);

        if (key.trail)
        {
            g.setColour (c);
            g.fillEllipse (centre.x - s, centre.y - s, 2.0f * s, 2.0f * s);
        }
        else
        {
            fillDotLayers (g, c, c.brighter (0.4f).withAlpha (1.0f), s, r, centre);
        }
    }

    // The pixels, and per row the stretch that is not transparent (a
    // transparent pixel laid over the frame leaves it as it is).
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    sprite.pixels.reserve ((size_t) sprite.width * (size_t) sprite.height);
    sprite.spans.reserve ((size_t) sprite.height);

    for (int y = 0; y < sprite.height; ++y)
    {
        // A row with no visible pixel keeps first = width and end = 0, so add skips it.
        int first = sprite.width, end = 0;

        for (int x = 0; x < sprite.width; ++x)
        {
            const auto p = *reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            sprite.pixels.push_back (p);

            // Only a zero premultiplied pixel leaves the frame as it is, so only such pixels are
            // left outside the span.
            if (p.getNativeARGB() != 0)
            {
                first = juce::jmin (first, x);
                end = x + 1;
            }
        }

        sprite.spans.emplace_back (first, end);
    }

    return sprite;
}
