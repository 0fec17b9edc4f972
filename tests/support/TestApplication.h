#pragma once

// A JUCE application that runs the program's GoogleTest tests from the
// message loop, for test programs that open real windows. When the tests are
// done it stops the program's virtual display, removes its temporary HOME and
// ends the process with their result right there, rather than through JUCE's
// quit message, which JUCE 7 sometimes drops after hosting an LV2 editor (the
// loop then never ends). In an AddressSanitizer build it checks for leaks
// first, as the sanitizer would at exit.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define KOVRA_TEST_LEAK_CHECK 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__)
 #define KOVRA_TEST_LEAK_CHECK 1
#endif
#ifdef KOVRA_TEST_LEAK_CHECK
 #include <sanitizer/lsan_interface.h>
#endif

namespace KovraTest
{
class TestApplication : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return name; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}
    void systemRequestedQuit() override { quit(); }
    void unhandledException (const std::exception*, const juce::String&, int) override {}
    void shutdown() override {}

    void initialise (const juce::String&) override
    {
        juce::MessageManager::callAsync ([] { finish (RUN_ALL_TESTS()); });
    }

    static void finish (int result)
    {
        std::fflush (stdout);
        if (xvfbProcess > 0)
        {
            kill (xvfbProcess, SIGTERM);
            waitpid (xvfbProcess, nullptr, 0);
        }
        if (home.isNotEmpty())
            juce::File (home).deleteRecursively();
#ifdef KOVRA_TEST_LEAK_CHECK
        // _Exit skips the sanitizer's own check at exit: leaks fail the run here.
        if (__lsan_do_recoverable_leak_check() != 0 && result == 0)
            result = 1;
#endif
        std::_Exit (result);
    }

    // Runs the tests as the application `programName`, once main has
    // initialised GoogleTest.
    static int run (const char* programName, int argc, char** argv)
    {
        name = programName;
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return new TestApplication(); };
        return juce::JUCEApplicationBase::main (argc, (const char**) argv);
    }

    // What finish() cleans up: the virtual display's process and the
    // temporary HOME (empty: none).
    static inline pid_t xvfbProcess = -1;
    static inline juce::String home;

private:
    static inline juce::String name;
};
}
