#pragma once

// kovra_screenshots: writes a PNG of every view of the editor, painted
// headless. A view is a name and a function that gets a fresh session (a
// processor, its editor and a companion record of the session's own, in a
// temporary HOME whose Music folder holds the demo sample library) and
// returns the picture. To add views, add a .cpp to tools/screenshots/ (no
// CMake change) with registrations like:
//
//     static const Screenshots::View expandedRow ("emitter-row-expanded",
//         "An emitter row opened", [] (Screenshots::Session& session)
//         {
//             session.editor.emitterPanel->expandRow (0);
//             return session.snapshot (*session.editor.emitterPanel->rows[0]);
//         });

#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace Screenshots
{
class Session
{
public:
    Session();
    ~Session();

    // Runs the message loop: timers, notifications, deferred calls.
    void pumpFor (int ms);
    // Runs it until `done` holds (at most `timeoutMs`).
    bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000);

    // Publishes a scale and chord as the companion does and lets the
    // editor take it up (a block rendered, the notifications delivered).
    void publish (int root, int scaleClass, int chordRoot = 0, juce::uint16 chordMask = 0, const char* chordName = "");

    // Brings a tab to the front and lets its page settle.
    void showTab (int index);

    // `component` painted at its size.
    juce::Image snapshot (juce::Component& component);
    juce::Image snapshotEditor() { return snapshot (editor); }

    const juce::File samplesRoot;

private:
    juce::String recordName;
    struct Record;
    std::unique_ptr<Record> record;

public:
    // Prepared at 48 kHz, following the session's record.
    KOVRAAudioProcessor processor;

private:
    std::unique_ptr<KOVRAAudioProcessorEditor> ownedEditor;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    KOVRAAudioProcessorEditor& openEditor();

public:
    // The processor's editor, open at 900 x 700 on the "Emitter" tab, the
    // start-up overlay gone. Declared after every member that
    // openEditor() uses, so that they are built before it runs.
    KOVRAAudioProcessorEditor& editor;
};

using MakeImage = std::function<juce::Image (Session&)>;

struct View
{
    View (const char* name, const char* description, MakeImage make);

    const char* name;
    const char* description;
    MakeImage make;
};

// Every registered view, sorted by name.
std::vector<const View*> allViews();
}
