#include "ParticleSprites.h"

#include <cmath>
#include <cstring>

namespace
{
    // floor (a / b) for b > 0.
    int floorDiv (int a, int b) noexcept
    {
        const int q = a / b;
        return (a % b != 0 && a < 0) ? q - 1 : q;
    }

    // A length in device pixels, in size steps: at least one step.
    std::uint16_t inSizeSteps (float deviceLength) noexcept
    {
        const float steps = std::round (deviceLength * (float) ParticleSprites::sizeSteps);
        return (std::uint16_t) juce::jlimit (1.0f, 65535.0f, steps);
    }

    juce::Image blankImage (int width, int height)
    {
        return juce::Image (juce::Image::ARGB, juce::jmax (width, 1), juce::jmax (height, 1), true, juce::SoftwareImageType());
    }
}

//==============================================================================
void ParticleSprites::fillBody (juce::Graphics& g, float w, float h)
{
    g.setColour (juce::Colour (0xff323232));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
    g.setColour (juce::Colour (0x1affffff));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 3.0f, 1.0f);
}

void ParticleSprites::fillDotLayers (juce::Graphics& g, juce::Colour core, juce::Colour highlight,
                                     float s, float r, juce::Point<float> centre)
{
    const float x = centre.x, y = centre.y;

    g.setColour (core.withAlpha ((juce::uint8) 0x40));
    g.fillEllipse (x - 1.4f * s, y - 1.4f * r, 2.8f * s, 2.8f * r);

    g.setColour (core);
    g.fillEllipse (x - s, y - r, 2.0f * s, 2.0f * r);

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
    return s == 1.0f || s == 2.0f;
}

void ParticleSprites::beginFrame (juce::Graphics& g, int width, int height)
{
    jassert (drawsAt (g));
    frameContext.reset();
    framePixels.reset();

    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();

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
        body = blankImage ((int) std::ceil ((float) width * s), (int) std::ceil ((float) height * s));
        frame = blankImage (body.getWidth(), body.getHeight());

        juce::Graphics bg (body);
        bg.addTransform (juce::AffineTransform::scale (s));
        fillBody (bg, (float) width, (float) height);
    }

    framePixels.emplace (frame, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData bodyPixels (body, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < frame.getHeight(); ++y)
        std::memcpy (framePixels->getLinePointer (y), bodyPixels.getLinePointer (y), (size_t) (frame.getWidth() * bodyPixels.pixelStride));
}

juce::Graphics& ParticleSprites::frameGraphics()
{
    jassert (framePixels.has_value());

    if (! frameContext.has_value())
    {
        frameContext.emplace (frame);
        frameContext->addTransform (juce::AffineTransform::scale (scale));
    }

    return *frameContext;
}

void ParticleSprites::endFrame (juce::Graphics& g)
{
    jassert (framePixels.has_value());
    frameContext.reset();
    framePixels.reset();

    g.setOpacity (1.0f);

    if (scale == 1.0f)
        g.drawImageAt (frame, 0, 0);
    else
        g.drawImageTransformed (frame, juce::AffineTransform::scale (1.0f / scale));
}

//==============================================================================
void ParticleSprites::addDot (juce::Colour c, float s, float r, juce::Point<float> centre)
{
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
    const int x0 = cx + sprite.left, y0 = cy + sprite.top;
    const int frameWidth = framePixels->width, frameHeight = framePixels->height;

    for (int row = juce::jmax (0, -y0), rows = juce::jmin (sprite.height, frameHeight - y0); row < rows; ++row)
    {
        const int first = juce::jmax (sprite.spans[(size_t) row].first, -x0);
        const int end = juce::jmin (sprite.spans[(size_t) row].second, frameWidth - x0);

        if (first >= end)
            continue;

        auto* dest = reinterpret_cast<juce::PixelARGB*> (framePixels->getLinePointer (y0 + row)) + x0 + first;
        const auto* src = sprite.pixels.data() + (size_t) (row * sprite.width + first);

        // The renderer's blit arithmetic: a plain blend at full opacity, the
        // blend with an extra alpha otherwise.
        if (extraAlpha >= 0xfe)
            for (int i = 0; i < end - first; ++i)
                dest[i].blend (src[i]);
        else
            for (int i = 0; i < end - first; ++i)
                dest[i].blend (src[i], extraAlpha);
    }
}

const ParticleSprites::Sprite& ParticleSprites::find (const Key& key)
{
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
    sprite.pixels.reserve ((size_t) (sprite.width * sprite.height));
    sprite.spans.reserve ((size_t) sprite.height);

    for (int y = 0; y < sprite.height; ++y)
    {
        int first = sprite.width, end = 0;

        for (int x = 0; x < sprite.width; ++x)
        {
            const auto p = *reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            sprite.pixels.push_back (p);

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
