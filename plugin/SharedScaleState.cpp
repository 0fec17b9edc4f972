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

    int wrapPitchClass (std::int32_t value) noexcept
    {
        const int r = static_cast<int> (value % 12);
        return r < 0 ? r + 12 : r;
    }

    int clampScaleClass (std::int32_t value) noexcept
    {
        return value < 0 ? 0 : (value > 6 ? 6 : static_cast<int> (value));
    }

    int openExisting (const char* name) noexcept
    {
        return shm_open (name, O_RDWR, 0666);
    }
}

SharedScaleState::SharedScaleState (const char* objectName)
{
    fd = openExisting (objectName);

    if (fd < 0)
    {
        fd = shm_open (objectName, O_RDWR | O_CREAT | O_EXCL, 0666);

        if (fd >= 0)
        {
            created = true;

            if (ftruncate (fd, static_cast<off_t> (recordSize)) != 0)
            {
                close (fd);
                shm_unlink (objectName);
                fd = -1;
                created = false;
                return;
            }
        }
        else if (errno == EEXIST)
        {
            // Another process created it in the meantime: use it as an existing one.
            fd = openExisting (objectName);
        }

        if (fd < 0)
            return;
    }

    if (! created)
    {
        // An existing object shorter than the record (one that its creator has
        // not sized yet, or a stranger's) would fault on the first read past
        // its end: leave it alone.
        struct stat info {};

        if (fstat (fd, &info) != 0 || info.st_size < static_cast<off_t> (recordSize))
        {
            close (fd);
            fd = -1;
            return;
        }
    }

    void* mapping = mmap (nullptr, recordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

    if (mapping == MAP_FAILED)
    {
        close (fd);
        fd = -1;

        if (created)
            shm_unlink (objectName);

        created = false;
        return;
    }

    mappedRecord = static_cast<SharedScaleRecord*> (mapping);

    if (created)
    {
        auto* bytes = static_cast<unsigned char*> (mapping);
        std::memset (bytes, 0, 56);
        const std::int32_t reserved = initialReservedValue;
        std::memcpy (bytes + 56, &reserved, sizeof (reserved));
        std::memset (bytes + 60, 0, 20);
    }
}

SharedScaleState::~SharedScaleState()
{
    if (mappedRecord != nullptr)
    {
        munmap (mappedRecord, recordSize);
        mappedRecord = nullptr;
    }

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
    if (mappedRecord == nullptr)
        return false;

    counter = __atomic_load_n (&mappedRecord->changeCounter, __ATOMIC_ACQUIRE);
    return true;
}

bool SharedScaleState::readFields (SharedScaleSnapshot& out) const noexcept
{
    if (mappedRecord == nullptr)
        return false;

    const auto& record = *mappedRecord;
    out.root = wrapPitchClass (loadShared (record.root));
    out.scaleClass = clampScaleClass (loadShared (record.scaleClass));
    out.chordRoot = wrapPitchClass (loadShared (record.chordRoot));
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
    if (mappedRecord == nullptr)
        return false;

    auto& record = *mappedRecord;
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
