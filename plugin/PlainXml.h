#pragma once

#include "plugin/Utf8.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

// A check of XML text that comes from outside the process (a host's saved
// state, the settings file) before JUCE's parser sees it. JUCE 7's XmlDocument
// reads past its buffer on malformed UTF-8 and on a character reference cut
// off at the end of the text, can loop for ever while expanding entities of a
// DOCTYPE, and recurses once per nesting level. The check accepts the plain
// subset of XML that JUCE's writer produces for element trees, and nothing
// else:
//
//   - valid UTF-8 without NUL bytes, at most `maxBytes` long;
//   - an optional declaration "<?xml ... ?>" at the start;
//   - one root element, with comments and white space (space, tab, CR, LF)
//     around it;
//   - elements whose content is only child elements, white space and
//     comments (no text, no CDATA, no processing instructions, no DOCTYPE),
//     nested at most `maxDepth` deep, each closed by its own name;
//   - ASCII names ([A-Za-z_:][A-Za-z0-9_.:-]*) for elements and attributes;
//   - quoted attribute values without '<', whose only references are &amp;
//     &lt; &gt; &quot; &apos; and numeric ones (&#65; &#x41;) of a Unicode
//     scalar value other than 0.
//
// It allocates nothing and runs in time linear in the text.
namespace KovraText
{
struct PlainXmlLimits
{
    std::size_t maxBytes;
    int maxDepth;
};

namespace PlainXmlDetail
{
class Checker
{
public:
    Checker (const char* text, std::size_t numBytes, int depthLimit) noexcept
        : p (reinterpret_cast<const unsigned char*> (text)), end (p + numBytes), maxDepth (depthLimit) {}

    bool document() noexcept
    {
        skipWhiteSpace();

        if (startsWith ("<?xml"))
        {
            const auto* close = find ("?>", p + 5);

            if (close == nullptr)
                return false;

            p = close + 2;
        }

        if (! skipMisc() || ! element())
            return false;

        return skipMisc() && p == end;
    }

private:
    static constexpr int depthCapacity = 64;

    static bool isWhiteSpace (unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isLetter (unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit (unsigned char c) noexcept { return c >= '0' && c <= '9'; }
    static bool isNameStart (unsigned char c) noexcept { return isLetter (c) || c == '_' || c == ':'; }
    static bool isNameChar (unsigned char c) noexcept { return isNameStart (c) || isDigit (c) || c == '.' || c == '-'; }

    static int hexValue (unsigned char c) noexcept
    {
        if (isDigit (c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool startsWith (const char* s) const noexcept
    {
        const auto length = std::strlen (s);
        return (std::size_t) (end - p) >= length && std::memcmp (p, s, length) == 0;
    }

    const unsigned char* find (const char* s, const unsigned char* from) const noexcept
    {
        const auto length = std::strlen (s);

        for (const auto* q = from; (std::size_t) (end - q) >= length; ++q)
            if (std::memcmp (q, s, length) == 0)
                return q;

        return nullptr;
    }

    void skipWhiteSpace() noexcept
    {
        while (p < end && isWhiteSpace (*p))
            ++p;
    }

    // White space and comments.
    bool skipMisc() noexcept
    {
        for (;;)
        {
            skipWhiteSpace();

            if (! startsWith ("<!--"))
                return true;

            const auto* close = find ("-->", p + 4);

            if (close == nullptr)
                return false;

            p = close + 3;
        }
    }

    bool name (const unsigned char*& start, std::size_t& length) noexcept
    {
        if (p >= end || ! isNameStart (*p))
            return false;

        start = p;

        while (p < end && isNameChar (*p))
            ++p;

        length = (std::size_t) (p - start);
        return true;
    }

    bool reference() noexcept
    {
        ++p; // '&'

        for (const char* named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            if (startsWith (named))
            {
                p += std::strlen (named);
                return true;
            }
        }

        if (p >= end || *p != '#')
            return false;

        ++p;
        const bool hex = p < end && *p == 'x';

        if (hex)
            ++p;

        unsigned long value = 0;
        int digits = 0;

        while (p < end && *p != ';')
        {
            const int digit = hex ? hexValue (*p) : (isDigit (*p) ? *p - '0' : -1);

            if (digit < 0 || ++digits > (hex ? 6 : 7))
                return false;

            value = value * (hex ? 16u : 10u) + (unsigned long) digit;
            ++p;
        }

        if (p >= end || digits == 0)
            return false;

        ++p; // ';'
        return value != 0 && value <= 0x10ffff && ! (value >= 0xd800 && value <= 0xdfff);
    }

    bool attributeValue() noexcept
    {
        if (p >= end || (*p != '"' && *p != '\''))
            return false;

        const unsigned char quote = *p++;

        while (p < end && *p != quote)
        {
            if (*p == '<')
                return false;

            if (*p == '&')
            {
                if (! reference())
                    return false;
            }
            else
            {
                ++p;
            }
        }

        if (p >= end)
            return false;

        ++p;
        return true;
    }

    // A start tag from its '<': true with `selfClosed` set for "<a/>".
    bool startTag (const unsigned char*& nameStart, std::size_t& nameLength, bool& selfClosed) noexcept
    {
        ++p; // '<'

        if (! name (nameStart, nameLength))
            return false;

        for (;;)
        {
            const auto* beforeSpace = p;
            skipWhiteSpace();

            if (p >= end)
                return false;

            if (*p == '>')
            {
                ++p;
                selfClosed = false;
                return true;
            }

            if (*p == '/')
            {
                if (end - p < 2 || p[1] != '>')
                    return false;

                p += 2;
                selfClosed = true;
                return true;
            }

            const unsigned char* attributeStart = nullptr;
            std::size_t attributeLength = 0;

            if (p == beforeSpace || ! name (attributeStart, attributeLength))
                return false;

            skipWhiteSpace();

            if (p >= end || *p != '=')
                return false;

            ++p;
            skipWhiteSpace();

            if (! attributeValue())
                return false;
        }
    }

    // The root element with everything inside it, without recursion.
    bool element() noexcept
    {
        const unsigned char* openNames[depthCapacity];
        std::size_t openLengths[depthCapacity];
        int depth = 0;

        if (p >= end || *p != '<')
            return false;

        for (;;)
        {
            // At the '<' of a start tag.
            const unsigned char* nameStart = nullptr;
            std::size_t nameLength = 0;
            bool selfClosed = false;

            if (! startTag (nameStart, nameLength, selfClosed))
                return false;

            if (selfClosed)
            {
                if (depth == 0)
                    return true;
            }
            else
            {
                if (depth >= maxDepth || depth >= depthCapacity)
                    return false;

                openNames[depth] = nameStart;
                openLengths[depth] = nameLength;
                ++depth;
            }

            // Content of the innermost open element, up to its next start tag.
            for (;;)
            {
                if (! skipMisc() || end - p < 2 || *p != '<')
                    return false;

                if (p[1] == '!' || p[1] == '?')
                    return false;

                if (p[1] != '/')
                    break;

                p += 2;
                const unsigned char* closeStart = nullptr;
                std::size_t closeLength = 0;

                if (! name (closeStart, closeLength)
                    || closeLength != openLengths[depth - 1]
                    || std::memcmp (closeStart, openNames[depth - 1], closeLength) != 0)
                    return false;

                skipWhiteSpace();

                if (p >= end || *p != '>')
                    return false;

                ++p;

                if (--depth == 0)
                    return true;
            }
        }
    }

    const unsigned char* p;
    const unsigned char* const end;
    const int maxDepth;
};
}

inline bool isPlainXmlDocument (const char* text, std::size_t numBytes, PlainXmlLimits limits) noexcept
{
    if (text == nullptr || numBytes == 0 || numBytes > limits.maxBytes || limits.maxDepth < 1)
        return false;

    if (std::memchr (text, 0, numBytes) != nullptr || ! isValidUtf8 (text, numBytes))
        return false;

    return PlainXmlDetail::Checker (text, numBytes, limits.maxDepth).document();
}
}
