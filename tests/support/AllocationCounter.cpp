/*
 * Replaces the global allocation functions so every allocation increments a thread-local counter.
 * NoAllocationGuard snapshots that counter when built and reports a GoogleTest failure when
 * destroyed if it moved. On glibc, malloc, calloc and realloc are replaced too and forward to the
 * __libc_ functions; operator new calls those directly, so each new counts once. Frees and deletes
 * are never counted. Under a sanitizer the counting macro is 0, nothing is replaced, and
 * isCounting() returns false.
 */
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>

// Sanitizers replace the allocator themselves: count nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KOVRA_ALLOCATION_COUNTING 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  // Clang's way to detect sanitizers, where the GCC macros above are absent.
  #define KOVRA_ALLOCATION_COUNTING 0
 #endif
#endif

#ifndef KOVRA_ALLOCATION_COUNTING
 // Counting is on whenever no sanitizer was detected.
 #define KOVRA_ALLOCATION_COUNTING 1
#endif

namespace
{
// One counter per thread, so a guard sees only its own thread's allocations and a plain increment
// needs no atomics.
thread_local uint64_t threadAllocations = 0;
}

bool AllocationCounter::isCounting() noexcept
{
    return KOVRA_ALLOCATION_COUNTING != 0;
}

uint64_t AllocationCounter::getThreadCount() noexcept
{
    return threadAllocations;
}

// Every allocation the constructing thread makes from here until destruction is charged to this
// guard.
NoAllocationGuard::NoAllocationGuard (const char* whatIsGuarded) noexcept
    : what (whatIsGuarded), startCount (threadAllocations)
{
}

NoAllocationGuard::~NoAllocationGuard()
{
    // ADD_FAILURE records the failure without aborting, so the destructor does not throw and the
    // test continues.
    const uint64_t made = getCount();
    if (made != 0)
        ADD_FAILURE() << what << " allocated " << made << " time(s)";
}

uint64_t NoAllocationGuard::getCount() const noexcept
{
    // The counter only grows, so this unsigned difference cannot wrap.
    return threadAllocations - startCount;
}

#if KOVRA_ALLOCATION_COUNTING

 #if defined(__GLIBC__)
// glibc's own entry points, so that the replacements below can forward to
// them; replacing malloc this way is supported by glibc.
extern "C"
{
    // NOLINTBEGIN(bugprone-reserved-identifier): glibc's names, which these must be
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);
    // NOLINTEND(bugprone-reserved-identifier)

    void* malloc (size_t size)
    {
        // Counts direct C allocations too, such as those made by C libraries.
        ++threadAllocations;
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        ++threadAllocations;
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size)
    {
        // realloc(p, 0) is not counted; any nonzero size counts, even a shrink. realloc(nullptr,
        // 16) adds 1.
        if (size != 0)
            ++threadAllocations;
        return __libc_realloc (pointer, size);
    }

    void free (void* pointer)
    {
        // Frees are not counted; the guard measures allocations only.
        __libc_free (pointer);
    }
}

// Size 0 becomes 1 so that operator new gets a distinct non-null pointer.
static void* rawAllocate (size_t size) noexcept { return __libc_malloc (size == 0 ? 1 : size); }
 #else
static void* rawAllocate (size_t size) noexcept
{
    return std::malloc (size == 0 ? 1 : size);
}
 #endif

// Returns null on failure: the throwing operators turn that into std::bad_alloc, and the nothrow
// ones pass it on.
static void* countedNew (size_t size) noexcept
{
    ++threadAllocations;
    return rawAllocate (size);
}

static void* countedAlignedNew (size_t size, std::align_val_t alignment) noexcept
{
    ++threadAllocations;
    void* pointer = nullptr;
    // posix_memalign needs a multiple of sizeof(void*); a requested 4 becomes 8 on a 64-bit
    // target.
    const auto align = std::max (static_cast<size_t> (alignment), sizeof (void*));
    if (posix_memalign (&pointer, align, size == 0 ? 1 : size) != 0)
        return nullptr;
    return pointer;
}

void* operator new (size_t size)
{
    if (void* p = countedNew (size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size)
{
    if (void* p = countedNew (size))
        return p;
    throw std::bad_alloc();
}

void* operator new (size_t size, const std::nothrow_t&) noexcept { return countedNew (size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { return countedNew (size); }

void* operator new (size_t size, std::align_val_t alignment)
{
    if (void* p = countedAlignedNew (size, alignment))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size, std::align_val_t alignment)
{
    if (void* p = countedAlignedNew (size, alignment))
        return p;
    throw std::bad_alloc();
}

void* operator new (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return countedAlignedNew (size, alignment); }
void* operator new[] (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return countedAlignedNew (size, alignment); }

// Every form of delete goes to free, which on glibc is the replacement above. Memory from
// posix_memalign is also released with free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

#endif
