#include <gtest/gtest.h>
#include <string>
#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
std::string Text(const String& s) { return std::string(s.Chars(), s.GetLength()); }
}

TEST(XMLArena, PagesAlignObjectsAndHoldLargeRequests)
{
    XMLArena* arena = XMLArena::Create(0);
    ASSERT_NE(arena, nullptr);
    char* text = arena->CopyText("abc", 3);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    // After an odd-sized text the next object is still aligned for the document's objects.
    void* object = arena->AllocObject(24);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % XMLArena::kObjectAlignment, 0u);
    // A request larger than any page gets a page of its own.
    std::string big(100000, 'x');
    char*       copy = arena->CopyText(big.data(), uint32_t(big.size()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy), big);
    EXPECT_EQ(arena->GetPageCount(), 2u);
    arena->Release();
}

TEST(XMLArena, ParsedDocumentsLiveInAFewPagesAndGiveThemBack)
{
    std::string text = "<list>";
    for (int i = 0; i < 2000; ++i) text += "<item id=\"" + std::to_string(i) + "\" kind='a &amp; b'>text &lt;" + std::to_string(i) + "&gt;</item>";
    text += "</list>";
    {
        // The first parse sets up what outlives any document (the string pools' pages).
        XMLObject warmUp;
        ASSERT_TRUE(warmUp.CreateFromString(text.c_str()));
    }
    const uint32_t usedBefore = Memory::GetUsedBytes();
    {
        XMLObject xml;
        ASSERT_TRUE(xml.CreateFromString(text.c_str()));
        ASSERT_NE(xml.GetArena(), nullptr);
        EXPECT_LE(xml.GetArena()->GetPageCount(), 8u) << "pages, not a block per node";
        XMLNode* last = xml.GetRootElement()->GetChildAt(1999);
        EXPECT_EQ(Text(last->GetValue()), "text <1999>");
        EXPECT_EQ(Text(last->GetAttributeAt(0)->GetValue()), "1999");
        EXPECT_EQ(Text(last->GetAttributeAt(1)->GetValue()), "a & b");
        // A new parse into a cleared object starts a new arena.
        ASSERT_TRUE(xml.CreateFromString("<a/>"));
        EXPECT_EQ(xml.GetArena()->GetPageCount(), 1u);
    }
    EXPECT_EQ(Memory::GetUsedBytes(), usedBefore);
}

TEST(XMLArena, APageIsPlannedFromTheTextBeingParsed)
{
    // A direct parse after a large document reads a few bytes: its arena is sized for them,
    // not for the earlier document whose length the object still reports as its total.
    std::string large = "<list>";
    for (int i = 0; i < 4000; ++i) large += "<item id=\"" + std::to_string(i) + "\">text</item>";
    large += "</list>";
    XMLObject xml;
    ASSERT_TRUE(xml.CreateFromString(large.c_str()));
    xml.Clear();
    const uint32_t usedBefore = Memory::GetUsedBytes();
    ASSERT_NE(xml.Parse("<a b=\"c\"/>"), nullptr);
    ASSERT_NE(xml.GetRootElement(), nullptr);
    EXPECT_LT(Memory::GetUsedBytes() - usedBefore, 16384u);
}

TEST(XMLArena, ParsedNodesOutliveTheirDocumentAndChangeLikeAnyOther)
{
    XMLNode* kept = nullptr;
    {
        XMLObject xml;
        ASSERT_TRUE(xml.CreateFromString("<root><keep a=\"1\" b=\"two\">value</keep><other/></root>"));
        XMLNode* root = xml.GetRootElement();
        kept          = root->DetachChild(root->GetChildAt(0));
        ASSERT_NE(kept, nullptr);
        xml.Clear();
    }
    // The document and its object are gone; the detached node still reads its texts.
    EXPECT_EQ(Text(kept->GetName()), "keep");
    EXPECT_EQ(Text(kept->GetValue()), "value");
    EXPECT_EQ(Text(kept->GetAttributeAt(1)->GetValue()), "two");

    // Setting a text from itself, from its own characters and from another parsed text.
    kept->SetName(kept->GetName());
    EXPECT_EQ(Text(kept->GetName()), "keep");
    kept->SetValue(kept->GetValue().Chars() + 2);
    EXPECT_EQ(Text(kept->GetValue()), "lue");
    XMLAttribute* b = kept->GetAttributeAt(1);
    b->SetName(kept->GetAttributeAt(0)->GetName());
    b->SetValue(b->GetValue().Chars());
    EXPECT_EQ(Text(b->GetName()), "a");
    EXPECT_EQ(Text(b->GetValue()), "two");

    // Moved into another document, copied, and destroyed with it.
    XMLObject other;
    ASSERT_TRUE(other.CreateFromString("<doc><x/></doc>"));
    ASSERT_EQ(other.GetDocument().AppendChildNode(kept), kept);
    XMLNode* copy = other.GetRootElement()->AppendChildCopy(*kept);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Text(copy->GetAttributeAt(1)->GetName()), "a");
    XMLWriteOptions options = XMLWriteOptions::GetDefault();
    const std::string written = Text(other.GetDocument().ToString(options));
    EXPECT_NE(written.find("a=\"two\""), std::string::npos) << written;
    EXPECT_NE(written.find(">lue</keep>"), std::string::npos) << written;
    XMLNode* removed = other.GetDocument().DetachChild(kept);
    XMLNode::Delete(removed);
}

TEST(XMLArena, EntitiesEndWithTheirText)
{
    // An entity cut by the end of its value stays as written, even when the document goes on
    // with the rest of it.
    XMLObject xml;
    ASSERT_TRUE(xml.CreateFromString("<a v=\"x&amp\">&lt;&gt;&amp;&quot;&apos;&am</a>"));
    XMLNode* a = xml.GetRootElement();
    EXPECT_EQ(Text(a->GetAttributeAt(0)->GetValue()), "x&amp");
    EXPECT_EQ(Text(a->GetValue()), "<>&\"'&am");
}

TEST(XMLArena, ScansThatReachTheEndOfTheCopyStayInsideIt)
{
    // Values and texts of the copy are scanned a block of characters at a time. A document
    // larger than the first page gets a page that its copy fills, so a value or text that runs
    // into the end of the document would take a block past the page if the copy were not
    // padded (the address sanitizer reports it); every length puts the end at another place
    // in a block.
    const std::string filler = "<r>" + std::string(5000, ' ');
    for (int n = 0; n < 40; ++n)
    {
        const std::string run(size_t(n), 'v');
        const struct
        {
            std::string text;
            bool        parses;
            const char* value; // of the last element, or its attribute's
        } cases[] = {
            {filler + "<a b=\"" + run, false, nullptr},            // a value cut by the end
            {filler + "<a b=\"" + run + "\\", false, nullptr},    // an escape character last
            {filler + "<a>" + run + "&amp", false, nullptr},       // a text cut by the end
            {filler + "<a b=\"" + run + "&lt;\"/></r>", true, "<"}, // complete documents
            {filler + "<a>" + run + "&gt;</a></r>", true, ">"},
        };
        for (const auto& c : cases)
        {
            XMLObject xml;
            ASSERT_EQ(xml.CreateFromString(c.text.c_str()), c.parses) << n << ": " << c.text.substr(filler.size());
            if (!c.parses) continue;
            const XMLNode* a     = xml.GetRootElement()->GetChildAt(0);
            const String&  value = a->GetAttributeCount() ? a->GetAttributeAt(0)->GetValue() : a->GetValue();
            EXPECT_EQ(Text(value), run + c.value) << n;
        }
    }
}

TEST(XMLArena, ParsedListsKeepTheirOwnersOrderAndPlaces)
{
    // Children are gathered while their element is open and handed to it when it closes:
    // nested elements, comments among them, a value before children (which refuses them) and
    // more attributes than are gathered at once must all end up where they belong.
    std::string many = "<many";
    for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    many += "/>";
    const std::string text = "<r><a x=\"1\"><b/><!--c1--><c><d/><!--c3--></c>tail</a><!--c2-->"
                             "<f>lead<g/><!--h--></f>" + many + "<e/></r>";
    XMLObject xml;
    ASSERT_TRUE(xml.CreateFromString(text.c_str()));
    XMLNode* r = xml.GetRootElement();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetChildCount(), 5u);
    XMLNode* a = r->GetChildAt(0);
    ASSERT_EQ(a->GetChildCount(), 3u);
    XMLNode* c = a->GetChildAt(2);

    const struct
    {
        const XMLNode* parent;
        std::string    names; // the children's names in order
    } lists[] = {{r, "a #COMMENT f many e"}, {a, "b #COMMENT c"}, {c, "d #COMMENT"}};
    for (const auto& list : lists)
    {
        std::string names;
        for (uint32_t i = 0; i < list.parent->GetChildCount(); ++i)
        {
            XMLNode* child = list.parent->GetChildAt(i);
            EXPECT_EQ(child->GetParent(), list.parent) << Text(child->GetName());
            EXPECT_EQ(child->GetPosition(), i) << Text(child->GetName());
            names += (i ? " " : "") + Text(child->GetName());
        }
        EXPECT_EQ(names, list.names);
    }
    EXPECT_EQ(Text(a->GetChildAt(1)->GetValue()), "c1");
    EXPECT_EQ(Text(a->GetValue()), "tail");
    EXPECT_EQ(Text(c->GetChildAt(1)->GetValue()), "c3");
    XMLNode* f = r->GetChildAt(2);
    EXPECT_EQ(Text(f->GetValue()), "lead");
    EXPECT_EQ(f->GetChildCount(), 0u) << "an element with a value takes no children";
    XMLNode* m = r->GetChildAt(3);
    ASSERT_EQ(m->GetAttributeCount(), 40u);
    for (uint32_t i = 0; i < 40; ++i)
    {
        EXPECT_EQ(Text(m->GetAttributeAt(i)->GetName()), "a" + std::to_string(i));
        EXPECT_EQ(Text(m->GetAttributeAt(i)->GetValue()), std::to_string(i));
    }

    // The parsed lists change like any other: they grow, take insertions and lose items.
    for (int i = 0; i < 6; ++i) ASSERT_NE(r->AppendChild("added"), nullptr);
    ASSERT_NE(r->InsertChildBefore(r->GetChildAt(0), XMLNode::Create("first")), nullptr);
    r->RemoveChildAt(1);
    EXPECT_EQ(r->GetChildCount(), 11u);
    EXPECT_EQ(Text(r->GetChildAt(0)->GetName()), "first");
    EXPECT_EQ(Text(r->GetChildAt(1)->GetName()), "#COMMENT");
    EXPECT_EQ(Text(r->GetChildAt(10)->GetName()), "added");
    ASSERT_NE(m->AppendAttribute("late", "1"), nullptr);
    ASSERT_TRUE(m->RemoveAttributeAt(0));
    EXPECT_EQ(Text(m->GetAttributeAt(0)->GetName()), "a1");
    EXPECT_EQ(Text(m->GetAttributeAt(39)->GetName()), "late");
}

TEST(XMLArena, AFailedParseGivesBackWhatItGathered)
{
    const char* const broken[] = {
        "<r><a><b/><!--c--><c y='2'><d/></c></r>", // an end tag of the wrong element, deep inside
        "<r><a><b/><c><d/>",                         // the text ends with elements open
        "<r><a z=\"1\"><b/></a><e k=\"unterminated/></r>",
    };
    for (const char* text : broken)
    {
        {
            // The first failure sets up what outlives any document (the pools of the error
            // message's strings).
            XMLObject warmUp;
            ASSERT_FALSE(warmUp.CreateFromString(text)) << text;
        }
        const uint32_t usedBefore = Memory::GetUsedBytes();
        {
            XMLObject xml;
            EXPECT_FALSE(xml.CreateFromString(text)) << text;
            EXPECT_TRUE(xml.IsEmpty()) << text;
        }
        EXPECT_EQ(Memory::GetUsedBytes(), usedBefore) << text;
    }
}

TEST(XMLArena, AChangedTreeIsFreedItemByItemAndAnUnchangedOneWithItsPages)
{
    // An unchanged parsed tree goes with the arena's pages without a node being visited, so
    // any change that gives a parsed item memory of its own, or takes one out of the tree,
    // must turn that off; otherwise the change's blocks leak or a detached node dangles.
    // Comments inside elements and an empty element make the parse destroy child slots of its
    // own, which must not count as a change. The root has a value, so it takes no new children.
    const char* const text = "<r a=\"1\" b='x &amp; y'><p>one<!--c--></p><q><!--d--><s t=\"2\"/></q><e></e>tail</r>";
    const struct
    {
        const char* what;
        void (*change)(XMLNode* root);
    } changes[] = {
        {"node name", [](XMLNode* r) { r->GetChildAt(0)->SetName("renamed-to-a-longer-name"); }},
        {"node value", [](XMLNode* r) { r->GetChildAt(0)->SetValue(String("a value of its own")); }},
        {"node cleared", [](XMLNode* r) { r->GetChildAt(1)->Clear(); }},
        {"attribute value", [](XMLNode* r) { r->GetAttributeAt(1)->SetValue("a value of its own"); }},
        {"attribute name", [](XMLNode* r) { r->GetChildAt(1)->GetChildAt(1)->GetAttributeAt(0)->SetName(String("nm")); }},
        {"attribute set by name", [](XMLNode* r) { r->SetAttribute("a", "replaced"); }},
        {"attribute added", [](XMLNode* r) { r->GetChildAt(2)->AppendAttribute("late", "1"); }},
        {"attribute removed", [](XMLNode* r) { r->RemoveAttributeAt(0); }},
        {"child appended", [](XMLNode* r) { r->GetChildAt(1)->AppendChild("added", nullptr); }},
        {"child inserted", [](XMLNode* r) { r->GetChildAt(1)->InsertChildBefore(r->GetChildAt(1)->GetChildAt(1), XMLNode::Create("first")); }},
        {"child removed", [](XMLNode* r) { r->RemoveChildAt(0); }},
        {"child copied in", [](XMLNode* r) { r->GetChildAt(1)->AppendChildCopy(*r->GetChildAt(0)); }},
        {"child replaced", [](XMLNode* r) { r->ReplaceChild(r->GetChildAt(2), XMLNode::Create("new")); }},
        {"copied over", [](XMLNode* r) { r->GetChildAt(2)->CopyFrom(*r->GetChildAt(1)); }},
    };
    for (const auto& change : changes)
    {
        {
            // Sets up what outlives any document (the string pools' pages).
            XMLObject warmUp;
            ASSERT_TRUE(warmUp.CreateFromString(text));
            change.change(warmUp.GetRootElement());
        }
        const uint32_t usedBefore = Memory::GetUsedBytes();
        {
            XMLObject xml;
            ASSERT_TRUE(xml.CreateFromString(text));
            ASSERT_TRUE(xml.GetArena()->IsUnchanged()) << change.what;
            change.change(xml.GetRootElement());
            EXPECT_FALSE(xml.GetArena()->IsUnchanged()) << change.what;
        }
        EXPECT_EQ(Memory::GetUsedBytes(), usedBefore) << change.what;
    }

    // Items taken out of the tree keep the pages alive past the document: a child, the root
    // (whose parent, the document, is not cut from the arena) and an attribute, each alone.
    for (const int take : {0, 1, 2})
    {
        const uint32_t usedBefore = Memory::GetUsedBytes();
        XMLNode*       node       = nullptr;
        XMLAttribute*  attribute  = nullptr;
        {
            XMLObject xml;
            ASSERT_TRUE(xml.CreateFromString(text));
            XMLNode* r = xml.GetRootElement();
            if (take == 0) node = r->DetachChild(r->GetChildAt(1));
            else if (take == 1) node = xml.GetDocument().DetachChild(r);
            else attribute = r->DetachAttribute(r->GetAttributeAt(1));
        }
        if (node)
        {
            XMLNode* q = take == 0 ? node : node->GetChildAt(1);
            ASSERT_NE(q, nullptr) << take;
            EXPECT_EQ(Text(q->GetChildAt(1)->GetAttributeAt(0)->GetValue()), "2") << take;
            XMLNode::Delete(node);
        }
        else
        {
            ASSERT_NE(attribute, nullptr);
            EXPECT_EQ(Text(attribute->GetValue()), "x & y");
            XMLAttribute::Delete(attribute);
        }
        EXPECT_EQ(Memory::GetUsedBytes(), usedBefore) << take;
    }

    // Heap nodes added beside the parsed root go as usual when the parsed tree goes with its pages.
    for (int pass = 0; pass < 2; ++pass) // the first sets up the pools of the added nodes' texts
    {
        const uint32_t usedBefore = Memory::GetUsedBytes();
        {
            XMLObject xml;
            ASSERT_TRUE(xml.CreateFromString(text));
            XMLNode* extra = xml.GetDocument().AppendChild("extra", nullptr);
            ASSERT_NE(extra, nullptr);
            ASSERT_NE(extra->AppendChild("inner", "v"), nullptr);
            EXPECT_TRUE(xml.GetArena()->IsUnchanged()) << "the parsed tree itself was not changed";
            xml.Clear();
            EXPECT_TRUE(xml.IsEmpty());
            EXPECT_EQ(xml.GetArena(), nullptr);
        }
        if (pass) { EXPECT_EQ(Memory::GetUsedBytes(), usedBefore); }
    }
}
