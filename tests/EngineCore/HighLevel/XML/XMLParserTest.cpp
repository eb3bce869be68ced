#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLParser.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"

namespace
{
std::string Text(const String& s) { return std::string(s.Chars(), s.GetLength()); }

std::string Written(const XMLObject& xml)
{
    String out;
    EXPECT_TRUE(xml.ToString(out));
    return Text(out);
}

struct ErrorCase
{
    const char* text;
    const char* message;
    uint32_t    code;
    uint32_t    offset;
};
}

TEST(XMLParserHelpers, ScanWithEscapes)
{
    const char* t = "ab\\<c<d";
    EXPECT_EQ(XMLParser::FindChar(t, '<', 0), t + 3);
    EXPECT_EQ(XMLParser::FindChar(t, '<', '\\'), t + 5);
    EXPECT_EQ(*XMLParser::FindChar("ab\\", '<', '\\'), 0);
    EXPECT_EQ(XMLParser::FindChar(nullptr, '<', 0), nullptr);
    const char* u = "a\\ b c";
    EXPECT_EQ(XMLParser::FindAnyOf(u, " =", 0), u + 2);
    EXPECT_EQ(XMLParser::FindAnyOf(u, " =", '\\'), u + 2); // the escaped character is still tested
    const char* w = "a\\\\b c";
    EXPECT_EQ(XMLParser::FindAnyOf(w, "\\", '\\'), w + 2); // an escaped escape character is tested
    EXPECT_EQ(XMLParser::CompareN("<!DocType x", "<!DOCTYPE", 9, 0), 0);
    EXPECT_NE(XMLParser::CompareN("<!Doc", "<!DOCTYPE", 9, 0), 0);
    EXPECT_EQ(XMLParser::CompareN("abc", "xyz", 0, 0), 0);
    EXPECT_EQ(XMLParser::CompareN("a\\bc", "abc", 3, '\\'), 0);
    const char* v = "x \\-->y-->z";
    const char* end = nullptr;
    EXPECT_EQ(XMLParser::FindText(v, "-->", 3, 0), v + 3);
    EXPECT_EQ(XMLParser::FindText(v, "-->", 3, '\\', &end), v + 3); // the escaped '-' may start a match
    EXPECT_EQ(end, v + 6);
    const char* x = "-\\->";
    EXPECT_EQ(XMLParser::FindString(x, "-->", '\\', &end), x); // escapes inside a match are skipped
    EXPECT_EQ(end, x + 4);
    EXPECT_EQ(XMLParser::CountUnescaped('\\', "a\\bc\\", nullptr), 3u);
    char buffer[16];
    EXPECT_STREQ(XMLParser::CopyUnescaped(buffer, '\\', "a\\bc\\\\d", nullptr), "abc\\d");
    EXPECT_EQ(*XMLParser::SkipSpaces(" \t\r\n\v\fx"), 'x');
}

TEST(XMLParserHelpers, ExtractTextKeepsSpacesButNotLineBreaks)
{
    const struct
    {
        const char* in;
        bool        trim;
        const char* out;
    } cases[] = {
        {"\n\t  text here \r\n", false, "  text here "},
        {"\n\t  text here \r\n", true, "text here"},
        {"\t   \n", false, ""},
        {"  \n  ", false, "  \n  "}, // only tabs and line ends leave the edges
        {"", false, ""},
    };
    for (const auto& c : cases)
    {
        String out("old");
        XMLParser::ExtractText(c.in, c.in + std::strlen(c.in), out, c.trim);
        EXPECT_EQ(Text(out), c.out) << '"' << c.in << '"';
    }
}

TEST(XMLParser, RecordsTheFirstErrorWithCodeAndOffset)
{
    const ErrorCase cases[] = {
        {"   ", "'<' not found.", 3, 3},
        {"<abc", "'>' not found.", 3, 1},
        {"<?xml version='1.0'", "?> expected.", 3, 0},
        {"<!-- never closed", "--> expected.", 3, 0},
        {"<r><![CDATA[ open", "]]> expected.", 3, 3},
        {"<!DOCTYPE r", "> expected.", 3, 0},
        {"<!DOCTYPE r [ <!ELEMENT r ANY> <r/>", "> expected.", 3, 0},
        {"<!DOCTYPE r [ <!-- ]> --> <r/>", "> expected.", 3, 0},
        {"<a b", "a has an attribute without value.", 4, 3},
        {"<a b=\"x", "End of \"b\" value not found.", 4, 7},
        {"<a b=x", "End of \"b\" value not found.", 4, 5},
        {"<a/ >", "a is not closed.", 2, 3},
        {"<a>text", "a is not closed.", 2, 3},
        {"<a><b/>text", "a is not closed.", 2, 7},
        {"<a></a", "a is not closed.", 2, 5},
        {"<a></b>", "a is not closed.", 3, 7},
        {"<a><b></c></a>", "b is not closed.", 3, 10},
        // The text ends inside an open element: failure without a message.
        {"<a><b/>", "no error occurs", 0, 0},
        {"<a><!--c-->", "no error occurs", 0, 0},
        {"<a></", "no error occurs", 0, 0},
    };
    for (const ErrorCase& c : cases)
    {
        XMLObject xml;
        EXPECT_FALSE(xml.CreateFromString(c.text)) << c.text;
        EXPECT_TRUE(xml.IsEmpty()) << c.text;
        const XMLParseOptions& o = xml.GetParseOptions();
        EXPECT_EQ(Text(o.errorMessage), c.message) << c.text;
        EXPECT_EQ(o.errorCode, c.code) << c.text;
        EXPECT_EQ(o.errorOffset, c.offset) << c.text;
        EXPECT_EQ(o.errorFlag != 0, c.code != 0) << c.text;
    }
}

TEST(XMLParser, KeepsOnlyTheFirstErrorAndResets)
{
    XMLObject xml;
    // The unterminated comment after the root records its error; the parse itself succeeds.
    EXPECT_TRUE(xml.CreateFromString("<r/><!-- open"));
    EXPECT_TRUE(xml.HasParseError());
    EXPECT_EQ(Text(xml.GetParseErrorMessage()), "--> expected.");
    EXPECT_EQ(xml.GetParseOptions().errorOffset, 4u);
    String out("untouched");
    EXPECT_FALSE(xml.ToString(out));
    EXPECT_EQ(Text(out), "untouched");

    EXPECT_TRUE(xml.CreateFromString("<r/>"));
    EXPECT_FALSE(xml.HasParseError());
    EXPECT_EQ(xml.GetParseOptions().errorOffset, 0u);
    EXPECT_EQ(xml.GetParseOptions().errorCode, 0u);
    EXPECT_EQ(Text(xml.GetParseErrorMessage()), "no error occurs");
}

TEST(XMLParser, LimitsNestingDepth)
{
    std::string deep, ok;
    for (uint32_t i = 0; i < 100000; ++i) deep += "<a>";
    for (uint32_t i = 0; i < XMLNode::kMaxParseDepth; ++i) ok += "<a>";
    for (uint32_t i = 0; i < XMLNode::kMaxParseDepth; ++i) ok += "</a>";

    XMLObject xml;
    EXPECT_FALSE(xml.CreateFromString(deep.c_str()));
    EXPECT_EQ(xml.GetParseOptions().errorCode, uint32_t(kXMLParseErrorTooDeep));
    EXPECT_EQ(xml.GetParseOptions().errorOffset, 3u * XMLNode::kMaxParseDepth);

    EXPECT_TRUE(xml.CreateFromString(ok.c_str()));
    EXPECT_EQ(xml.GetRootElement()->CountDescendants(), XMLNode::kMaxParseDepth - 1);
}

TEST(XMLParser, ReadsAndWritesBackDocuments)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"<a/>", "<a/>"},
        {"<a></a>", "<a/>"},
        {"<a> \t\r\n </a>", "<a/>"},
        {"<a></a   >ignored <b/>", "<a/>"},
        {"<?xml version='1.0'?>\n<!-- c -->\n<!DOCTYPE r>\n<r/>\n<!--after-->trailing text",
         "<?xml version=\"1.0\" ?><!-- c --><!DOCTYPE r><r/><!--after-->"},
        {"<!doctype html><html/>", "<!DOCTYPE html><html/>"},
        {"<a x=\"1 &amp; 2\" y=plain z w='q\\'s'/>", "<a x=\"1 &amp; 2\" y=\"plain\" z=\"\" w=\"q\\&apos;s\" />"},
        {"<v>a &lt; b</v>", "<v>a &lt; b</v>"},
        {"<v>\n\t  text  \n</v>", "<v>  text  </v>"},
        {"<a>text<b/>more</a>", "<a>text</a>"},
        {"<a><b/>tail</a>", "<a>\t<b/>tail\r\n</a>"},
        {"<a><!--c--><b/></a>", "<a>\t<!--c-->\t<b/>\r\n</a>"},
        {"<a>v<!--c--></a>", "<a>v</a>"},
        {"<a><![CDATA[<x>&amp;]]></a>", "<a>\t<![CDATA[<x>&amp;]]>\r\n</a>"},
        {"<r><a><b/></a><c k=\"v\">t</c></r>", "<r>\t<a>\t\t<b/>\r\n\t</a>\t<c k=\"v\" >t</c>\r\n</r>"},
        {"<A><B></B ></A>", "<A>\t<B/>\r\n</A>"},
    };
    for (const auto& c : cases)
    {
        XMLObject xml;
        ASSERT_TRUE(xml.CreateFromString(c.in)) << c.in << ": " << Text(xml.GetParseErrorMessage());
        EXPECT_FALSE(xml.HasParseError()) << c.in;
        EXPECT_EQ(Written(xml), c.out) << c.in;
    }
}

TEST(XMLParser, DecodesTheFiveEntitiesAndReferencesOfCharactersUpTo127)
{
    XMLObject xml;
    ASSERT_TRUE(xml.CreateFromString("<v a='&quot;&#34;&#128;'>&amp &#60; &gt;&#x5C;</v>"));
    XMLNode* v = xml.GetRootElement();
    EXPECT_STREQ(v->GetValue().Chars(), "&amp < >\\");
    EXPECT_STREQ(v->GetAttributeValue("a"), "\"\"&#128;");

    // Every way a text is read decodes alike: character data decoded as it is scanned (a parse
    // in its own copy), texts copied one by one (a watched parse), quoted and bare attribute
    // values, and a node parsed without an arena.
    const struct
    {
        const char* written;
        const char* read;
    } cases[] = {
        {"&#92;", "\\"},
        {"x&#x5C;", "x\\"},
        {"&#x5c;&#0092;&#x00000000000000000005C;", "\\\\\\"},
        {"a&#65;&#x42;&#127;&#1;", "aAB\x7F\x01"},
        {"&#60;b&#62;", "<b>"},
        {"&#38;lt;", "&lt;"},
        {"\\&#92;", "\\\\"}, // a backslash keeps no reference from starting
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#0;", "&#0;"},
        {"&#128;", "&#128;"},
        {"&#99999999999;", "&#99999999999;"},
        {"&#X5C;", "&#X5C;"},
        {"&#92 &#x5C", "&#92 &#x5C"},
    };
    for (const auto& c : cases)
    {
        const std::string text = std::string("<r><t>") + c.written + "</t><a k=\"" + c.written + "\" j='" + c.written +
                                 "' b=" + c.written + " /><z>a text run longer than one block " + c.written + "</z></r>";
        const std::string longer = std::string("a text run longer than one block ") + c.read;
        for (int way = 0; way < 3; ++way)
        {
            XMLObject       object;
            XMLNode         alone;
            XMLParseOptions options;
            options.SetDefaults();
            const XMLNode* root = nullptr;
            if (way == 2)
            {
                ASSERT_NE(alone.ParseElement(nullptr, options, text.c_str()), nullptr) << text;
                root = &alone;
            }
            else
            {
                if (way == 1) object.SetCallbacks([] {}, nullptr, 0);
                ASSERT_TRUE(object.CreateFromString(text.c_str())) << text;
                root = object.GetRootElement();
            }
            ASSERT_NE(root, nullptr);
            const XMLNode* a = root->FindChild("a");
            ASSERT_TRUE(a && root->FindChild("t") && root->FindChild("z")) << way << ": " << text;
            EXPECT_EQ(Text(root->FindChild("t")->GetValue()), c.read) << way << ": " << text;
            EXPECT_EQ(Text(root->FindChild("z")->GetValue()), longer) << way << ": " << text;
            EXPECT_STREQ(a->GetAttributeValue("k"), c.read) << way << ": " << text;
            EXPECT_STREQ(a->GetAttributeValue("j"), c.read) << way << ": " << text;
            if (!std::strchr(c.written, ' '))
            {
                EXPECT_STREQ(a->GetAttributeValue("b"), c.read) << way << ": " << text;
            }
        }
    }
}

TEST(XMLParser, ReadsBackValuesEndingInABackslash)
{
    // Texts and attribute values ending in one or more backslashes, written and read back:
    // the same values, and the same text when written again. The backslash before a closing
    // '<' or quote is written as a reference; the others stay as written before.
    const char* const values[] = {"\\", "a\\", "C:\\dir\\", "\\\\", "\\\\\\", "a\\b\\", "<\\", "&\\", "\"\\", "'\\", "&#92;", "\\&#92;\\", "\\x"};
    for (const char* value : values)
    {
        XMLObject xml;
        ASSERT_TRUE(xml.CreateFromString("<r><p><c/></p></r>"));
        XMLNode* r = xml.GetRootElement();
        r->AppendChild("t", value);
        r->AppendChild("a")->AppendAttribute("k", value);
        XMLNode* p = r->FindChild("p");
        p->AppendAttribute("k", value);
        p->FindChild("c")->AppendAttribute("k", value);
        p->FindChild("c")->SetValue(value);
        const std::string written = Written(xml);
        XMLWriteOptions single = XMLWriteOptions::GetDefault();
        single.quote = '\'';
        const std::string singleQuoted = Text(xml.GetDocument().ToString(single));
        for (const std::string& text : {written, singleQuoted})
        {
            for (int watched = 0; watched < 2; ++watched)
            {
                XMLObject back;
                if (watched) back.SetCallbacks([] {}, nullptr, 0);
                ASSERT_TRUE(back.CreateFromString(text.c_str())) << text << ": " << Text(back.GetParseErrorMessage());
                const XMLNode* root = back.GetRootElement();
                ASSERT_NE(root, nullptr);
                ASSERT_TRUE(root->FindChild("t") && root->FindChild("a") && root->FindChild("p")) << text;
                EXPECT_EQ(Text(root->FindChild("t")->GetValue()), value) << text;
                EXPECT_STREQ(root->FindChild("a")->GetAttributeValue("k"), value) << text;
                const XMLNode* p2 = root->FindChild("p");
                ASSERT_NE(p2->FindChild("c"), nullptr) << text;
                EXPECT_STREQ(p2->GetAttributeValue("k"), value) << text;
                EXPECT_STREQ(p2->FindChild("c")->GetAttributeValue("k"), value) << text;
                EXPECT_EQ(Text(p2->FindChild("c")->GetValue()), value) << text;
                EXPECT_EQ(Written(back), written) << text;
            }
        }
    }
    // Only the backslash before the closing character is written otherwise.
    XMLObject xml;
    ASSERT_TRUE(xml.CreateFromString("<r/>"));
    xml.GetRootElement()->SetValue("a\\b\\");
    xml.GetRootElement()->AppendAttribute("k", "\\c\\\\");
    EXPECT_EQ(Written(xml), "<r k=\"\\c\\&#92;\" >a\\b&#92;</r>");
    // Texts written before, whose backslashes stand before other characters, read as they did.
    ASSERT_TRUE(xml.CreateFromString("<r k=\"a\\\"b\\\\\">a\\<b\\\\</r>"));
    EXPECT_STREQ(xml.GetRootElement()->GetAttributeValue("k"), "a\\\"b\\\\");
    EXPECT_EQ(Text(xml.GetRootElement()->GetValue()), "a\\<b\\\\");
}

TEST(XMLParser, BuildsTheDocumentAroundTheRoot)
{
    XMLObject xml;
    ASSERT_TRUE(xml.CreateFromString("<?xml version='1.0'?><!--c--><!DOCTYPE r><r/><!--d-->"));
    const XMLNode& doc = xml.GetDocument();
    ASSERT_EQ(doc.GetChildCount(), 5u);
    const XMLNodeKind kinds[] = {kXMLNodeProcessingInstruction, kXMLNodeComment, kXMLNodeDoctype, kXMLNodeElement, kXMLNodeComment};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(doc.GetChildAt(i)->GetKind(), kinds[i]) << i;
    XMLNode* pi = doc.GetChildAt(0);
    EXPECT_STREQ(pi->GetName().Chars(), "xml");
    ASSERT_EQ(pi->GetAttributeCount(), 1u);
    EXPECT_STREQ(pi->GetAttributeValue("version"), "1.0");
    EXPECT_STREQ(doc.GetChildAt(1)->GetName().Chars(), "#COMMENT");
    EXPECT_STREQ(doc.GetChildAt(2)->GetValue().Chars(), " r");
    EXPECT_EQ(xml.GetRootElement(), doc.GetChildAt(3));
    EXPECT_EQ(xml.GetRootElement()->GetParent(), &doc);
}

TEST(XMLParser, SkipsTheInternalSubsetOfADocumentType)
{
    // Markup declarations, literals, comments and instructions inside the brackets all hold
    // characters that would end a plain declaration early.
    const std::string subset =
        " catalogue SYSTEM \"cat.dtd\" [\n"
        "  <!ELEMENT catalogue (item)*>\n"
        "  <!ATTLIST item id CDATA #REQUIRED note CDATA \"a > b ]\">\n"
        "  <!ENTITY legal '<p>&#169; \"x\"</p>'>\n"
        "  <!-- ']>' inside a comment, and a quote: \" -->\n"
        "  <?tool ]> ?>\n"
        "  <!NOTATION png SYSTEM \"image/png\">\n"
        "]";
    const std::string text = "<?xml version='1.0'?>\n<!DOCTYPE" + subset +
                             ">\n<catalogue><item id='1'/><item id='2'><name>b</name></item>"
                             "<item id='3'/></catalogue>";
    XMLObject xml;
    ASSERT_TRUE(xml.CreateFromString(text.c_str())) << Text(xml.GetParseErrorMessage());
    const XMLNode& doc = xml.GetDocument();
    ASSERT_EQ(doc.GetChildCount(), 3u);
    EXPECT_EQ(doc.GetChildAt(1)->GetKind(), kXMLNodeDoctype);
    EXPECT_EQ(Text(doc.GetChildAt(1)->GetValue()), subset);
    XMLNode* root = xml.GetRootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName().Chars(), "catalogue");
    EXPECT_EQ(root->CountDescendants(), 4u);
    EXPECT_EQ(root->CountChildrenWithName("item"), 3u);
    // Written back whole, the declaration reads again the same way.
    XMLObject again;
    ASSERT_TRUE(again.CreateFromString(Written(xml).c_str()));
    EXPECT_EQ(Text(again.GetDocument().GetChildAt(1)->GetValue()), subset);
    EXPECT_EQ(again.GetRootElement()->CountDescendants(), 4u);
}

TEST(XMLParser, ReportsProgress)
{
    static int changes = 0, polls = 0;
    changes = polls = 0;
    XMLObject xml;
    xml.SetCallbacks([] { ++changes; }, [](uintptr_t data) { polls += int(data); }, 1);
    const char* text = "<r><a/><b/></r>";
    ASSERT_TRUE(xml.CreateFromString(text));
    EXPECT_EQ(xml.GetTotal(), uint32_t(std::strlen(text)));
    EXPECT_EQ(xml.GetPosition(), xml.GetTotal());
    // The start, one per element (r, a, b) and the end.
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(polls, 5);
}

namespace
{
// Every name and value of the subtree ends where its length says (a text kept as a span of
// the parsed copy must have had its terminator written).
void ExpectTerminated(const XMLNode& node, const std::string& where)
{
    EXPECT_EQ(std::strlen(node.GetName().Chars()), node.GetName().GetLength()) << where;
    EXPECT_EQ(std::strlen(node.GetValue().Chars()), node.GetValue().GetLength()) << where << " " << Text(node.GetName());
    for (uint32_t i = 0; i < node.GetAttributeCount(); ++i)
    {
        const XMLAttribute* a = node.GetAttributeAt(i);
        EXPECT_EQ(std::strlen(a->GetName().Chars()), a->GetName().GetLength()) << where;
        EXPECT_EQ(std::strlen(a->GetValue().Chars()), a->GetValue().GetLength()) << where << " " << Text(a->GetName());
    }
    for (uint32_t i = 0; i < node.GetChildCount(); ++i) ExpectTerminated(*node.GetChildAt(i), where);
}
}

TEST(XMLParser, ReadsTheSameTreeWhetherWatchedOrNot)
{
    // A parse nobody watches keeps its texts in its own copy of the document; one whose
    // progress is watched copies them one by one. Both must read every document alike, leave
    // the caller's text alone and give positions in it.
    std::string many = "<many";
    for (int i = 0; i < 90; ++i) many += " a" + std::to_string(i) + (i % 2 ? "='v" : "=\"v") + std::to_string(i) + (i % 2 ? "'" : "\"");
    many += ">text</many>";
    const std::string docs[] = {
        "<?xml version=\"1.0\" encoding='UTF-8'?>\n<!DOCTYPE r [ <!ENTITY e \"x\"> ]>\n<!-- lead -->"
        "<r a=\"1\" b='x &amp; y' c=bare d = \"spaced\"><p>one &lt;two&gt;<!--c--></p><q\t/><s>\n\t text \t\n</s>"
        "<t><![CDATA[ <raw> ]]></t><e></e >tail</r>\n<!-- after -->",
        "<r><a>x</a><a>y</a><b k=\"&quot;q&quot;\"/>last</r>",
        "<r x=\"a\\\"b\">esc \\< aped</r>",
        many,
        "<r><a><b/><!--c--><c y='2'><d/></c></r>", // fails: wrong end tag deep inside
        "<r><a z=\"1\"><b/></a><e k=\"unterminated/></r>",
        "<r a=\"1\" b", // fails inside the attributes of a named element
        // name="value" beside every shape that is read another way: empty, blank at either
        // end, markup and the other quote inside, entities that shrink the value to its last
        // character or to one, an escaped escape before the quote, an unknown entity.
        "<r e=\"\" s=\" lead\" t='trail ' m=\"a>b/c\" q='say \"hi\"' n=\"x&amp;\" o='&lt;' b=\"x\\\\\" u=\"&bogus;\">"
        "<k a=\"1\"/><k2 a=\"1\" z=\"2\"></k2></r>",
        // End tags whose names are long, prefixes of the open name, or longer than it.
        "<abcdefghijklm><abcdefghijkl></abcdefghijkl ><abcd></abcd></abcdefghijklm>",
        "<abcdefghijklm><x></x></abcdefghijklx>", // fails: differs in the last byte
        "<ab><c/></abc>",                          // fails: longer than the open name
        "<abc><c/></ab>",                          // fails: a prefix of the open name
        "<abc></abc",                              // fails: the document ends inside the end tag
        // Texts whose entities are decoded as they are read: at either end, side by side, cut,
        // unknown, escaped, behind runs longer than a block, only blanks around them, and a
        // tail after a child.
        "<r><a>&lt;</a><b>&amp;&amp;&quot;&apos;&gt;x</b><c>\n\t &lt;in&gt; \t\n</c><d>&am</d><e>&&amp;;&bogus;</e>"
        "<f>\\&amp;\\<\\\\&lt;</f><g>a run longer than one block &lt;and another one, longer still&gt; end</g>"
        "<h>&lt;<i/>&gt;tail</h><k>a&lt;b&gt;c&quot;d&apos;e&amp;f&lt;g&gt;h&quot;i&apos;j&amp;k&lt;l&gt;m</k></r>",
    };
    for (const std::string& doc : docs)
    {
        const std::string text = doc;
        XMLObject         quiet;
        const bool        quietOk = quiet.CreateFromString(text.c_str());
        EXPECT_EQ(text, doc) << "the caller's text is not written";
        XMLObject watched;
        watched.SetCallbacks([] {}, nullptr, 0);
        const bool watchedOk = watched.CreateFromString(text.c_str());
        ASSERT_EQ(quietOk, watchedOk) << doc;
        const XMLParseOptions& q = quiet.GetParseOptions();
        const XMLParseOptions& w = watched.GetParseOptions();
        EXPECT_EQ(Text(q.errorMessage), Text(w.errorMessage)) << doc;
        EXPECT_EQ(q.errorCode, w.errorCode) << doc;
        EXPECT_EQ(q.errorOffset, w.errorOffset) << doc;
        if (!quietOk) continue;
        EXPECT_EQ(Written(quiet), Written(watched)) << doc;
        ExpectTerminated(quiet.GetDocument(), doc);

        // Parse gives back positions in the text it was given.
        XMLObject direct;
        const char* end = direct.Parse(text.c_str());
        ASSERT_NE(end, nullptr) << doc;
        EXPECT_TRUE(end >= text.c_str() && end <= text.c_str() + text.size()) << doc;
        EXPECT_EQ(Written(direct), Written(quiet)) << doc;
    }
    // Values read in place end where they should, unescaped.
    XMLObject shapes;
    ASSERT_TRUE(shapes.CreateFromString(docs[7].c_str()));
    const XMLNode* root = shapes.GetRootElement();
    ASSERT_NE(root, nullptr);
    const struct
    {
        const char* name;
        const char* value;
    } values[] = {{"e", ""}, {"m", "a>b/c"}, {"q", "say \"hi\""}, {"n", "x&"}, {"o", "<"}, {"u", "&bogus;"}};
    for (const auto& v : values)
    {
        const char* value = root->GetAttributeValue(v.name);
        ASSERT_NE(value, nullptr) << v.name;
        EXPECT_STREQ(value, v.value) << v.name;
    }
    // Texts decoded as they are read hold what the table's own unescape gives.
    XMLObject texts;
    ASSERT_TRUE(texts.CreateFromString(docs[sizeof(docs) / sizeof(docs[0]) - 1].c_str())); // the last
    const struct
    {
        const char* name;
        const char* value;
    } decoded[] = {
        {"a", "<"},
        {"b", "&&\"'>x"},
        {"c", " <in> "}, // line breaks and tabs trimmed from the ends, spaces kept
        {"d", "&am"},
        {"e", "&&;&bogus;"},
        {"f", "\\&\\<\\\\<"}, // an escape character keeps '<' from ending the text, not '&' from starting an entity
        {"g", "a run longer than one block <and another one, longer still> end"},
        {"h", "<"},
        {"k", "a<b>c\"d'e&f<g>h\"i'j&k<l>m"},
    };
    for (const auto& d : decoded)
    {
        const XMLNode* node = texts.GetRootElement()->FindChild(d.name);
        ASSERT_NE(node, nullptr) << d.name;
        EXPECT_EQ(Text(node->GetValue()), d.value) << d.name;
    }
    // An error's position is in the caller's text too.
    const std::string broken = "<a><b></c></a>";
    XMLObject         xml;
    EXPECT_EQ(xml.Parse(broken.c_str()), nullptr);
    EXPECT_EQ(xml.GetParseOptions().errorPosition, broken.c_str() + xml.GetParseOptions().errorOffset);
}


TEST(XMLParser, ReadsCommentsAmongChildren)
{
    // A comment ends at the first "-->" in which an escape character neither hides the first
    // '-' (one escaped itself still starts it) nor sits between the characters.
    const struct
    {
        const char* in;
        bool        ok;
        const char* out;
    } cases[] = {
        {"<a>v<!--c-->w</a>", true, "<a>v</a>"},
        {"<a><!-- x \\--> y --><b/></a>", true, "<a>\t<!-- x \\--> y --&gt;\r\n</a>"},
        {"<a><!-- x -\\-> y --><b/></a>", true, "<a>\t<!-- x --> y --&gt;\r\n</a>"},
        {"<a><!----><b/><!--a-b->--></a>", true, "<a>\t<!---->\t<b/>\t<!--a-b->-->\r\n</a>"},
        {"<a>\n<!--x-->\n<!--y-->t<b/></a>", true, "<a>\t<!--x-->\t<!--y-->t\r\n</a>"},
        {"<a><b><!--]]>--></b><![CDATA[x-->]]></a>", true, "<a>\t<b>\t\t<!--]]>-->\r\n\t</b>\t<![CDATA[x-->]]>\r\n</a>"},
        // Longer than the blocks the end is looked for in, with near misses in both halves.
        {"<a><!-- a long comment - with -- dashes -> past one block --><b/></a>", true,
         "<a>\t<!-- a long comment - with -- dashes -> past one block -->\t<b/>\r\n</a>"},
        {"<a><![CDATA[ a long section ] with ]] brackets ]> past one block ]]></a>", true,
         "<a>\t<![CDATA[ a long section ] with ]] brackets ]> past one block ]]>\r\n</a>"},
        {"<a><!-- a long comment that runs into the end of the text", false, ""},
        {"<a><!--x-->", false, ""}, // the text ends after the comment, inside the element
        {"<a><!--x--", false, ""},
    };
    for (const auto& c : cases)
    {
        XMLObject xml;
        ASSERT_EQ(xml.CreateFromString(c.in), c.ok) << c.in;
        if (c.ok)
        {
            EXPECT_EQ(Written(xml), c.out) << c.in;
        }
    }
    XMLObject unclosed;
    EXPECT_FALSE(unclosed.CreateFromString("<a><!--x--"));
    EXPECT_EQ(unclosed.GetParseOptions().errorCode, uint32_t(kXMLParseErrorNotFound));
    EXPECT_EQ(unclosed.GetParseOptions().errorOffset, 3u);
}

TEST(XMLParser, ReadsWithoutAnArena)
{
    // A node parsed on its own, and a document whose arena cannot be had, are read into heap
    // nodes: the shortcuts for the parsed copy must not be taken there.
    const char* const text = "<a b=\"c\" d='e &amp; f'><k v=\"1\"/><!-- a comment longer than a block -->t &lt;x&gt;</a>";
    const std::string expected = "<a b=\"c\" d=\"e &amp; f\" >\t<k v=\"1\" />\t<!-- a comment longer than a block -->t &lt;x&gt;\r\n</a>";
    XMLNode         alone;
    XMLParseOptions options;
    options.SetDefaults();
    const char* end = alone.ParseElement(nullptr, options, text);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, 0);
    EXPECT_STREQ(alone.GetAttributeValue("d"), "e & f");
    EXPECT_EQ(Text(alone.GetValue()), "t <x>");
    ASSERT_EQ(alone.GetChildCount(), 2u);
    EXPECT_STREQ(alone.GetChildAt(0)->GetAttributeValue("v"), "1");

    XMLObject xml;
    Memory::FailNextAllocations(1); // the arena
    ASSERT_TRUE(xml.CreateFromString(text));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(xml.GetArena(), nullptr);
    EXPECT_EQ(Written(xml), expected);
}
