#pragma once

#include <cstdlib>

namespace KovraTest
{
// Without DISPLAY, JUCE connects to ":0", which on a shared machine may be
// another program's X server that goes away in the middle of a test and
// takes the test with it. These tests open no window: a display name that
// never exists keeps JUCE headless. A DISPLAY that is set stays as it is.
inline void stayOffOtherProgramsDisplays()
{
    const char* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == '\0')
        setenv ("DISPLAY", ":none", 1);
}
}
