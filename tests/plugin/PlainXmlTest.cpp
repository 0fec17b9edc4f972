// The check that outside XML passes before JUCE's parser sees it: everything
// JUCE's writer produces for element trees is accepted, the constructs that
// JUCE's reader mishandles are refused.

#include "plugin/PlainXml.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// The first field caps the document's length in bytes (65536 here), and the second is the deepest
// nesting allowed, read below as limits.maxDepth; the last test shows the length cap is inclusive.
constexpr KovraText::PlainXmlLimits limits { 1 << 16, 8 };

// The string's own size is passed rather than stopping at a zero byte, so an embedded NUL reaches
// the check, as the "NUL byte" case needs.
bool accepted (const std::string& text, KovraText::PlainXmlLimits l = limits)
{
    return KovraText::isPlainXmlDocument (text.data(), text.size(), l);
}

TEST (PlainXml, AcceptsWhatJucesWriterProduces)
{
    // Attribute values with every ASCII character, characters of each UTF-8
    // length, and trees up to the depth limit, in one-line and indented form.
    juce::String everyAscii;
    // Starts at 1 because the check refuses a NUL character; 1 through 127 covers every other
    // ASCII code.
    for (juce::juce_wchar c = 1; c < 128; ++c)
        everyAscii << juce::String::charToString (c);

    const juce::String values[] = {
        "",
        "0.800000011920929",
        everyAscii,
        juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9 \xf4\x8f\xbf\xbf")),
        "line\nbreak\rand\ttab",
        "'single' and \"double\" <quotes> & more",
    };

    // A fixed seed makes the numeric attribute values, and so any failing document, the same on
    // every run.
    juce::Random random (42);

    // Depth 1 is the root alone, and each further pass nests one more "Level_" element, so the
    // last pass reaches exactly maxDepth (8). One level more is the "nested too deeply" case
    // below.
    for (int depth = 1; depth <= limits.maxDepth; ++depth)
    {
        juce::XmlElement root ("KOVRAParams");
        auto* element = &root;

        for (int level = 1; level < depth; ++level)
            element = element->createNewChildElement ("Level_" + juce::String (level) + ".x-y:z");

        for (const auto& value : values)
        {
            auto* leaf = element->createNewChildElement ("PARAM");
            leaf->setAttribute ("id", value);
            // A double lets JUCE format the number itself, so the check sees the writer's own
            // numeric text.
            leaf->setAttribute ("value", random.nextDouble());
        }

        // JUCE's output shapes: on one line, indented with the declaration, and indented without
        // it.
        for (const auto& format : { juce::XmlElement::TextFormat().singleLine(), juce::XmlElement::TextFormat(),
                                    juce::XmlElement::TextFormat().withoutHeader() })
        {
            const auto text = root.toString (format).toStdString();
            // The whole document goes into the failure message so the refused text can be read.
            EXPECT_TRUE (accepted (text)) << text;
        }
    }
}

TEST (PlainXml, AcceptsTheSubsetOfXmlItDescribes)
{
    // Each case shows one permitted construct: surrounding white space, a leading declaration in
    // either quote style, and comments before, inside and after the root. Others are space around
    // '=' and before '>', all five named entities, and decimal and hex references up to the
    // highest Unicode code point. The rest are names beginning with '_' and tab or CR LF as
    // separators.
    const char* const cases[] = {
        "<a/>",
        "  <a/>  ",
        "<?xml version=\"1.0\"?><a/>",
        "<?xml version='1.0' encoding='UTF-8'?>\n<!-- comment --><a><!-- inside --></a><!-- after -->\n",
        "<a b='1' c = \"2\" ></a >",
        "<a b=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x41;&#x10FFFF;&#1114111;\"/>",
        "<_a:b.c-d1><x/><y></y></_a:b.c-d1>",
        "<a\tb=\"1\"\r\n/>",
    };

    for (const auto* text : cases)
        EXPECT_TRUE (accepted (text)) << text;
}

TEST (PlainXml, RefusesWhatJucesReaderMishandlesAndAnythingElse)
{
    // One level more than limits.maxDepth, nine here, in an otherwise well-formed document, so
    // only the depth rule can refuse it.
    std::string deep;
    for (int i = 0; i <= limits.maxDepth; ++i) deep += "<a>";
    for (int i = 0; i <= limits.maxDepth; ++i) deep += "</a>";

    struct Case
    {
        const char* what;
        std::string text;
    };
    // Each case breaks one rule, and "what" names it in the failure message. "too many digits"
    // sets the digit cap apart from the value: eight digits are refused even for a small number,
    // while the accepted "&#1114111;" has seven.
    const Case cases[] = {
        { "empty", "" },
        { "white space", " \n" },
        { "text", "hello" },
        { "invalid UTF-8", "<a b=\"\xc3\x28\"/>" },
        { "UTF-8 cut off", "<a/>\xe2\x82" },
        { "encoded surrogate", "<a b=\"\xed\xa0\x80\"/>" },
        { "NUL byte", std::string ("<a/>\0", 5) },
        { "DOCTYPE", "<!DOCTYPE a><a/>" },
        { "DOCTYPE with entities", "<!DOCTYPE a [ <!ENTITY e \"<a>&e;</a>\" > ]><a>&e;</a>" },
        { "declaration not closed", "<?xml version=\"1.0\"<a/>" },
        { "declaration later", "<a/><?xml version=\"1.0\"?>" },
        { "processing instruction", "<a><?pi x?></a>" },
        { "CDATA", "<a><![CDATA[x]]></a>" },
        { "text content", "<a>x</a>" },
        { "entity in content", "<a>&amp;</a>" },
        { "unterminated comment", "<a/><!-- x" },
        { "unclosed element", "<a><b/>" },
        { "close tag of another name", "<a></b>" },
        { "close tag that only starts the same", "<ab></a>" },
        { "stray close tag", "</a>" },
        { "two roots", "<a/><b/>" },
        { "space after <", "< a/>" },
        { "name starting with a digit", "<1a/>" },
        { "non-ASCII name", "<caf\xc3\xa9/>" },
        { "attribute without a value", "<a b/>" },
        { "attribute without quotes", "<a b=1/>" },
        { "attributes without space", "<a b=\"1\"c=\"2\"/>" },
        { "unterminated value", "<a b=\"1/>" },
        { "< in a value", "<a b=\"<\"/>" },
        { "bare &", "<a b=\"&\"/>" },
        { "unknown entity", "<a b=\"&nbsp;\"/>" },
        { "entity in upper case", "<a b=\"&AMP;\"/>" },
        { "entity without ;", "<a b=\"&amp\"/>" },
        { "reference cut off", "<a b=\"&#x" },
        { "reference 0", "<a b=\"&#0;\"/>" },
        { "empty reference", "<a b=\"&#;\"/>" },
        { "surrogate reference", "<a b=\"&#xDFFF;\"/>" },
        { "reference beyond Unicode", "<a b=\"&#x110000;\"/>" },
        { "too many digits", "<a b=\"&#00000065;\"/>" },
        { "decimal reference with a letter", "<a b=\"&#6a;\"/>" },
        { "nested too deeply", deep },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (accepted (c.text)) << c.what;

    // "<a/>" is 4 bytes, so a limit of 3 refuses it and a limit of exactly 4 accepts it.
    EXPECT_FALSE (accepted ("<a/>", { 3, 8 })) << "longer than the limit";
    EXPECT_TRUE (accepted ("<a/>", { 4, 8 }));
    // A null pointer is refused even with a nonzero length.
    EXPECT_FALSE (KovraText::isPlainXmlDocument (nullptr, 4, limits));
}

TEST (PlainXml, WhatItAcceptsJuceParsesIntoTheSameTree)
{
    // A declaration, white space, a comment and both reference kinds together, so the comparison
    // covers each construct the check lets through.
    const std::string text = "<?xml version=\"1.0\"?> <r a=\"&#233;&amp;\"><!-- c --><c i=\"1\"/><c i=\"2\"><d/></c></r>";
    ASSERT_TRUE (accepted (text));

    // The explicit byte count matches how the check measured the same text.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "r");
    // JUCE must expand both references into the same text as the UTF-8 bytes written out directly.
    EXPECT_EQ (xml->getStringAttribute ("a"), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9&")));
    // The comment yields no child, leaving only the two "c" elements.
    ASSERT_EQ (xml->getNumChildElements(), 2);
    // Child 1 is the second "c", whose only child must still be "d", so nesting survives parsing.
    EXPECT_EQ (xml->getChildElement (1)->getChildElement (0)->getTagName(), "d");
}
}
