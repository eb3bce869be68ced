/*
 * Exercises Array through its public calls, comparing contents, count and capacity after growth,
 * insertion, removal, copying, swapping and borrowing of a block. Two process-wide counters reveal
 * what the contents cannot: Memory's allocation count, compared before and after a step, and
 * Counted::live, which balances constructions against destructions. Several cases first fill the
 * initial block of four elements exactly, because the next addition then has to allocate. Failures
 * are forced by telling Memory to refuse the next allocation just before the call under test.
 */
#include <gtest/gtest.h>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/Array.h"

namespace
{
// Counts live instances, so that construction and destruction by the array can be checked.
struct Counted
{
    // The three constructors raise this and the destructor lowers it; assignment leaves it alone
    // because it makes no new object.
    static int live;
    int        value;
    // The value -1 marks an element made by default construction, so that it can be told from the
    // values 0 to 19 that the test adds.
    Counted() : value(-1) { ++live; }
    Counted(const Counted& o) : value(o.value) { ++live; }
    explicit Counted(int v) : value(v) { ++live; }
    Counted& operator=(const Counted& o) = default;
    ~Counted() { --live; }
};
int Counted::live = 0;

// Reads the capacity as stored in the four bytes just before the first element. The pointer must
// come from an array that has a block, since null has nothing in front of it.
uint32_t CapacityWord(const void* items)
{
    uint32_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(items) - 4, 4);
    return word;
}
}

TEST(Array, GrowthRule)
{
    // Doubling up to 1024, then by half at least 1024 at a time.
    Array<uint32_t> a;
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(a.GetItems(), nullptr);
    std::vector<uint32_t> seen;
    // 4609 is one more than the capacity of 4608, so the last addition forces the final growth
    // recorded.
    for (uint32_t i = 0; i < 4609; ++i)
    {
        ASSERT_EQ(a.Add(i), i);
        if (seen.empty() || seen.back() != a.GetCapacity()) seen.push_back(a.GetCapacity());
    }
    // Past 1024 the steps are 1024 + 1024 = 2048, 2048 + 1024 = 3072, 3072 + 1536 = 4608 and 4608
    // + 2304 = 6912. The minimum step of 1024 gives way to the half once half the capacity exceeds
    // it.
    EXPECT_EQ(seen, (std::vector<uint32_t>{4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 3072, 4608, 6912}));
    EXPECT_EQ(CapacityWord(a.GetItems()), 6912u);
    for (uint32_t i = 0; i < 4609; ++i) ASSERT_EQ(a[i], i);
}

TEST(Array, AddingOneAtATimeCopiesEachElementABoundedNumberOfTimes)
{
    // Every growth copies the elements held; over a million additions (by Add, AddEmpty
    // and insertion at the end) the copies stay a small multiple of the elements.
    const uint32_t n = 1000000;
    for (int way = 0; way < 3; ++way)
    {
        Array<uint32_t> a;
        uint64_t        copied = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            // Both are read before the call, since a growth copies the elements held at that
            // moment, without the new one.
            const uint32_t before = a.GetCapacity(), held = a.GetCount();
            if (way == 0) ASSERT_EQ(a.Add(i), i);
            else if (way == 1) ASSERT_EQ(a.AddEmpty(false), i);
            else ASSERT_TRUE(a.InsertAt(i, i));
            if (a.GetCapacity() != before) copied += held;
        }
        // When each growth adds at least half, the copies form a series such as H + 2/3 H + 4/9 H
        // and so on, which stays near 3H at most, where H is the count at the last growth and
        // below n. Growth by a fixed step would make the sum quadratic and fail here.
        EXPECT_LE(copied, 3ull * n) << "way " << way;
    }
}

TEST(Array, GrowAndReserveAreExact)
{
    Array<uint32_t> a;
    // Growing an empty array by 0 takes the default first step of 4. Grow adds to the capacity, so
    // the next call gives 4 + 10 = 14.
    a.Grow(0);
    a.Grow(10);
    EXPECT_EQ(a.GetCapacity(), 14u);

    Array<uint32_t> b;
    b.Add(1); b.Add(2); b.Add(3);
    // Reserve asks for room beyond the elements held, not beyond the capacity: 3 held + 5 = 8,
    // although the block already had room for 4.
    b.Reserve(5);
    EXPECT_EQ(b.GetCapacity(), 8u);
    EXPECT_EQ(CapacityWord(b.GetItems()), 8u);

    Array<uint32_t> c;
    c.Grow(16);
    c.Add(1); c.Add(2); c.Add(3);
    // The same 3 + 5 = 8 already fits in 16, so the block is neither replaced nor shrunk.
    c.Reserve(5);
    EXPECT_EQ(c.GetCapacity(), 16u);
}

TEST(Array, InsertRemoveAndRemoveValue)
{
    Array<uint32_t> a;
    EXPECT_TRUE(a.InsertAt(0, 7));   // at count: an Add
    EXPECT_TRUE(a.InsertAt(0, 5));   // moves the rest up
    EXPECT_TRUE(a.InsertAt(2, 5));
    ASSERT_EQ(a.GetCount(), 3u);
    EXPECT_EQ(a[0], 5u); EXPECT_EQ(a[1], 7u); EXPECT_EQ(a[2], 5u);

    // The array is 5, 7, 5 here. Just the first match goes, which leaves 7, 5, with the order of
    // the rest kept.
    EXPECT_TRUE(a.RemoveValue(5));
    ASSERT_EQ(a.GetCount(), 2u);
    EXPECT_EQ(a[0], 7u); EXPECT_EQ(a[1], 5u);
    EXPECT_FALSE(a.RemoveValue(9));
    EXPECT_EQ(a.GetCount(), 2u);

    a.RemoveAt(2); // at count: nothing
    a.RemoveAt(99);
    EXPECT_EQ(a.GetCount(), 2u);
    a.RemoveAt(0);
    ASSERT_EQ(a.GetCount(), 1u);
    EXPECT_EQ(a[0], 5u);

    // The new slot's value is not checked; what counts is that the old element 0 moved up to 1.
    EXPECT_TRUE(a.InsertEmptyAt(0));
    EXPECT_EQ(a.GetCount(), 2u);
    EXPECT_EQ(a[1], 5u);
}

TEST(Array, RemoveAllKeepsOrReleasesTheBlock)
{
    Array<uint32_t> a;
    for (uint32_t i = 0; i < 5; ++i) a.Add(i);
    // Taken after the five additions, so the block of 8 is already included in the count.
    uint32_t blocks = Memory::GetAllocationCount();
    a.RemoveAll(false);
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetCapacity(), 8u);
    a.Add(1);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks); // reused, nothing allocated
    a.RemoveAll(true);
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(a.GetItems(), nullptr);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks - 1);
    // With no block left there is nothing to release, which Free reports as false.
    EXPECT_FALSE(a.Free());
}

TEST(Array, CopySizesExactlyOrKeepsLargerBlock)
{
    Array<uint32_t> source;
    for (uint32_t i = 0; i < 10; ++i) source.Add(i * 3);
    Array<uint32_t> empty;
    empty.Copy(source);
    // Exactly the source's count: adding the ten elements one by one would have ended at 16.
    EXPECT_EQ(empty.GetCapacity(), 10u);
    ASSERT_EQ(empty.GetCount(), 10u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(empty[i], i * 3);

    Array<uint32_t> roomy;
    roomy.Grow(16);
    roomy.Add(99);
    roomy.Copy(source);
    EXPECT_EQ(roomy.GetCapacity(), 16u);
    // Copy replaces rather than appends, so the 99 added before is gone and the count is 10, not
    // 11.
    EXPECT_EQ(roomy.GetCount(), 10u);
}

TEST(Array, SwapExchangesElementsAndBlocksWithoutAllocating)
{
    Array<uint32_t> a, b;
    for (uint32_t i = 0; i < 5; ++i) a.Add(i + 1);
    b.Add(42);
    // The addresses are kept to prove that the blocks changed hands; equal values alone would also
    // result from copying the elements.
    const uint32_t* itemsA = a.GetItems();
    const uint32_t* itemsB = b.GetItems();
    const uint32_t  blocks = Memory::GetAllocationCount();
    a.Swap(b);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(a.GetItems(), itemsB);
    EXPECT_EQ(b.GetItems(), itemsA);
    ASSERT_EQ(a.GetCount(), 1u);
    EXPECT_EQ(a[0], 42u);
    // The capacity travels with its block: the single element came with a block of 4, the five
    // elements with one of 8.
    EXPECT_EQ(a.GetCapacity(), 4u);
    ASSERT_EQ(b.GetCount(), 5u);
    EXPECT_EQ(b[4], 5u);
    EXPECT_EQ(b.GetCapacity(), 8u);
    // Each block goes with its new owner exactly once.
    Array<uint32_t> none;
    // Swapping with an array that has no block leaves the other side without one, so releasing
    // through the new owner must lower the count by exactly one.
    none.Swap(b);
    EXPECT_EQ(b.GetItems(), nullptr);
    EXPECT_EQ(b.GetCapacity(), 0u);
    none.RemoveAll(true);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks - 1);
}

TEST(Array, FailedGrowthLeavesArrayUnchanged)
{
    Array<uint32_t> a;
    for (uint32_t i = 0; i < 4; ++i) a.Add(i);
    uint32_t* items = a.GetItems();
    // The four elements fill the block, so each of the calls below must allocate. The refusal
    // covers a single allocation and is therefore set again before each call.
    Memory::FailNextAllocations(1);
    EXPECT_EQ(a.Add(4), Array<uint32_t>::kInvalidIndex);
    EXPECT_EQ(a.GetCount(), 4u);
    EXPECT_EQ(a.GetCapacity(), 4u);
    EXPECT_EQ(a.GetItems(), items);
    Memory::FailNextAllocations(1);
    EXPECT_EQ(a.AddEmpty(true), Array<uint32_t>::kInvalidIndex);
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(a.InsertAt(0, 9));
    EXPECT_EQ(a[0], 0u);
}

TEST(Array, CapacityTimesElementSizeIsCheckedForOverflow)
{
    struct Big { uint8_t bytes[1 << 16]; };
    Array<Big> a;
    // 0x10000 elements of 0x10000 bytes make 2^32, which wraps to 0 in 32 bits. An unchecked
    // product would yield a tiny block with a huge capacity.
    EXPECT_FALSE(a.Grow(0x10000)); // 2^32 bytes do not fit a block
    EXPECT_EQ(a.GetCapacity(), 0u);
}

TEST(Array, ElementsWithConstructionSurviveGrowthAndRemoval)
{
    // The counter is static and outlives a test, so it starts again from 0.
    Counted::live = 0;
    {
        Array<Counted> a;
        // The temporary is destroyed at the end of each statement, so just the array's own copies
        // stay alive. Moving elements as bytes runs no constructor or destructor and leaves the
        // counter as it was.
        for (int i = 0; i < 20; ++i) a.Add(Counted(i)); // several regrowths, moved as bytes
        EXPECT_EQ(Counted::live, 20);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(a[i].value, i);
        a.RemoveAt(3);
        EXPECT_EQ(Counted::live, 19);
        EXPECT_EQ(a[3].value, 4);
        EXPECT_TRUE(a.InsertEmptyAt(0));
        EXPECT_EQ(a[0].value, -1); // constructed as a new element
        EXPECT_EQ(Counted::live, 20);
        Array<Counted> b;
        b.Copy(a);
        // Copy constructs 20 elements of its own beside the 20 in the source.
        EXPECT_EQ(Counted::live, 40);
        // Keeping the block still destroys the elements in it, so only the copies in b remain.
        a.RemoveAll(false);
        EXPECT_EQ(Counted::live, 20);
        // Index 0 holds the inserted -1, so the original value 0 sits at 1, untouched by the
        // emptying of the source.
        EXPECT_EQ(b[1].value, 0);
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(Array, PointerElementsKeepTheirAlignment)
{
    Array<void*> a;
    a.Add(&a);
    // The capacity word takes four bytes, so on a 64-bit platform pointers placed straight after
    // it at the front of a block would be misaligned. The header must be padded, with the word
    // still directly before the items, as the next check shows.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.GetItems()) % alignof(void*), 0u);
    EXPECT_EQ(CapacityWord(a.GetItems()), 4u);
}

// An element of the array itself given to Add or InsertAt: the block may move (growth) or the
// slots shift under the reference, so the value must be taken before either happens. Long
// strings live on the heap, so a copy from a released block is a use after free.
TEST(Array, AddAndInsertTakeAnElementOfTheSameArray)
{
    struct Case
    {
        const char* name;
        uint32_t    count;  // elements before the call (4: the call grows the block)
        bool        insert; // InsertAt(at, a[from]) rather than Add(a[from])
        uint32_t    at;
        uint32_t    from;
    };
    const Case cases[] = {
        {"add first, growing", 4, false, 0, 0},
        {"add last, growing", 4, false, 0, 3},
        {"add without growth", 3, false, 0, 1},
        {"insert at front of itself, growing", 4, true, 0, 0},
        {"insert before a later element, growing", 4, true, 1, 3},
        {"insert at front of itself, no growth", 3, true, 0, 0},
        {"insert before a later element, no growth", 3, true, 0, 2},
        {"insert after the element, no growth", 3, true, 2, 0},
        {"insert at the end (an add), growing", 4, true, 4, 1},
    };
    for (const Case& c : cases)
    {
        Array<std::string>       a;
        std::vector<std::string> expected;
        for (uint32_t i = 0; i < c.count; ++i)
        {
            std::string value(40, char('a' + i)); // past the small-string buffer
            a.Add(value);
            expected.push_back(value);
        }
        // Both three and four additions end at capacity 4, so the count alone decides whether the
        // call grows the block.
        ASSERT_EQ(a.GetCapacity(), 4u) << c.name;
        // Copied from the model, not from the array, so the expectation cannot suffer from the
        // call under test.
        std::string source = expected[c.from];
        if (c.insert)
        {
            // For example, inserting element 2 of a, b, c at 0 shifts b into slot 2. Reading the
            // reference after the shift would insert b, where c is expected.
            EXPECT_TRUE(a.InsertAt(c.at, a[c.from])) << c.name;
            expected.insert(expected.begin() + c.at, source);
        }
        else
        {
            EXPECT_EQ(a.Add(a[c.from]), c.count) << c.name;
            expected.push_back(source);
        }
        ASSERT_EQ(a.GetCount(), expected.size()) << c.name;
        for (uint32_t i = 0; i < a.GetCount(); ++i) EXPECT_EQ(a[i], expected[i]) << c.name << ", element " << i;
    }

    // Plain values take the same road.
    Array<uint32_t> plain;
    for (uint32_t i = 1; i <= 4; ++i) plain.Add(i * 11);
    plain.Add(plain[0]);
    // The array is 11, 22, 33, 44, 11 here. The shift moves 44 into slot 4, so a late read would
    // put 44 in front instead of 11.
    plain.InsertAt(0, plain[4]);
    ASSERT_EQ(plain.GetCount(), 6u);
    const uint32_t want[] = {11, 11, 22, 33, 44, 11};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(plain[i], want[i]) << "element " << i;
}

TEST(Array, BorrowedBlockIsUsedButNeverReleased)
{
    using Pointers = Array<const void*>;
    // Only the addresses of these marks matter; they serve as distinct pointers to store.
    const int marks[4] = {0, 1, 2, 3};
    const void* items[3] = {&marks[0], &marks[1], &marks[2]};
    // A block on the stack: releasing it would be caught as a bad free.
    alignas(std::max_align_t) uint8_t block[Pointers::GetBorrowedBlockSize(3)];
    const uint32_t blocks = Memory::GetAllocationCount();
    {
        Pointers a;
        ASSERT_TRUE(a.UseBorrowedBlock(block, items, 3));
        EXPECT_EQ(Memory::GetAllocationCount(), blocks);
        // The items are copied into the borrowed memory behind the header, so the caller's list is
        // not used as storage.
        EXPECT_EQ(static_cast<void*>(a.GetItems()), static_cast<void*>(block + Pointers::kHeaderSize));
        EXPECT_EQ(a.GetCount(), 3u);
        EXPECT_EQ(a.GetCapacity(), 3u);
        EXPECT_EQ(a[2], &marks[2]);
        EXPECT_FALSE(a.UseBorrowedBlock(block, items, 3)) << "an array with a block keeps it";

        // Leaves two items in a capacity of three, so the next addition still fits and the one
        // after it does not.
        a.RemoveAt(0); // in place
        EXPECT_EQ(Memory::GetAllocationCount(), blocks);
        a.Add(&marks[3]);
        a.Add(&marks[0]); // past the borrowed capacity: the items move to a block of its own
        EXPECT_EQ(Memory::GetAllocationCount(), blocks + 1);
        ASSERT_EQ(a.GetCount(), 4u);
        EXPECT_EQ(a[0], &marks[1]);
        EXPECT_EQ(a[1], &marks[2]);
        EXPECT_EQ(a[2], &marks[3]);
        EXPECT_EQ(a[3], &marks[0]);
    }
    // The array's destructor released the block it had moved to, and the count is back where it
    // began.
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);

    Pointers b;
    ASSERT_TRUE(b.UseBorrowedBlock(block, items, 3));
    b.RemoveAll(true);
    EXPECT_EQ(b.GetItems(), nullptr);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    // RemoveAll has already let go of the block, so this refusal comes from the count of zero and
    // not from a block still held.
    EXPECT_FALSE(b.UseBorrowedBlock(block, items, 0)) << "nothing to hold";
}
