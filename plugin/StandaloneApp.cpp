// The Standalone application: JUCE's Standalone window with the transport
// strip (play/stop and tempo) in its title bar, beside "Options". The window,
// its audio device handling and the processor's state in the settings file
// are JUCE's own; this file only adds the strip.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "plugin/PluginProcessor.h"
#include "plugin/StandaloneTransportStrip.h"

namespace
{
// JUCE's Standalone window with the transport strip added. The strip asks the window for its
// processor on every hand-over, so it follows a processor that the plug-in holder has replaced.
class KovraStandaloneWindow final : public juce::StandaloneFilterWindow
{
public:
    KovraStandaloneWindow (const juce::String& title, juce::PropertySet* settings)
        : juce::StandaloneFilterWindow (title,
                                        juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                        settings, false),
          transportStrip ([this]() -> StandaloneTransport* {
              // This is null when there is no processor or it is not a KOVRAAudioProcessor, and
              // then the strip hands nothing over.
              auto* processor = dynamic_cast<KOVRAAudioProcessor*> (getAudioProcessor());
              return processor != nullptr ? processor->getStandaloneTransport() : nullptr;
          },
                          settings)
    {
        // The strip is a child of the window itself, not of its content component, so it can sit
        // in the title bar.
        Component::addAndMakeVisible (transportStrip);
        // The base constructor's own layout ran before the strip existed, so it is placed here
        // once.
        resized();
    }

    void resized() override
    {
        juce::StandaloneFilterWindow::resized();
        // Right of JUCE's "Options" button (8 to 68), as high as it.
        transportStrip.setBounds (76, 6, StandaloneTransportStrip::preferredWidth, juce::jmax (0, getTitleBarHeight() - 8));
    }

private:
    StandaloneTransportStrip transportStrip;
};

class KovraStandaloneApp final : public juce::JUCEApplication
{
public:
    // The same file and folder as JUCE's Standalone, so the window's stored state and the strip's
    // transport keys share one settings file.
    KovraStandaloneApp()
    {
        // Where JUCE's own Standalone keeps its settings: ~/.config/KOvRA.settings.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        mainWindow = std::make_unique<KovraStandaloneWindow> (getApplicationName(), appProperties.getUserSettings());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // The window goes first, so anything written into the settings as it is destroyed is
        // included in what saveIfNeeded writes.
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // If modal components were open, they are dismissed, and the quit request is repeated 100
        // ms later, once they are gone.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                // Looked up again rather than captured, so nothing is called if the application no
                // longer exists.
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<KovraStandaloneWindow> mainWindow;
};
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new KovraStandaloneApp(); }
