// The particle tube of an emitter row, expanded (672 x 40) and collapsed
// (420 x 24), over voices of several pitch classes: chords, single notes, a
// root gliding up from B to C through the top edge, a voice in its exit
// effect, and dots close enough to be spread apart. Once at the window's
// scale and once four times larger.

#include "Screenshots.h"

#include "tests/support/DisplayedVoices.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/ScaleUtils.h"
#include "ui/panels/ParticleTube.h"

namespace
{
class TubeStage : public juce::Component
{
public:
    TubeStage()
    {
        // Tubes inside a hidden parent skip their ticks: the stage shows.
        setVisible (true);

        const struct
        {
            const char* name;
            std::vector<int> pitchClasses;
        } samples[] = {
            { "Glass Chord", { 0, 4, 7 } },
            { "Low Bell", { 2 } },
            { "Air Fifths", { 5, 0 } },
            { "Tritone Swell", { 11, 5 } },
            { "Minor Seventh", { 9, 0, 4, 7 } },
            { "Noise", {} },
        };

        for (const auto& s : samples)
            sampleList.push_back (DisplayedVoices::makeSample (s.name, s.pitchClasses, 48000, [] (int i) {
                return 0.15f + 0.85f * std::sin (3.14159f * (float) i / 199.0f);
            }));

        for (auto* tube : { &expanded, &collapsed })
        {
            tube->voices = pool.view();
            tube->stopTimer(); // the pictures are of the ticks below
            addAndMakeVisible (*tube);
        }

        expanded.setBounds (8, 8, 672, 40);
        collapsed.setBounds (8, 56, 420, 24);
        collapsed.colour = juce::Colour (ROOT_COLOURS[7]);

        // Eight ticks of voices moving through their samples; the
        // "Tritone Swell" voice moves from B (T = 0) to C (T = 1) at the
        // fifth tick and rises through the top edge.
        for (int tick = 0; tick < 8; ++tick)
        {
            const double step = 0.012 * tick;
            show (0, 0, 0.08 + step, 0);
            show (1, 1, 0.20 + step, 3);
            show (2, 2, 0.32 + step, 0);
            show (3, 3, 0.48 + step, tick < 4 ? 0 : 1);
            show (4, 4, 0.62 + step, -2);
            show (5, 0, 0.71 + step, 5, VoiceState::CreativeExit, 0.05f * (float) tick); // half-way to black at the end
            show (6, 5, 0.84 + step, 7);
            show (7, 1, 0.845 + step, 6); // close to the one before: spread apart

            expanded.timerCallback();
            collapsed.timerCallback();
        }
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (KOVRAPalette::background)); }

    void show (int voice, int sample, double progress, int transposition,
               VoiceState state = VoiceState::Playing, float exit = 0.0f)
    {
        pool.show (voice, sampleList[(size_t) sample], { progress, transposition, state, exit, 0 });
    }

    DisplayedVoices pool { 8 };
    std::vector<SamplePtr> sampleList;
    ParticleTube expanded { 0 }, collapsed { 0 };
};

const Screenshots::View tube ("particle-tube", "Particle tubes, expanded and collapsed, with dots of several pitch classes",
                              [] (Screenshots::Session&) {
                                  TubeStage stage;
                                  stage.setSize (688, 88);
                                  return stage.createComponentSnapshot (stage.getLocalBounds(), true, 1.0f);
                              });

const Screenshots::View tubeZoom ("particle-tube-zoom", "The particle tubes four times larger",
                                  [] (Screenshots::Session&) {
                                      TubeStage stage;
                                      stage.setSize (688, 88);
                                      return stage.createComponentSnapshot (stage.getLocalBounds(), true, 4.0f);
                                  });
}
