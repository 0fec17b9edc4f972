#pragma once

// A window without a display, for tests and benchmarks of what a component
// repaints: its peer records every area that the components inside ask to
// repaint, and at each frame (60 Hz, on the message thread) paints them
// together with JUCE's software renderer into a backing image of the window's
// size, as JUCE's Linux peer does before it sends the image to the X server.
//
//     RecordingWindow window (*editor);      // the editor becomes its only child
//     MessageLoop::runFor (300);
//     window.peer().repaintCalls;            // repaint calls that reached the window
//     window.peer().backing;                 // what the screen shows
//
// Comparing the backing image with a fresh snapshot of the whole window shows
// whether anything on screen went stale.

#include <juce_gui_basics/juce_gui_basics.h>

class RecordingPeer : public juce::ComponentPeer,
                      private juce::Timer
{
public:
    explicit RecordingPeer (juce::Component& c) : juce::ComponentPeer (c, 0)
    {
        startTimerHz (60);
    }

    ~RecordingPeer() override { stopTimer(); }

    int repaintCalls = 0;               // areas asked for
    int paintPasses = 0;                // frames that painted something
    juce::int64 paintedPixels = 0;      // pixels painted, summed over the frames' areas
    juce::RectangleList<int> repainted; // every area asked for since the last reset
    juce::Image backing;                // the window's content as painted so far

    void resetCounts()
    {
        repaintCalls = paintPasses = 0;
        paintedPixels = 0;
        repainted.clear();
    }

    void repaint (const juce::Rectangle<int>& area) override
    {
        ++repaintCalls;
        pending.add (area);
        repainted.add (area);
    }

    void performAnyPendingRepaintsNow() override
    {
        const auto size = getComponent().getLocalBounds();

        if (backing.getWidth() != size.getWidth() || backing.getHeight() != size.getHeight())
        {
            backing = juce::Image (juce::Image::ARGB, juce::jmax (1, size.getWidth()), juce::jmax (1, size.getHeight()), true);
            pending = size;
        }

        auto region = pending;
        pending.clear();
        region.clipTo (size);

        if (region.isEmpty())
            return;

        for (const auto& r : region)
        {
            backing.clear (r);
            paintedPixels += (juce::int64) r.getWidth() * r.getHeight();
        }

        {
            auto context = getComponent().getLookAndFeel().createGraphicsContext (backing, {}, region);
            handlePaint (*context);
        }

        ++paintPasses;
    }

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }

private:
    // As the Linux peer's frame: the frame listeners, then the repaints.
    void timerCallback() override
    {
        vBlankListeners.call ([] (auto& listener) { listener.onVBlank(); });
        performAnyPendingRepaintsNow();
    }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

    juce::Rectangle<int> bounds;
    juce::RectangleList<int> pending;
};

// The window: `content` as its only child, at (0, 0) and of the window's size.
class RecordingWindow : public juce::Component
{
public:
    explicit RecordingWindow (juce::Component& content)
    {
        setSize (content.getWidth(), content.getHeight());
        addAndMakeVisible (content);
        setVisible (true);
        addToDesktop (0);
    }

    ~RecordingWindow() override
    {
        removeFromDesktop();
    }

    RecordingPeer& peer() { return *dynamic_cast<RecordingPeer*> (getPeer()); }

    // The whole window painted afresh, for comparison with peer().backing.
    juce::Image freshPaint() { return createComponentSnapshot (getLocalBounds(), true, 1.0f); }

private:
    juce::ComponentPeer* createNewPeer (int, void*) override { return new RecordingPeer (*this); }
};
