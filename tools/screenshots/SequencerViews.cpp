// The sequencer page with a dozen tracks: a selection, the playhead, a
// track wrapping across the loop's end, one whose sample fits no shift of
// the scale (dark grey), and a lane being dragged onto another.

#include "Screenshots.h"

#include <cmath>
#include <iterator>

namespace
{
struct KitSample
{
    const char* name;
    const char* notes; // note names for samples_data.json
    double seconds;
    double frequency;
    int shape; // 0 decaying hit, 1 swelling pad, 2 pulses
};

// Against C harmonic minor these fit at +0, -4, -2, +0, -1 and +1
// semitones; "chime" fits no shift.
const KitSample kitSamples[] = {
    { "pluck_cm", "\"C\", \"D#\", \"G\"", 1.2, 262.0, 0 },
    { "pad_c", "\"C\", \"E\", \"G\"", 2.6, 131.0, 1 },
    { "keys_dm", "\"D\", \"F\", \"A\"", 1.6, 294.0, 2 },
    { "bass_g", "\"G\", \"B\", \"D\"", 0.9, 98.0, 0 },
    { "chime", "\"C\", \"D\", \"E\", \"G\"", 1.8, 523.0, 0 },
    { "voice_a", "\"A\"", 2.2, 220.0, 1 },
    { "arp_em", "\"E\", \"G\", \"B\"", 1.4, 330.0, 2 },
};

float envelope (int shape, double t, double length)
{
    switch (shape)
    {
        case 0: return (float) std::exp (-4.0 * t / length);
        case 1: return (float) std::sin (juce::MathConstants<double>::pi * t / length);
        default: return (float) (0.35 + 0.65 * std::abs (std::sin (juce::MathConstants<double>::pi * 5.0 * t / length)) * std::exp (-1.5 * t / length));
    }
}

// Writes the kit (samples_data.json beside a "samples" folder of WAVs)
// and returns its audio files in kit order.
std::vector<juce::File> writeKit (const juce::File& folder)
{
    const auto audioFolder = folder.getChildFile ("samples");
    audioFolder.createDirectory();

    juce::String json = "{ \"_library_type\": \"oneshot\"";
    std::vector<juce::File> files;
    juce::WavAudioFormat wav;

    for (const auto& sample : kitSamples)
    {
        json << ", \"" << sample.name << "\": { \"note_names\": [" << sample.notes << "] }";

        const double rate = 48000.0;
        const int length = (int) (sample.seconds * rate);
        juce::AudioBuffer<float> audio (1, length);

        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            audio.setSample (0, i, 0.8f * envelope (sample.shape, t, sample.seconds) * (float) std::sin (juce::MathConstants<double>::twoPi * sample.frequency * t));
        }

        const auto file = audioFolder.getChildFile (juce::String (sample.name) + ".wav");
        file.deleteFile();
        auto stream = file.createOutputStream();

        if (stream != nullptr)
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));

            if (writer != nullptr)
            {
                static_cast<void> (stream.release()); // the writer owns it now
                writer->writeFromAudioSampleBuffer (audio, 0, length);
            }
        }

        files.push_back (file);
    }

    folder.getChildFile ("samples_data.json").replaceWithText (json + " }");
    return files;
}

// A dozen tracks placed along the 8-second loop (lane 6 wraps across its
// end), lanes 2, 3 and 4 selected, the playhead at 3.2 s, the tracks
// following the scale, C harmonic minor.
SequencerPanel& preparePage (Screenshots::Session& s)
{
    s.publish (0, 3);
    s.showTab (2);

    auto& panel = *s.editor.sequencerPanel;
    const auto kit = writeKit (s.samplesRoot.getParentDirectory().getChildFile ("Recordings").getChildFile ("Sequencer Kit"));
    const std::vector<int> order { 0, 1, 2, 3, 4, 5, 6, 0, 2, 5, 3, 1 };
    const double starts[] { 0.0, 0.5, 2.0, 3.0, 4.1, 1.2, 7.3, 4.0, 6.0, 5.5, 2.6, 6.4 };
    std::vector<juce::File> files;
    files.reserve (order.size());

    for (const int index : order)
        files.push_back (kit[(size_t) index]);

    panel.controlsBar.onAddSamples (files);

    auto& engine = s.processor.sequencerEngine;
    engine.editAllTracks ([&starts] (int i, SequencerTrack& track) {
        if ((size_t) i < std::size (starts))
            track.start = starts[(size_t) i];
    });

    // The tracks follow the scale and take their shifts from it.
    panel.controlsBar.sourceBox.setSelectedId (1, juce::sendNotificationSync);

    panel.canvas->selectedTracks = { 2, 3, 4 };
    panel.canvas->anchorIndex = 2;
    engine.setPosition (3.2);
    s.pumpFor (150);
    return panel;
}

const Screenshots::View tracks ("sequencer-tracks",
                                "The sequencer page with a dozen tracks, three selected, the playhead at 3.2 s",
                                [] (Screenshots::Session& s) {
                                    preparePage (s);
                                    return s.snapshotEditor();
                                });

const Screenshots::View reorder ("sequencer-reorder",
                                 "The timeline while lane 1 is dragged onto lane 4",
                                 [] (Screenshots::Session& s) {
                                     auto& panel = preparePage (s);
                                     auto& canvas = *panel.canvas;
                                     canvas.selectedTracks = { 1 };
                                     canvas.dragging = true;
                                     canvas.dragIndex = 1;
                                     canvas.reordering = true;
                                     canvas.reorderTarget = 4;
                                     return s.snapshot (panel.viewport);
                                 });
}
