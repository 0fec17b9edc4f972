// The emitter page: the window with two emitters playing and one row
// expanded, and single rows collapsed and expanded.

#include "Screenshots.h"

#include "plugin/ParameterIDs.h"

namespace
{
// Folders of the demo library chosen in rows 0, 1 and 3 (as a click in
// their folder popup does), emitters 0 and 1 switched on, row 1 expanded.
void setUpPage (Screenshots::Session& s)
{
    auto& panel = *s.editor.emitterPanel;
    const std::pair<int, const char*> folders[] = { { 0, "Bells" }, { 1, "Marimba Phrases" }, { 3, "Strings" } };

    for (const auto& [row, name] : folders)
    {
        panel.rows[(size_t) row]->folderButton->currentFolder = name;
        panel.rows[(size_t) row]->onFolderSelected (name);
        s.pumpUntil ([&s, row = row] { return s.processor.getEmitterFolder (row).isNotEmpty(); });
    }

    s.pumpUntil ([&panel] { return ! panel.loadingOverlay.isVisible(); });

    for (int emitter : { 0, 1 })
    {
        auto* playing = s.processor.parameters.getParameter (KovraParameterIDs::emitterPlaying (emitter));
        playing->setValueNotifyingHost (1.0f);
    }

    panel.expandRow (1);
    s.showTab (0);
    s.pumpUntil ([&panel] { return panel.rows[0]->isPlaying && panel.rows[1]->isPlaying && panel.controlsBar->anyPlaying; });
    s.pumpFor (150);
}

// A row as the window shows it: a collapsed row paints no background of
// its own, the page shows through.
juce::Image rowInWindow (Screenshots::Session& s, int row)
{
    const auto& component = *s.editor.emitterPanel->rows[(size_t) row];
    return s.snapshotEditor().getClippedImage (s.editor.getLocalArea (&component, component.getLocalBounds()));
}

const Screenshots::View page ("emitter-page", "The Emitter tab with two emitters playing and row 2 expanded",
                              [] (Screenshots::Session& s) {
                                  setUpPage (s);
                                  return s.snapshotEditor();
                              });

const Screenshots::View collapsedRow ("emitter-row-collapsed", "A collapsed emitter row whose emitter plays",
                                      [] (Screenshots::Session& s) {
                                          setUpPage (s);
                                          return rowInWindow (s, 0);
                                      });

const Screenshots::View expandedRow ("emitter-row-expanded", "An expanded emitter row whose emitter plays",
                                     [] (Screenshots::Session& s) {
                                         setUpPage (s);
                                         return rowInWindow (s, 1);
                                     });

const Screenshots::View midiNoteRow ("emitter-row-midi-note", "An expanded row triggered by MIDI note C3: no rate",
                                     [] (Screenshots::Session& s) {
                                         auto& panel = *s.editor.emitterPanel;
                                         auto* note = s.processor.parameters.getParameter (KovraParameterIDs::emitter (4, "midiNote"));
                                         note->setValueNotifyingHost (note->convertTo0to1 (61.0f));
                                         panel.expandRow (4);
                                         s.showTab (0);
                                         return rowInWindow (s, 4);
                                     });
}
