#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// True when a component inside a window is hidden, itself or through a
// parent, such as the pages of the editor whose tab is not the current one
// and everything on them: periodic views skip their work there and catch up
// on the first tick after they are shown again. A component without a parent
// (alone in a test, say) is never on a hidden page.
inline bool isOnHiddenPage (const juce::Component& component) noexcept
{
    if (component.getParentComponent() == nullptr)
        return false;

    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return true;

    return false;
}
