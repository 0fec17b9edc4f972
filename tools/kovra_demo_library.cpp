// Writes a small sample library to start with: a few folders of tonal samples
// (bell notes, piano chords, soft pads, arpeggios), all in C major, each with
// its samples_data.json, and one folder typed by its colour tag.
//
//     kovra_demo_library DIR
//
// DIR is created when it does not exist; folders of the same names in it are
// never overwritten. Choose DIR in the Settings page ("Browse...") and give
// the emitters, pads or the sequencer its folders.

#include "tests/support/DemoLibrary.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2 || juce::String (argv[1]).isEmpty() || juce::String (argv[1]).startsWith ("-"))
    {
        std::fprintf (stderr, "usage: kovra_demo_library DIR\n"
                              "Writes a small sample library (a few folders of samples in C major) into DIR.\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    if (root.existsAsFile())
    {
        std::fprintf (stderr, "kovra_demo_library: %s is a file, not a folder\n", root.getFullPathName().toRawUTF8());
        return 1;
    }

    for (const auto& folder : DemoLibrary::starterFolders())
        if (root.getChildFile (folder.name).exists())
        {
            std::fprintf (stderr, "kovra_demo_library: %s exists already; nothing written\n",
                          root.getChildFile (folder.name).getFullPathName().toRawUTF8());
            return 1;
        }

    bool tagsWritten = false;

    if (! DemoLibrary::writeStarterLibrary (root, &tagsWritten))
    {
        std::fprintf (stderr, "kovra_demo_library: could not write the library into %s\n", root.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("Sample library written to %s:\n", root.getFullPathName().toRawUTF8());

    for (const auto& folder : DemoLibrary::starterFolders())
        std::printf ("  %s (%d samples%s%s)\n", folder.name, (int) folder.samples.size(),
                     juce::String (folder.libraryType).isNotEmpty() ? ", type " : "",
                     juce::String (folder.libraryType).isNotEmpty() ? folder.libraryType
                                                                    : (juce::String (", colour tag ") + folder.colourTag).toRawUTF8());

    if (! tagsWritten)
        std::printf ("This file system keeps no colour tags: the tagged folder shows no type.\n");

    std::printf ("Choose this folder in KOvRA's Settings page (\"Browse...\").\n");
    return 0;
}
