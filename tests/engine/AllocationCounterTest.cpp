/*
 * Checks the per-thread allocation counter and NoAllocationGuard. A count taken around some code
 * includes new, vector growth and malloc made on the calling thread, but not allocations made on
 * another thread. A guard whose scope allocates records a non-fatal test failure that names its
 * label and the count. Both tests skip themselves when the build does not count allocations.
 */
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Keeps the compiler from leaving out an allocation that is never used.
void* volatile sink = nullptr;

TEST (AllocationCounter, CountsNewAndMallocOnTheCallingThreadOnly)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    const auto before = AllocationCounter::getThreadCount();
    auto owned = std::make_unique<int> (3);
    sink = owned.get();
    std::vector<float> grown (100);
    sink = grown.data();
    void* raw = std::malloc (64);
    sink = raw;
    std::free (raw);
    // make_unique, the vector's buffer and the malloc are one allocation each, which makes three.
    EXPECT_EQ (AllocationCounter::getThreadCount() - before, 3u);

    std::thread other ([] { std::vector<int> elsewhere (1000); sink = elsewhere.data(); });
    // Read after the thread is constructed, so anything that constructing it allocated here is
    // already included; from then on only the lambda's vector, on the other thread, allocates.
    const auto afterStart = AllocationCounter::getThreadCount();
    other.join();
    EXPECT_EQ (AllocationCounter::getThreadCount(), afterStart) << "the other thread's allocations are its own";
}

TEST (AllocationCounter, GuardFailsTheTestWhenItsScopeAllocates)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    {
        const NoAllocationGuard quiet ("arithmetic");
        volatile int x = 2;
        x = x * 3;
        EXPECT_EQ (quiet.getCount(), 0u);
    }

    // EXPECT_NONFATAL_FAILURE only passes if the block records exactly one non-fatal failure whose
    // message holds this text, so it also checks the label and the count of one.
    EXPECT_NONFATAL_FAILURE ({
        const NoAllocationGuard guard ("the allocating code");
        auto p = std::make_unique<int> (1);
        sink = p.get();
    },
                             "the allocating code allocated 1 time(s)");
}
} // namespace
