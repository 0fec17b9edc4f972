// The editor window: one picture per tab, and the first half second with the
// loading overlay.

#include "Screenshots.h"

namespace
{
// Switches the editor to the tab at `index`, then captures the whole editor; the views below pass
// 0 to 3 for the Emitter, Looper, Sequencer and Settings tabs.
juce::Image tab (Screenshots::Session& session, int index)
{
    session.showTab (index);
    return session.snapshotEditor();
}

const Screenshots::View emitter ("editor-emitter", "The window on the Emitter tab",
                                 [] (Screenshots::Session& s) { return tab (s, 0); });
const Screenshots::View looper ("editor-looper", "The window on the Looper tab",
                                [] (Screenshots::Session& s) { return tab (s, 1); });
const Screenshots::View sequencer ("editor-sequencer", "The window on the Sequencer tab",
                                   [] (Screenshots::Session& s) { return tab (s, 2); });
const Screenshots::View settings ("editor-settings", "The window on the Settings tab",
                                  [] (Screenshots::Session& s) { return tab (s, 3); });

const Screenshots::View loading ("editor-loading", "The first half second, under the loading overlay",
                                 [] (Screenshots::Session& s) {
                                     // Calls the overlay's timer callback directly ten times to
                                     // step it as its timer would, then stops the timer so no
                                     // further tick changes it before the snapshot.
                                     s.editor.loadingOverlay->show();
                                     for (int i = 0; i < 10; ++i)
                                         s.editor.loadingOverlay->timerCallback();
                                     s.editor.loadingOverlay->stopTimer();
                                     return s.snapshotEditor();
                                 });

const Screenshots::View accent ("editor-accent-g", "The window after the companion changed the root to G",
                                [] (Screenshots::Session& s) {
                                    // Publishes the root 7, which is G as the caption says, and
                                    // then captures the Looper tab (index 1) after the change.
                                    s.publish (7, 1);
                                    return tab (s, 1);
                                });
}
