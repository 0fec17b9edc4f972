#include "PluginTestSupport.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

namespace
{
// Some hosts (JUCE's own LV2 wrapper among them) delete the processor on a
// thread of their own while the plug-in's message thread goes on running the
// timers of the parameter tree and of the processor. Here the test's main
// thread is the message thread and runs the loop while another thread changes
// every parameter (so the tree's timer has values to flush) and then deletes
// the processor at a random moment.
TEST (ProcessorLifetime, ConcurrentDeletionOnAHostThreadWhileTheMessageThreadRunsTimers)
{
    std::mt19937 random (20261215);

    for (int round = 0; round < 60; ++round)
    {
        SCOPED_TRACE (round);
        auto processor = std::make_unique<KOVRAAudioProcessor>();
        processor->prepareToPlay (48000.0, 256);
        const auto delayMicroseconds = std::uniform_int_distribution<int> (0, 40000) (random);
        std::atomic<bool> deleted { false };

        std::thread host ([&] {
            std::mt19937 values ((unsigned) delayMicroseconds);

            for (auto* parameter : processor->getParameters())
                parameter->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (values));

            std::this_thread::sleep_for (std::chrono::microseconds (delayMicroseconds));
            processor.reset();
            deleted = true;
        });

        EXPECT_TRUE (MessageLoop::runUntil ([&] { return deleted.load(); }, 20000));
        host.join();
    }

    KovraTest::dispatchPendingMessages();
}
}
