/*
 * Exercises tables that keep their keys in a sorted array beside an array of values, so that one
 * index names both a key and its value. The tests cover the order for each kind of key, adding and
 * removing, running out of memory, and deep copies of strings, script values and nested tables.
 * Memory counters read before and after show whether blocks are reused and given back. The forced
 * allocation failures are global state, so the tests that set them reset them to 0 before checking
 * results.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/InlineHashTable.h"
#include "EngineCore/LowLevel/Core/StringManager.h"

namespace
{
// Builds the string from pointer and length, so the result does not depend on where a terminator
// stands.
std::string Text(const String& s) { return std::string(s.Chars(), s.GetLength()); }

template <typename Table>
std::vector<std::string> StringKeys(const Table& t)
{
    // Reads by index, so the result shows the order in which the table holds its keys.
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < t.GetCount(); ++i) keys.push_back(Text(t.GetKeyAt(i)));
    return keys;
}

// In the table's order w3 is the most significant word and w0 the least.
HashKey128 Key128(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) { return HashKey128{{w0, w1, w2, w3}}; }
}

TEST(HashTable, NumberKeysStaySortedWhateverTheOrderOfArrival)
{
    std::vector<uint32_t> keys;
    // The multiples end at 499 * 7919 = 3951581, so they neither wrap nor meet the three large
    // keys, and 1 stays free for the failed lookup below.
    for (uint32_t i = 0; i < 500; ++i) keys.push_back(i * 7919u);
    keys.push_back(0x7FFFFFFFu);
    keys.push_back(0x80000000u);
    keys.push_back(0xFFFFFFFFu);
    // Ascending arrival appends at the end, descending inserts at the front, and the shuffle
    // inserts in between.
    for (int order = 0; order < 3; ++order)
    {
        std::vector<uint32_t> arrival = keys;
        if (order == 1) std::reverse(arrival.begin(), arrival.end());
        if (order == 2) std::shuffle(arrival.begin(), arrival.end(), std::mt19937(7));
        HashTable<uint32_t, uint32_t, kMemoryTagMisc> t;
        // Each value is derived from its key, so a value that slips to another index is noticed.
        for (uint32_t k : arrival) ASSERT_TRUE(t.Add(k, k ^ 0x5555u));
        std::vector<uint32_t> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(t.GetCount(), sorted.size());
        for (uint32_t i = 0; i < sorted.size(); ++i)
        {
            ASSERT_EQ(t.GetKeyAt(i), sorted[i]);
            ASSERT_EQ(t.GetValueAt(i), sorted[i] ^ 0x5555u);
            // 12345 is beyond the last index, so a Find that does not write its result fails the
            // comparison.
            uint32_t index = 12345;
            ASSERT_TRUE(t.Find(sorted[i], index));
            ASSERT_EQ(index, i);
        }
        uint32_t a, b;
        // A signed comparison would put 0x80000000 before 0 and not right after 0x7FFFFFFF.
        ASSERT_TRUE(t.Find(0x7FFFFFFFu, a));
        ASSERT_TRUE(t.Find(0x80000000u, b));
        EXPECT_EQ(b, a + 1); // unsigned order
        uint32_t untouched = 77;
        // A failed Find leaves the caller's index as it was.
        EXPECT_FALSE(t.Find(1u, untouched));
        EXPECT_EQ(untouched, 77u);
    }
}

TEST(HashTable, AddRemoveGetSet)
{
    HashTable<uint32_t, uint32_t> t;
    uint32_t index = 9;
    EXPECT_FALSE(t.Find(5, index));
    EXPECT_EQ(index, 9u);
    EXPECT_TRUE(t.Add(5, 50));
    EXPECT_FALSE(t.Add(5, 99)); // present: the stored value stays
    EXPECT_EQ(*t.Get(5), 50u);
    EXPECT_EQ(t.GetCount(), 1u);
    EXPECT_TRUE(t.Set(5, 55));
    EXPECT_EQ(*t.Get(5), 55u);
    // Set only replaces; a missing key is not added, as the count below confirms.
    EXPECT_FALSE(t.Set(6, 60));
    EXPECT_EQ(t.Get(6), nullptr);
    EXPECT_EQ(t.GetCount(), 1u);
    t.Add(1, 10);
    t.Add(9, 90);
    EXPECT_FALSE(t.Remove(4));
    EXPECT_TRUE(t.Remove(5));
    EXPECT_EQ(t.GetKeys().GetCount(), 2u);
    EXPECT_EQ(t.GetValues().GetCount(), 2u);
    // Two entries are left, so index 2 is just past the end. This call and the next are ignored.
    t.RemoveAt(2);
    t.RemoveAt(100);
    EXPECT_EQ(t.GetCount(), 2u);
    t.RemoveAt(0);
    EXPECT_EQ(t.GetKeyAt(0), 9u);
    // AddEmpty puts the key in its sorted place, here before 9, and like Add it refuses a key that
    // is present.
    EXPECT_TRUE(t.AddEmpty(3));
    EXPECT_FALSE(t.AddEmpty(9));
    EXPECT_EQ(t.GetKeyAt(0), 3u);
}

TEST(HashTable, VirtualOperationsReachTheInstance)
{
    typedef HashTable<String, uint32_t, kMemoryTagMisc> Table;
    Table* t = new Table();
    t->Add(String("x"), 1);
    HashTable<String, uint32_t, kMemoryTagMisc>* base = t;
    uint32_t i;
    EXPECT_TRUE(base->Find(String("x"), i));
    // Releases the arrays first, so the delete below also covers a table that is already empty.
    base->Empty(true);
    EXPECT_EQ(t->GetCount(), 0u);
    delete base; // the deleting destructor
}

TEST(HashTable, WideKeys)
{
    HashTable<uint64_t, uint32_t> t64;
    // The first two keys differ by one, yet the smaller has the larger low word, so comparing low
    // words first or cutting keys to 32 bits breaks the order. The keys with the top bit set must
    // come last, which needs an unsigned comparison.
    uint64_t keys64[] = {0x00000001FFFFFFFFull, 0x0000000200000000ull, 0xFFFFFFFF00000000ull, 5, 0x8000000000000000ull};
    for (uint64_t k : keys64) ASSERT_TRUE(t64.Add(k, uint32_t(k)));
    for (uint32_t i = 1; i < t64.GetCount(); ++i) EXPECT_LT(t64.GetKeyAt(i - 1), t64.GetKeyAt(i));
    EXPECT_EQ(t64.GetKeyAt(0), 5u);
    EXPECT_EQ(t64.GetKeyAt(4), 0xFFFFFFFF00000000ull);

    HashTable<HashKey128, uint32_t> t128;
    // The most significant word decides first, the least significant last.
    ASSERT_TRUE(t128.Add(Key128(0, 0, 0, 1), 3));
    // Three full lower words still sort below a key whose w3 is 1. Each value is the index
    // expected for its key, so the loop below only compares the two.
    ASSERT_TRUE(t128.Add(Key128(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0), 2));
    ASSERT_TRUE(t128.Add(Key128(1, 0, 0, 0), 0));
    ASSERT_TRUE(t128.Add(Key128(0, 1, 0, 0), 1));
    ASSERT_TRUE(t128.Add(Key128(0, 0, 0, 0x80000000), 4));
    EXPECT_FALSE(t128.Add(Key128(0, 1, 0, 0), 9));
    for (uint32_t i = 0; i < t128.GetCount(); ++i) EXPECT_EQ(t128.GetValueAt(i), i);
    EXPECT_EQ(*t128.Get(Key128(0, 0, 0, 1)), 3u);
}

TEST(HashTable, StringKeysOrderByLengthThenBytes)
{
    HashTable<String, uint32_t, kMemoryTagMisc> t;
    const char* keys[] = {"ba", "aa", "b", "", "ab", "\xE9", "z", "abc", "a"};
    for (uint32_t i = 0; i < 9; ++i) ASSERT_TRUE(t.Add(String(keys[i]), i));
    // Length decides first, so "z" comes before "aa". Bytes are compared as unsigned: as a signed
    // char, 0xE9 would be negative and sort before "a".
    EXPECT_EQ(StringKeys(t), (std::vector<std::string>{"", "a", "b", "z", "\xE9", "aa", "ab", "ba", "abc"}));
    EXPECT_FALSE(t.Add(String(""), 5));
    EXPECT_FALSE(t.Add(String("ab"), 5));
    EXPECT_EQ(*t.Get(String("ba")), 0u);
    // A default String finds the entry stored under "", which was the fourth key added and so has
    // the value 3.
    EXPECT_EQ(*t.Get(String()), 3u);
    EXPECT_EQ(t.Get(String("abd")), nullptr);
    uint32_t index;
    for (uint32_t i = 0; i < t.GetCount(); ++i)
    {
        ASSERT_TRUE(t.Find(t.GetKeyAt(i), index));
        EXPECT_EQ(index, i);
    }
    // A String of size 1 (every character removed) is not the empty key.
    String one("x");
    one.Remove(0, 1);
    EXPECT_FALSE(t.Find(one, index));
}

TEST(HashTable, EmptyKeepsOrFreesTheBlocks)
{
    HashTable<uint32_t, uint32_t> t;
    for (uint32_t i = 0; i < 20; ++i) t.Add(i, i);
    // The counter follows live blocks, and the table holds two of them here, one for the keys and
    // one for the values.
    uint32_t blocks = Memory::GetAllocationCount();
    t.Empty(false);
    EXPECT_EQ(t.GetCount(), 0u);
    // The same number of entries goes back in, now in descending order, so the kept blocks are
    // large enough.
    for (uint32_t i = 0; i < 20; ++i) t.Add(100 - i, i);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks); // the refill allocated nothing
    t.Empty(true);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks - 2);
}

namespace
{
// Lets a test give the key array spare room, so that only the value array must grow.
struct RoomyKeysTable : HashTable<uint32_t, uint32_t>
{
    void ReserveKeys(uint32_t extra) { m_keys.Reserve(extra); }
};
}

TEST(HashTable, MemoryRunningOutMidInsertKeepsBothArraysInStep)
{
    RoomyKeysTable t;
    for (uint32_t i = 0; i < 4; ++i) t.Add(i * 10, i);
    t.ReserveKeys(4); // keys have room, values are full
    // Runs the same failure through Add and then through AddEmpty.
    for (int kind = 0; kind < 2; ++kind)
    {
        // The insert needs memory only for the values, so it can fail with the key already placed.
        // A key left behind would shift the later ones against their values: with 0, 10, 15, 20,
        // 30 beside 0, 1, 2, 3, the key 20 would read 3, not 2.
        Memory::FailNextAllocations(1);
        bool added = kind == 0 ? t.Add(15, 99) : t.AddEmpty(15);
        // Cleared before the checks, so that a failure not used up cannot strike a later
        // allocation.
        Memory::FailNextAllocations(0);
        EXPECT_FALSE(added);
        EXPECT_EQ(t.GetKeys().GetCount(), 4u);
        EXPECT_EQ(t.GetValues().GetCount(), 4u);
        EXPECT_EQ(t.Get(15), nullptr);
        EXPECT_EQ(*t.Get(20), 2u); // every key still reads its own value
    }
    // The same insert works once memory is available, so the failed attempts left nothing in the
    // way.
    EXPECT_TRUE(t.Add(15, 99));
    EXPECT_EQ(*t.Get(15), 99u);
    EXPECT_EQ(*t.Get(30), 3u);

    HashTable<uint32_t, uint32_t> copy;
    Memory::FailNextAllocations(1);
    // A copy that fails must end with both arrays empty, not with keys that have no values.
    EXPECT_FALSE(copy.Copy(t));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(copy.GetKeys().GetCount(), 0u);
    EXPECT_EQ(copy.GetValues().GetCount(), 0u);
    EXPECT_TRUE(copy.Copy(t));
    EXPECT_EQ(copy.GetCount(), 5u);
}

TEST(HashTable, StringKeyThatCannotBeCopiedIsNotInserted)
{
    HashTable<String, uint32_t> t;
    t.Add(String("a"), 1);
    t.Add(String("b"), 2);
    String longKey(std::string(300, 'k').c_str()); // its copy needs a block of its own
    Memory::FailNextAllocations(1);
    bool added = t.Add(longKey, 3);
    Memory::FailNextAllocations(0);
    EXPECT_FALSE(added);
    // Neither array keeps a half-made entry, and the same key can be added again below.
    EXPECT_EQ(t.GetCount(), 2u);
    EXPECT_EQ(t.GetValues().GetCount(), 2u);
    EXPECT_TRUE(t.Add(longKey, 3));
    EXPECT_EQ(*t.Get(longKey), 3u);
}

TEST(HashTable, StringValues)
{
    StringManager::GetInstance().FreeBlock(16, StringManager::GetInstance().Alloc(16)); // the smallest pool class has its page: it stays
    // Read before the inner scope opens and compared after it closes, when the destructors of the
    // tables have run.
    uint32_t bytes = Memory::GetUsedBytes();
    {
        HashTable<uint32_t, String, kMemoryTagMisc> t;
        for (uint32_t i = 0; i < 50; ++i) t.Add(i * 3, String::FromInteger(int32_t(i)));
        t.AddEmpty(1);
        EXPECT_EQ(t.Get(1)->GetSize(), 0u);
        String text("replaced text");
        EXPECT_TRUE(t.Set(3, text));
        EXPECT_EQ(Text(*t.Get(3)), "replaced text");
        // The table stores a copy with its own buffer, so a later change to text cannot reach it.
        EXPECT_NE(t.Get(3)->GetData(), text.GetData());
        t.Remove(6);
        t.RemoveAt(0);
        HashTable<uint32_t, String, kMemoryTagMisc> u;
        u.Copy(t);
        t.Empty(true);
        // The source has been emptied and its blocks freed, so this text must belong to the copy.
        // Key 9 was added as 3 * 3 and holds "3".
        EXPECT_EQ(Text(*u.Get(9)), "3");
        // A value taken from the table itself survives the growth of the table.
        for (uint32_t k = 1000; k < 1100; ++k) ASSERT_TRUE(u.Add(k, u.GetValueAt(u.GetCount() - 1)));
        // The last entry before the loop was key 147 with "49", and each step copied the value of
        // the step before. Growth moves the values, so an Add that read its argument after freeing
        // the old block would lose the text.
        EXPECT_EQ(Text(*u.Get(1099)), "49");
    }
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}

TEST(HashTable, ScriptValuesAndNestedTables)
{
    typedef AIVariable::HashTableType Table;
    StringManager::GetInstance().FreeBlock(16, StringManager::GetInstance().Alloc(16)); // the smallest pool class has its page: it stays
    uint32_t bytes = Memory::GetUsedBytes();
    {
        Table t;
        EXPECT_TRUE(t.AddEmpty(String("nil")));
        // AddEmpty leaves a nil variable as the value.
        EXPECT_TRUE(t.Get(String("nil"))->IsNil());

        AIVariable inner;
        AIVariable::SetType(inner, AIVariable::kTypeHashTable);
        AIVariable number;
        number.SetNumber(4.0f);
        inner.GetHashTable()->Add(String("n"), number);
        AIVariable text;
        text.SetString("hello");
        inner.GetHashTable()->Add(String("s"), text);
        t.Add(String("inner"), inner);

        Table copy(t);
        AIVariable* copied = copy.Get(String("inner"));
        ASSERT_NE(copied->GetHashTable(), nullptr);
        EXPECT_NE(copied->GetHashTable(), t.Get(String("inner"))->GetHashTable()); // independent
        // Writes through the copy, two levels down; the original must still read "hello", so the
        // nested table's strings were copied too.
        copied->GetHashTable()->Get(String("s"))->SetString("changed");
        EXPECT_STREQ(t.Get(String("inner"))->GetHashTable()->Get(String("s"))->GetStringText(), "hello");
        EXPECT_FLOAT_EQ(copied->GetHashTable()->Get(String("n"))->GetNumber(), 4.0f);

        // inner and text hold a table and a string, so both are set to nil by hand before the byte
        // counts are compared. number holds only a float.
        AIVariable::SetType(inner, AIVariable::kTypeNil);
        AIVariable::SetType(text, AIVariable::kTypeNil);
    }
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}

TEST(HashTable, TablesAsArrayElementsSurviveGrowthAndRemoval)
{
    typedef HashTable<uint32_t, String, kMemoryTagMisc> Inner;
    StringManager::GetInstance().FreeBlock(16, StringManager::GetInstance().Alloc(16)); // the smallest pool class has its page: it stays
    uint32_t bytes = Memory::GetUsedBytes();
    {
        Array<Inner, kMemoryTagMisc> a;
        Inner model;
        model.Add(1, String("one"));
        model.Add(2, String("two"));
        for (uint32_t i = 0; i < 40; ++i)
        {
            a.Add(model);
            // Adds to each table right after the array may have moved it, so a table damaged by
            // the move would show here or in the reads below.
            a[i].Add(100 + i, String::FromInteger(int32_t(i)));
        }
        // Removing index 3 moves the later tables down by one and the insert at 0 moves them up
        // again. The tables from 4 onward are back at their old index, so a[4] holds key 104.
        a.RemoveAt(3);
        a.InsertEmptyAt(0);
        EXPECT_EQ(a[0].GetCount(), 0u);
        EXPECT_TRUE(a[0].Add(7, String("seven"))); // a constructed table works
        EXPECT_EQ(Text(*a[4].Get(104)), "4");
        EXPECT_EQ(Text(*a[39].Get(139)), "39");
        EXPECT_EQ(Text(*a[39].Get(2)), "two");
        Array<Inner, kMemoryTagMisc> b;
        b.Copy(a);
        // Destroys the source first, so the next line can only read tables that belong to b.
        a.RemoveAll(true);
        EXPECT_EQ(Text(*b[10].Get(110)), "10");
        // A table of nested tables copies deeply.
        HashTable<uint32_t, Inner, kMemoryTagMisc> nested;
        nested.Add(1, model);
        HashTable<uint32_t, Inner, kMemoryTagMisc> nestedCopy;
        nestedCopy.Copy(nested);
        // Changes the inner table of the source; the copy must still hold "one".
        nested.Get(1)->Set(1, String("uno"));
        EXPECT_EQ(Text(*nestedCopy.Get(1)->Get(1)), "one");
    }
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}

TEST(InlineHashTable, SameRulesWithPlainMembers)
{
    InlineHashTable<uint32_t, uint32_t, kMemoryTagHUD> t;
    // Sorted, the keys are 1, 5, 0x7FFFFFFF, 0x80000000 and 0x90000000, which gives the indexes 2
    // and 3 checked below.
    for (uint32_t k : {0x90000000u, 5u, 0x7FFFFFFFu, 1u, 0x80000000u}) EXPECT_TRUE(t.Add(k, k + 1));
    EXPECT_FALSE(t.Add(5, 0));
    EXPECT_EQ(*t.Get(5), 6u);
    uint32_t index = 42;
    EXPECT_FALSE(t.Find(2, index));
    EXPECT_EQ(index, 42u);
    ASSERT_TRUE(t.Find(0x80000000u, index));
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(t.GetKeyAt(2), 0x7FFFFFFFu);
    EXPECT_TRUE(t.Remove(5));
    EXPECT_FALSE(t.Remove(5));
    // An index past the end is ignored, so only the removal of key 5 counts: five entries become
    // four.
    t.RemoveAt(10);
    EXPECT_EQ(t.GetCount(), 4u);
    InlineHashTable<String, uint32_t> s;
    s.Add(String("aa"), 1);
    s.Add(String("b"), 2);
    // String keys sort by length first here too, so "b" comes before "aa".
    EXPECT_EQ(Text(s.GetKeyAt(0)), "b");
}
