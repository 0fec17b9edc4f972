// The summary after a benchmark run: the figures registered with
// BenchReport (ratios between benchmarks of the run, shares of a duration).
#include "BenchReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
// Label plus the run names of the two benchmarks whose frame times are divided.
struct Ratio
{
    std::string label, numerator, denominator;
};
// Label, one benchmark's run name, and the duration that its real time per iteration is taken as a
// percentage of.
struct Share
{
    std::string label, benchmark;
    double seconds;
};

// Built on first call, so registrations from other files' static initialisers work whatever order
// the files initialise in.
std::vector<Ratio>& ratios()
{
    static std::vector<Ratio> r;
    return r;
}
std::vector<Share>& shares()
{
    static std::vector<Share> s;
    return s;
}

// -1 means not reported; Finalize skips such figures.
struct Result
{
    double nsPerFrame = -1.0;
    double realSecondsPerIteration = -1.0;
};

// Passes everything to the default display reporter (so --benchmark_format
// still works) and keeps each benchmark's figures for the summary.
class SummaryReporter : public benchmark::BenchmarkReporter
{
public:
    // The library keeps the default reporter for the life of the process.
    SummaryReporter() : inner (benchmark::CreateDefaultDisplayReporter()) {}

    bool ReportContext (const Context& context) override { return inner->ReportContext (context); }

    void ReportRuns (const std::vector<Run>& runs) override
    {
        inner->ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;

            // With repetitions, the median stands for the benchmark.
            const bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && ! isMedian)
                continue;

            const std::string name = run.run_name.str();
            // Once the median has filled an entry, a later plain repetition of the same run name
            // may not overwrite it.
            if (run.run_type == Run::RT_Iteration && results.count (name) != 0 && results[name].fromMedian)
                continue;

            Entry& e = results[name];
            e.fromMedian = isMedian;
            // The counter is an inverted rate, so its value is seconds per frame; multiplying by
            // 1e9 gives nanoseconds.
            const auto counter = run.counters.find ("ns_per_frame");
            if (counter != run.counters.end())
                e.result.nsPerFrame = counter->second.value * 1e9;
            // Converts the run's time unit to seconds: 2.5 in milliseconds becomes 0.0025.
            e.result.realSecondsPerIteration = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
        }
    }

    void Finalize() override
    {
        inner->Finalize();
        // Beside JSON or CSV output the summary goes to stderr, which keeps stdout parseable.
        std::FILE* out = dynamic_cast<benchmark::ConsoleReporter*> (inner) != nullptr ? stdout : stderr;
        bool header = false;
        // Prints the header once, and only before the first figure that has data.
        auto printHeader = [&] {
            if (! header)
                std::fprintf (out, "\n%-72s %10s\n", "Summary", "value");
            header = true;
        };

        for (const auto& r : ratios())
        {
            const auto n = results.find (r.numerator), d = results.find (r.denominator);
            // A figure is left out when either benchmark did not run or lacks a positive frame
            // time, which also avoids dividing by zero.
            if (n == results.end() || d == results.end() || n->second.result.nsPerFrame <= 0 || d->second.result.nsPerFrame <= 0)
                continue;
            printHeader();
            std::fprintf (out, "%-72s %10.3f\n", r.label.c_str(), n->second.result.nsPerFrame / d->second.result.nsPerFrame);
        }

        for (const auto& s : shares())
        {
            const auto b = results.find (s.benchmark);
            if (b == results.end() || b->second.result.realSecondsPerIteration < 0)
                continue;
            printHeader();
            // For example, 2.5 ms per block against 512 / 48,000 s prints 23.44%.
            std::fprintf (out, "%-72s %9.2f%%\n", s.label.c_str(), 100.0 * b->second.result.realSecondsPerIteration / s.seconds);
        }

        std::fflush (out);
    }

private:
    struct Entry
    {
        Result result;
        bool fromMedian = false;
    };

    benchmark::BenchmarkReporter* inner;
    std::map<std::string, Entry> results;
};
} // namespace

// Returns true so that registrations can chain with && into one static bool.
bool BenchReport::addRatio (const char* label, const char* numerator, const char* denominator)
{
    ratios().push_back ({ label, numerator, denominator });
    return true;
}

bool BenchReport::addShareOf (const char* label, const char* benchmark, double seconds)
{
    shares().push_back ({ label, benchmark, seconds });
    return true;
}

int BenchReport::runAll (int argc, char** argv)
{
    // Initialize takes the flags it knows out of argv; anything left over is reported and makes
    // main fail.
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
