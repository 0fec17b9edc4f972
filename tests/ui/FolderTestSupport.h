#pragma once

// Sample folders for the folder browsers' tests: folders with a
// samples_data.json written as text, with loose audio files, and with
// colour tags set as user attributes.

#include "tests/support/SampleFixtures.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <string>

#include <sys/xattr.h>

namespace FolderTest
{
// root/name with `json` as its samples_data.json, and beside it an empty
// audio file for each of its entries that names a sample (an object,
// name without a leading "_": "kick" gets kick.wav), so that the folder's
// summary counts the entries that name notes.
inline juce::File writeJsonFolder (const juce::File& root, const juce::String& name, const juce::String& json)
{
    const auto folder = root.getChildFile (name);
    folder.createDirectory();
    folder.getChildFile ("samples_data.json").replaceWithText (json);

    // Read as the library reads it (JUCE's parser alone is not safe on
    // every text these tests write).
    const auto parsed = SampleLibrary::readFolderJson (folder.getChildFile ("samples_data.json"));

    if (parsed != nullptr)
        for (const auto& property : parsed->getProperties())
            if (const auto& key = property.name;
                FolderJson::Object::of (property.value) != nullptr && ! key.startsWithChar ('_') && ! key.containsAnyOf ("/\\"))
                folder.getChildFile (key.endsWith (".wav") ? key : key + ".wav").create();

    return folder;
}

// A samples_data.json text: `libraryType` (left out when empty), then one
// entry per size with a note name and a "pitch_classes" array of that
// many classes (a negative size: an entry without the array).
inline juce::String jsonWithSizes (const juce::String& libraryType, std::initializer_list<int> sizes)
{
    juce::StringArray properties;

    if (libraryType.isNotEmpty())
        properties.add ("\"_library_type\": \"" + libraryType + "\"");

    int index = 0;

    for (int size : sizes)
    {
        juce::StringArray classes;

        for (int pc = 0; pc < size; ++pc)
            classes.add (juce::String (pc % 12));

        const auto entry = size < 0 ? juce::String ("{ \"note_names\": [\"C\"] }")
                                    : "{ \"note_names\": [\"C\"], \"pitch_classes\": [" + classes.joinIntoString (", ") + "] }";
        properties.add ("\"s" + juce::String (index++) + "\": " + entry);
    }

    return "{ " + properties.joinIntoString (", ") + " }";
}

// root/name holding empty files of these names (folders for names ending
// in "/").
inline juce::File writeLooseFolder (const juce::File& root, const juce::String& name, const juce::StringArray& files)
{
    const auto folder = root.getChildFile (name);
    folder.createDirectory();

    for (const auto& file : files)
    {
        if (file.endsWithChar ('/'))
            folder.getChildFile (file.dropLastCharacters (1)).createDirectory();
        else
            folder.getChildFile (file).create();
    }

    return folder;
}

// Sets a user attribute on `file`; false when the file system refuses it
// (the calling test then skips, saying so).
inline bool setAttribute (const juce::File& file, const char* name, const std::string& value)
{
    return setxattr (file.getFullPathName().toRawUTF8(), name, value.data(), value.size(), 0) == 0;
}

constexpr const char* xdgTags = "user.xdg.tags";
constexpr const char* macTags = "user.com.apple.metadata:_kMDItemUserTags";

// Whether user attributes can be set in `dir`.
inline bool attributesWork (const juce::File& dir)
{
    const auto probe = dir.getChildFile ("attribute-probe");
    probe.createDirectory();
    const bool works = setAttribute (probe, xdgTags, "probe");
    probe.deleteRecursively();
    return works;
}

#define KOVRA_SKIP_WITHOUT_USER_ATTRIBUTES(dir) \
 if (! FolderTest::attributesWork (dir))        \
 GTEST_SKIP() << "the file system of " << (dir).getFullPathName() << " refuses user attributes (setxattr)"
}
