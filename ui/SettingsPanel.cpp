#include "ui/SettingsPanel.h"

#include "plugin/KOVRASettings.h"
#include "ui/KOVRAFonts.h"
#include "ui/ParameterChoices.h"
#include "ui/ScaleUtils.h"

namespace
{
const juce::Colour white (KOVRAPalette::text);
const juce::Colour dimmed (KOVRAPalette::dimmedText);
const juce::Colour pathColour (0xff8888aa);

// The five section frames: sample library, exit modes, glide curve,
// stop behaviour, sample attack.
constexpr int frames[][4] = {
    { 20, 60, 620, 70 },
    { 20, 150, 300, 200 },
    { 340, 150, 300, 120 },
    { 340, 290, 300, 100 },
    { 20, 370, 300, 100 },
};

void setTextColour (juce::Label& label, juce::Colour colour)
{
    label.setColour (juce::Label::textColourId, colour);
}

void setUpToggle (juce::ToggleButton& toggle)
{
    toggle.setColour (juce::ToggleButton::textColourId, white);
    toggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (ROOT_COLOURS[0]));
}

// A slider makes its text box when its text-box style is set, with the
// look and feel it has then, and not again when it is added to a parent:
// so it is styled once it is on the page.
void setUpTimeSlider (juce::Slider& slider)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 20);
    slider.setTextValueSuffix (" ms");
}
}

SettingsPanel::SettingsPanel (KOVRAAudioProcessor& p)
    : processor (p)
{
    setLookAndFeel (&lookAndFeel);
    auto& parameters = processor.parameters;

    setTextColour (libraryTitle, white);
    addAndMakeVisible (libraryTitle);

    setTextColour (pathLabel, pathColour);
    updateSamplesFolderDisplay();
    addAndMakeVisible (pathLabel);

    browseButton.onClick = [this] { browseSamplesFolder(); };
    addAndMakeVisible (browseButton);

    setTextColour (libraryNote, dimmed);
    addAndMakeVisible (libraryNote);

    setTextColour (exitTitle, white);
    addAndMakeVisible (exitTitle);

    setUpToggle (stutterToggle);
    addAndMakeVisible (stutterToggle);
    stutterAttachment = std::make_unique<ButtonAttachment> (parameters, KovraParameters::idOf (KovraParameters::exitStutter), stutterToggle);

    setUpToggle (filterToggle);
    addAndMakeVisible (filterToggle);
    filterAttachment = std::make_unique<ButtonAttachment> (parameters, KovraParameters::idOf (KovraParameters::exitFilter), filterToggle);

    setUpToggle (dopplerToggle);
    addAndMakeVisible (dopplerToggle);
    dopplerAttachment = std::make_unique<ButtonAttachment> (parameters, KovraParameters::idOf (KovraParameters::exitDoppler), dopplerToggle);

    setTextColour (exitNote, dimmed);
    addAndMakeVisible (exitNote);
    setTextColour (durationLabel, dimmed);
    addAndMakeVisible (durationLabel);

    // The attachment gives the text box the parameter's own text (whole
    // milliseconds, as its interval is 1), followed by the suffix.
    addAndMakeVisible (durationSlider);
    setUpTimeSlider (durationSlider);
    durationAttachment = std::make_unique<SliderAttachment> (parameters, KovraParameters::idOf (KovraParameters::exitDuration), durationSlider);

    setTextColour (glideTitle, white);
    addAndMakeVisible (glideTitle);
    setTextColour (curveTypeLabel, dimmed);
    addAndMakeVisible (curveTypeLabel);

    ParameterChoices::fill (curveTypeBox, parameters.getParameter (KovraParameters::idOf (KovraParameters::glideType)));
    addAndMakeVisible (curveTypeBox);
    curveTypeAttachment = std::make_unique<ComboBoxAttachment> (parameters, KovraParameters::idOf (KovraParameters::glideType), curveTypeBox);

    setTextColour (stopTitle, white);
    addAndMakeVisible (stopTitle);

    setUpToggle (gracefulStopToggle);
    addAndMakeVisible (gracefulStopToggle);
    gracefulStopAttachment = std::make_unique<ButtonAttachment> (parameters, KovraParameters::idOf (KovraParameters::gracefulStop), gracefulStopToggle);

    setTextColour (stopNote, dimmed);
    addAndMakeVisible (stopNote);
    setTextColour (attackTitle, white);
    addAndMakeVisible (attackTitle);
    setTextColour (fadeInLabel, dimmed);
    addAndMakeVisible (fadeInLabel);

    addAndMakeVisible (fadeInSlider);
    setUpTimeSlider (fadeInSlider);
    fadeInAttachment = std::make_unique<SliderAttachment> (parameters, KovraParameters::idOf (KovraParameters::fadeIn), fadeInSlider);

    setTextColour (attackNote, dimmed);
    addAndMakeVisible (attackNote);
}

SettingsPanel::~SettingsPanel()
{
    setLookAndFeel (nullptr);
}

void SettingsPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (KOVRAPalette::background));

    g.setColour (white);
    g.setFont (KOVRAFonts::FontLoader::getInstance().getBold (20.0f));
    g.drawText ("Settings", juce::Rectangle<int> (20, 15, getWidth() - 40, 30), juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (KOVRAPalette::hairline));
    for (const auto& f : frames)
        g.drawRect (f[0], f[1], f[2], f[3], 1);
}

void SettingsPanel::resized()
{
    libraryTitle.setBounds (30, 70, 200, 20);
    pathLabel.setBounds (30, 95, 400, 20);
    browseButton.setBounds (440, 93, 80, 24);
    libraryNote.setBounds (30, 120, 300, 16);

    exitTitle.setBounds (30, 160, 280, 20);
    stutterToggle.setBounds (30, 190, 200, 28);
    filterToggle.setBounds (30, 218, 200, 28);
    dopplerToggle.setBounds (30, 246, 200, 28);
    exitNote.setBounds (30, 279, 250, 18);
    durationLabel.setBounds (30, 304, 60, 20);
    durationSlider.setBounds (95, 302, 200, 24);

    glideTitle.setBounds (350, 160, 280, 20);
    curveTypeLabel.setBounds (350, 190, 80, 20);
    curveTypeBox.setBounds (435, 190, 180, 24);

    stopTitle.setBounds (350, 300, 280, 20);
    gracefulStopToggle.setBounds (350, 330, 280, 28);
    stopNote.setBounds (350, 358, 280, 18);

    attackTitle.setBounds (30, 380, 280, 20);
    fadeInLabel.setBounds (30, 410, 60, 20);
    fadeInSlider.setBounds (95, 408, 200, 24);
    attackNote.setBounds (30, 438, 280, 18);
}

void SettingsPanel::updateSamplesFolderDisplay()
{
    auto path = KOVRASettings::getInstance().getSamplesRoot().getFullPathName();

    if (path.length() > maxPathCharacters)
        path = "..." + path.getLastCharacters (maxPathCharacters - 3);

    pathLabel.setText (path, juce::dontSendNotification);
}

void SettingsPanel::browseSamplesFolder()
{
    const auto start = KOVRASettings::getInstance().getSamplesRoot();

    // Replacing the chooser closes one that is still open; it calls back no more.
    fileChooser = std::make_unique<juce::FileChooser> ("Select Samples Folder", start, juce::String(), true);

    // JUCE's zenity chooser makes the starting folder the working directory
    // of the whole process (the host's) before it starts zenity. zenity
    // answers with an absolute path, so the host gets its own back at once.
    const auto workingDirectory = juce::File::getCurrentWorkingDirectory();

    chooserLauncher (*fileChooser, chooserFlags,
                     [safeThis = juce::Component::SafePointer<SettingsPanel> (this)] (const juce::File& result) {
                         if (safeThis != nullptr)
                             safeThis->folderChosen (result);
                     });

    if (juce::File::getCurrentWorkingDirectory() != workingDirectory)
        workingDirectory.setAsCurrentWorkingDirectory();
}

void SettingsPanel::launchAsynchronously (juce::FileChooser& chooser, int flags,
                                          std::function<void (const juce::File&)> onChosen)
{
    chooser.launchAsync (flags, [onChosen = std::move (onChosen)] (const juce::FileChooser& finished) {
        onChosen (finished.getResult());
    });
}

void SettingsPanel::folderChosen (const juce::File& result)
{
    if (! result.isDirectory())
        return;

    // The folder that is already the library's: what is loaded stays, and
    // only the folders that were missing and are there now load.
    if (result != KOVRASettings::getInstance().getSamplesRoot())
    {
        KOVRASettings::getInstance().setSamplesRoot (result);
        updateSamplesFolderDisplay();

        // The voices that play a sample keep it: it is freed once the last of
        // them has ended, and never on the audio thread.
        processor.sampleLibrary.clear();
    }

    // The browsers list the folder as it is now.
    processor.sampleLibrary.clearFolderCache();

    // Every emitter, pad and track plays what the chosen folder holds of its
    // own folder, and nothing where it has none.
    processor.loadNamedFolders();
}
