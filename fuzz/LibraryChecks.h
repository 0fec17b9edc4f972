#pragma once

// Invariants of a SampleLibrary after any load, for the fuzz targets that
// feed it files.

#include "engine/SampleLibrary.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cmath>

namespace KovraFuzz
{
    // Every sample is complete, within the library's limits, and listed once
    // under its own folder key; every listed name is a sample; pitch classes
    // lie in 0..11.
    inline void checkLibrary (SampleLibrary& library)
    {
        const juce::SpinLock::ScopedLockType sl (library.lock);
        size_t listed = 0;

        for (const auto& [folder, names] : library.folderContents)
        {
            for (const auto& name : names)
            {
                ++listed;
                const auto it = library.samples.find (name);
                check (it != library.samples.end(), "a listed name is a loaded sample");
                check (it->second->folder == folder, "a sample is listed under its own folder");
                check (std::count (names.begin(), names.end(), name) == 1, "a name is listed once");
            }
        }

        check (listed == library.samples.size(), "every loaded sample is listed");

        for (const auto& [name, sample] : library.samples)
        {
            check (sample != nullptr && sample->name == name, "a sample is stored under its name");
            check (sample->audio != nullptr, "a sample has audio");

            const auto channels = sample->audio->getNumChannels();
            const auto frames = sample->audio->getNumSamples();
            check (channels >= 1 && channels <= SampleLibrary::maxChannels, "channel count within the limit");
            check (channels == sample->numChannels, "numChannels matches the audio");
            check (juce::int64 (channels) * frames * 4 <= SampleLibrary::maxDecodedBytes, "decoded size within the limit");
            check (sample->sampleRate > 0.0 && std::isfinite (sample->sampleRate), "a positive finite sample rate");
            check (sample->waveform.size() == (frames == 0 ? 0u : size_t (SampleLibrary::waveformSize)), "waveform size");

            for (const auto pitchClass : sample->pitchClasses)
                check (pitchClass >= 0 && pitchClass <= 11, "pitch classes within 0..11");
        }
    }
}
