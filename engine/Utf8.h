#pragma once

#include <cstddef>

// Strict UTF-8 check for text that comes from outside the process (the shared
// scale record, saved state, names on disk): well-formed sequences only, no overlong forms, no
// UTF-16 surrogates, nothing above U+10FFFF.
namespace KovraText
{
inline bool isValidUtf8 (const char* text, std::size_t numBytes) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    std::size_t i = 0;

    while (i < numBytes)
    {
        const unsigned char lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t length = 0;
        unsigned int codePoint = 0;
        unsigned int smallest = 0;

        if ((lead & 0xe0) == 0xc0)
        {
            length = 2;
            codePoint = lead & 0x1fu;
            smallest = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            length = 3;
            codePoint = lead & 0x0fu;
            smallest = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            length = 4;
            codePoint = lead & 0x07u;
            smallest = 0x10000;
        }
        else
            return false;

        if (numBytes - i < length)
            return false;

        for (std::size_t k = 1; k < length; ++k)
        {
            const unsigned char next = bytes[i + k];

            if ((next & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += length;
    }

    return true;
}
}
