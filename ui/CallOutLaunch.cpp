/*
 * Opens a call-out box as a desktop window when one is wanted and a primary display exists;
 * otherwise it opens inside the target's top-level component.
 */
#include "ui/CallOutLaunch.h"

namespace CallOutLaunch
{
juce::CallOutBox* launch (std::unique_ptr<juce::Component> content, juce::Component& target, bool insideWindow)
{
    if (! insideWindow && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        return &juce::CallOutBox::launchAsynchronously (std::move (content), target.getScreenBounds(), nullptr);

    auto* top = target.getTopLevelComponent();

    // A target that is itself top-level has no parent to hold the box.
    if (top == &target)
        return nullptr;

    auto& box = juce::CallOutBox::launchAsynchronously (std::move (content), top->getLocalArea (&target, target.getLocalBounds()), top);
    box.setLookAndFeel (&juce::LookAndFeel::getDefaultLookAndFeel());
    return &box;
}
}
