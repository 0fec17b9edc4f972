#pragma once

// What an X server shows, read over a connection of the test's own, for the
// test programs that open real windows under their virtual display.
//
// Include it after every other header: Xlib's macros (KeyPress, Window, ...)
// clash with names that JUCE uses.

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace KovraTest
{
// What the X server shows, read over a connection of the test's own.
class ScreenReader
{
public:
    ScreenReader() : display (XOpenDisplay (nullptr)) {}
    ~ScreenReader()
    {
        if (display != nullptr) XCloseDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    // The area of the screen as an RGB image (empty when it cannot be read).
    juce::Image grab (juce::Rectangle<int> area) const
    {
        XImage* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                   (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};

        juce::Image result (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        {
            const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                    pixels.setPixelColour (x, y, juce::Colour ((juce::uint32) XGetPixel (image, x, y) | 0xff000000u));
        }

        XDestroyImage (image);
        return result;
    }

    juce::uint32 pixelAt (juce::Point<int> position) const
    {
        const auto image = grab ({ position.x, position.y, 1, 1 });
        return image.isValid() ? image.getPixelAt (0, 0).getARGB() & 0xffffffu : 0u;
    }

    // The screen areas of the top-level windows that are shown (without a
    // window manager: the children of the root window that are mapped).
    std::vector<juce::Rectangle<int>> shownWindows() const
    {
        std::vector<juce::Rectangle<int>> areas;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;

        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return areas;

        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                areas.emplace_back (attributes.x, attributes.y, attributes.width, attributes.height);
        }

        if (children != nullptr)
            XFree (children);
        return areas;
    }

private:
    Display* display;
};
}
