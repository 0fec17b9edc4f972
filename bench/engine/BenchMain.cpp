// Main of the engine benchmarks: the library's usual run, followed by the
// figures registered with BenchReport.
#include "BenchReport.h"

int main (int argc, char** argv)
{
    return BenchReport::runAll (argc, argv);
}
