/*
 * Checks the bytes AIVariable::Write produces and what AIVariable::Read makes of good and damaged
 * bytes. Small builders assemble values and the byte strings expected for them; the fixture passes
 * both through real files in a temporary folder, Stored for writing and Load for reading. Reading
 * into a table or hash table keeps what it holds, so a test that wants a clean result starts from
 * a nil value. Values with a payload are set to nil when a test is done with them.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "support/TempDir.h"

namespace
{
class AIVariableBinaryTest : public ::testing::Test
{
protected:
    // The bytes Write stores for the value.
    std::string Stored(const AIVariable& v)
    {
        // The checks here are EXPECT because an ASSERT macro returns without a value, which a
        // function returning a string cannot do.
        File w;
        EXPECT_TRUE(w.OpenForWrite(dir.File("v.bin").c_str()));
        EXPECT_TRUE(AIVariable::Write(v, w));
        EXPECT_TRUE(w.Close());
        return dir.ReadFile("v.bin");
    }
    // Reads the bytes into the value (which keeps what it held before the read).
    void Load(const std::string& bytes, AIVariable& into)
    {
        dir.WriteFile("in.bin", bytes);
        File r;
        // A failed ASSERT leaves only Load, so the calling test goes on with the value as it was.
        ASSERT_TRUE(r.OpenForRead(dir.File("in.bin").c_str()));
        EXPECT_TRUE(AIVariable::Read(into, r));
    }
    TempDir dir;
};

// Takes the four bytes as they lie in memory, which is low byte first on a little-endian machine,
// the order the float bytes in the tests are spelled in.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// A table item is stored behind its size in bytes: Section("ab") gives 02 00 00 00 and then the
// two letters.
std::string Section(const std::string& content) { return U32(uint32_t(content.size())) + content; }

AIVariable Number(float f)
{
    AIVariable v;
    v.SetNumber(f);
    return v;
}
AIVariable Text(const char* s)
{
    AIVariable v;
    v.SetString(s);
    return v;
}
AIVariable Boolean(bool b)
{
    AIVariable v;
    v.SetBoolean(b);
    return v;
}
AIVariable TableOf(std::vector<AIVariable> items)
{
    AIVariable v;
    AIVariable::SetType(v, AIVariable::kTypeTable);
    for (AIVariable& i : items)
    {
        // The table takes a copy, so the item gives its own payload back right after.
        v.GetTable()->Add(i);
        AIVariable::SetType(i, AIVariable::kTypeNil);
    }
    return v;
}
void Nil(std::initializer_list<AIVariable*> values)
{
    for (AIVariable* v : values) AIVariable::SetType(*v, AIVariable::kTypeNil);
}
}

static AIVariable HashWithOne()
{
    AIVariable hash;
    AIVariable::SetType(hash, AIVariable::kTypeHashTable);
    // One entry is enough to show that the contents are not stored: the hash table must read back
    // with a count of 0.
    hash.GetHashTable()->Add(String("one"), Number(1));
    return hash;
}

TEST_F(AIVariableBinaryTest, ValuesRoundTrip)
{
    AIVariable object;
    object.SetObjectIds(0x1234, 7);
    // Each byte string is a type byte followed by the content. The inner table takes 15 bytes:
    // type 1, count 4, item size 4, and 6 for "x" (type 1, length 4, character 1). The explicit
    // string lengths keep the zero bytes, at which a plain C string would end.
    struct Case
    {
        const char* what;
        AIVariable  value;
        std::string bytes; // what Write stores
        uint8_t     readType;
    } cases[] = {
        {"number", Number(2.5f), std::string("\x01\x00\x00\x20\x40", 5), AIVariable::kTypeNumber},
        {"string", Text("abc"), std::string("\x02", 1) + U32(3) + "abc", AIVariable::kTypeString},
        {"empty string", Text(""), std::string("\x02", 1) + U32(0), AIVariable::kTypeString},
        {"true", Boolean(true), std::string("\x03\x01", 2), AIVariable::kTypeBoolean},
        {"false", Boolean(false), std::string("\x03\x00", 2), AIVariable::kTypeBoolean},
        {"nested tables", TableOf({Number(1), TableOf({Text("x")})}),
         std::string("\x04", 1) + U32(2) + Section(std::string("\x01\x00\x00\x80\x3f", 5)) +
             Section(std::string("\x04", 1) + U32(1) + Section(std::string("\x02", 1) + U32(1) + "x")),
         AIVariable::kTypeTable},
        {"hash table: type only, reads back empty", HashWithOne(), std::string("\x06", 1), AIVariable::kTypeHashTable},
        {"object: type only, reads back null", object, std::string("\x05", 1), AIVariable::kTypeObject},
        {"nil", AIVariable(), std::string("\x00", 1), AIVariable::kTypeNil},
    };
    for (Case& c : cases)
    {
        EXPECT_EQ(Stored(c.value), c.bytes) << c.what;
        // A fresh value for each case, since a container read into a used one would add to it.
        AIVariable back;
        Load(c.bytes, back);
        EXPECT_EQ(back.GetType(), c.readType) << c.what;
        if (c.readType == AIVariable::kTypeHashTable)
            EXPECT_EQ(back.GetHashTable()->GetCount(), 0u) << c.what;
        else if (c.readType == AIVariable::kTypeObject)
            EXPECT_TRUE(back.GetObjectId() == 0 && back.GetObjectSceneId() == 0) << c.what;
        else
            EXPECT_TRUE(AIVariable::Equals(back, c.value)) << c.what;
        // Writing the value just read must give the same bytes, also for the two kinds that lost
        // their content on the way.
        EXPECT_EQ(Stored(back), c.bytes) << c.what;
        Nil({&back, &c.value});
    }
    // Any non-zero byte reads as true.
    AIVariable b;
    Load(std::string("\x03\x7f", 2), b);
    EXPECT_TRUE(b.GetBoolean());
}

TEST_F(AIVariableBinaryTest, ReadingIntoAContainerKeepsWhatItHolds)
{
    AIVariable table = TableOf({Text("kept")});
    AIVariable stored = TableOf({Number(3)});
    // The stored item is appended behind "kept", so the table becomes {"kept", 3}.
    Load(Stored(stored), table);
    Nil({&stored});
    ASSERT_EQ(table.GetTable()->GetCount(), 2u);
    EXPECT_STREQ((*table.GetTable())[0].GetStringText(), "kept");
    EXPECT_FLOAT_EQ((*table.GetTable())[1].GetNumber(), 3.0f);

    AIVariable hash;
    AIVariable::SetType(hash, AIVariable::kTypeHashTable);
    AIVariable one = Number(1);
    hash.GetHashTable()->Add(String("one"), one);
    Load(std::string("\x06", 1), hash);
    EXPECT_EQ(hash.GetHashTable()->GetCount(), 1u);
    // Another type replaces the container.
    Load(std::string("\x01\x00\x00\x80\x3f", 5), hash);
    EXPECT_FLOAT_EQ(hash.GetNumber(), 1.0f);
    Nil({&table, &hash, &one});
}

TEST_F(AIVariableBinaryTest, DamagedDataIsReadWithinItsBounds)
{
    // A count far beyond the data: only the stored items, no huge reservation.
    AIVariable v;
    Load(std::string("\x04", 1) + U32(0xFFFFFFF0u) + Section(std::string("\x01\x00\x00\x00\x40", 5)), v);
    ASSERT_EQ(v.GetType(), AIVariable::kTypeTable);
    EXPECT_EQ(v.GetTable()->GetCount(), 1u);
    // The capacity shows that the claimed count was not used as it stands to reserve memory.
    EXPECT_LT(v.GetTable()->GetCapacity(), 8u);
    EXPECT_FLOAT_EQ((*v.GetTable())[0].GetNumber(), 2.0f);

    // Types above 7 read as nil, as items too.
    Load(std::string("\x09\x01\x02\x03", 4), v);
    EXPECT_TRUE(v.IsNil());
    // Item 0 is two bytes long, but its unknown type gives no use for the second. The stored size
    // still leads the reader to item 1, which comes out as true.
    Load(std::string("\x04", 1) + U32(2) + Section(std::string("\xff\x01", 2)) + Section(std::string("\x03\x01", 2)), v);
    ASSERT_EQ(v.GetTable()->GetCount(), 2u);
    EXPECT_TRUE((*v.GetTable())[0].IsNil());
    EXPECT_TRUE((*v.GetTable())[1].GetBoolean());

    // Tables nested 33 deep: the 33rd reads as nil, the 32nd is an empty-holding table.
    std::string nested = std::string("\x04", 1) + U32(1) + Section(std::string("\x01\x00\x00\x80\x3f", 5));
    // The first table is made above and the loop wraps it 32 times, which gives 33 levels.
    for (int depth = 1; depth < 33; ++depth) nested = std::string("\x04", 1) + U32(1) + Section(nested);
    AIVariable deep;
    Load(nested, deep);
    const AIVariable* level = &deep;
    // Starting at the outermost table, 31 steps down reach the 32nd.
    for (int depth = 1; depth < 32; ++depth)
    {
        ASSERT_EQ(level->GetType(), AIVariable::kTypeTable) << depth;
        ASSERT_EQ(level->GetTable()->GetCount(), 1u) << depth;
        level = &(*level->GetTable())[0];
    }
    EXPECT_EQ(level->GetType(), AIVariable::kTypeTable);
    ASSERT_EQ(level->GetTable()->GetCount(), 1u);
    EXPECT_TRUE((*level->GetTable())[0].IsNil());

    // Data that ends inside a table: the items present are read, the rest is not tried.
    Nil({&v});
    // The count says 3, but after the first item only one byte is left, too few for the four-byte
    // size of another.
    Load(std::string("\x04", 1) + U32(3) + Section(std::string("\x03\x01", 2)) + "\x02", v);
    ASSERT_EQ(v.GetType(), AIVariable::kTypeTable);
    EXPECT_EQ(v.GetTable()->GetCount(), 1u);
    // A string whose length runs past the data reads as what there is, never beyond.
    Load(std::string("\x02", 1) + U32(1000) + "ab", v);
    EXPECT_EQ(v.GetType(), AIVariable::kTypeString);
    EXPECT_LE(v.GetStringLength(), 2u);
    Nil({&v, &deep});
}
