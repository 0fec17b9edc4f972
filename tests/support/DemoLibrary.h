#pragma once

// A small sample library for the editor's tests and screenshots: a few
// folders of short synthesized tones with pitch classes and library types,
// written as a user's library would be (one folder per kit, each with its
// samples_data.json, with "note_names" and the matching "pitch_classes").

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace DemoLibrary
{
    struct FolderSpec
    {
        const char* name;
        const char* libraryType;                 // "_library_type", empty for none
        std::vector<std::pair<const char*, std::vector<juce::String>>> samples; // name and note names
    };

    // The folders that writeTo writes, in order.
    const std::vector<FolderSpec>& folders();

    // Writes every folder of folders() under `root` (created if needed).
    // Returns false when any file could not be written.
    bool writeTo (const juce::File& root);
}
