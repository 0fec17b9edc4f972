#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/SharedScaleState.h"

#include <cstdint>
#include <optional>
#include <string>

namespace KovraTest
{
// Runs every message that is waiting on the message thread (the test's
// main thread, which the global JUCE initialiser made the message thread).
void dispatchPendingMessages();

// Runs the message thread until the processor's notifier has delivered the
// scale and chord notifications that are pending (its timer picks them
// up); returns at once when none is. Fails the test after 5 seconds.
void deliverNotifications (KOVRAAudioProcessor& processor);

// A shared-memory name of this test process only; the object is removed
// when this goes out of scope.
class TemporaryObjectName
{
public:
    TemporaryObjectName();
    ~TemporaryObjectName();

    const char* get() const noexcept { return name.c_str(); }
    bool exists() const;

private:
    std::string name;
};

// The record's raw bytes, mapped by the test itself: for writing what the
// companion (or a faulty one) might write, and for reading back what the
// plug-in left.
class RawRecord
{
public:
    // Creates the object with the given size when createWithSize > 0,
    // else opens an existing one.
    RawRecord (const char* name, std::size_t createWithSize = 0);
    ~RawRecord();

    bool isMapped() const noexcept { return bytes != nullptr; }
    unsigned char* data() noexcept { return bytes; }
    SharedScaleRecord& record() noexcept { return *reinterpret_cast<SharedScaleRecord*> (bytes); }

private:
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    int fd = -1;
};

// A record of this test's own, which the processor opens on its first
// block with sync on, in place of the process-wide one.
struct FollowedRecord
{
    explicit FollowedRecord (KOVRAAudioProcessor& processor);

    const char* name() const noexcept { return objectName.get(); }

    TemporaryObjectName objectName;
    std::optional<SharedScaleState> pluginSide;
};

// A processor whose audio callback polls a record of the given name, opened
// (or created) on its first block with sync on, as the process-wide one is.
struct ProcessorWithRecord
{
    explicit ProcessorWithRecord (const char* objectName, int blockSize = 256);

    void processBlock (int numSamples = 256);

    KOVRAAudioProcessor processor;
    std::optional<SharedScaleState> pluginSide;
    int sourceCalls = 0;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};

// Publishes like the companion: the fields, then the counter moved on by one.
void publish (const char* objectName, int root, int scaleClass, int chordRoot,
              std::uint16_t chordMask, const char* chordName = "");

// The samplesRoot that a settings file on disk stores: "<no settings>"
// when the file holds no properties, "<no samplesRoot>" without the key.
juce::String storedSamplesRoot (const juce::File& settingsFile);
}
