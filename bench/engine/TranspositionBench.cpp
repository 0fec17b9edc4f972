#include "engine/TranspositionUtils.h"

#include <benchmark/benchmark.h>

namespace
{
// A near-worst case for a spawn or a retransposition: a six-note sample that
// fits a seven-note scale only at -6, the twelfth shift tried.
void BM_FindTransposition_LateShiftFits (benchmark::State& state)
{
    const std::vector<int> scale { 0, 2, 4, 5, 7, 9, 11 };
    const std::vector<int> sample { 1, 3, 5, 6, 8, 11 };

    for (auto _ : state)
        benchmark::DoNotOptimize (TranspositionUtils::findTransposition (sample, scale));
}
BENCHMARK (BM_FindTransposition_LateShiftFits);

void BM_FindTransposition_NothingFits (benchmark::State& state)
{
    const std::vector<int> chord { 0, 4, 7, 11 };
    const std::vector<int> sample { 0, 1, 2, 3, 4, 5 };

    for (auto _ : state)
        benchmark::DoNotOptimize (TranspositionUtils::findTransposition (sample, chord));
}
BENCHMARK (BM_FindTransposition_NothingFits);
}
