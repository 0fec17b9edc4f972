/*
 * Implements the editor tests' helpers: message-loop pumping handed to MessageLoop, editor
 * creation through the processor, headless painting and pixel checks, synthetic clicks sent
 * straight to the hit-tested component, the shared demo sample folder, and a processor tied to the
 * test's record with a free-running audio thread over it. Everything runs on the message thread
 * except the rendering thread's loop, which only calls processBlock on the companion and bumps an
 * atomic counter.
 */
#include "EditorTestSupport.h"

#include "tests/support/DemoLibrary.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

namespace KovraUiTest
{
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    return MessageLoop::runUntil (done, timeoutMs);
}

void pumpFor (int ms)
{
    MessageLoop::runFor (ms);
}

std::unique_ptr<KOVRAAudioProcessorEditor> openEditor (KOVRAAudioProcessor& processor)
{
    // The cast gives nullptr for an editor of any other type; otherwise the returned pointer owns
    // the editor, so resetting it destroys the window.
    auto* editor = dynamic_cast<KOVRAAudioProcessorEditor*> (processor.createEditorIfNeeded());
    EXPECT_NE (editor, nullptr) << "createEditor gives KOvRA's own editor";

    // As a host makes it visible in its window (headless: no peer).
    if (editor != nullptr)
        editor->setVisible (true);
    return std::unique_ptr<KOVRAAudioProcessorEditor> (editor);
}

juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

namespace
{
class Backdrop : public juce::Component
{
public:
    explicit Backdrop (juce::Colour c) : colour (c) {}
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    juce::Colour colour;
};
}

juce::Image snapshotWith (juce::Component& component, juce::LookAndFeel& lookAndFeel, juce::Colour background)
{
    // The component is reparented into a local backdrop for painting, so it must not already have
    // a parent.
    jassert (component.getParentComponent() == nullptr);
    Backdrop parent (background);
    parent.setLookAndFeel (&lookAndFeel);
    // The backdrop reaches the component's bottom-right corner so all of it is inside; the
    // snapshot then crops to the component's bounds, e.g. a child at (10, 20, 50, 30) gets a 60 x
    // 50 backdrop and a 50 x 30 image.
    parent.setBounds (0, 0, component.getRight(), component.getBottom());
    parent.addAndMakeVisible (component);

    auto image = parent.createComponentSnapshot (component.getBounds(), true, 1.0f);

    // Detached before the backdrop goes out of scope, so the component is not left under a
    // destroyed parent.
    parent.removeChildComponent (&component);
    parent.setLookAndFeel (nullptr);
    return image;
}

juce::Image drawInto (int w, int h, juce::Colour background, const std::function<void (juce::Graphics&)>& paintFunction)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (background);
    paintFunction (g);
    return image;
}

juce::Colour pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
           && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
           && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

int countPixelsNotOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;
    // Clipping keeps getPixelAt inside the image; an area wholly outside counts 0.
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt (x, y) != colour ? 1 : 0;

    return count;
}

juce::Component* componentAt (juce::Component& root, juce::Point<int> position)
{
    return root.getComponentAt (position);
}

juce::Component* click (juce::Component& root, juce::Point<int> position, juce::ModifierKeys mods)
{
    auto* target = componentAt (root, position);

    if (target == nullptr)
        return nullptr;

    // Events carry positions in the target's own coordinates, not the root's.
    const auto local = target->getLocalPoint (&root, position).toFloat();
    const auto now = juce::Time::getCurrentTime();
    auto source = juce::Desktop::getInstance().getMainMouseSource();

    const juce::MouseEvent down (source, local, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 target, target, now, local, now, 1, false);
    // mouseDown may delete the target, so the release is sent only while it still exists.
    juce::Component::SafePointer<juce::Component> safeTarget (target);
    target->mouseDown (down);

    if (safeTarget != nullptr)
    {
        // A real release reports no button held, hence the modifiers without mouse buttons.
        const juce::MouseEvent up (source, local, mods.withoutMouseButtons(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                   target, target, now, local, now, 1, false);
        target->mouseUp (up);
    }

    return target;
}

const juce::File& sampleLibrary()
{
    // The lambda runs once per process; later calls return the same folder without writing it
    // again, and a failed write is reported but the folder is still returned.
    static const juce::File root = [] {
        const auto music = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Music");
        EXPECT_TRUE (DemoLibrary::writeTo (music)) << "demo library in " << music.getFullPathName();
        return music;
    }();
    return root;
}

// record is declared before host, so it exists before the processor is built on it.
ProcessorWithCompanion::ProcessorWithCompanion()
    : host (std::make_unique<KovraTest::ProcessorWithRecord> (record.get()))
{
}

void ProcessorWithCompanion::publish (int root, int scaleClass, int chordRoot, std::uint16_t chordMask, const char* chordName)
{
    KovraTest::publish (record.get(), root, scaleClass, chordRoot, chordMask, chordName);
}

RenderingThread::RenderingThread (ProcessorWithCompanion& companion)
    : thread ([this, &companion] {
          // Yielding after each block leaves the message thread time to run while the audio thread
          // spins.
          while (! stopping.load())
          {
              companion.processBlock();
              ++numBlocks;
              std::this_thread::yield();
          }
      })
{
}

int RenderingThread::stop()
{
    stopping.store (true);

    // Only a joinable thread is joined, so stop() after an earlier stop(), as the destructor does,
    // just returns the count.
    if (thread.joinable())
        thread.join();

    return numBlocks.load();
}
}
