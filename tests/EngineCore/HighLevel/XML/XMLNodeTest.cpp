/*
 * Exercises XMLNode as a tree that owns its children: lookup by name, insertion, replacement and
 * removal, attributes, deep copying and running out of memory. Most tests keep the root on the
 * stack and let it allocate its children, so a node is deleted by hand only while it has no
 * parent. Copies are compared through their written text, which covers names, attributes, order
 * and nesting in one check.
 */
#include <gtest/gtest.h>
#include <string>
#include "EngineCore/HighLevel/XML/XMLAttribute.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
// Builds the string from pointer and length, so a zero byte inside the text would show in a
// comparison.
std::string Text(const String& s) { return std::string(s.Chars(), s.GetLength()); }

std::string Write(const XMLNode& node)
{
    // GetDefault hands out a reference, so a depth left above zero would indent later writes too.
    // The check after writing catches that.
    XMLWriteOptions& options = XMLWriteOptions::GetDefault();
    std::string text = Text(node.ToString(options));
    EXPECT_EQ(options.depth, 0u);
    return text;
}

// r holding a and b, both empty elements.
struct XMLNodeTwoChildren : ::testing::Test
{
    // r must stay declared before a and b, because members are initialised in declaration order
    // and both initialisers call into r.
    XMLNode  r{"r"};
    XMLNode* a = r.AppendChild("a");
    XMLNode* b = r.AppendChild("b");
};
}

TEST(XMLNode, ANodeWithAValueTakesNoChildren)
{
    XMLNode* node = XMLNode::Create("a");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetKind(), kXMLNodeElement);
    EXPECT_TRUE(node->GetValue().IsEmpty());
    // This child goes in before the value is set. It shows that the value only blocks later
    // additions: the count below stays 1.
    ASSERT_NE(node->AppendChild("first"), nullptr);

    node->SetValue("text");
    XMLNode* loose = XMLNode::Create("loose");
    XMLNode  source("s");
    EXPECT_EQ(node->AppendChild("x"), nullptr);
    // A refused node stays with the caller. That is why loose still has no parent after three
    // refusals and is deleted by the test.
    EXPECT_EQ(node->AppendChildNode(loose), nullptr);
    EXPECT_EQ(node->InsertChildBefore(node->GetFirstChildNode(), loose), nullptr);
    EXPECT_EQ(node->InsertChildAfter(node->GetFirstChildNode(), loose), nullptr);
    EXPECT_EQ(node->AppendChildCopy(source), nullptr);
    EXPECT_EQ(node->GetChildCount(), 1u);
    EXPECT_EQ(loose->GetParent(), nullptr);
    XMLNode::Delete(loose);
    XMLNode::Delete(node);
    EXPECT_EQ(node, nullptr);
}

TEST_F(XMLNodeTwoChildren, LooksUpChildrenAndSiblingsByName)
{
    // With null, FindChild looks for a child that has no name, while GetFirstChild and
    // GetNextSibling take it as "any name".
    EXPECT_EQ(r.FindChild(nullptr), nullptr);
    EXPECT_EQ(r.GetFirstChild(nullptr), a);
    EXPECT_EQ(r.GetFirstChild("b"), b);
    EXPECT_EQ(a->GetNextSibling(nullptr), b);
    EXPECT_EQ(a->GetNextSibling("b"), b);
    EXPECT_EQ(a->GetNextSibling("c"), nullptr);
    EXPECT_EQ(r.GetNextSibling(nullptr), nullptr);
    EXPECT_EQ(r.GetLastChild(), b);
    EXPECT_EQ(r.IndexOfChild(b), 1);
    EXPECT_EQ(r.IndexOfChild(&r), -1);
    EXPECT_EQ(b->GetPosition(), 1u);

    XMLNode* unnamed = r.AppendChild(nullptr);
    // Null and the empty string both match a child created without a name.
    EXPECT_EQ(r.FindChild(nullptr), unnamed);
    EXPECT_EQ(r.FindChild(""), unnamed);
    EXPECT_EQ(a->GetNextSibling(""), unnamed);
    r.AppendChild("b");
    EXPECT_EQ(r.CountChildrenWithName("b"), 2u);
    // The array belongs to the caller and is freed below; the nodes in it still belong to r.
    XMLNode::NodeArray* bs = r.GetChildrenWithName("b");
    ASSERT_NE(bs, nullptr);
    ASSERT_EQ(bs->GetCount(), 2u);
    EXPECT_EQ((*bs)[0], b);
    VEK_DELETE(bs);
}

TEST_F(XMLNodeTwoChildren, InsertsReplacesAndRemoves)
{
    XMLNode* n = r.InsertChildBefore(a, XMLNode::Create("n"));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(r.GetChildAt(0), n);
    EXPECT_EQ(r.GetChildAt(1), a);
    EXPECT_EQ(n->GetParent(), &r);

    XMLNode stranger("x");
    // When the reference node is not a child of r, the new node is appended at the end, giving n a
    // b m.
    XMLNode* m = r.InsertChildBefore(&stranger, XMLNode::Create("m"));
    EXPECT_EQ(r.GetLastChild(), m);
    XMLNode* after = r.InsertChildAfter(a, XMLNode::Create("after"));
    EXPECT_EQ(r.GetChildAt(2), after);
    EXPECT_EQ(after->GetPosition(), a->GetPosition() + 1);
    EXPECT_EQ(r.InsertChildAfter(a, nullptr), nullptr);

    // An index past the end is ignored, so all five children remain.
    r.RemoveChildAt(50);
    EXPECT_EQ(r.GetChildCount(), 5u); // n a after b m

    XMLNode* c = r.ReplaceChild(after, XMLNode::Create("c"));
    EXPECT_EQ(r.GetChildAt(2), c);
    EXPECT_EQ(c->GetPosition(), 2u);
    // Replacing with null removes the old child and returns null: n a c b m becomes n a b m.
    EXPECT_EQ(r.ReplaceChild(c, nullptr), nullptr);
    EXPECT_EQ(r.GetChildCount(), 4u);

    EXPECT_FALSE(r.RemoveChild(&stranger));
    EXPECT_TRUE(r.RemoveChild(m));
    // Detaching passes ownership to the caller, hence the explicit Delete. With m removed and a
    // detached, n and b are left.
    XMLNode* detached = r.DetachChild(a);
    ASSERT_EQ(detached, a);
    EXPECT_EQ(r.GetChildCount(), 2u);
    XMLNode::Delete(detached);
    EXPECT_EQ(r.CountDescendants(), 2u);
}

TEST(XMLNode, AttributesKeepDocumentOrder)
{
    XMLNode e("e");
    XMLAttribute* first = e.AppendAttribute("k", "1");
    e.AppendAttribute("k", "2");
    e.AppendAttribute("empty", "");
    EXPECT_EQ(e.GetAttributeCount(), 3u);
    // Appending allows duplicate names, and setting changes just the first match: the attributes
    // go from k=1, k=2 to k=changed, k=2.
    e.SetAttribute("k", "changed");
    EXPECT_STREQ(e.GetAttributeValue("k"), "changed");
    EXPECT_STREQ(e.GetAttributeAt(1)->GetValue().Chars(), "2");
    EXPECT_EQ(e.FindAttribute("k"), first);
    // An empty value and a missing attribute are told apart: "" for the first, null for the
    // second.
    EXPECT_STREQ(e.GetAttributeValue("empty"), "");
    EXPECT_EQ(e.GetAttributeValue("missing"), nullptr);
    e.SetValue("own");
    // A null name returns the node's own value instead of an attribute's.
    EXPECT_STREQ(e.GetAttributeValue(nullptr), "own");

    e.SetAttributeFloat("f", 1.5f);
    e.SetAttributeInt("i", -42);
    float   f = 0;
    int32_t i = 0;
    EXPECT_STREQ(e.GetAttributeValueAsFloat("f", &f), "1.500000");
    EXPECT_FLOAT_EQ(f, 1.5f);
    EXPECT_STREQ(e.GetAttributeValueAsInt("i", &i), "-42");
    EXPECT_EQ(i, -42);
    // Starting from 3 proves that a missing attribute resets the output to 0 rather than leaving
    // it alone.
    f = 3;
    EXPECT_EQ(e.GetAttributeValueAsFloat("none", &f), nullptr);
    EXPECT_EQ(f, 0.0f);

    EXPECT_FALSE(e.RemoveAttributeAt(9));
    // Removing the first k uncovers the second one, so the lookup now gives "2".
    EXPECT_TRUE(e.RemoveAttributeAt(0));
    EXPECT_STREQ(e.GetAttributeValue("k"), "2");
    XMLAttribute other;
    EXPECT_FALSE(e.RemoveAttribute(&other));
}

TEST(XMLNode, SetTextIfNotBlank)
{
    XMLNode e("e");
    e.SetValue("old");
    // Blank text clears the previous value; it does not leave "old" in place.
    e.SetTextIfNotBlank(String(" \t\r\n "));
    EXPECT_TRUE(e.GetValue().IsEmpty());
    e.SetTextIfNotBlank(String("  x  "));
    EXPECT_STREQ(e.GetValue().Chars(), "  x  ");
}

TEST(XMLNode, CopyFromMakesAnEqualTreeOfNewNodes)
{
    XMLNode source("root");
    source.AppendAttribute("a", "1");
    source.AppendAttribute("b", "");
    XMLNode* level1 = source.AppendChild("l1");
    XMLNode* level2 = level1->AppendChild("l2");
    level2->AppendChild("l3", "deep");
    XMLNode* blank = source.AppendChild("blank");
    // The copy is expected to lose this whitespace-only value, which is why the text below has an
    // empty blank element.
    blank->SetValue(" \t ");
    XMLNode* comment = source.AppendChild("#COMMENT", "note");
    comment->SetKind(kXMLNodeComment);

    XMLNode copy("old");
    // Neither the old name nor this child may survive the copy.
    copy.AppendChild("gone");
    copy.CopyFrom(source);
    EXPECT_EQ(Write(copy), "<root a=\"1\" b=\"\" >\t<l1>\t\t<l2>\t\t\t<l3>deep</l3>\r\n\t\t</l2>\r\n\t</l1>"
                           "\t<blank/>\t<!--note-->\r\n</root>");
    EXPECT_EQ(copy.CountDescendants(), source.CountDescendants());
    EXPECT_NE(copy.GetFirstChild("l1"), level1);
    EXPECT_EQ(copy.GetFirstChild("l1")->GetParent(), &copy);
    EXPECT_TRUE(copy.GetFirstChild("blank")->GetValue().IsEmpty());
    EXPECT_EQ(copy.GetChildAt(2)->GetKind(), kXMLNodeComment);

    // A node copied from its own descendant.
    XMLNode* inner = copy.GetFirstChild("l1");
    // The source lies inside the tree being replaced, so it has to be read before the old children
    // are freed. inner must not be used afterwards.
    copy.CopyFrom(*inner);
    EXPECT_EQ(Write(copy), "<l1>\t<l2>\t\t<l3>deep</l3>\r\n\t</l2>\r\n</l1>");
}

TEST(XMLNode, CountsDescendants)
{
    XMLNode r("r");
    EXPECT_EQ(r.CountDescendants(), 0u);
    // AppendChild returns the new child, so b lands under a. The count is then a, b and c, without
    // r itself.
    r.AppendChild("a")->AppendChild("b");
    r.AppendChild("c");
    EXPECT_EQ(r.CountDescendants(), 3u);
    EXPECT_EQ(r.FindDescendant("b")->GetName(), String("b"));
    EXPECT_EQ(r.FindDescendant("z"), nullptr);
}

TEST(XMLNode, CreateReportsAllocationFailure)
{
    Memory::FailNextAllocations(1);
    EXPECT_EQ(XMLNode::Create("a"), nullptr);
    XMLNode r("r");
    // Armed only after r exists, so that the failure hits the child's allocation. The failed
    // append must leave r without children.
    Memory::FailNextAllocations(1);
    EXPECT_EQ(r.AppendChild("a"), nullptr);
    EXPECT_EQ(r.GetChildCount(), 0u);
    Memory::FailNextAllocations(0);
}
