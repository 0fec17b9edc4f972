#include "plugin/KOVRASettings.h"

#include "plugin/PlainXml.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The file's bytes when it is a regular file (or a link to one) of at
// most `maxBytes`. A device or a FIFO in its place is refused unread:
// /dev/zero or /dev/urandom would never end, a FIFO without a writer
// would wait for one. The kind is checked on the path and again on the
// opened descriptor (opened without blocking, so that a FIFO that took
// the file's place in between cannot stall the open), and at most
// maxBytes + 1 bytes are read, whatever size the file claims.
bool readRegularFile (const juce::File& file, std::size_t maxBytes, juce::MemoryBlock& content)
{
    const auto& path = file.getFullPathName();
    struct stat info
    {};

    if (stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    const int fd = open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return false;

    bool isWithinLimit = fstat (fd, &info) == 0 && S_ISREG (info.st_mode)
                         && info.st_size >= 0 && (std::uint64_t) info.st_size <= maxBytes;
    std::size_t size = 0;

    if (isWithinLimit)
    {
        content.setSize (maxBytes + 1);
        auto* bytes = static_cast<char*> (content.getData());

        while (size <= maxBytes)
        {
            const auto got = read (fd, bytes + size, maxBytes + 1 - size);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
            {
                isWithinLimit = got == 0;
                break;
            }

            size += (std::size_t) got;
        }

        isWithinLimit = isWithinLimit && size <= maxBytes;
    }

    close (fd);
    content.setSize (isWithinLimit ? size : 0);
    return isWithinLimit;
}

// JUCE's XML reader is not safe on every file (it reads past its buffer on
// malformed UTF-8, and can hang on some DOCTYPEs), and its file reading
// takes whatever the path gives. A settings file that JUCE itself writes
// always passes this check; anything else counts as unreadable.
bool canBeReadSafely (const juce::File& file)
{
    juce::MemoryBlock content;

    if (! readRegularFile (file, (std::size_t) KOVRASettings::maxFileBytes, content))
        return false;

    const auto* text = static_cast<const char*> (content.getData());
    auto size = content.getSize();

    // JUCE's reader skips a UTF-8 byte order mark.
    if (size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
    {
        text += 3;
        size -= 3;
    }

    return KovraText::isPlainXmlDocument (text, size, { (std::size_t) KOVRASettings::maxFileBytes, 32 });
}
}

KOVRASettings& KOVRASettings::getInstance()
{
    static KOVRASettings instance;
    return instance;
}

KOVRASettings::KOVRASettings()
{
    const auto options = getOptions();
    const auto file = options.getDefaultFile();

    if (file.exists() && ! canBeReadSafely (file))
    {
        // No keys: the Music folder is used, and the file stays as it is.
        fileIsUnusable = true;
        properties = std::make_unique<juce::PropertiesFile> (juce::File(), options);
    }
    else
    {
        // The framework loads the file if there is one; a file that does not
        // parse gives no keys.
        properties = std::make_unique<juce::PropertiesFile> (options);
    }
}

KOVRASettings::~KOVRASettings() = default;

juce::PropertiesFile::Options KOVRASettings::getOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "KOVRA";
    options.filenameSuffix = ".settings";
#if JUCE_LINUX || JUCE_BSD
    // The framework puts the folder directly in the home folder on Linux;
    // per-user settings belong under ~/.config there.
    options.folderName = ".config/Quorvane";
#else
    options.folderName = "Quorvane";
#endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File KOVRASettings::getSamplesRoot() const
{
    juce::String value;

    {
        const juce::ScopedLock scopedLock (lock);

        if (properties != nullptr)
            value = properties->getValue (samplesRootKey);
    }

    // Only an absolute path: a relative one would depend on the host's
    // working folder.
    if (value.isNotEmpty() && juce::File::isAbsolutePath (value))
        if (juce::File folder (value); folder.isDirectory())
            return folder;

    return juce::File::getSpecialLocation (juce::File::userMusicDirectory);
}

void KOVRASettings::setSamplesRoot (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;

    const juce::ScopedLock scopedLock (lock);

    if (properties == nullptr)
        return;

    if (fileIsUnusable)
    {
        // Saving replaces an unreadable file, as it would replace one that
        // did not parse. It is removed first so that the framework never
        // reads it; a folder in its place cannot be replaced, and the choice
        // then holds for this process only.
        const auto file = getOptions().getDefaultFile();

        if (! file.exists() || (file.existsAsFile() && file.deleteFile()))
        {
            auto replacement = std::make_unique<juce::PropertiesFile> (getOptions());
            replacement->addAllPropertiesFrom (*properties);
            properties = std::move (replacement);
            fileIsUnusable = false;
        }
    }

    properties->setValue (samplesRootKey, folder.getFullPathName());
    properties->saveIfNeeded();
}
