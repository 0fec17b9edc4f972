// The Settings tab with choices made (the plain tab at its defaults is
// "editor-settings").

#include "Screenshots.h"

#include "plugin/KOVRASettings.h"

namespace
{
// Sets a parameter from a plain value: convertTo0to1 first maps it into the parameter's normalised
// range, so 1200.0f lands where 1200 sits in the range of "exit_duration". An id the processor
// does not have is skipped without notice.
void setParameter (Screenshots::Session& s, const char* id, float plainValue)
{
    if (auto* parameter = s.processor.parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

const Screenshots::View choices ("settings-choices",
                                 "The Settings tab with the root at G, two exit effects on, the Velmora curve, a longer duration and fade-in, "
                                 "and a samples root too long to show whole",
                                 [] (Screenshots::Session& s) {
                                     // A nested folder gives the settings panel a path longer than
                                     // it can show, and createDirectory makes it exist, so the
                                     // root points at a real folder.
                                     const auto longRoot = s.samplesRoot.getChildFile ("Sample Libraries/Field Recordings 2024");
                                     longRoot.createDirectory();
                                     KOVRASettings::getInstance().setSamplesRoot (longRoot);
                                     // The panel's text follows the root only through this call;
                                     // setting the root alone leaves the old path displayed.
                                     s.editor.settingsPanel->updateSamplesFolderDisplay();

                                     setParameter (s, "exit_stutter", 1.0f);
                                     setParameter (s, "exit_doppler", 1.0f);
                                     setParameter (s, "exit_duration", 1200.0f);
                                     setParameter (s, "glide_type", 6.0f);
                                     setParameter (s, "fade_in", 40.0f);
                                     s.publish (7, 1);
                                     s.showTab (3);
                                     // The image is taken before the root goes back, so the long
                                     // path is what it shows.
                                     auto image = s.snapshotEditor();

                                     // The next views see the demo library again.
                                     KOVRASettings::getInstance().setSamplesRoot (s.samplesRoot);
                                     return image;
                                 });
}
