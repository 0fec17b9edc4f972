#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// The user's own settings, shared by every project and every instance of the
// plug-in in a process: the sample-library folder (the samples root, whose
// sub-folders are the sample folders), under the key "samplesRoot".
//
// The file is JUCE's properties XML (root "PROPERTIES", one "VALUE" element
// with "name" and "val" per key): ~/.config/Quorvane/KOVRA.settings on Linux,
// ~/Library/Application Support/Quorvane/KOVRA.settings on macOS. It is read
// once, when the instance is created; a read never changes it.
//
// Threads: getSamplesRoot on the message thread and on a host's thread during
// a restore, setSamplesRoot on the message thread; both may overlap.
class KOVRASettings
{
public:
    // The process-wide instance, created (and the file read) on first use.
    static KOVRASettings& getInstance();

    // Reads the current user's settings file afresh. The plug-in uses
    // getInstance(); separate instances are for tests.
    KOVRASettings();
    ~KOVRASettings();

    // The stored folder when that is an existing directory, otherwise the
    // user's Music folder.
    juce::File getSamplesRoot() const;

    // Stores an existing directory (anything else is ignored) and writes the
    // file before returning when the stored text changed. Choosing the folder
    // that is stored already writes nothing.
    void setSamplesRoot (const juce::File& folder);

    // Where and how the file is kept.
    static juce::PropertiesFile::Options getOptions();

    static constexpr const char* samplesRootKey = "samplesRoot";

    // Settings files larger than this are not read.
    static constexpr juce::int64 maxFileBytes = juce::int64 (1) << 20;

private:
    // Guards `properties` itself, which setSamplesRoot may replace; the
    // properties file guards its keys and values with a lock of its own.
    juce::CriticalSection lock;

    std::unique_ptr<juce::PropertiesFile> properties;

    // The file on disk holds nothing that can be read safely (see the
    // constructor): `properties` then stands on no file until a folder is
    // chosen, which replaces the file.
    bool fileIsUnusable = false;

    JUCE_DECLARE_NON_COPYABLE (KOVRASettings)
};
