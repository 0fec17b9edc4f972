#pragma once

// Set-up shared by the fuzz targets. Harnesses keep JUCE's initialiser and
// their long-lived objects alive until the process ends on purpose: destroying
// them from static destructors double-frees inside JUCE's DeletedAtShutdown.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

namespace KovraFuzz
{
// JUCE's message manager and the rest, once; never shut down.
inline void initialiseJuce()
{
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
}

// A temporary HOME for the run (the settings file, the Music folder),
// removed when the process exits normally. Returns it.
inline juce::File useTemporaryHome()
{
    static juce::File home;

    if (home == juce::File())
    {
        char pattern[] = "/tmp/kovra_fuzz_home_XXXXXX";

        if (mkdtemp (pattern) == nullptr)
        {
            std::perror ("mkdtemp");
            std::abort();
        }

        home = juce::File (pattern);
        setenv ("HOME", pattern, 1);
        std::atexit ([] { home.deleteRecursively(); });
    }

    return home;
}

// Stops the run with a message when an invariant does not hold; libFuzzer
// then keeps the input as a crash.
[[maybe_unused]] inline void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Writes each (name, bytes) pair as a file seed-<name> into `folder`.
template <typename Seeds>
void writeSeedFiles (const juce::File& folder, const Seeds& seeds)
{
    folder.createDirectory();

    for (const auto& [name, bytes] : seeds)
        folder.getChildFile ("seed-" + juce::String (name)).replaceWithData (bytes.getData(), bytes.getSize());

    std::printf ("wrote %d seeds into %s\n", (int) seeds.size(), folder.getFullPathName().toRawUTF8());
}

// The value of a "--name=value" argument, or an empty string.
inline juce::String argument (int argc, char** argv, const char* name)
{
    const auto prefix = juce::String ("--") + name + "=";

    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith (prefix))
            return juce::String (argv[i]).substring (prefix.length());

    return {};
}
}
