/*
 * Parses JSON text into trees of FolderJson::Object, accepting and rejecting input the way JUCE's
 * JSON parser does and returning a null pointer instead of throwing. parse() hands the string's
 * UTF-8 bytes to a Parser, which requires an object at the top and descends through parseValue(),
 * parseObject() and parseArray(). One depth counter is shared by objects and arrays. Objects keep
 * their properties in insertion order; Object::set() replaces the value of a repeated name in
 * place. Once enough properties exist, set() builds a name index that find() then uses instead of
 * a linear scan.
 */
#include "engine/FolderJson.h"

#include <cstdint>
#include <string>

namespace FolderJson
{
const juce::var* Object::find (const juce::String& name) const
{
    // A built index is kept up to date by set(), so a miss here means the name is absent.
    if (! index.empty())
    {
        const auto it = index.find (name);
        return it != index.end() ? &properties[it->second].value : nullptr;
    }

    for (const auto& property : properties)
        if (property.name == name)
            return &property.value;

    return nullptr;
}

// Null when the var holds no object, or holds an object of another class.
const Object* Object::of (const juce::var& value) noexcept
{
    return dynamic_cast<const Object*> (value.getObject());
}

void Object::set (juce::String name, juce::var value)
{
    // A repeated name keeps its first position but takes the newest value, so in parsed text the
    // last occurrence of a key wins.
    if (auto* existing = const_cast<juce::var*> (find (name)))
    {
        *existing = std::move (value);
        return;
    }

    // The new property will sit at the current size once it is appended.
    if (! index.empty())
        index.emplace (name, properties.size());

    properties.push_back ({ std::move (name), std::move (value) });

    if (index.empty() && properties.size() >= indexFrom)
        for (size_t i = 0; i < properties.size(); ++i)
            index.emplace (properties[i].name, i);
}

namespace
{
// Reads the UTF-8 text of a juce::String (so in its shortest encoding, which
// lets structural characters be compared byte by byte) the way JUCE's JSON
// parser reads it, failing with `false` where that parser throws.
class Parser
{
public:
    // `text` must be NUL-terminated. `depthLimit` bounds the nesting of objects and arrays counted
    // together.
    Parser (const char* text, int depthLimit) noexcept : p (text), maxDepth (depthLimit) {}

    // Text after the top-level object's closing brace is not examined.
    Object::Ptr parseTopLevel()
    {
        skipWhitespace();

        if (*p != '{')
            return nullptr;

        ++p;
        juce::var result;

        if (! parseObject (result))
            return nullptr;

        return dynamic_cast<Object*> (result.getObject());
    }

private:
    const char* p;
    const int maxDepth;
    int depth = 0;

    // Space plus the control characters 9 to 13.
    static bool isAsciiSpace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

    // JUCE's test: iswspace of the whole character.
    bool isSpaceAt (const char* at, const char*& after) const noexcept
    {
        // A byte below 0x80 is a whole character. Otherwise one UTF-8 sequence is decoded and
        // tested, and `after` points past it in both cases.
        if (static_cast<unsigned char> (*at) < 0x80)
        {
            after = at + 1;
            return isAsciiSpace (*at);
        }

        juce::CharPointer_UTF8 c (at);
        const auto character = c.getAndAdvance();
        after = c.getAddress();
        return juce::CharacterFunctions::isWhitespace (character);
    }

    void skipWhitespace() noexcept
    {
        for (;;)
        {
            if (isAsciiSpace (*p))
            {
                ++p;
                continue;
            }

            const char* after = nullptr;

            // Only bytes of 0x80 and above need decoding; the plain ASCII test above has already
            // failed for this byte.
            if (static_cast<unsigned char> (*p) >= 0x80 && isSpaceAt (p, after))
            {
                p = after;
                continue;
            }

            return;
        }
    }

    // A failed enter() leaves depth raised, which does no harm because the whole parse then fails.
    bool enter() noexcept { return ++depth <= maxDepth; }

    // After the opening quote; leaves p after the closing one.
    bool parseString (char quote, juce::String& out)
    {
        const char* start = p;

        // Fast path: when the closing quote comes before any backslash or NUL, the bytes in
        // between become the string unchanged.
        while (*p != quote && *p != '\\' && *p != 0)
            ++p;

        if (*p == quote)
        {
            out = juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (p));
            ++p;
            return true;
        }

        // Slow path: the escape-free prefix is copied, then each character is decoded, its escape
        // resolved, and re-encoded into the buffer.
        std::string buffer (start, static_cast<size_t> (p - start));

        for (;;)
        {
            juce::CharPointer_UTF8 c (p);
            auto character = c.getAndAdvance();
            p = c.getAddress();

            // Only the quote that opened the string closes it; the other quote character is
            // ordinary text.
            if (character == static_cast<juce::juce_wchar> (quote))
                break;

            if (character == '\\')
            {
                juce::CharPointer_UTF8 e (p);
                character = e.getAndAdvance();
                p = e.getAddress();

                switch (character)
                {
                    case 'a': character = '\a'; break;
                    case 'b': character = '\b'; break;
                    case 'f': character = '\f'; break;
                    case 'n': character = '\n'; break;
                    case 'r': character = '\r'; break;
                    case 't': character = '\t'; break;

                    case 'u':
                    {
                        character = 0;

                        for (int i = 0; i < 4; ++i)
                        {
                            juce::CharPointer_UTF8 h (p);
                            const int digit = juce::CharacterFunctions::getHexDigitValue (h.getAndAdvance());
                            p = h.getAddress();

                            if (digit < 0)
                                return false;

                            character = (character << 4) + static_cast<juce::juce_wchar> (digit);
                        }

                        break;
                    }

                    default: break;
                }
            }

            if (character == 0)
                return false;

            // Eight zeroed bytes hold any single UTF-8 character.
            char encoded[8] {};
            juce::CharPointer_UTF8 writer (encoded);
            writer.write (character);
            buffer.append (encoded, static_cast<size_t> (writer.getAddress() - encoded));
        }

        out = juce::String (juce::CharPointer_UTF8 (buffer.data()), juce::CharPointer_UTF8 (buffer.data() + buffer.size()));
        return true;
    }

    static bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    // At the number's first digit.
    bool parseNumber (bool negative, juce::var& out)
    {
        // The sign has already been consumed by parseValue().
        const char* start = p;

        // The digits as written: the integer part without leading zeros, the
        // fraction, and the exponent's digits without leading zeros.
        const char* integerEnd = start;
        while (isDigit (*integerEnd))
            ++integerEnd;

        const char* significant = start;
        while (significant != integerEnd && *significant == '0')
            ++significant;

        const auto integerDigits = static_cast<size_t> (integerEnd - significant);
        const char* spanEnd = integerEnd;
        const char* fractionStart = spanEnd;

        if (*spanEnd == '.')
        {
            fractionStart = ++spanEnd;

            while (isDigit (*spanEnd))
                ++spanEnd;
        }

        const char* fractionEnd = spanEnd;
        const char* exponentDigits = nullptr;
        const char* exponentEnd = nullptr;
        bool negativeExponent = false;

        if (*spanEnd == 'e' || *spanEnd == 'E')
        {
            const char* q = spanEnd + 1;
            negativeExponent = *q == '-';

            if (*q == '-' || *q == '+')
                ++q;

            if (isDigit (*q))
            {
                while (*q == '0')
                    ++q;

                exponentDigits = q;

                while (isDigit (*q))
                    ++q;

                exponentEnd = q;
                spanEnd = q;
            }
        }

        const size_t exponentLength = exponentDigits != nullptr ? static_cast<size_t> (exponentEnd - exponentDigits) : 0;

        // An integer part that cannot fit in int64 (more than 19 significant digits, or 19 digits
        // above the maximum) or an exponent of more than 9 digits takes the rewrite below.
        const bool integerTooLong = integerDigits > 19
                                    || (integerDigits == 19 && std::string (significant, integerEnd) > "9223372036854775807");
        const bool exponentTooLong = exponentLength > 9;

        // Example: 12345678901234567890.5e3 has 20 integer digits and becomes
        // 0.123456789012345678905e23, which equals 3 + 20.
        if (integerTooLong || exponentTooLong)
        {
            // The same value in a form that a double reader takes right:
            // 0.<digits>e<exponent>.
            int64_t exponent = exponentTooLong ? int64_t (999999999)
                                               : (exponentLength == 0 ? 0 : std::stoll (std::string (exponentDigits, exponentEnd)));
            exponent = (negativeExponent ? -exponent : exponent) + static_cast<int64_t> (integerDigits);

            std::string rewritten = "0.";
            rewritten.append (significant, integerEnd);
            rewritten.append (fractionStart, fractionEnd);
            rewritten += "e" + std::to_string (exponent);

            auto reader = juce::CharPointer_UTF8 (rewritten.c_str());
            const auto value = juce::CharacterFunctions::readDoubleValue (reader);
            out = negative ? -value : value;
            p = spanEnd;
            return true;
        }

        // As JUCE's parser reads it.
        int64_t value = 0;
        const char* q = start;

        while (isDigit (*q))
            value = value * 10 + (*q++ - '0');

        // With a fraction or an exponent, the double reader starts again at the first digit, and p
        // goes wherever it stopped.
        if (*q == 'e' || *q == 'E' || *q == '.')
        {
            auto reader = juce::CharPointer_UTF8 (start);
            const auto asDouble = juce::CharacterFunctions::readDoubleValue (reader);
            p = reader.getAddress();
            out = negative ? -asDouble : asDouble;
            return true;
        }

        const char* after = nullptr;

        // After an integer, only a comma, a closing brace or bracket, the end of text or
        // whitespace may follow, so "12x" fails.
        if (! (*q == ',' || *q == '}' || *q == ']' || *q == 0 || isSpaceAt (q, after)))
            return false;

        p = q;
        const auto corrected = negative ? -value : value;
        // The test is on the magnitude: 2147483648 >> 31 is 1, so it is stored as int64, and so is
        // -2147483648.
        out = (value >> 31) != 0 ? juce::var (static_cast<juce::int64> (corrected)) : juce::var (static_cast<int> (corrected));
        return true;
    }

    // On a mismatch, p stays at the differing character. The character after a full match is
    // checked by the caller's separator test.
    bool matchWord (const char* rest) noexcept
    {
        for (; *rest != 0; ++rest, ++p)
            if (*p != *rest)
                return false;

        return true;
    }

    bool parseValue (juce::var& out)
    {
        skipWhitespace();
        const char c = *p;

        switch (c)
        {
            case '{': ++p; return parseObject (out);
            case '[': ++p; return parseArray (out);

            case '"':
            // Strings may open with either quote character.
            case '\'':
            {
                ++p;
                juce::String text;

                if (! parseString (c, text))
                    return false;

                out = std::move (text);
                return true;
            }

            // Whitespace may separate the minus sign from its digits, but a digit must follow.
            case '-':
                ++p;
                skipWhitespace();
                return isDigit (*p) && parseNumber (true, out);

            case 't':
                ++p;
                out = true;
                return matchWord ("rue");
            case 'f':
                ++p;
                out = false;
                return matchWord ("alse");
            case 'n':
                ++p;
                out = juce::var();
                return matchWord ("ull");

            default:
                // A number cannot start with '.' or '+'.
                return isDigit (c) && parseNumber (false, out);
        }
    }

    // After the opening brace.
    bool parseObject (juce::var& out)
    {
        if (! enter())
            return false;

        // Owned by the pointer, so a failed parse frees the partly filled object.
        juce::ReferenceCountedObjectPtr<Object> object (new Object());

        for (;;)
        {
            skipWhitespace();

            if (*p == '}')
            {
                ++p;
                break;
            }

            if (*p != '"')
                return false;

            ++p;
            juce::String name;

            if (! parseString ('"', name) || name.isEmpty())
                return false;

            skipWhitespace();

            if (*p != ':')
                return false;

            ++p;
            juce::var value;

            if (! parseValue (value))
                return false;

            object->set (std::move (name), std::move (value));
            skipWhitespace();

            // A comma directly before '}' is accepted, because the top of the loop checks for the
            // closing brace first.
            if (*p == ',')
            {
                ++p;
                continue;
            }

            if (*p == '}')
            {
                ++p;
                break;
            }

            return false;
        }

        // The depth counter goes back down only on success.
        --depth;
        out = juce::var (object.get());
        return true;
    }

    // After the opening bracket.
    bool parseArray (juce::var& out)
    {
        if (! enter())
            return false;

        juce::Array<juce::var> elements;

        for (;;)
        {
            skipWhitespace();

            if (*p == ']')
            {
                ++p;
                break;
            }

            // The end of the text inside an array fails here. As in objects, a trailing comma
            // before ']' is accepted.
            if (*p == 0)
                return false;

            juce::var element;

            if (! parseValue (element))
                return false;

            elements.add (std::move (element));
            skipWhitespace();

            if (*p == ',')
            {
                ++p;
                continue;
            }

            if (*p == ']')
            {
                ++p;
                break;
            }

            return false;
        }

        --depth;
        out = juce::var (std::move (elements));
        return true;
    }
};
} // namespace

// The raw UTF-8 buffer lives as long as `text` does. A null pointer means the text failed to parse
// or the nesting went deeper than maxDepth.
Object::Ptr parse (const juce::String& text, int maxDepth)
{
    return Parser (text.toRawUTF8(), maxDepth).parseTopLevel();
}
}
