#include <gtest/gtest.h>
#include <string>
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include "EngineCore/HighLevel/XML/XMLEscapeTable.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"

namespace
{
std::string Text(const String& s) { return std::string(s.Chars(), s.GetLength()); }
std::string Write(const XMLNode& node, XMLWriteOptions& options = XMLWriteOptions::GetDefault())
{
    return Text(node.ToString(options));
}
}

TEST(XMLEscapeTable, HoldsTheFivePredefinedEntities)
{
    const XMLEscapeTable& table = XMLEscapeTable::GetDefault();
    ASSERT_EQ(table.GetCount(), 5u);
    const char* order = "&\"'<>";
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(table.GetEntry(i)->character, order[i]);
    EXPECT_EQ(table.GetEntry(5), nullptr);
    EXPECT_STREQ(table.FindByChar('<')->entity, "&lt;");
    EXPECT_EQ(table.FindByChar('a'), nullptr);
    EXPECT_EQ(table.FindByEntity("&quot;x")->character, '"');
    EXPECT_EQ(table.FindByEntity("&am"), nullptr);
    EXPECT_EQ(table.FindByEntity("lt;"), nullptr);
    EXPECT_EQ(table.CountEscapable("a<b>&c"), 3u);
}

TEST(XMLEscapeTable, EscapesAndUnescapes)
{
    const XMLEscapeTable& table = XMLEscapeTable::GetDefault();
    const struct
    {
        const char* plain;
        const char* escaped;
    } cases[] = {
        {"plain", "plain"},
        {"a<b & \"c\" 'd'>", "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;"},
        {"&amp;", "&amp;amp;"},
        {"&", "&amp;"},
    };
    for (const auto& c : cases)
    {
        String s(c.plain), out;
        table.Escape(s, out);
        EXPECT_EQ(Text(out), c.escaped);
        table.Unescape(out, out); // in place
        EXPECT_EQ(Text(out), c.plain);
    }
    // The five entities and the numeric references of characters up to 127 are known; the
    // rest is copied unchanged.
    String s("&amp &#60; &lt;&unknown; &#128; &"), out;
    table.Unescape(s, out);
    EXPECT_EQ(Text(out), "&amp < <&unknown; &#128; &");
}

TEST(XMLEscapeTable, DecodesNumericReferencesOfCharactersUpTo127)
{
    // Every way a text is decoded (a copy, in place with the default table's switch, in place
    // entry by entry) reads a reference alike: decimal or hexadecimal, any number of leading
    // zeros, ended by ';', of a character from 1 to 127. Anything else is plain text.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"&#92;", "\\"},
        {"&#x5C;", "\\"},
        {"&#x5c;", "\\"},
        {"&#0092;", "\\"},
        {"&#x000000000000000000005c;", "\\"},
        {"&#1;&#127;&#x7F;&#x7f;", "\x01\x7F\x7F\x7F"},
        {"a&#65;b&#x42;c&#60;&#38;lt;", "aAbBc<&lt;"}, // decoded once: "&#38;lt;" gives "&lt;"
        {"&lt;&#92;&amp;", "<\\&"},
        // Malformed, out of range or cut: copied as they are.
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#0;", "&#0;"},
        {"&#x0;", "&#x0;"},
        {"&#000000000000000000000;", "&#000000000000000000000;"},
        {"&#128;", "&#128;"},
        {"&#x80;", "&#x80;"},
        {"&#255;", "&#255;"},
        {"&#99999999999;", "&#99999999999;"},
        {"&#xFFFFFFFFFFFFFFFF5C;", "&#xFFFFFFFFFFFFFFFF5C;"},
        {"&#X5C;", "&#X5C;"},
        {"&#x5G;", "&#x5G;"},
        {"&#9a;", "&#9a;"},
        {"&#5c;", "&#5c;"},
        {"&# 92;", "&# 92;"},
        {"&#-1;", "&#-1;"},
        {"&#+92;", "&#+92;"},
        {"&#92", "&#92"},
        {"&#x5C", "&#x5C"},
        {"&#", "&#"},
        {"&#x", "&#x"},
        {"& #92;", "& #92;"},
        {"&#&#92;", "&#\\"},
        {"&#9\\2;", "&#9\\2;"},
    };
    const XMLEscapeTable& fast = XMLEscapeTable::GetDefault();
    XMLEscapeEntry        entries[5];
    for (uint32_t i = 0; i < 5; ++i) entries[i] = *fast.GetEntry(i);
    const XMLEscapeTable general(entries, 5);
    for (const auto& c : cases)
    {
        String copied;
        fast.Unescape(String(c.in), copied);
        EXPECT_EQ(Text(copied), c.out) << c.in;
        std::string a(c.in), b(c.in);
        a.resize(fast.UnescapeInPlace(&a[0], uint32_t(a.size())));
        b.resize(general.UnescapeInPlace(&b[0], uint32_t(b.size())));
        EXPECT_EQ(a, c.out) << c.in;
        EXPECT_EQ(b, c.out) << c.in;
    }
    // Only the characters given count: a reference cut by the length is no reference.
    std::string cut("&#92;&#x5C;");
    EXPECT_EQ(fast.UnescapeInPlace(&cut[0], 4), 4u);
    EXPECT_EQ(general.UnescapeInPlace(&cut[0], 10), 6u);
    EXPECT_EQ(cut.substr(0, 6), "\\&#x5C");
    char c = 0;
    EXPECT_EQ(XMLEscapeTable::MatchCharacterReference("&#x5C;", 6, &c), 6u);
    EXPECT_EQ(c, '\\');
    EXPECT_EQ(XMLEscapeTable::MatchCharacterReference("&#x5C;", 5, &c), 0u);
}

TEST(XMLEscapeTable, UnescapesInPlaceAsAnyTableWithTheSameEntries)
{
    // The default table is matched by its own fast path; a table with the same entries goes
    // entry by entry. Both must read every text alike, cut and unknown entities included.
    const XMLEscapeTable& fast = XMLEscapeTable::GetDefault();
    XMLEscapeEntry        entries[5];
    for (uint32_t i = 0; i < 5; ++i) entries[i] = *fast.GetEntry(i);
    const XMLEscapeTable general(entries, 5);
    const char* const    texts[] = {
        "&amp;&quot;&apos;&lt;&gt;", "x &amp y", "&a", "&", "&&amp;;", "&ap;&apos", "&apos;&amp;amp;", "&#60;&unknown;&gt",
        "tail &lt", "&quot", "a&gt;b&lt;c&quot;d", "&l", "&g;", "&amp;&",
        // Runs between entities of seven, eight, nine and many characters, up to the end.
        "&amp;0123456&lt;01234567&gt;012345678&quot;", "x &lt; a run of well over eight characters &amp; another one",
        "&amp;01234567&amp;0123456789abcdef", "&unknown;0123456789&amp", "0123456789&bad0123456789abcdef&gt;",
    };
    for (const char* text : texts)
    {
        std::string a(text), b(text);
        a.resize(fast.UnescapeInPlace(&a[0], uint32_t(a.size())));
        b.resize(general.UnescapeInPlace(&b[0], uint32_t(b.size())));
        EXPECT_EQ(a, b) << text;
    }
    std::string all("&amp;&quot;&apos;&lt;&gt;");
    all.resize(fast.UnescapeInPlace(&all[0], uint32_t(all.size())));
    EXPECT_EQ(all, "&\"'<>");
    std::string runs("&amp;0123456&lt;01234567&gt;012345678&quot;&bad;0123456789abcdef");
    runs.resize(fast.UnescapeInPlace(&runs[0], uint32_t(runs.size())));
    EXPECT_EQ(runs, "&0123456<01234567>012345678\"&bad;0123456789abcdef");
}

TEST(XMLWriter, IndentsWithTabsAndCRLF)
{
    XMLNode r("r");
    r.AppendChild("a")->AppendChild("b");
    EXPECT_EQ(Write(r), "<r>\t<a>\t\t<b/>\r\n\t</a>\r\n</r>");
    EXPECT_EQ(XMLWriteOptions::GetDefault().depth, 0u);

    XMLWriteOptions flat = XMLWriteOptions::GetDefault();
    flat.indent = 0;
    EXPECT_EQ(Write(r, flat), "<r><a><b/></a></r>");

    XMLNode v("v");
    v.SetValue("a<b");
    EXPECT_EQ(Write(v), "<v>a&lt;b</v>");
    flat.escape = 0;
    EXPECT_EQ(Write(v, flat), "<v>a<b</v>");
}

TEST(XMLWriter, WritesAttributesEachFollowedByASpace)
{
    XMLNode e("e");
    e.AppendAttribute("k", "v\"1");
    e.AppendAttribute("empty", "");
    e.AppendAttribute("", "");
    EXPECT_EQ(Write(e), "<e k=\"v&quot;1\" empty=\"\" />");
    EXPECT_EQ(Text(e.GetAttributeAt(1)->ToString(XMLWriteOptions::GetDefault())), "empty=\"\" ");
    EXPECT_EQ(Text(e.GetAttributeAt(2)->ToString(XMLWriteOptions::GetDefault())), "");

    XMLWriteOptions single = XMLWriteOptions::GetDefault();
    single.quote = '\'';
    e.SetValue("x");
    EXPECT_EQ(Write(e, single), "<e k='v&quot;1' empty=\"\" >x</e>");
}

TEST(XMLWriter, WritesABackslashBeforeAClosingCharacterAsAReference)
{
    // The parser reads a backslash as keeping the next character from ending a text: one
    // written just before the closing '<' or quote would swallow it. That backslash alone is
    // written as "&#92;"; the others stay as they are, as texts written before read them.
    XMLNode e("e");
    e.SetValue("C:\\dir\\");
    e.AppendAttribute("p", "x\\");
    e.AppendAttribute("q", "a\\b");
    e.AppendAttribute("r", "\\\\");
    e.AppendAttribute("s", "\\\"");
    EXPECT_EQ(Write(e), "<e p=\"x&#92;\" q=\"a\\b\" r=\"\\&#92;\" s=\"\\&quot;\" >C:\\dir&#92;</e>");

    XMLWriteOptions single = XMLWriteOptions::GetDefault();
    single.quote = '\'';
    XMLNode v("v");
    v.SetValue("\\");
    v.AppendAttribute("p", "\\");
    EXPECT_EQ(Write(v, single), "<v p='&#92;' >&#92;</v>");
    XMLWriteOptions flat = XMLWriteOptions::GetDefault();
    flat.indent = 0;
    EXPECT_EQ(Write(v, flat), "<v p=\"&#92;\" >&#92;</v>");

    // Written after children and before a line break, or as an inner text, the backslash
    // closes nothing; without escaping nothing is changed.
    XMLNode p("p");
    p.AppendChild("c");
    p.SetValue("t\\");
    EXPECT_EQ(Write(p), "<p>\t<c/>t\\\r\n</p>");
    EXPECT_EQ(Write(p, flat), "<p><c/>t&#92;</p>");
    EXPECT_EQ(Text(v.GetInnerText(XMLWriteOptions::GetDefault())), "\\");
    flat.escape = 0;
    EXPECT_EQ(Write(v, flat), "<v p=\"\\\" >\\</v>");
}

TEST(XMLWriter, WritesEveryKind)
{
    XMLNode doc;
    doc.SetKind(kXMLNodeDocument);
    XMLNode* pi = doc.AppendChild("xml");
    pi->SetKind(kXMLNodeProcessingInstruction);
    pi->AppendAttribute("version", "1.0");
    XMLNode* dt = doc.AppendChild("#DOCTYPE", " r");
    dt->SetKind(kXMLNodeDoctype);
    XMLNode* root = doc.AppendChild("r");
    XMLNode* cdata = root->AppendChild("#CDATA", "<raw&>");
    cdata->SetKind(kXMLNodeCData);
    XMLNode* comment = root->AppendChild("#COMMENT", "a<b");
    comment->SetKind(kXMLNodeComment);
    EXPECT_EQ(Write(doc), "<?xml version=\"1.0\" ?><!DOCTYPE r><r>\t<![CDATA[<raw&>]]>\t<!--a<b-->\r\n</r>");
}

TEST(XMLWriter, InnerText)
{
    XMLNode e("e");
    e.SetValue("own");
    EXPECT_EQ(Text(e.GetInnerText(XMLWriteOptions::GetDefault())), "own");
    e.SetValue("");
    e.AppendChild("a", "x&y");
    e.AppendChild("b")->AppendChild("c", "z");
    XMLNode* cdata = e.AppendChild("#CDATA", "<d>");
    cdata->SetKind(kXMLNodeCData);
    XMLNode* comment = e.AppendChild("#COMMENT", "hidden");
    comment->SetKind(kXMLNodeComment);
    EXPECT_EQ(Text(e.GetInnerText(XMLWriteOptions::GetDefault())), "x&amp;yz<d>");
    EXPECT_EQ(Text(e.GetChildInnerText("b", XMLWriteOptions::GetDefault())), "z");
    EXPECT_EQ(Text(e.GetChildInnerText("none", XMLWriteOptions::GetDefault())), "");
}

TEST(XMLWriter, LeavesOutNamesThatWouldAddMarkup)
{
    XMLNode r("r");
    r.AppendChild("ok")->AppendAttribute("a\" evil=\"1", "v");
    r.AppendChild("x><injected/");
    r.AppendChild("bad name");
    r.AppendChild("!--");
    r.AppendChild("?pi");
    XMLNode* fine = r.AppendChild("ns:item-1.\xC3\xA9");
    fine->AppendAttribute("bad=", "1");
    fine->AppendAttribute("good", "1");
    EXPECT_EQ(Write(r), "<r>\t<ok />\t<ns:item-1.\xC3\xA9 good=\"1\" />\r\n</r>");

    const char* refused[] = {"a b", "a\tb", "a<b", "a>b", "a&b", "a\"b", "a'b", "a=b", "a/b", "a?b", "a!b", "a\x7F"};
    for (const char* name : refused) EXPECT_FALSE(XMLNode::IsWritableName(String(name))) << name;
    EXPECT_TRUE(XMLNode::IsWritableName(String("")));
    EXPECT_TRUE(XMLNode::IsWritableName(String("_a.b-c:d")));
}

TEST(XMLWriter, LeavesOutElementsWithoutAName)
{
    // "</>" would not parse: the unnamed element goes, its named siblings stay.
    XMLNode r("r");
    r.AppendChild("")->AppendChild("inner");
    r.AppendChild("b");
    EXPECT_EQ(Write(r), "<r>\t<b/>\r\n</r>");
    XMLNode unnamed("");
    EXPECT_EQ(Write(unnamed), "");
}
