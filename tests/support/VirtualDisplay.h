#pragma once

// A virtual X display for the programs that show real windows: an Xvfb of
// the program's own on a free display number, and a check for the programs
// a test runs.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VirtualDisplay
{
// A virtual X server on a free display, for this process only (1280 x 900,
// 24 bits, no TCP); its process id, or -1 when it did not start.
inline pid_t startXvfb (juce::String& displayName)
{
    int fds[2];
    if (pipe (fds) != 0)
        return -1;

    const pid_t pid = fork();

    if (pid == 0)
    {
        close (fds[0]);
        const auto fd = std::to_string (fds[1]);
        execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp", (char*) nullptr);
        _exit (127);
    }

    close (fds[1]);
    char buffer[32] = {};
    ssize_t got = 0;
    while (got < (ssize_t) sizeof (buffer) - 1)
    {
        const ssize_t n = read (fds[0], buffer + got, sizeof (buffer) - 1 - (size_t) got);
        if (n <= 0 || std::memchr (buffer, '\n', (size_t) (got + n)) != nullptr)
        {
            got += n > 0 ? n : 0;
            break;
        }
        got += n;
    }
    close (fds[0]);

    const juce::String number = juce::String (buffer).trim();
    if (pid < 0 || number.isEmpty() || ! number.containsOnly ("0123456789"))
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
        return -1;
    }

    displayName = ":" + number;
    return pid;
}

// Whether `name` is a program on the PATH.
inline bool hasProgram (const char* name)
{
    return std::system ((juce::String ("command -v ") + name + " > /dev/null 2>&1").toRawUTF8()) == 0;
}
}
