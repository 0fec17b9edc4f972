#pragma once

// How a particle tube paints cheaply: its frame is put together in an image of
// its own (the rounded body, then every dot and trail point in drawing order)
// and goes to the screen in one blit. Filling three anti-aliased ellipses per
// dot through the software renderer costs a path and an edge table each, and
// a blit per dot costs a clip region of its own; here a dot is a picture drawn
// once and laid over the frame's pixels where it is not transparent, with the
// renderer's own blending arithmetic, so it gives what the renderer's blit of
// that picture gives.
//
// A dot's picture is its three layers (glow, core, highlight) drawn over
// transparent pixels; laid over the frame it gives what the layers filled one
// after the other give (source-over is associative), within rounding. Sizes
// come in steps of a quarter of a device pixel and places in quarters of a
// device pixel, so a picture is off its exact dot by at most an eighth of a
// pixel in size and place.
//
// Frames and pictures are in device pixels, for contexts of scale 1 or 2 (a
// usual or a double-density display), where a component's origin falls on a
// device pixel so that the frame is blitted as it is; a change of scale starts
// the pictures afresh. At any other scale (a zoomed snapshot, say) the tube
// fills its body and dots as they are (see drawsAt). The pictures are bounded:
// roughly those of the last `capacity / 2` distinct looks in use are kept and
// older ones let go.
//
// Use, in paint, where drawsAt(g):
//
//     sprites.beginFrame (g, getWidth(), getHeight());  // the body
//     sprites.addTrailPoint (...); sprites.addDot (...); // in drawing order
//     paintSomething (sprites.frameGraphics());          // what has no picture, in order too
//     sprites.endFrame (g);                              // to the screen
//
// Message thread only (it belongs to the tube that paints with it).

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

class ParticleSprites
{
public:
    // Whether frames are made for `g` (a context of scale 1 or 2).
    static bool drawsAt (juce::Graphics& g) noexcept;

    // Starts a frame of the tube's size, for `g`: its body.
    void beginFrame (juce::Graphics& g, int width, int height);

    // One dot of colour c, of a voice out of its exit effect, with the
    // horizontal and vertical radii s and r centred at `centre` (in the
    // tube's coordinates): the glow (c at alpha 0x40, radii 1.4 s and 1.4 r),
    // the core (c) and the highlight (c brighter by 0.4, opaque, radii 0.4 s
    // and 0.4 r).
    void addDot (juce::Colour c, float s, float r, juce::Point<float> centre);

    // One trail point: a circle of radius q in colour c at `alpha`.
    void addTrailPoint (juce::Colour c, float alpha, float q, juce::Point<float> centre);

    // A context that draws into the frame, in the tube's coordinates, for
    // what has no picture.
    juce::Graphics& frameGraphics();

    // Blits the frame into `g` (the one given to beginFrame).
    void endFrame (juce::Graphics& g);

    // The tube's body, w by h: its dark rounded fill and its faint rim.
    static void fillBody (juce::Graphics& g, float w, float h);

    // The three layers of a dot, filled as addDot's pictures hold them (a
    // transparent highlight: none).
    static void fillDotLayers (juce::Graphics& g, juce::Colour core, juce::Colour highlight,
                               float s, float r, juce::Point<float> centre);

    // Lays `count` premultiplied pixels of src over dest as the renderer's
    // blit of an image at opacity extraAlpha - 1 does (256: as they are).
    static void layOver (juce::PixelARGB* dest, const juce::PixelARGB* src, int count, juce::uint32 extraAlpha) noexcept;

    // The pictures kept now.
    size_t size() const noexcept { return recent.size() + older.size(); }

    static constexpr size_t capacity = 768;
    static constexpr int sizeSteps = 4;  // size steps per device pixel
    static constexpr int placeSteps = 4; // place steps per device pixel

private:
    struct Key
    {
        juce::uint32 argb;
        std::uint16_t s, r;  // radii in size steps
        std::uint8_t fx, fy; // the centre's fraction of a device pixel, in place steps
        bool trail;

        bool operator== (const Key& o) const noexcept
        {
            return argb == o.argb && s == o.s && r == o.r && fx == o.fx && fy == o.fy && trail == o.trail;
        }
    };

    struct KeyHash
    {
        size_t operator() (const Key& k) const noexcept
        {
            const std::uint64_t a = ((std::uint64_t) k.argb << 32) | ((std::uint64_t) k.s << 16) | k.r;
            const std::uint64_t b = ((std::uint64_t) k.fx << 8) | ((std::uint64_t) k.fy << 1) | (k.trail ? 1u : 0u);
            return std::hash<std::uint64_t>() (a * 0x9e3779b97f4a7c15ull ^ b);
        }
    };

    struct Sprite
    {
        int left = 0, top = 0; // the picture's top left, from its centre's device pixel
        int width = 0, height = 0;
        std::vector<juce::PixelARGB> pixels;    // premultiplied, row by row
        std::vector<std::pair<int, int>> spans; // per row: its first and past-last pixel that is not transparent
    };

    // The picture for `key`, drawn when missing.
    const Sprite& find (const Key& key);
    static Sprite draw (const Key& key);

    // Lays the picture for `key`, with its centre at `centre`, over the
    // frame; `extraAlpha` 256 lays it as it is, less makes it fainter.
    void add (Key key, juce::Point<float> centre, juce::uint32 extraAlpha);

    std::unordered_map<Key, Sprite, KeyHash> recent, older;
    float scale = 1.0f;

    void findBlendedArea();

    // Blits `image` (device pixels) at the tube's origin.
    void blit (juce::Graphics& g, const juce::Image& image) const;

    juce::Image body, frame; // in device pixels
    int bodyWidth = 0, bodyHeight = 0;
    float bodyScale = 0.0f;

    // The renderer copies an opaque image faster than it blends one: the
    // frame goes out as an opaque copy but for the body's pixels that are not
    // opaque (its rounded corners; in the tube's coordinates), which go out
    // blended; a small body goes out blended as a whole (opaqueCopy false).
    juce::Image opaqueFrame;
    juce::RectangleList<int> blendedArea;
    bool opaqueCopy = false;
    std::optional<juce::Image::BitmapData> framePixels;
    std::optional<juce::Graphics> frameContext;
};
