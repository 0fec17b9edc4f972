/*
 * Checks the transposition search: findTransposition picks one preferred shift in -9..5 that maps
 * every pitch class of a sample into a target set, and findAllValidTranspositions lists every such
 * shift in ascending order. A table of hand-picked edge cases fixes exact answers, a brute-force
 * restatement of the cost rule is compared with the search over 20000 seeded random sets, and
 * FitTable is checked against the search for all 4096 sample masks. One more test covers how a
 * note source chooses between the scale and the chord.
 */
#include "engine/NoteSource.h"
#include "engine/TranspositionUtils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <optional>
#include <ostream>
#include <random>

namespace
{
const std::vector<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };

// Every shift the search considers, -9 to 5 inclusive (15 values); an empty sample fits each of
// them, so this is the expected list for the empty-sample cases.
std::vector<int> allShifts()
{
    std::vector<int> shifts;
    for (int s = -9; s <= 5; ++s)
        shifts.push_back (s);
    return shifts;
}

// One row of the edge-case table: the expected preferred shift (nullopt when nothing fits) and the
// full ascending list of fitting shifts.
struct SearchCase
{
    const char* what;
    std::vector<int> sample;
    std::vector<int> target;
    std::optional<int> best;
    std::vector<int> all;
};

// Lets GoogleTest print a failing parameter by its description rather than as raw bytes.
void PrintTo (const SearchCase& c, std::ostream* os) { *os << c.what; }

class TranspositionSearch : public ::testing::TestWithParam<SearchCase>
{};

TEST_P (TranspositionSearch, FindsPreferredAndAllShifts)
{
    const auto& c = GetParam();
    EXPECT_EQ (TranspositionUtils::findTransposition (c.sample, c.target), c.best) << c.what;
    EXPECT_EQ (TranspositionUtils::findAllValidTranspositions (c.sample, c.target), c.all) << c.what;
}

// Worked cases: in "+5 beats -7" both shifts move 0 onto 5, but +5 costs 5.5 and -7 costs 7; in
// "+6 is out of range" +6 is never tried, so -6 is the only fit. An empty sample fits every shift
// and prefers 0, while an empty target with a non-empty sample fits none.
INSTANTIATE_TEST_SUITE_P (
    EdgeCases, TranspositionSearch,
    ::testing::Values (
        SearchCase { "triad in its own scale", { 0, 4, 7 }, cMajor, 0, { -7, -5, 0, 5 } },
        SearchCase { "down one wins over up four", { 1, 5, 8 }, cMajor, -1, { -8, -6, -1, 4 } },
        SearchCase { "+5 beats -7", { 0 }, { 5 }, 5, { -7, 5 } },
        SearchCase { "+6 is out of range", { 0 }, { 6 }, -6, { -6 } },
        SearchCase { "single shift -1", { 0 }, { 11 }, -1, { -1 } },
        SearchCase { "empty sample, any target", {}, cMajor, 0, allShifts() },
        SearchCase { "empty sample, empty target", {}, {}, 0, allShifts() },
        SearchCase { "empty target", { 0, 4 }, {}, std::nullopt, {} },
        SearchCase { "pitch class above 11 reduced", { 14 }, { 2 }, 0, { 0 } },
        SearchCase { "negative pitch class reduced", { -1 }, { 11 }, 0, { 0 } },
        SearchCase { "duplicates change nothing", { 1, 1, 5, 8, 8 }, { 0, 0, 2, 4, 5, 7, 9, 11, 11 }, -1, { -8, -6, -1, 4 } },
        SearchCase { "nothing fits", { 0, 1, 2 }, { 0, 4, 7 }, std::nullopt, {} }),
    [] (const ::testing::TestParamInfo<SearchCase>& info) {
        // Builds the test name by replacing each character that is not a letter or digit with an
        // underscore, since GoogleTest names allow only those.
        std::string name;
        for (const char* c = info.param.what; *c != 0; ++c)
            name += std::isalnum (static_cast<unsigned char> (*c)) ? *c : '_';
        return name;
    });

// The rule as stated: every fitting shift gets cost |s| (s <= 0) or |s| + 0.5
// (s > 0); the least cost wins, the smaller shift on a tie.
std::optional<int> bruteForceBest (const std::vector<int>& sample, const std::vector<int>& target)
{
    std::optional<int> best;
    double bestCost = 0.0;

    // Ascending order plus the strict comparison below keeps the earlier, smaller shift whenever
    // two costs are equal.
    for (int s = -9; s <= 5; ++s)
    {
        bool fits = true;
        for (int p : sample)
        {
            // The remainder keeps the sign of p + s, so one addition of 12 brings a negative
            // result into 0..11: -23 % 12 is -11, which becomes 1.
            int q = (p + s) % 12;
            if (q < 0)
                q += 12;
            bool found = false;
            for (int t : target)
                found = found || t == q;
            fits = fits && found;
        }

        if (! fits)
            continue;

        // The extra half makes a downward shift win over an upward one of the same size: -1 costs
        // 1, +1 costs 1.5.
        const double cost = s <= 0 ? std::abs (s) : s + 0.5;
        if (! best || cost < bestCost)
        {
            best = s;
            bestCost = cost;
        }
    }

    return best;
}

// Draws a set of 0 to maxSize values, each in lo..hi inclusive; duplicates and empty sets can
// occur.
std::vector<int> randomSet (std::mt19937& rng, int maxSize, int lo, int hi)
{
    std::uniform_int_distribution<int> sizeDist (0, maxSize);
    std::uniform_int_distribution<int> valueDist (lo, hi);
    std::vector<int> set (static_cast<size_t> (sizeDist (rng)));
    for (auto& v : set)
        v = valueDist (rng);
    return set;
}

TEST (TranspositionSearch, AgreesWithTheCostRuleOnRandomSets)
{
    // A fixed seed gives the same 20000 cases on every run, so a failing case number can be
    // replayed.
    std::mt19937 rng (20261215);

    for (int i = 0; i < 20000; ++i)
    {
        // Sample values run from -14 to 25 to exercise the reduction to pitch classes; targets
        // stay in 0..11.
        const auto sample = randomSet (rng, 5, -14, 25);
        const auto target = randomSet (rng, 9, 0, 11);

        const auto best = TranspositionUtils::findTransposition (sample, target);
        ASSERT_EQ (best, bruteForceBest (sample, target)) << "case " << i;

        const auto all = TranspositionUtils::findAllValidTranspositions (sample, target);
        ASSERT_TRUE (std::is_sorted (all.begin(), all.end()));
        for (int s = -9; s <= 5; ++s)
        {
            const bool listed = std::find (all.begin(), all.end(), s) != all.end();
            ASSERT_EQ (listed, TranspositionUtils::shiftFits (sample, target, s)) << "case " << i << " shift " << s;
        }
        // A preferred shift exists exactly when the list of fitting shifts is non-empty.
        ASSERT_EQ (best.has_value(), ! all.empty());
    }
}

TEST (NoteSourceTarget, ChordFollowersFallBackToTheScaleWhileTheChordIsEmpty)
{
    const std::vector<int> scale { 0, 2, 4, 5, 7, 9, 11 };
    const std::vector<int> chord { 2, 5, 9 };
    const std::vector<int> noChord;

    const int scaleSource = static_cast<int> (NoteSource::Scale);
    const int chordSource = static_cast<int> (NoteSource::Chord);

    // Comparing addresses checks that the chosen set is returned by reference to one of the
    // arguments, not as a copy.
    EXPECT_EQ (&targetPitchClassesFor (chordSource, scale, chord), &chord);
    EXPECT_EQ (&targetPitchClassesFor (chordSource, scale, noChord), &scale);
    EXPECT_EQ (&targetPitchClassesFor (scaleSource, scale, chord), &scale);
}
} // namespace

// The table answers what the search answers, for every sample mask and a
// spread of targets (values outside 0..11 in both sets included).
TEST (FitTable, AgreesWithTheSearchForEveryMask)
{
    // Fixed targets cover the empty set, all twelve classes, values outside 0..11 and duplicates;
    // 60 random ones are added below.
    std::vector<std::vector<int>> targets { {}, { 0 }, { 0, 2, 4, 5, 7, 9, 11 }, { 2, 6, 9 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, { 3, 15, -1, 7 }, { 11, 11, 4 } };
    std::mt19937 random (12);

    for (int i = 0; i < 60; ++i)
    {
        std::vector<int> target;
        // random() % 9 gives a count of 0 to 8 classes, each drawn in 0..11.
        for (int k = (int) (random() % 9); --k >= 0;)
            target.push_back ((int) (random() % 12));
        targets.push_back (target);
    }

    TranspositionUtils::FitTable table;

    for (const auto& target : targets)
    {
        table.setTarget (target);

        // Every one of the 4096 subsets of the twelve pitch classes, as a 12-bit mask with bit p
        // for class p.
        for (unsigned mask = 0; mask < 4096; ++mask)
        {
            std::vector<int> sample;
            // Each class p is written as p - 12, p or p + 12 according to p % 3, so 3 becomes -9,
            // 4 stays 4 and 5 becomes 17, and maskOfSample must reduce all three forms back to bit
            // p.
            for (int p = 0; p < 12; ++p)
                if ((mask >> p) & 1u)
                    sample.push_back (p + 12 * (p % 3 - 1)); // the same classes, written below, in and above 0..11

            ASSERT_EQ (TranspositionUtils::maskOfSample (sample), mask);
            ASSERT_EQ (table.find ((uint16_t) mask), TranspositionUtils::findTransposition (sample, target)) << "mask " << mask;
        }
    }
}
