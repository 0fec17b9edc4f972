#pragma once

// Opens the folder browsers' call-out boxes, finds what they show and closes them.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace CallOutLaunch
{
// Opens `content` in a juce::CallOutBox pointing at `target`: as a desktop
// window of its own, or, with `insideWindow`, inside `target`'s top-level
// component (for hosts in which a desktop box closes by itself, and for
// tests). Without any screen (a process with no display) JUCE cannot place
// a desktop window and would crash, so the box then opens inside. Inside,
// it is drawn with the default look and feel, as on the desktop. The box
// owns `content`. Returns nullptr when there is nowhere to open it.
juce::CallOutBox* launch (std::unique_ptr<juce::Component> content, juce::Component& target, bool insideWindow);

// The content of type `Content` shown in `box`, or nullptr (also for no box).
template <typename Content>
Content* contentOf (const juce::CallOutBox* box)
{
    if (box != nullptr)
        for (auto* child : box->getChildren())
            if (auto* content = dynamic_cast<Content*> (child))
                return content;

    return nullptr;
}

// Closes `box` (it goes on the next message) and forgets it.
inline void dismiss (juce::Component::SafePointer<juce::CallOutBox>& box)
{
    if (box != nullptr)
        box->dismiss();

    box = nullptr;
}
}
