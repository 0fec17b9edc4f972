// Publishes a scale and chord into a shared scale record, as the companion
// application does: it writes the given fields, keeps the others, and moves
// the change counter on by one. Creates the record when it is absent.
//
//   kovra_publish_scale [--object /Name] [--root R] [--scale-class C]
//                       [--chord-root R] [--chord-mask M | --chord-notes 0,4,7]
//                       [--chord-name TEXT] [--show] [--remove]

#include "plugin/SharedScaleState.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const char* const scaleClassNames[7] = { "acoustic", "diatonic", "harmonic-major", "harmonic-minor",
                                             "octatonic", "hexatonic", "whole-tone" };

    void printUsage (std::FILE* out)
    {
        std::fprintf (out,
            "Usage: kovra_publish_scale [options]\n"
            "Writes the given fields into the shared scale record, keeps the others and\n"
            "moves its change counter on by one. Creates the record when it is absent.\n"
            "\n"
            "  --object NAME       shared-memory object (default %s)\n"
            "  --root R            root of the scale: 0..11 or a note name (C, C#, ... B)\n"
            "  --scale-class C     0..6 or acoustic, diatonic, harmonic-major, harmonic-minor,\n"
            "                      octatonic, hexatonic, whole-tone\n"
            "  --chord-root R      root of the chord: 0..11 or a note name\n"
            "  --chord-mask M      chord mask, bit i = pitch class i (decimal or 0x...); 0 = no chord\n"
            "  --chord-notes LIST  the chord as pitch classes, e.g. 0,4,7\n"
            "  --chord-name TEXT   chord-type name (UTF-8, at most 34 bytes)\n"
            "  --show              print the record and publish nothing\n"
            "  --remove            remove the object (the plug-in never does) and publish nothing\n"
            "  --help              this text\n",
            SharedScaleState::defaultObjectName);
    }

    bool parseInt (const char* text, long minimum, long maximum, long& value)
    {
        errno = 0;
        char* end = nullptr;
        const long parsed = std::strtol (text, &end, 0);

        if (errno != 0 || end == text || *end != '\0' || parsed < minimum || parsed > maximum)
            return false;

        value = parsed;
        return true;
    }

    bool parsePitchClass (const char* text, int& pitchClass)
    {
        for (int i = 0; i < 12; ++i)
        {
            if (strcasecmp (text, noteNames[i]) == 0)
            {
                pitchClass = i;
                return true;
            }
        }

        long value = 0;

        if (! parseInt (text, 0, 11, value))
            return false;

        pitchClass = (int) value;
        return true;
    }

    bool parseScaleClass (const char* text, int& scaleClass)
    {
        for (int i = 0; i < 7; ++i)
        {
            if (strcasecmp (text, scaleClassNames[i]) == 0)
            {
                scaleClass = i;
                return true;
            }
        }

        long value = 0;

        if (! parseInt (text, 0, 6, value))
            return false;

        scaleClass = (int) value;
        return true;
    }

    bool parseChordNotes (const char* text, std::uint16_t& mask)
    {
        mask = 0;
        std::string list (text);
        std::size_t start = 0;

        while (start <= list.size())
        {
            const auto comma = list.find (',', start);
            const auto item = list.substr (start, comma == std::string::npos ? std::string::npos : comma - start);
            int pitchClass = 0;

            if (! parsePitchClass (item.c_str(), pitchClass))
                return false;

            mask = (std::uint16_t) (mask | (1u << pitchClass));

            if (comma == std::string::npos)
                break;

            start = comma + 1;
        }

        return true;
    }

    // A POSIX shared-memory name: one leading slash, no other slash.
    bool isValidObjectName (const char* name)
    {
        const std::size_t length = std::strlen (name);
        return length > 1 && length < 250 && name[0] == '/' && std::strchr (name + 1, '/') == nullptr;
    }

    // The size of an existing object, or -1 when there is none to look at.
    long long existingObjectSize (const char* name)
    {
        const int fd = shm_open (name, O_RDONLY, 0);

        if (fd < 0)
            return -1;

        struct stat info {};
        const bool known = fstat (fd, &info) == 0;
        close (fd);
        return known ? (long long) info.st_size : -1;
    }

    // Another program creates the record and only then sizes it, so it may be
    // empty for a moment: while it is, wait a little and try again. Anything
    // else (an absent record, or one sized meanwhile) gets one more attempt.
    bool openWaitingForItsCreator (SharedScaleState& state, const char* name)
    {
        constexpr int pollMs = 10, longestWaitMs = 5000;

        for (int waitedMs = 0; ! state.isMapped(); waitedMs += pollMs)
        {
            if (existingObjectSize (name) != 0)
                return state.retryOpen();

            if (waitedMs >= longestWaitMs)
                return false;

            if (waitedMs == 0)
                std::fprintf (stderr, "kovra_publish_scale: waiting for %s, which another program is creating\n", name);

            usleep (pollMs * 1000);
            state.retryOpen();
        }

        return true;
    }

    // Another writer may have left any int in the record: a root names its
    // pitch class (14 is D), a scale class outside 0..6 is unknown.
    const char* noteName (int pitchClass)
    {
        const int r = pitchClass % 12;
        return noteNames[r < 0 ? r + 12 : r];
    }

    const char* scaleClassName (int scaleClass)
    {
        return scaleClass >= 0 && scaleClass < 7 ? scaleClassNames[scaleClass] : "unknown";
    }

    void printRecord (const char* objectName, std::uint64_t counter, const SharedScaleSnapshot& fields)
    {
        std::printf ("%s: counter %llu, root %s (%d), scale class %s (%d), chord root %s (%d), chord mask 0x%03x, chord name \"%s\"\n",
                     objectName, (unsigned long long) counter,
                     noteName (fields.root), fields.root,
                     scaleClassName (fields.scaleClass), fields.scaleClass,
                     noteName (fields.chordRoot), fields.chordRoot,
                     (unsigned) fields.chordMask, fields.chordName);
    }
}

int main (int argc, char** argv)
{
    const char* objectName = SharedScaleState::defaultObjectName;
    bool show = false, remove = false;
    bool hasRoot = false, hasScaleClass = false, hasChordRoot = false, hasMask = false, hasName = false;
    int root = 0, scaleClass = 0, chordRoot = 0;
    std::uint16_t mask = 0;
    std::string name;

    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];

        if (option == "--help" || option == "-h")
        {
            printUsage (stdout);
            return 0;
        }

        if (option == "--show") { show = true; continue; }
        if (option == "--remove") { remove = true; continue; }

        if (i + 1 >= argc)
        {
            std::fprintf (stderr, "kovra_publish_scale: %s needs a value (see --help)\n", option.c_str());
            return 2;
        }

        const char* value = argv[++i];
        bool ok = true;
        long number = 0;

        if (option == "--object")                 objectName = value, ok = isValidObjectName (value);
        else if (option == "--root")              ok = hasRoot = parsePitchClass (value, root);
        else if (option == "--scale-class")       ok = hasScaleClass = parseScaleClass (value, scaleClass);
        else if (option == "--chord-root")        ok = hasChordRoot = parsePitchClass (value, chordRoot);
        else if (option == "--chord-mask")        { ok = hasMask = parseInt (value, 0, 0xffff, number); mask = (std::uint16_t) number; }
        else if (option == "--chord-notes")       ok = hasMask = parseChordNotes (value, mask);
        else if (option == "--chord-name")        { name = value; ok = hasName = name.size() <= 34; }
        else
        {
            std::fprintf (stderr, "kovra_publish_scale: unknown option %s (see --help)\n", option.c_str());
            return 2;
        }

        if (! ok)
        {
            std::fprintf (stderr, "kovra_publish_scale: invalid value for %s: %s\n", option.c_str(), value);
            return 2;
        }
    }

    if (remove)
    {
        if (shm_unlink (objectName) != 0)
        {
            std::fprintf (stderr, "kovra_publish_scale: cannot remove %s: %s\n", objectName, std::strerror (errno));
            return 1;
        }

        return 0;
    }

    SharedScaleState state (objectName);

    if (! openWaitingForItsCreator (state, objectName))
    {
        const long long size = existingObjectSize (objectName);

        if (size >= 0 && size < (long long) SharedScaleState::recordSize)
            std::fprintf (stderr, "kovra_publish_scale: %s has %lld bytes, fewer than the record's %zu: it is not a scale "
                                  "record, or the program that created it stopped before sizing it; if no other program "
                                  "uses it, remove it with --remove\n",
                          objectName, size, SharedScaleState::recordSize);
        else
            std::fprintf (stderr, "kovra_publish_scale: cannot open or create %s\n", objectName);

        return 1;
    }

    SharedScaleSnapshot fields;
    std::uint64_t counter = 0;
    state.readChangeCounter (counter);
    state.readFields (fields);

    if (! show)
    {
        if (hasRoot)       fields.root = root;
        if (hasScaleClass) fields.scaleClass = scaleClass;
        if (hasChordRoot)  fields.chordRoot = chordRoot;
        if (hasMask)       fields.chordMask = mask;

        if (hasName)
        {
            std::memset (fields.chordName, 0, sizeof (fields.chordName));
            std::memcpy (fields.chordName, name.data(), name.size());
        }

        state.publish (fields, &counter);
    }

    printRecord (objectName, counter, fields);
    return 0;
}
