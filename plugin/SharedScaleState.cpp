#include "plugin/SharedScaleState.h"

#include "plugin/Utf8.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // The record lives in memory that another process writes at any time, so
    // every read and write goes through the atomic built-ins: no torn scalars,
    // and the compiler may not cache or merge the accesses.
    template <typename T>
    T loadShared (const T& field) noexcept
    {
        return __atomic_load_n (&field, __ATOMIC_RELAXED);
    }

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
        struct stat info {};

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
        // written, so that no publication is wiped.
        storeShared (record->reservedValue, initialReservedValue);
    }

    fd = descriptor;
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

    if (fd >= 0)
    {
        close (fd);
        fd = -1;
    }
}

SharedScaleState& SharedScaleState::getInstance()
{
    static SharedScaleState instance (defaultObjectName);
    return instance;
}

bool SharedScaleState::readChangeCounter (std::uint64_t& counter) const noexcept
{
    const auto* record = mappedRecord.load (std::memory_order_acquire);

    if (record == nullptr)
        return false;

    counter = __atomic_load_n (&record->changeCounter, __ATOMIC_ACQUIRE);
    return true;
}

bool SharedScaleState::readFields (SharedScaleSnapshot& out) const noexcept
{
    const auto* mapped = mappedRecord.load (std::memory_order_acquire);

    if (mapped == nullptr)
        return false;

    const auto& record = *mapped;
    out.root = loadShared (record.root);
    out.scaleClass = loadShared (record.scaleClass);
    out.chordRoot = loadShared (record.chordRoot);
    out.chordMask = loadShared (record.chordMask);

    std::size_t length = 0;

    while (length < sizeof (record.chordName))
    {
        const char c = loadShared (record.chordName[length]);

        if (c == '\0')
            break;

        out.chordName[length++] = c;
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
