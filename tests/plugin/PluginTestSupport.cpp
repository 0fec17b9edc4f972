/*
 * Gives the plug-in tests one JUCE setup under a throwaway HOME, plus helpers that pump the
 * message queue, wait out pending notifications, and reach the shared-memory scale record from the
 * test's side. A processor is pointed at a record of the test's own name through
 * setSharedScaleStateSource, whose lambda opens the plug-in's SharedScaleState the first time it
 * is asked. RawRecord maps the same object's bytes directly, and publish writes through a separate
 * SharedScaleState. TemporaryObjectName gives each test a unique name and unlinks it on
 * construction and destruction.
 */
#include "PluginTestSupport.h"
#include "support/NoForeignDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace juce
{
// JUCE's own message-loop step (Linux): dispatches one waiting message.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// The whole test run shares one JUCE initialisation; the main thread is
// the message thread. HOME points at a temporary folder for the whole run,
// so that the user's settings file and Music folder are never touched.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/kovra_plugin_home_XXXXXX";

        // mkdtemp fills in the trailing XXXXXX of the local array and returns that array, so the
        // copy kept in temporaryHome is what outlives this call.
        if (const char* home = mkdtemp (pattern))
        {
            temporaryHome = home;
            setenv ("HOME", home, 1);
        }
        else
        {
            std::perror ("mkdtemp");
            // Stops the run rather than letting it go on with the real HOME.
            std::abort();
        }

        // HOME is already changed before JUCE is initialised here.
        KovraTest::stayOffOtherProgramsDisplays();
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        // JUCE is shut down first, then the folder is removed once every test has run.
        juce.reset();
        juce::File (temporaryHome).deleteRecursively();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    juce::String temporaryHome;
};

// Registering during static initialisation hands the environment to gtest, which calls SetUp
// before the first test.
[[maybe_unused]] auto* const juceEnvironment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
}

namespace KovraTest
{
void dispatchPendingMessages()
{
    // With true, each call returns false once the queue is empty instead of waiting, which ends
    // the loop.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

void deliverNotifications (KOVRAAudioProcessor& processor)
{
    const auto pending = [&processor] {
        return processor.scaleChangePending.load() || processor.chordChangePending.load();
    };

    // At most 5000 rounds of dispatch plus a 1 ms sleep, about the 5 seconds in the failure
    // message. The sleep is skipped once nothing is pending.
    for (int i = 0; i < 5000 && pending(); ++i)
    {
        dispatchPendingMessages();

        if (pending())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // One more pass runs whatever the final delivery posted before pending() is checked.
    dispatchPendingMessages();
    EXPECT_FALSE (pending()) << "the notifications were not delivered within 5 seconds";
}

TemporaryObjectName::TemporaryObjectName()
{
    // The process id separates names between test processes and the counter separates objects
    // within one, e.g. "/kovra_test_1234_1", then "_2".
    static std::atomic<int> counter { 0 };
    name = "/kovra_test_" + std::to_string (getpid()) + "_" + std::to_string (++counter);
    shm_unlink (name.c_str());
}

TemporaryObjectName::~TemporaryObjectName()
{
    shm_unlink (name.c_str());
}

bool TemporaryObjectName::exists() const
{
    // Opening read-only is enough to learn whether the name exists; the descriptor is closed at
    // once.
    const int fd = shm_open (name.c_str(), O_RDONLY, 0);

    if (fd < 0)
        return false;

    close (fd);
    return true;
}

RawRecord::RawRecord (const char* name, std::size_t createWithSize)
{
    if (createWithSize > 0)
    {
        // O_EXCL makes creation fail when the object already exists, so the test never resizes one
        // made elsewhere.
        fd = shm_open (name, O_RDWR | O_CREAT | O_EXCL, 0600);

        if (fd >= 0 && ftruncate (fd, (off_t) createWithSize) != 0)
        {
            close (fd);
            fd = -1;
        }
    }
    else
    {
        fd = shm_open (name, O_RDWR, 0);
    }

    if (fd < 0)
        return;

    struct stat info
    {};

    // An object smaller than the record, such as one created but not yet sized, stays unmapped and
    // isMapped() is false; the destructor still closes fd.
    if (fstat (fd, &info) != 0 || info.st_size < (off_t) sizeof (SharedScaleRecord))
        return;

    // Only the record's size is mapped, even from a larger object.
    size = sizeof (SharedScaleRecord);
    void* mapping = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

    if (mapping != MAP_FAILED)
        bytes = static_cast<unsigned char*> (mapping);
}

RawRecord::~RawRecord()
{
    if (bytes != nullptr)
        munmap (bytes, size);

    if (fd >= 0)
        close (fd);
}

FollowedRecord::FollowedRecord (KOVRAAudioProcessor& processor)
{
    // The lambda captures this, so the FollowedRecord must outlive the processor's calls to it. It
    // opens pluginSide on the first request and returns that same object afterwards.
    processor.setSharedScaleStateSource ([this]() -> SharedScaleState& {
        if (! pluginSide.has_value())
            pluginSide.emplace (objectName.get());

        return *pluginSide;
    });
}

ProcessorWithRecord::ProcessorWithRecord (const char* objectName, int blockSize)
{
    const std::string name = objectName;
    processor.setSharedScaleStateSource ([this, name]() -> SharedScaleState& {
        // Counts every request, including those after the record is already open.
        ++sourceCalls;

        if (! pluginSide.has_value())
            pluginSide.emplace (name.c_str());

        return *pluginSide;
    });

    processor.prepareToPlay (48000.0, blockSize);
    audio.setSize (2, blockSize);
}

void ProcessorWithRecord::processBlock (int numSamples)
{
    // The trailing true keeps the existing allocation when the block is smaller than before.
    audio.setSize (2, numSamples, false, false, true);
    processor.processBlock (audio, midi);
}

void publish (const char* objectName, int root, int scaleClass, int chordRoot,
              std::uint16_t chordMask, const char* chordName)
{
    SharedScaleState writer (objectName);
    ASSERT_TRUE (writer.isMapped());

    SharedScaleSnapshot fields;
    fields.root = root;
    fields.scaleClass = scaleClass;
    fields.chordRoot = chordRoot;
    fields.chordMask = chordMask;
    // strncpy never writes the field's last byte, so a longer name is cut one byte short of the
    // field's size.
    std::strncpy (fields.chordName, chordName, sizeof (fields.chordName) - 1);
    ASSERT_TRUE (writer.publish (fields));
}

juce::String storedSamplesRoot (const juce::File& settingsFile)
{
    const auto xml = juce::parseXML (settingsFile);

    if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        return "<no settings>";

    // The first VALUE named samplesRoot decides the result.
    for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        if (value->getStringAttribute ("name") == "samplesRoot")
            return value->getStringAttribute ("val");

    return "<no samplesRoot>";
}
}
