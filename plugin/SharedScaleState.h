#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The shared scale record: a POSIX shared-memory object of 80 bytes in which
// the companion application publishes the current scale and chord. Native byte
// order, fields at fixed offsets with nothing between them.
struct SharedScaleRecord
{
    std::uint64_t changeCounter;   // moves whenever the companion publishes
    std::int32_t root;             // root pitch class of the scale, 0..11 when well formed
    std::int32_t scaleClass;       // ScaleUtils::ScaleClass, 0..6 when known
    std::int32_t chordRoot;        // root pitch class of the chord
    std::uint16_t chordMask;       // bit i = pitch class i; 0 = no chord
    char chordName[34];            // UTF-8, NUL-terminated when shorter than 34 bytes
    std::int32_t reservedValue;    // the companion's; never read here
    std::uint8_t reservedTail[20]; // the companion's; never read here
};

static_assert (sizeof (SharedScaleRecord) == 80, "the record is 80 bytes");
static_assert (offsetof (SharedScaleRecord, root) == 8, "root at 8");
static_assert (offsetof (SharedScaleRecord, scaleClass) == 12, "scale class at 12");
static_assert (offsetof (SharedScaleRecord, chordRoot) == 16, "chord root at 16");
static_assert (offsetof (SharedScaleRecord, chordMask) == 20, "chord mask at 20");
static_assert (offsetof (SharedScaleRecord, chordName) == 22, "chord name at 22");
static_assert (offsetof (SharedScaleRecord, reservedValue) == 56, "reserved value at 56");
static_assert (offsetof (SharedScaleRecord, reservedTail) == 60, "reserved tail at 60");

// One copy of the record's fields. The record is written by another process,
// so what it holds is outside input: the name is checked (NUL-terminated valid
// UTF-8 of at most 34 bytes, empty when the bytes are not valid UTF-8), while
// the root, scale class and chord root are copied as published, any int.
// Whoever uses them reduces or clamps them: the engines hear root 14 as 2 and
// scale class 9 as 6 (CurrentScale), the editor shows class 9 as "unknown".
struct SharedScaleSnapshot
{
    std::uint64_t changeCounter = 0;
    int root = 0;
    int scaleClass = 1;
    int chordRoot = 0;
    std::uint16_t chordMask = 0;
    char chordName[35] = {};
};

// Opens (or, when it is absent, creates) and maps a named shared scale record.
// The plug-in uses one per process through getInstance(); tests and the
// publishing tool make their own with other names.
//
// Any process of the user may shrink or empty the object at any time (a
// companion that recreates it with O_TRUNC, `truncate -s 0`), and a read of a
// mapping past the object's end raises SIGBUS. So the plug-in never touches
// the mapping: the reads copy the record with one pread each, which gives a
// short read instead, and report it as no record. They allocate nothing and
// take no user-space lock (the copy is from memory, the object living in
// tmpfs), and are safe on the audio thread, also while another thread runs
// retryOpen(). Only publish(), the companion's side, writes through the
// mapping.
class SharedScaleState
{
public:
    static constexpr const char* defaultObjectName = "/QuorvaneSharedState";
    static constexpr std::size_t recordSize = sizeof (SharedScaleRecord);
    static constexpr std::int32_t initialReservedValue = 12000;

    // Opens the object read-write; when it does not exist, creates it
    // exclusively, sizes it to 80 bytes and writes the initial bytes (zeroes and
    // 12000 at offset 56). Any failure leaves nothing mapped: the object is
    // absent and cannot be created, it is shorter than the record (a creator
    // in another process that has not sized it yet, or a stranger's object,
    // which is never resized or mapped past its end), or it cannot be opened
    // or mapped. retryOpen() tries again.
    explicit SharedScaleState (const char* name);

    // Unmaps and closes. The object itself stays for the companion and for
    // later processes: it is never removed here.
    ~SharedScaleState();

    SharedScaleState (const SharedScaleState&) = delete;
    SharedScaleState& operator= (const SharedScaleState&) = delete;

    // The process-wide record "/QuorvaneSharedState", opened on first use.
    static SharedScaleState& getInstance();

    // While nothing is mapped, opens (or creates) and maps the object again as
    // the constructor does; a mapped record stays as it is. True when a record
    // is mapped afterwards. It makes system calls and may wait for another
    // thread's retry: never on the audio thread.
    bool retryOpen();

    bool isMapped() const noexcept { return mappedRecord.load (std::memory_order_acquire) != nullptr; }
    bool wasCreated() const noexcept { return created.load (std::memory_order_acquire); }

    // The change counter, or false (counter left alone) when nothing is
    // mapped or the object is now shorter than the counter.
    bool readChangeCounter (std::uint64_t& counter) const noexcept;

    // The fields after the counter, as described for SharedScaleSnapshot.
    // Leaves out.changeCounter alone. False (out left alone) when nothing is
    // mapped or the object is now shorter than the record.
    bool readFields (SharedScaleSnapshot& out) const noexcept;

    // Writes root, scale class, chord root, mask and name (cut to 34 bytes) and
    // then advances the counter by one; returns the new counter. This is what
    // the companion does; the plug-in never calls it. False when nothing is mapped.
    bool publish (const SharedScaleSnapshot& fields, std::uint64_t* newCounter = nullptr) noexcept;

private:
    void open() noexcept;

    // The record's first `size` bytes by one pread; false on a short read.
    bool readWhole (void* destination, std::size_t size) const noexcept;

    // A copy of the name, so that a retry needs no allocation; empty when the
    // given name is longer than any shared-memory name may be.
    char objectName[256] = {};

    // Set once the record is mapped and its initial bytes are written, after
    // the descriptor that the readers read through.
    std::atomic<SharedScaleRecord*> mappedRecord { nullptr };
    std::atomic<int> fd { -1 };
    std::atomic<bool> created { false };
    std::mutex retryLock;
};
