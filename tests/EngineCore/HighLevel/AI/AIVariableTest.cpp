#include <gtest/gtest.h>
#include <string>
#include "EngineCore/HighLevel/AI/AIVariable.h"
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
    EXPECT_EQ(v.GetStringSize(), 5u);
    const char* block = v.GetStringText();
    v.SetString(String("wxyz"));
    EXPECT_EQ(v.GetStringText(), block); // same size: same block
    EXPECT_STREQ(v.GetStringText(), "wxyz");
    v.SetString("a longer text");
    EXPECT_STREQ(v.GetStringText(), "a longer text");
    EXPECT_TRUE(v.GetString().EqualsCString("a longer text"));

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
    String("page").Empty();
    AIVariable warm;
    warm.SetString(std::string(100, 'w').c_str()); // the 128-byte class's page
    AIVariable::SetType(warm, AIVariable::kTypeNil);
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
        const AIVariable& deepText = (*(*deep->GetTable())[0].GetTable())[0];
        EXPECT_EQ(deepText.GetStringLength(), 100u);
        EXPECT_NE(deepText.GetStringText(), text.GetStringText());
        EXPECT_TRUE(copy.GetHashTable()->Get(String("nil"))->IsNil());

        // Script values in an Array survive its growth and removals.
        Array<AIVariable, kMemoryTagAI> values;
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
