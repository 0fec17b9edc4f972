// Main of the engine benchmarks: the library's usual run, followed by the
// figures registered with BenchReport.
#include "BenchReport.h"
#include "tests/support/NoForeignDisplay.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main (int argc, char** argv)
{
    // A HOME of our own: benchmarks that point the samples root at their
    // folders never write the user's settings.
    char pattern[] = "/tmp/kovra_bench_home_XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home == nullptr)
    {
        std::perror ("mkdtemp");
        return 1;
    }
    setenv ("HOME", home, 1);
    // Headless: the panels of the plug-in benchmarks never connect to another
    // program's X server (JUCE takes ":0" when DISPLAY is unset).
    KovraTest::stayOffOtherProgramsDisplays();

    const int result = BenchReport::runAll (argc, argv);
    std::filesystem::remove_all (home);
    return result;
}
