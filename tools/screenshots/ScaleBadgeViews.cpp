// The scale badge at the top of the window: one picture per scale class, one
// for a class the editor does not know, and one with sync off.

#include "Screenshots.h"

namespace
{
// Session::publish renders a block and pumps 50 ms, so the badge has taken up the new values
// before only the badge component is painted.
juce::Image badge (Screenshots::Session& session, int root, int scaleClass, int chordRoot,
                   juce::uint16 chordMask, const char* chordName)
{
    session.publish (root, scaleClass, chordRoot, chordMask, chordName);
    return session.snapshot (*session.editor.scaleBadge);
}

using Session = Screenshots::Session;

// Each view gets a fresh session, so the values published for one view never carry into another.
// Here both the mask and the name are empty.
const Screenshots::View acoustic ("badge-acoustic", "Scale badge: C acoustic without a chord (Cmaj)",
                                  [] (Session& s) { return badge (s, 0, 0, 0, 0, ""); });
// The name is empty and only the mask carries the chord.
const Screenshots::View diatonic ("badge-diatonic", "Scale badge: D diatonic, the chord D M7 named from its mask",
                                  [] (Session& s) { return badge (s, 2, 1, 2, 0x0246, ""); });
// Here both a mask and a name are published.
const Screenshots::View harmonicMajor ("badge-harmonic-major", "Scale badge: G harmonic major, chord name G 7 alt.",
                                       [] (Session& s) { return badge (s, 7, 2, 7, 0x0ca8, "_7 alt.-91"); });
const Screenshots::View harmonicMinor ("badge-harmonic-minor", "Scale badge: C# harmonic minor without a chord",
                                       [] (Session& s) { return badge (s, 1, 3, 0, 0, ""); });
const Screenshots::View octatonic ("badge-octatonic", "Scale badge: F octatonic (grey), the chord D dim from its mask",
                                   [] (Session& s) { return badge (s, 5, 4, 2, 0x0924, ""); });
// The literals are split because a hex escape takes in every following hex digit. Without the
// split, the "5" would join "\xad" and form a different escape.
const Screenshots::View hexatonic ("badge-hexatonic", "Scale badge: F hexatonic (grey), chord name D\xe2\x99\xad m7\xe2\x99\xad"
                                                      "5",
                                   [] (Session& s) { return badge (s, 5, 5, 1, 0, "_m7\xe2\x99\xad"
                                                                                  "5-25"); });
const Screenshots::View wholeTone ("badge-whole-tone", "Scale badge: F whole tone (grey), a long chord name",
                                   [] (Session& s) { return badge (s, 5, 6, 3, 0, "_M7(add#11/6)-23"); });
// The scale class here is 9, past the 0 to 6 used above.
const Screenshots::View unknown ("badge-unknown", "Scale badge: a scale class the editor does not know (9): no glyph",
                                 [] (Session& s) { return badge (s, 3, 9, 3, 0, ""); });

// The sync parameter is set to 0 and the badge is awaited until its synced flag drops. The result
// of pumpUntil is ignored, so after the 5000 ms timeout the picture is taken anyway.
const Screenshots::View notConnected ("badge-not-connected", "Scale badge with sync to the companion off",
                                      [] (Session& s) {
                                          auto* sync = s.processor.parameters.getParameter ("syncToCorvisle");
                                          sync->setValueNotifyingHost (0.0f);
                                          s.pumpUntil ([&s] { return ! s.editor.scaleBadge->synced; });
                                          return s.snapshot (*s.editor.scaleBadge);
                                      });
}
