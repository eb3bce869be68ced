/*
 * Checks how a script value takes, copies, compares and gives up its payload, whether that is
 * text, a table, a hash table or XML. The tests fill variables through SetType, SetString and the
 * container getters, pass them to Copy, Equals and their relatives, then look at content and
 * addresses to tell a deep copy from a shared one. Where leaks matter, allocation counts are taken
 * before a scope and compared after it. That needs a fixed order: pools that fill on first use are
 * warmed before the first count, and payloads are set back to nil before the second.
 */
#include <gtest/gtest.h>
#include <string>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/StringManager.h"

TEST(AIVariableString, SetStringSizesAndBlockReuse)
{
    AIVariable v;
    v.SetString(String(""));
    EXPECT_EQ(v.GetType(), AIVariable::kTypeString);
    EXPECT_EQ(v.GetStringSize(), 0u);
    EXPECT_STREQ(v.GetStringText(), "");
    String one("x");
    one.Remove(0, 1); // size 1: only the terminator
    v.SetString(one);
    EXPECT_EQ(v.GetStringSize(), 0u);

    v.SetString("abcd");
    // The size counts the terminator, so four characters give 5, yet empty text gives 0 instead of
    // 1.
    EXPECT_EQ(v.GetStringSize(), 5u);
    const char* block = v.GetStringText();
    v.SetString(String("wxyz"));
    EXPECT_EQ(v.GetStringText(), block); // same size: same block
    EXPECT_STREQ(v.GetStringText(), "wxyz");
    v.SetString("a longer text");
    EXPECT_STREQ(v.GetStringText(), "a longer text");
    EXPECT_TRUE(v.GetString().EqualsCString("a longer text"));

    // The copy must own its characters, because v gives its own up below and w is still read
    // afterwards.
    AIVariable w;
    AIVariable::Copy(w, v);
    EXPECT_NE(w.GetStringText(), v.GetStringText());
    EXPECT_STREQ(w.GetStringText(), "a longer text");
    v.SetNumber(1.0f); // releases the characters
    EXPECT_EQ(v.GetStringSize(), 0u);
    EXPECT_STREQ(w.GetStringText(), "a longer text");
    AIVariable::SetType(w, AIVariable::kTypeNil);
}

TEST(AIVariableString, NestedPayloadsAreReleasedCompletely)
{
    StringManager::GetInstance().FreeBlock(16, StringManager::GetInstance().Alloc(16)); // the smallest pool class has its page: it stays
    AIVariable warm;
    warm.SetString(std::string(100, 'w').c_str()); // the 128-byte class's page
    AIVariable::SetType(warm, AIVariable::kTypeNil);
    // Counted after the warm-up, since a pool page made inside the scope would stay and look like
    // a leak.
    uint32_t bytes = Memory::GetUsedBytes();
    uint32_t blocks = Memory::GetAllocationCount();
    StringManager& m = StringManager::GetInstance();
    uint32_t used0 = m.GetUsedSlotCount(0), used3 = m.GetUsedSlotCount(3);
    {
        AIVariable outer;
        AIVariable::SetType(outer, AIVariable::kTypeTable);
        AIVariable inner;
        AIVariable::SetType(inner, AIVariable::kTypeTable);
        AIVariable text;
        // 100 characters and the terminator take 101 bytes, which the 128-byte class holds.
        text.SetString(std::string(100, 't').c_str());
        inner.GetTable()->Add(text);
        outer.GetTable()->Add(inner);

        AIVariable hash;
        AIVariable::SetType(hash, AIVariable::kTypeHashTable);
        hash.GetHashTable()->Add(String("table"), outer);
        hash.GetHashTable()->Add(String("text"), text);
        hash.GetHashTable()->AddEmpty(String("nil"));

        AIVariable copy;
        AIVariable::Copy(copy, hash);
        EXPECT_NE(copy.GetHashTable(), hash.GetHashTable());
        const AIVariable* deep = copy.GetHashTable()->Get(String("table"));
        ASSERT_NE(deep, nullptr);
        // The path goes from the hash entry to outer's table, its element 0 (inner), then inner's
        // element 0, the 100-character text. A copy that stopped at an upper level would share
        // that text's address.
        const AIVariable& deepText = (*(*deep->GetTable())[0].GetTable())[0];
        EXPECT_EQ(deepText.GetStringLength(), 100u);
        EXPECT_NE(deepText.GetStringText(), text.GetStringText());
        EXPECT_TRUE(copy.GetHashTable()->Get(String("nil"))->IsNil());

        // Script values in an Array survive its growth and removals.
        Array<AIVariable, kMemoryTagAI> values;
        // Even positions hold hash and odd ones text. After RemoveAt(0) text is at 0 and hash at
        // 1; RemoveAt(10) then works behind both, so the two checks need a removal that keeps the
        // order.
        for (int i = 0; i < 30; ++i) values.Add(i % 2 ? text : hash);
        values.RemoveAt(0);
        values.RemoveAt(10);
        EXPECT_EQ(values[0].GetStringLength(), 100u);
        EXPECT_EQ(values[1].GetHashTable()->GetCount(), 3u);

        for (AIVariable* v : {&outer, &inner, &text, &hash, &copy}) AIVariable::SetType(*v, AIVariable::kTypeNil);
    }
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(m.GetUsedSlotCount(0), used0);
    EXPECT_EQ(m.GetUsedSlotCount(3), used3);
}

namespace
{
// The string manager's pages and the XML writer's tables are made on first use and kept:
// made here before a test counts blocks.
void WarmUpSharedPools()
{
    AIVariable warm;
    AIVariable::SetType(warm, AIVariable::kTypeHashTable);
    warm.GetHashTable()->AddEmpty(String("warm"));
    AIVariable::SetType(warm, AIVariable::kTypeXML);
    warm.GetXML()->CreateFromString("<a><b/></a>");
    String text;
    warm.GetXML()->ToString(text);
    AIVariable::SetType(warm, AIVariable::kTypeNil);
}
}

TEST(AIVariableType, ContainersComeAndGoWithTheType)
{
    WarmUpSharedPools();
    const uint32_t blocks = Memory::GetAllocationCount();
    AIVariable v;
    v.SetNumber(4.0f);
    AIVariable::SetType(v, AIVariable::kTypeNumber); // the same type keeps the payload
    EXPECT_EQ(v.GetNumber(), 4.0f);
    // No nil comes between the types, so each SetType here must also release the container of the
    // type before it, or the block count at the end is too high.
    for (uint8_t type : {AIVariable::kTypeTable, AIVariable::kTypeHashTable, AIVariable::kTypeXML})
    {
        AIVariable::SetType(v, type);
        EXPECT_EQ(v.GetType(), type);
        // Passes as soon as one getter gives a container. The type is cast because a uint8_t would
        // be printed as a character.
        EXPECT_TRUE(v.GetTable() || v.GetHashTable() || v.GetXML()) << int(type);
    }
    // The loop's last round left v at kTypeXML, which is why GetXML has an object to give;
    // reordering the list would break this line.
    v.GetXML()->CreateFromString("<a><b/><c/></a>");
    AIVariable::SetType(v, AIVariable::kTypeNil);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(v.GetXML(), nullptr);
}

TEST(AIVariableCopy, IntoItselfOrBetweenATableAndItsElements)
{
    // Builds a table of numbers. One n serves for all elements, as Add takes the value it has at
    // that moment. The caller has to set the result back to nil.
    auto table = [](std::initializer_list<float> numbers) {
        AIVariable t;
        AIVariable::SetType(t, AIVariable::kTypeTable);
        AIVariable n;
        for (float f : numbers)
        {
            n.SetNumber(f);
            t.GetTable()->Add(n);
        }
        return t;
    };
    WarmUpSharedPools();
    const uint32_t blocks = Memory::GetAllocationCount();
    {
        AIVariable v = table({1, 2});
        AIVariable::Copy(v, v);
        AIVariable expected = table({1, 2});
        EXPECT_TRUE(AIVariable::Equals(v, expected));

        // The source lives inside the destination's table.
        AIVariable inner = table({7, 8});
        v.GetTable()->Add(inner);
        // v is {1, 2, {7, 8}} and becomes {7, 8}. Releasing v's table before the source was copied
        // would destroy the source as well.
        AIVariable::Copy(v, (*v.GetTable())[2]);
        EXPECT_TRUE(AIVariable::Equals(v, inner));
        EXPECT_NE(v.GetTable(), inner.GetTable());

        // The destination lives inside the source: it becomes the table as it was.
        AIVariable before = table({7, 8});
        // v goes from {7, 8} to {{7, 8}, 8}. Element 0 takes the table as it was before the write,
        // so it doesn't contain itself, and element 1 stays 8.
        AIVariable::Copy((*v.GetTable())[0], v);
        ASSERT_EQ(v.GetTable()->GetCount(), 2u);
        EXPECT_TRUE(AIVariable::Equals((*v.GetTable())[0], before));
        EXPECT_FLOAT_EQ((*v.GetTable())[1].GetNumber(), 8.0f);

        // A table made from its own elements, and one element set from another.
        AIVariable::CopyTable(v, *v.GetTable());
        EXPECT_EQ(v.GetTable()->GetCount(), 2u);
        EXPECT_TRUE(AIVariable::Equals((*v.GetTable())[0], before));
        // Gives {{7, 8}, {7, 8}}. Index 2 is refused below because it equals the count:
        // SetArrayItem replaces an element and doesn't append.
        EXPECT_TRUE(AIVariable::SetArrayItem(*v.GetTable(), 1, (*v.GetTable())[0]));
        EXPECT_TRUE(AIVariable::Equals((*v.GetTable())[1], before));
        EXPECT_FALSE(AIVariable::SetArrayItem(*v.GetTable(), 2, before));
        EXPECT_EQ(v.GetTable()->GetCount(), 2u);

        AIVariable hash;
        AIVariable::SetType(hash, AIVariable::kTypeHashTable);
        hash.GetHashTable()->Add(String("t"), before);
        AIVariable::CopyHashTable(hash, *hash.GetHashTable());
        ASSERT_EQ(hash.GetHashTable()->GetCount(), 1u);
        EXPECT_TRUE(AIVariable::Equals(*hash.GetHashTable()->Get(String("t")), before));

        for (AIVariable* x : {&v, &expected, &inner, &before, &hash}) AIVariable::SetType(*x, AIVariable::kTypeNil);
    }
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
}

TEST(AIVariableCopy, FlagBytesAndUnknownTypes)
{
    AIVariable a;
    a.SetString("text");
    a.SetFlagByte(0, 3);
    a.SetFlagByte(1, 200);
    AIVariable b;
    AIVariable::Copy(b, a);
    EXPECT_EQ(b.GetFlagByte(0), 3);
    EXPECT_EQ(b.GetFlagByte(1), 200);
    EXPECT_TRUE(AIVariable::Equals(a, b));

    AIVariable odd;
    AIVariable::SetType(odd, 9);
    AIVariable::Copy(b, odd); // the type alone
    EXPECT_EQ(b.GetType(), 9);
    // b held text until the copy; a type without characters reads as empty text, not null.
    EXPECT_STREQ(b.GetStringText(), "");
    AIVariable::SetType(a, AIVariable::kTypeNil);
}

TEST(AIVariableEquals, ComparesPayloadsByType)
{
    auto number = [](float f) { AIVariable v; v.SetNumber(f); return v; };
    auto text = [](const char* s) { AIVariable v; v.SetString(s); return v; };
    auto boolean = [](bool b) { AIVariable v; v.SetBoolean(b); return v; };
    AIVariable h1, h2;
    for (AIVariable* h : {&h1, &h2}) AIVariable::SetType(*h, AIVariable::kTypeHashTable);
    AIVariable one = number(1), two = number(2);
    h1.GetHashTable()->Add(String("a"), one);
    h1.GetHashTable()->Add(String("b"), two);
    h2.GetHashTable()->Add(String("b"), two); // another order of insertion, the same keys
    h2.GetHashTable()->Add(String("a"), one);
    EXPECT_TRUE(AIVariable::Equals(h1, h2));
    // Changes the entry in h2 alone, so "a" is 1 in h1 and 3 in h2.
    h2.GetHashTable()->Get(String("a"))->SetNumber(3);
    EXPECT_FALSE(AIVariable::Equals(h1, h2));
    // Pairs with the expected answer; what names the row in a failure message. Zero against nil
    // shows that the type is compared too, not just an empty-looking payload.
    struct Case
    {
        AIVariable a, b;
        bool equal;
        const char* what;
    } cases[] = {
        {number(0.5f), number(0.5f), true, "numbers"},
        {number(0.5f), number(0.25f), false, "numbers"},
        {text("ab"), text("ab"), true, "strings"},
        {text("ab"), text("abc"), false, "strings of other sizes"},
        {text(""), text(""), true, "empty strings"},
        {boolean(true), boolean(true), true, "booleans"},
        {boolean(true), boolean(false), false, "booleans"},
        {number(0), AIVariable(), false, "other types"},
        {AIVariable(), AIVariable(), true, "nil"},
    };
    for (Case& c : cases)
    {
        EXPECT_EQ(AIVariable::Equals(c.a, c.b), c.equal) << c.what;
        AIVariable::SetType(c.a, AIVariable::kTypeNil);
        AIVariable::SetType(c.b, AIVariable::kTypeNil);
    }
    AIVariable t1, t2;
    for (AIVariable* t : {&t1, &t2}) AIVariable::SetType(*t, AIVariable::kTypeTable);
    t1.GetTable()->Add(one);
    EXPECT_FALSE(AIVariable::Equals(t1, t2));
    t2.GetTable()->Add(one);
    EXPECT_TRUE(AIVariable::Equals(t1, t2));
    for (AIVariable* x : {&h1, &h2, &t1, &t2}) AIVariable::SetType(*x, AIVariable::kTypeNil);
}
