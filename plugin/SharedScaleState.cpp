#include "plugin/SharedScaleState.h"

#include "plugin/Utf8.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The publisher's writes into memory that other processes read at any
// time go through the atomic built-ins: no torn scalars, and the compiler
// may not cache or merge the accesses.
template <typename T>
void storeShared (T& field, T value) noexcept
{
    __atomic_store_n (&field, value, __ATOMIC_RELAXED);
}

int openExisting (const char* name) noexcept
{
    return shm_open (name, O_RDWR, 0666);
}
}

SharedScaleState::SharedScaleState (const char* name)
{
    if (std::strlen (name) < sizeof (objectName))
        std::strcpy (objectName, name);

    open();
}

void SharedScaleState::open() noexcept
{
    if (objectName[0] == '\0')
        return;

    int descriptor = openExisting (objectName);
    bool isNew = false;

    if (descriptor < 0)
    {
        descriptor = shm_open (objectName, O_RDWR | O_CREAT | O_EXCL, 0666);

        if (descriptor >= 0)
        {
            isNew = true;

            if (ftruncate (descriptor, static_cast<off_t> (recordSize)) != 0)
            {
                close (descriptor);
                shm_unlink (objectName);
                return;
            }
        }
        else if (errno == EEXIST)
        {
            // Another process created it in the meantime: use it as an existing one.
            descriptor = openExisting (objectName);
        }

        if (descriptor < 0)
            return;
    }

    if (! isNew)
    {
        // An existing object shorter than the record would fault on the first
        // read past its end. Its creator may not have sized it yet (a retry
        // maps it once it has), or it is a stranger's: either way it is left
        // as it is.
        struct stat info
        {};

        if (fstat (descriptor, &info) != 0 || info.st_size < static_cast<off_t> (recordSize))
        {
            close (descriptor);
            return;
        }
    }

    void* mapping = mmap (nullptr, recordSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);

    if (mapping == MAP_FAILED)
    {
        close (descriptor);

        if (isNew)
            shm_unlink (objectName);

        return;
    }

    auto* record = static_cast<SharedScaleRecord*> (mapping);

    if (isNew)
    {
        // Sizing a new object fills it with zeroes, and another process may
        // have mapped it and published since: only the reserved value is
        // written, so that no publication is wiped. Written through the
        // descriptor, as every read is: a process that shrinks the object in
        // the meantime cannot make this fault.
        const std::int32_t reserved = initialReservedValue;

        if (pwrite (descriptor, &reserved, sizeof (reserved), offsetof (SharedScaleRecord, reservedValue))
            != static_cast<ssize_t> (sizeof (reserved)))
        {
            munmap (mapping, recordSize);
            close (descriptor);
            shm_unlink (objectName);
            return;
        }
    }

    fd.store (descriptor, std::memory_order_relaxed);
    created.store (isNew, std::memory_order_release);
    mappedRecord.store (record, std::memory_order_release);
}

bool SharedScaleState::retryOpen()
{
    const std::lock_guard<std::mutex> lock (retryLock);

    if (! isMapped())
        open();

    return isMapped();
}

SharedScaleState::~SharedScaleState()
{
    if (auto* record = mappedRecord.exchange (nullptr))
        munmap (record, recordSize);

    if (const int descriptor = fd.exchange (-1); descriptor >= 0)
        close (descriptor);
}

SharedScaleState& SharedScaleState::getInstance()
{
    static SharedScaleState instance (defaultObjectName);
    return instance;
}

bool SharedScaleState::readWhole (void* destination, std::size_t size) const noexcept
{
    // The descriptor is stored before the mapping is published.
    if (mappedRecord.load (std::memory_order_acquire) == nullptr)
        return false;

    // Any process of the user may shrink the object at any time, and a read
    // of the mapping past the object's end raises SIGBUS. pread copies in the
    // kernel instead: a shorter object gives a short read. The object lives
    // in memory (tmpfs), so this is a copy, not a disk access.
    const auto got = pread (fd.load (std::memory_order_relaxed), destination, size, 0);
    return got == static_cast<ssize_t> (size);
}

bool SharedScaleState::readChangeCounter (std::uint64_t& counter) const noexcept
{
    std::uint64_t value = 0;

    if (! readWhole (&value, sizeof (value)))
        return false;

    counter = value;
    return true;
}

bool SharedScaleState::readFields (SharedScaleSnapshot& out) const noexcept
{
    SharedScaleRecord record;

    if (! readWhole (&record, sizeof (record)))
        return false;

    out.root = record.root;
    out.scaleClass = record.scaleClass;
    out.chordRoot = record.chordRoot;
    out.chordMask = record.chordMask;

    std::size_t length = 0;

    while (length < sizeof (record.chordName) && record.chordName[length] != '\0')
    {
        out.chordName[length] = record.chordName[length];
        ++length;
    }

    if (! KovraText::isValidUtf8 (out.chordName, length))
        length = 0;

    std::memset (out.chordName + length, 0, sizeof (out.chordName) - length);
    return true;
}

bool SharedScaleState::publish (const SharedScaleSnapshot& fields, std::uint64_t* newCounter) noexcept
{
    auto* mapped = mappedRecord.load (std::memory_order_acquire);

    if (mapped == nullptr)
        return false;

    auto& record = *mapped;
    storeShared (record.root, static_cast<std::int32_t> (fields.root));
    storeShared (record.scaleClass, static_cast<std::int32_t> (fields.scaleClass));
    storeShared (record.chordRoot, static_cast<std::int32_t> (fields.chordRoot));
    storeShared (record.chordMask, fields.chordMask);

    for (std::size_t i = 0; i < sizeof (record.chordName); ++i)
        storeShared (record.chordName[i], fields.chordName[i]);

    const auto counter = __atomic_add_fetch (&record.changeCounter, 1, __ATOMIC_RELEASE);

    if (newCounter != nullptr)
        *newCounter = counter;

    return true;
}
