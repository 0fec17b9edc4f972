#pragma once

// Figures that combine several benchmarks of one run, printed after the
// benchmark table by runAll() (BenchReport.cpp), which the executables' mains
// call. Register them at static initialisation next to the benchmarks they
// use, for example
//     static const bool r = BenchReport::addRatio ("voice / baseline", "BM_A", "BM_B");
// A figure whose benchmarks did not run (filtered out) is left out.
namespace BenchReport
{
// numerator / denominator of the "ns_per_frame" counters of two benchmarks.
bool addRatio (const char* label, const char* numerator, const char* denominator);

// A benchmark's real time per iteration as a percentage of `seconds`.
bool addShareOf (const char* label, const char* benchmark, double seconds);

// The library's usual run of the benchmarks the command line selects,
// then the figures. Returns main's exit code.
int runAll (int argc, char** argv);
}
