// The looper page: pads playing from demo folders, one whose sample has left
// the library (its placeholder pattern), an empty card, and files dragged
// over a card.

#include "Screenshots.h"

namespace
{
// Renders `blocks` blocks of 512 so that requests apply and voices move on.
void render (Screenshots::Session& s, int blocks)
{
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < blocks; ++i)
        s.processor.processBlock (audio, midi);
}

void press (juce::Button& button)
{
    if (button.onClick)
        button.onClick();
}

// The Looper tab in D major: pad 0 plays "Bells", pad 1 "Glass Pads" in
// Iterate mode; pad 2 shows "Strings" after the library forgot them (its
// placeholder pattern; asked to play, it cannot start); pad 3 is empty.
LooperPanel& stagePlayingPads (Screenshots::Session& s)
{
    s.publish (2, 1);
    s.showTab (1);
    auto& page = *s.editor.looperPanel;
    auto& cards = page.pads;

    cards[2]->folderButton->onFolderSelected ("Strings");
    render (s, 1);
    // Forget every sample, then bring back all but the strings.
    s.processor.sampleLibrary.clear();
    cards[0]->folderButton->onFolderSelected ("Bells");
    cards[1]->folderButton->onFolderSelected ("Glass Pads");
    press (cards[1]->modeButton);

    for (int k = 0; k < 3; ++k)
        press (cards[(size_t) k]->playButton);

    render (s, 40);
    s.pumpFor (120);

    for (auto& card : cards)
        card->updateFromPadState();

    page.controlsBar.timerCallback();
    return page;
}

const Screenshots::View playing ("looper-pads-playing",
                                 "The Looper tab: two pads playing (one Iterate), one whose sample left the library (placeholder), one empty",
                                 [] (Screenshots::Session& s) {
                                     stagePlayingPads (s);
                                     return s.snapshotEditor();
                                 });

const Screenshots::View dragOver ("looper-drag-over",
                                  "The Looper tab with files dragged over the empty fourth card",
                                  [] (Screenshots::Session& s) {
                                      auto& page = stagePlayingPads (s);
                                      page.pads[3]->fileDragEnter ({ "/tmp/kick.wav" }, 10, 10);
                                      return s.snapshot (page);
                                  });

const Screenshots::View twelve ("looper-twelve-pads", "The Looper tab with twelve cards",
                                [] (Screenshots::Session& s) {
                                    s.showTab (1);
                                    auto& page = *s.editor.looperPanel;
                                    page.controlsBar.padCountCombo.setSelectedId (12, juce::sendNotificationSync);
                                    page.pads[5]->folderButton->onFolderSelected ("Marimba Phrases");
                                    press (page.pads[5]->playButton);
                                    render (s, 30);
                                    s.pumpUntil ([&] { return ! page.loadingOverlay.isVisible(); });
                                    s.pumpFor (100);
                                    return s.snapshotEditor();
                                });
}

namespace
{
const Screenshots::View smallButtons ("looper-card-buttons",
                                      "A pad card's next, random and loop-mode buttons (Iterate), four times enlarged",
                                      [] (Screenshots::Session& s) {
                                          auto& card = *stagePlayingPads (s).pads[1];
                                          return card.createComponentSnapshot ({ 0, 104, 150, 36 }, true, 4.0f);
                                      });
}
