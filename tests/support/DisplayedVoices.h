#pragma once

// Voices that a test puts on display without an audio thread, for the views
// that read voices through SampleVoice::getDisplayState() (the particle tube):
//
//     DisplayedVoices pool (8);
//     auto chord = DisplayedVoices::makeSample ("pad", { 0, 4, 7 });
//     pool.show (0, chord, { 0.25, 2 });                  // emitter 0, a quarter through, up two semitones
//     pool.show (1, chord, { 0.5, 0, VoiceState::CreativeExit, 0.35f });
//     pool.hide (1);                                       // idle again
//     tube.voices = pool.view();
//
// The calling thread renders nothing, so it stands in for the audio thread:
// every change is published at once. Nothing here depends on GoogleTest.

#include "engine/SampleVoice.h"
#include "tests/support/VoiceTestAccess.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

class DisplayedVoices
{
public:
    // What a voice shows.
    struct Shown
    {
        double progress = 0.0; // fraction of the sample played; the read position is progress x length
        int transposition = 0;
        VoiceState state = VoiceState::Playing;
        float exitProgress = 0.0f;
        int ownerId = 0;
    };

    explicit DisplayedVoices (int numVoices)
    {
        for (int i = 0; i < numVoices; ++i)
        {
            voices.push_back (std::make_unique<SampleVoice>());
            voices.back()->prepare (48000.0);
        }
    }

    // A mono sample of `length` samples with 200 peaks from `peak` (each
    // peak's index 0..199 to its value; a constant 0.5 when empty), or none
    // for `withPeaks` false. `length` 0 gives a sample of no length, which
    // voices still play; `withAudio` false gives one without audio at all.
    static SamplePtr makeSample (const juce::String& name, std::vector<int> pitchClasses, int length = 48000,
                                 const std::function<float (int)>& peak = {}, bool withPeaks = true, bool withAudio = true)
    {
        auto data = std::make_shared<SampleData>();
        data->name = name;
        data->folder = "Tube";
        data->pitchClasses = std::move (pitchClasses);
        data->numChannels = 1;
        data->sampleRate = 48000.0;

        if (withAudio)
        {
            data->audio = std::make_unique<juce::AudioBuffer<float>> (1, length);
            data->audio->clear();
        }

        if (withPeaks && length > 0)
            for (int i = 0; i < 200; ++i)
                data->waveform.push_back (peak ? peak (i) : 0.5f);

        return data;
    }

    // Voice `index` plays `sample` as `shown` describes, from the next display read on.
    void show (int index, const SamplePtr& sample, const Shown& shown)
    {
        auto& v = *voices[(size_t) index];

        if (! v.isActive() || v.getSample() != sample)
        {
            if (sample->audio != nullptr)
            {
                v.startPlaying (sample, shown.transposition, true, shown.ownerId);
            }
            else
            {
                // startPlaying refuses a sample without audio; a voice can still
                // hold one, so put it there by hand.
                VoiceTestAccess::sample (v) = sample;
                VoiceTestAccess::active (v) = true;
            }
        }

        const int length = sample->audio != nullptr ? sample->audio->getNumSamples() : 0;
        VoiceTestAccess::ownerId (v) = shown.ownerId;
        VoiceTestAccess::position (v) = shown.progress * (double) length;
        VoiceTestAccess::state (v) = static_cast<int> (shown.state);
        VoiceTestAccess::exitProgress (v) = shown.exitProgress;
        v.setGlideTime (0.0f);
        v.setTransposition (shown.transposition); // marks the display as changed
        v.publishDisplayState();
    }

    // Voice `index` falls idle.
    void hide (int index)
    {
        voices[(size_t) index]->reset();
        voices[(size_t) index]->publishDisplayState();
    }

    // The voices as a panel sees them.
    VoiceDisplayView view() const noexcept { return { voices.data(), static_cast<int> (voices.size()) }; }

    std::vector<std::unique_ptr<SampleVoice>> voices;
};
