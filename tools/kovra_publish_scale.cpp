// Publishes a scale and chord into a shared scale record, as the companion
// application does: it writes the given fields, keeps the others (--help says
// which it does not keep), and moves the change counter on by one. Creates
// the record when it is absent.
//
//   kovra_publish_scale [--object /Name] [--root R] [--scale-class C]
//                       [--chord-root R] [--chord-mask M | --chord-notes 0,4,7]
//                       [--chord-name TEXT]
//   kovra_publish_scale [--object /Name] --show
//   kovra_publish_scale [--object /Name] --remove

#include "plugin/CurrentScale.h"
#include "plugin/SharedScaleState.h"
#include "plugin/Utf8.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
const char* const scaleClassNames[7] = { "acoustic", "diatonic", "harmonic-major", "harmonic-minor",
                                         "octatonic", "hexatonic", "whole-tone" };

// Bits 0 to 11 are the twelve pitch classes; nothing else belongs in a mask.
constexpr long highestChordMask = 0xfff;

void printUsage (std::FILE* out)
{
    std::fprintf (out,
                  "Usage: kovra_publish_scale [--object NAME] FIELD...\n"
                  "       kovra_publish_scale [--object NAME] --show\n"
                  "       kovra_publish_scale [--object NAME] --remove\n"
                  "Writes the given fields into the shared scale record, keeps the others and\n"
                  "moves its change counter on by one. Creates the record when it is absent.\n"
                  "\n"
                  "Fields:\n"
                  "  --root R            root of the scale: 0..11 or a note name (C, C#, Db, ... Bb, B;\n"
                  "                      any letter case, # or b, also the signs for sharp and flat)\n"
                  "  --scale-class C     0..6 or acoustic, diatonic, harmonic-major, harmonic-minor,\n"
                  "                      octatonic, hexatonic, whole-tone (a blank or _ for the hyphen\n"
                  "                      does too); major is diatonic, minor is harmonic-minor\n"
                  "  --chord-root R      root of the chord: 0..11 or a note name\n"
                  "  --chord-mask M      chord mask 0..0xfff, bit i = pitch class i (decimal or 0x...);\n"
                  "                      0 = no chord: players follow the scale's own chord\n"
                  "  --chord-notes LIST  the chord as pitch classes or note names from the bottom up,\n"
                  "                      e.g. 0,4,7 or A,C,E\n"
                  "  --chord-name TEXT   chord-type name (UTF-8, at most 34 bytes)\n"
                  "\n"
                  "What a call keeps: every field it is not given, as the record holds it, except\n"
                  "  - in a record nothing was published into yet (counter 0), which the plug-in\n"
                  "    does not read, the fields not given are the plug-in's own start: root C,\n"
                  "    diatonic, chord root C, no chord, no chord name;\n"
                  "  - a new chord (--chord-mask or --chord-notes) without --chord-name has no\n"
                  "    name, and without --chord-root its root is its first note (of a mask, its\n"
                  "    lowest pitch class); --chord-mask 0 keeps the chord root.\n"
                  "\n"
                  "Other actions (they take no fields):\n"
                  "  --show              print the record and publish nothing\n"
                  "  --remove            remove the object (the plug-in never does) and publish nothing\n"
                  "  --object NAME       shared-memory object (default %s)\n"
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

// A letter, then at most one sharp or flat: "#" or "b", or the signs.
bool parseNoteName (const std::string& text, int& pitchClass)
{
    static const int naturals[7] = { 9, 11, 0, 2, 4, 5, 7 }; // A to G

    if (text.empty())
        return false;

    const char letter = (char) std::tolower ((unsigned char) text[0]);

    if (letter < 'a' || letter > 'g')
        return false;

    const std::string accidental = text.substr (1);
    int shift = 0;

    if (accidental == "#" || accidental == "\xe2\x99\xaf") // U+266F sharp sign
        shift = 1;
    else if (accidental == "b" || accidental == "\xe2\x99\xad") // U+266D flat sign
        shift = -1;
    else if (! accidental.empty())
        return false;

    pitchClass = (naturals[letter - 'a'] + shift + 12) % 12;
    return true;
}

bool parsePitchClass (const char* text, int& pitchClass)
{
    if (parseNoteName (text, pitchClass))
        return true;

    long value = 0;

    if (! parseInt (text, 0, 11, value))
        return false;

    pitchClass = (int) value;
    return true;
}

bool parseScaleClass (const char* text, int& scaleClass)
{
    // Blanks and underscores count as hyphens, letter case does not count.
    std::string name (text);

    for (auto& c : name)
        c = c == ' ' || c == '_' ? '-' : (char) std::tolower ((unsigned char) c);

    if (name == "major")
        name = "diatonic";
    else if (name == "minor")
        name = "harmonic-minor";

    for (int i = 0; i < 7; ++i)
    {
        if (name == scaleClassNames[i])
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

bool parseChordMask (const char* text, std::uint16_t& mask)
{
    long value = 0;

    if (! parseInt (text, 0, highestChordMask, value))
        return false;

    mask = (std::uint16_t) value;
    return true;
}

// The chord's notes from the bottom up; `firstNote` is the first of them.
bool parseChordNotes (const char* text, std::uint16_t& mask, int& firstNote)
{
    mask = 0;
    firstNote = -1;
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

        if (firstNote < 0)
            firstNote = pitchClass;

        if (comma == std::string::npos)
            break;

        start = comma + 1;
    }

    return true;
}

bool parseChordName (const char* text, std::string& name)
{
    name = text;
    return name.size() <= 34 && KovraText::isValidUtf8 (name.data(), name.size());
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

    struct stat info
    {};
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

std::string noteList (const std::vector<int>& pitchClasses)
{
    std::string text;

    for (const int pitchClass : pitchClasses)
        text += (text.empty() ? "" : " ") + std::string (noteNames[pitchClass]);

    return text;
}

// The fields as the plug-in reads them; a mask of 0 is no chord, and the
// players then follow the scale's own chord.
void printRecord (const char* objectName, std::uint64_t counter, const SharedScaleSnapshot& fields)
{
    const auto chord = CurrentScale::chordPitchClasses (fields.root, fields.scaleClass, fields.chordMask);
    const std::string chordText = fields.chordMask == 0 ? "no chord: the scale's own " + noteList (chord)
                                                        : noteList (chord);

    std::printf ("%s: counter %llu, root %s (%d), scale class %s (%d), chord root %s (%d), chord mask 0x%03x (%s), chord name \"%s\"\n",
                 objectName, (unsigned long long) counter,
                 noteName (fields.root), fields.root,
                 scaleClassName (fields.scaleClass), fields.scaleClass,
                 noteName (fields.chordRoot), fields.chordRoot,
                 (unsigned) fields.chordMask, chordText.c_str(), fields.chordName);
}

int usageError (const std::string& message)
{
    std::fprintf (stderr, "kovra_publish_scale: %s (see --help)\n", message.c_str());
    return 2;
}

// What the command line gives, beside the fields themselves.
struct Given
{
    SharedScaleSnapshot fields;
    std::string chordName;
    int firstChordNote = -1; // of --chord-notes
};

struct FieldOption
{
    const char* name;
    bool (*parse) (const char* text, Given& given);
};

// The options that take a value and write a field.
const FieldOption fieldOptions[] = {
    { "--root", [] (const char* t, Given& g) { return parsePitchClass (t, g.fields.root); } },
    { "--scale-class", [] (const char* t, Given& g) { return parseScaleClass (t, g.fields.scaleClass); } },
    { "--chord-root", [] (const char* t, Given& g) { return parsePitchClass (t, g.fields.chordRoot); } },
    { "--chord-mask", [] (const char* t, Given& g) { return parseChordMask (t, g.fields.chordMask); } },
    { "--chord-notes", [] (const char* t, Given& g) { return parseChordNotes (t, g.fields.chordMask, g.firstChordNote); } },
    { "--chord-name", [] (const char* t, Given& g) { return parseChordName (t, g.chordName); } },
};

int lowestPitchClass (std::uint16_t mask)
{
    for (int i = 0; i < 12; ++i)
        if ((mask & (1u << i)) != 0)
            return i;

    return -1;
}

const FieldOption* findFieldOption (const std::string& option)
{
    for (const auto& field : fieldOptions)
        if (option == field.name)
            return &field;

    return nullptr;
}
}

int main (int argc, char** argv)
{
    const char* objectName = SharedScaleState::defaultObjectName;
    std::string action;             // "--show" or "--remove"; empty to publish
    std::vector<std::string> given; // the field options, in the order given

    // The values read from the command line; only the given ones are written.
    Given parsed;

    if (argc < 2)
    {
        printUsage (stderr);
        return 2;
    }

    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];

        if (option == "--help" || option == "-h")
        {
            printUsage (stdout);
            return 0;
        }

        if (option == "--show" || option == "--remove")
        {
            if (! action.empty() && action != option)
            {
                std::string message = action;
                message.append (" and ").append (option).append (" do not go together");
                return usageError (message);
            }

            action = option;
            continue;
        }

        const auto* field = findFieldOption (option);

        if (field == nullptr && option != "--object")
            return usageError ("unknown option " + option);

        if (i + 1 >= argc)
            return usageError (option + " needs a value");

        const char* value = argv[++i];
        const bool ok = field != nullptr ? field->parse (value, parsed)
                                         : isValidObjectName (value);

        if (! ok)
        {
            std::fprintf (stderr, "kovra_publish_scale: invalid value for %s: %s\n", option.c_str(), value);
            return 2;
        }

        if (field == nullptr)
            objectName = value;
        else
            given.push_back (option);
    }

    auto isGiven = [&given] (const char* option) {
        for (const auto& g : given)
            if (g == option)
                return true;

        return false;
    };

    if (! action.empty() && ! given.empty())
        return usageError (action + " takes no fields, but " + given.front() + " was given");

    if (action.empty() && given.empty())
    {
        printUsage (stderr);
        return 2;
    }

    if (action == "--remove")
    {
        if (shm_unlink (objectName) != 0)
        {
            std::fprintf (stderr, "kovra_publish_scale: cannot remove %s: %s\n", objectName, std::strerror (errno));
            return 1;
        }

        std::printf ("removed %s\n", objectName);
        return 0;
    }

    // Showing changes nothing, so it does not create the record either.
    if (action == "--show" && existingObjectSize (objectName) < 0)
    {
        std::fprintf (stderr, "kovra_publish_scale: there is no record %s\n", objectName);
        return 1;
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

    if (action.empty())
    {
        // Nothing has been published into this record yet (the plug-in that
        // created it wrote zeroes), and no plug-in has copied it: what they
        // play is their start, which the fields not given keep.
        if (counter == 0)
            fields = SharedScaleSnapshot();

        const auto& given = parsed.fields;

        if (isGiven ("--root")) fields.root = given.root;
        if (isGiven ("--scale-class")) fields.scaleClass = given.scaleClass;

        const bool newChord = isGiven ("--chord-mask") || isGiven ("--chord-notes");

        if (newChord)
            fields.chordMask = given.chordMask;

        // A new chord's root is the one given, else its first note: the root
        // of the chord before would name C E G "D maj".
        if (isGiven ("--chord-root"))
            fields.chordRoot = given.chordRoot;
        else if (isGiven ("--chord-notes"))
            fields.chordRoot = parsed.firstChordNote;
        else if (newChord && given.chordMask != 0)
            fields.chordRoot = lowestPitchClass (given.chordMask);

        // A chord's name belongs to the chord it was published with: a new
        // chord without a name of its own leaves none (the plug-in then names
        // the chord from its chord table, or as the scale's own chord).
        if (isGiven ("--chord-name") || newChord)
        {
            std::memset (fields.chordName, 0, sizeof (fields.chordName));
            std::memcpy (fields.chordName, parsed.chordName.data(), parsed.chordName.size());
        }

        state.publish (fields, &counter);
    }

    printRecord (objectName, counter, fields);
    return 0;
}
