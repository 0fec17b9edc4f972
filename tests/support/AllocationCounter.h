#pragma once

#include <cstdint>

// Counts the heap allocations of the calling thread, for tests that prove a
// code path allocates nothing. The test executable replaces the global
// operator new and, on glibc, malloc/calloc/realloc; other threads' allocations
// are not counted. Under a sanitizer, which brings its own allocator, nothing
// is replaced and isCounting() is false.
//
//     TEST (Thing, RendersWithoutAllocating)
//     {
//         KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();
//         ...
//         {
//             const NoAllocationGuard guard ("rendering");
//             thing.render();
//         }   // a failure of the test if render() allocated
//     }
namespace AllocationCounter
{
// True when allocations are counted in this build.
bool isCounting() noexcept;

// Allocations made by the calling thread since it started.
uint64_t getThreadCount() noexcept;
}

// Adds a test failure naming `what` when the calling thread allocates between
// construction and destruction. getCount() tells how many so far.
class NoAllocationGuard
{
public:
    explicit NoAllocationGuard (const char* what) noexcept;
    ~NoAllocationGuard();

    NoAllocationGuard (const NoAllocationGuard&) = delete;
    NoAllocationGuard& operator= (const NoAllocationGuard&) = delete;

    uint64_t getCount() const noexcept;

private:
    const char* what;
    uint64_t startCount;
};

#define KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS()                                                      \
 do                                                                                                   \
 {                                                                                                    \
  if (! AllocationCounter::isCounting()) GTEST_SKIP() << "allocations are not counted in this build"; \
 } while (false)
