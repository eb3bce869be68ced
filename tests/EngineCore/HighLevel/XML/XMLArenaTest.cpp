#include <gtest/gtest.h>
#include <string>
#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
std::string Text(const String& s) { return std::string(s.GetText(), s.GetLength()); }
}

TEST(XMLArena, PagesAlignObjectsAndHoldLargeRequests)
{
    XMLArena* arena = XMLArena::Create(0);
    ASSERT_NE(arena, nullptr);
    char* text = arena->CopyText("abc", 3);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    // After an odd-sized text the next object is still aligned.
    void* object = arena->Alloc(24);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % alignof(std::max_align_t), 0u);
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
    kept->SetValue(kept->GetValue().GetText() + 2);
    EXPECT_EQ(Text(kept->GetValue()), "lue");
    XMLAttribute* b = kept->GetAttributeAt(1);
    b->SetName(kept->GetAttributeAt(0)->GetName());
    b->SetValue(b->GetValue().GetText());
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
