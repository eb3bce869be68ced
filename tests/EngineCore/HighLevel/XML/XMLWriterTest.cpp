#include <gtest/gtest.h>
#include <string>
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include "EngineCore/HighLevel/XML/XMLEscapeTable.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"

namespace
{
std::string Text(const String& s) { return std::string(s.GetText(), s.GetLength()); }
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
    // Only the five entities are known; the rest is copied unchanged.
    String s("&amp &#60; &lt;&unknown; &"), out;
    table.Unescape(s, out);
    EXPECT_EQ(Text(out), "&amp &#60; <&unknown; &");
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
