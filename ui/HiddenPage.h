#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// True when a component sits inside a hidden parent, such as a page of the
// editor whose tab is not the current one: periodic views skip their work
// there and catch up on the first tick after the page is shown again. A
// component without a parent (alone in a test, say) is never hidden this way.
inline bool isInsideHiddenParent (const juce::Component& component) noexcept
{
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (! parent->isVisible())
            return true;

    return false;
}
