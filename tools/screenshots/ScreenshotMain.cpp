// kovra_screenshots FOLDER [VIEW...]: writes FOLDER/VIEW.png for every view
// (or the named ones) of the editor, painted without a display. --list
// prints the views.

#include "Screenshots.h"

#include "plugin/SharedScaleState.h"
#include "tests/support/DemoLibrary.h"
#include "tests/support/MessageLoop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Screenshots
{
namespace
{
// The vector is a function-local static, so it is built on first use. View objects constructed
// during static initialisation in other files can therefore register whatever order the files
// initialise in.
std::vector<const View*>& registry()
{
    static std::vector<const View*> views;
    return views;
}
}

// Only the pointers are kept, and the registry holds this. Names, descriptions and the View itself
// must outlive every call of allViews, as static objects and string literals do.
View::View (const char* viewName, const char* viewDescription, MakeImage makeImage)
    : name (viewName), description (viewDescription), make (std::move (makeImage))
{
    registry().push_back (this);
}

// Registration order follows static initialisation, so a sorted copy gives --list and the default
// run a stable order. Duplicate names are both kept; main's lookup takes the first.
std::vector<const View*> allViews()
{
    auto views = registry();
    std::sort (views.begin(), views.end(), [] (const View* a, const View* b) { return std::strcmp (a->name, b->name) < 0; });
    return views;
}

namespace
{
// The name of the record that a session has made, for the handler of the
// signals that end the tool: a crashed or killed run removes it too.
char liveRecordName[128] = {};
// A volatile sig_atomic_t is the type of object a signal handler may read portably.
volatile std::sig_atomic_t recordIsLive = 0;

// SA_RESETHAND has put back the default action, and SA_NODEFER leaves the signal unblocked. The
// raise therefore takes effect at once.
extern "C" void removeRecordAndEnd (int signalNumber)
{
    if (recordIsLive != 0)
        shm_unlink (liveRecordName);

    // The handler is reset to the default: the signal, raised again, ends
    // the tool as it would have without it.
    std::raise (signalNumber);
}

// The handler is installed for these ten signals only. SIGKILL cannot be caught, so a killed run
// leaves the record behind.
void removeRecordOnFatalSignals()
{
    struct sigaction action
    {};
    action.sa_handler = removeRecordAndEnd;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset (&action.sa_mask);

    for (const int signalNumber : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGTERM, SIGINT, SIGHUP, SIGQUIT })
        sigaction (signalNumber, &action, nullptr);
}

// Marks the record live before it is made, and removes it when the
// session ends.
struct RemovedAtTheEnd
{
    // The name is copied before the flag is set, so the handler never unlinks a half-written name.
    // Longer names are cut to 127 characters; "/kovra_screenshots_" followed by pid 4242 is 23.
    explicit RemovedAtTheEnd (const char* name)
    {
        std::snprintf (liveRecordName, sizeof (liveRecordName), "%s", name);
        recordIsLive = 1;
    }

    ~RemovedAtTheEnd()
    {
        shm_unlink (liveRecordName);
        recordIsLive = 0;
    }
};
}

// Members are built in declaration order, so removal marks the name live before writer makes the
// record. They are destroyed in reverse, so the writer goes first and then the record is unlinked.
struct Session::Record
{
    explicit Record (const char* name) : removal (name), writer (name) {}
    RemovedAtTheEnd removal;
    SharedScaleState writer;
};

// samplesRoot reads HOME, which main sets beforehand. The record needs recordName, which is
// declared and initialised before it.
Session::Session()
    : samplesRoot (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Music")),
      recordName ("/kovra_screenshots_" + juce::String (getpid())),
      record (std::make_unique<Record> (recordName.toRawUTF8())),
      editor (openEditor())
{
}

KOVRAAudioProcessorEditor& Session::openEditor()
{
    // The source is set before prepareToPlay. It refers to the record, which outlives the
    // processor because it is declared earlier.
    processor.setSharedScaleStateSource ([this]() -> SharedScaleState& { return record->writer; });
    processor.prepareToPlay (48000.0, 512);
    audio.setSize (2, 512);

    // dynamic_cast yields null if the editor is another type, and jassert catches that only in
    // debug builds.
    ownedEditor.reset (dynamic_cast<KOVRAAudioProcessorEditor*> (processor.createEditorIfNeeded()));
    jassert (ownedEditor != nullptr);
    ownedEditor->setVisible (true);
    auto* overlay = ownedEditor->loadingOverlay.get();
    pumpUntil ([overlay] { return ! overlay->isVisible(); });
    return *ownedEditor;
}

Session::~Session()
{
    // The editor is destroyed before the processor releases its resources.
    ownedEditor.reset();
    processor.releaseResources();
}

bool Session::pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    return MessageLoop::runUntil (done, timeoutMs);
}

void Session::pumpFor (int ms)
{
    MessageLoop::runFor (ms);
}

void Session::publish (int root, int scaleClass, int chordRoot, juce::uint16 chordMask, const char* chordName)
{
    SharedScaleSnapshot fields;
    fields.root = root;
    fields.scaleClass = scaleClass;
    fields.chordRoot = chordRoot;
    fields.chordMask = chordMask;
    // At most size minus 1 bytes are copied, so a longer name is cut. The last byte is never
    // written here.
    std::strncpy (fields.chordName, chordName, sizeof (fields.chordName) - 1);
    record->writer.publish (fields);

    // Rendering one block lets the processor read the record; the pump then delivers the editor's
    // notifications.
    processor.processBlock (audio, midi);
    pumpFor (50);
}

void Session::showTab (int index)
{
    editor.tabs.setCurrentTabIndex (index);
    pumpFor (100);
}

juce::Image Session::snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}
}

int main (int argc, char** argv)
{
    if (argc < 2 || std::strcmp (argv[1], "--help") == 0 || std::strcmp (argv[1], "-h") == 0)
    {
        std::printf ("usage: kovra_screenshots FOLDER [VIEW...]   writes FOLDER/VIEW.png for every view or the named ones\n"
                     "       kovra_screenshots --list             lists the views\n");
        // Running with no arguments exits with 2, while --help or -h exits with 0.
        return argc < 2 ? 2 : 0;
    }

    const auto views = Screenshots::allViews();

    if (std::strcmp (argv[1], "--list") == 0)
    {
        for (const auto* view : views)
            std::printf ("%-28s %s\n", view->name, view->description);
        return 0;
    }

    std::vector<const Screenshots::View*> chosen;
    // Every name is checked before anything is written. One unknown name ends the run with 2, and
    // a name given twice is painted twice.
    for (int i = 2; i < argc; ++i)
    {
        auto found = std::find_if (views.begin(), views.end(), [&] (const auto* v) { return std::strcmp (v->name, argv[i]) == 0; });
        if (found == views.end())
        {
            std::fprintf (stderr, "kovra_screenshots: no view named %s (try --list)\n", argv[i]);
            return 2;
        }
        chosen.push_back (*found);
    }
    if (chosen.empty())
        chosen = views;

    // A relative FOLDER is resolved against the working directory. A folder that already exists
    // counts as created.
    const auto outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! outputFolder.createDirectory())
    {
        std::fprintf (stderr, "kovra_screenshots: cannot create %s\n", outputFolder.getFullPathName().toRawUTF8());
        return 1;
    }

    // A HOME of our own: the samples root (its Music folder) holds the demo
    // library, and the user's settings are never read or written.
    char pattern[] = "/tmp/kovra_screenshots_home_XXXXXX";
    // mkdtemp fills in the XXXXXX inside the writable array, and home points into it.
    const char* home = mkdtemp (pattern);
    if (home == nullptr)
    {
        std::perror ("mkdtemp");
        return 1;
    }
    // HOME is set before JUCE starts and before any session, because samplesRoot is taken from the
    // home directory.
    setenv ("HOME", home, 1);
    // Painted without a display: JUCE would otherwise open ":0" when DISPLAY is unset.
    setenv ("DISPLAY", ":65535", 1);
    const juce::File temporaryHome (home);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        Screenshots::removeRecordOnFatalSignals();

        // A failure here sets result, so the loop below stops before its first view.
        if (! DemoLibrary::writeTo (temporaryHome.getChildFile ("Music")))
        {
            std::fprintf (stderr, "kovra_screenshots: cannot write the demo library\n");
            result = 1;
        }

        for (const auto* view : chosen)
        {
            if (result != 0)
                break;

            juce::Image image;
            {
                // The session lives in its own scope, so it and its record are gone before the
                // file is written.
                Screenshots::Session session;
                image = view->make (session);
            }

            const auto file = outputFolder.getChildFile (juce::String (view->name) + ".png");
            // FileOutputStream appends to a file that already exists, so the old picture is
            // deleted first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;

            if (! image.isValid() || ! out.openedOk() || ! png.writeImageToStream (image, out))
            {
                std::fprintf (stderr, "kovra_screenshots: cannot write %s\n", file.getFullPathName().toRawUTF8());
                // The first view that fails stops the run, and the views after it are not written.
                result = 1;
            }
            else
            {
                std::printf ("%s (%dx%d)\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
            }
        }
    }

    // The temporary home is removed only after JUCE has shut down at the end of the block above.
    temporaryHome.deleteRecursively();
    return result;
}
