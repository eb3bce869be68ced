/*
 * Checks index buffers from the outside: the indices in their CPU copy, the GL calls they cause
 * and the record bytes they write and accept. MakeIndices fills a buffer through Lock and Values
 * reads it back through GetData, so tests compare plain uint32_t lists whatever the index size.
 * SaveRecord and LoadRecord pass a buffer through a temporary file, while Bytes spells out
 * expected, older or damaged records by hand. Tests that look at GL calls or draw create a
 * MesaDevice first and start their GLES2Recorder after it. Every buffer a test makes has to be
 * given back with Release.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"

namespace
{
typedef GFXIndexBuffer IB;

// Returns a new buffer that the caller must Release. The lock's count of 0 means "to the end", so
// it covers all the values. With size 2 each value is cut to its low 16 bits, so 0x10000 would be
// stored as 0.
IB* MakeIndices(uint8_t size, const std::vector<uint32_t>& values, uint8_t usage = 0)
{
    IB* buffer = nullptr;
    // EXPECT is used because ASSERT returns without a value and so needs a function returning
    // void.
    EXPECT_TRUE(IB::Create(size, usage, 0, uint32_t(values.size()), buffer));
    // An empty list stops here, because a lock starting at the end of a buffer is refused, even
    // with a count of 0.
    if (values.empty() || !buffer->Lock(IB::kLockModeWrite, 0, 0, 0)) return buffer;
    uint8_t* out = static_cast<uint8_t*>(buffer->GetLockedData());
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (size == 2)
        {
            const uint16_t v = uint16_t(values[i]);
            // memcpy stores the index without assuming that the locked bytes are aligned for
            // uint16_t.
            std::memcpy(out + 2 * i, &v, 2);
        }
        else
            std::memcpy(out + 4 * i, &values[i], 4);
    }
    // Unlock is what sends a written range to the device, so the values must all be in place
    // before it.
    buffer->Unlock();
    return buffer;
}

// Reads the CPU copy and widens 16-bit indices to 32 bits, so one expected list serves both sizes.
// A buffer without data gives an empty list, even if it still reports an index count.
std::vector<uint32_t> Values(const IB* buffer)
{
    std::vector<uint32_t> values;
    const uint8_t* data = static_cast<const uint8_t*>(buffer->GetData());
    for (uint32_t i = 0; data && i < buffer->GetIndexCount(); ++i)
    {
        if (buffer->GetIndexSize() == 2)
        {
            uint16_t v;
            std::memcpy(&v, data + 2 * i, 2);
            values.push_back(v);
        }
        else
        {
            uint32_t v;
            std::memcpy(&v, data + 4 * i, 4);
            values.push_back(v);
        }
    }
    return values;
}

// Builds records byte by byte, low byte first, whatever the host's byte order: u32(0x10000)
// appends 00 00 01 00. Each call returns the object, so a whole record can be chained in one
// expression.
struct Bytes
{
    std::string data;
    Bytes& u8(uint8_t v) { data.push_back(char(v)); return *this; }
    Bytes& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
};

// Reports success through saved and returns whatever reached the file, so that a failed save can
// also be checked for stray bytes. The file is closed before it is read back.
std::string SaveRecord(IB* buffer, bool& saved)
{
    TempDir dir;
    File    out;
    EXPECT_TRUE(out.OpenForWrite(dir.File("record").c_str()));
    saved = buffer->Save(out);
    EXPECT_TRUE(out.Close());
    return dir.ReadFile("record");
}

bool LoadRecord(IB* buffer, const std::string& bytes, uint32_t* consumed = nullptr)
{
    TempDir dir;
    dir.WriteFile("record", bytes);
    File in;
    EXPECT_TRUE(in.OpenForRead(dir.File("record").c_str()));
    const bool loaded = buffer->Load(in);
    // The read position after Load shows how much of the file the record used up, also when
    // loading failed.
    if (consumed) *consumed = in.GetPosition();
    return loaded;
}
}

TEST(GFXIndexBuffer, LocksUploadTheirRangeAndRefuseRangesPastTheEnd)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    IB* buffer = MakeIndices(2, std::vector<uint32_t>(30, 1));
    GLES2Recorder gl;
    // Both writing modes must behave alike: one upload on Unlock, limited to the locked range.
    for (uint8_t mode : {IB::kLockModeWrite, IB::kLockModeReadWrite})
    {
        gl.Clear();
        ASSERT_TRUE(buffer->Lock(mode, 10, 10, 0));
        buffer->Unlock();
        // GL counts in bytes: first 10 times 2 gives offset 20, and 10 indices give 20 bytes.
        // Comparing the whole list also proves that there was exactly one upload.
        EXPECT_EQ(gl.CallsNamed("BufferSubData"), (std::vector<GLES2Recorder::Call>{{"BufferSubData", {GL_ELEMENT_ARRAY_BUFFER, 20, 20}}}));
    }
    gl.Clear();
    // A read lock promises no changes, so its Unlock must not touch the device buffer.
    ASSERT_TRUE(buffer->Lock(IB::kLockModeRead, 10, 10, 0));
    buffer->Unlock();
    EXPECT_EQ(gl.Count("BufferSubData"), 0);

    // The buffer has 30 indices, so 29+1 just fits and 25+10 runs to 35. The two cases with
    // 0xFFFFFFFF both add up to 1 in 32 bits, so a check that simply compared first + count with
    // 30 would accept them.
    struct Case { uint32_t first, count; bool ok; } cases[] = {
        {29, 1, true},
        {30, 0, false}, // in range, but nothing from the end on
        {25, 10, false}, {31, 0, false}, {0xFFFFFFFFu, 2, false}, {2, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases)
    {
        gl.Clear();
        const bool locked = buffer->Lock(IB::kLockModeWrite, c.first, c.count, 0);
        // Unlock is called even when the lock was refused; it must then do nothing, which the
        // upload count below confirms.
        buffer->Unlock();
        EXPECT_EQ(locked, c.ok) << c.first << "+" << c.count;
        if (!locked)
        {
            EXPECT_EQ(gl.Count("BufferSubData"), 0) << c.first << "+" << c.count;
        }
    }
    buffer->Release();

    // A count of 0 covers the indices from first to the end, never past the copy.
    buffer = MakeIndices(2, std::vector<uint32_t>(12, 3));
    gl.Clear();
    // Of the 12 indices, 6 remain from first 6 on, which makes offset 12 and length 12 in bytes.
    // The last argument, 1, asks for the old contents to be discarded, so the full 24-byte store
    // is specified again without data.
    ASSERT_TRUE(buffer->Lock(IB::kLockModeWrite, 6, 0, 1));
    buffer->Unlock();
    EXPECT_TRUE(gl.Has("BufferSubData", {GL_ELEMENT_ARRAY_BUFFER, 12, 12}));
    EXPECT_TRUE(gl.Has("BufferData", {GL_ELEMENT_ARRAY_BUFFER, 24, 0, GL_STATIC_DRAW})); // discarded first

    // The same usage changes nothing; another one rebuilds the device buffer with its contents.
    gl.Clear();
    // Capability constants count from 1, hence the minus 1 for the array position. The flag is on
    // while the usage changes to 1, and is put back to 0 before the test ends.
    const_cast<GFXDeviceCaps&>(mesa.Device().GetCaps()).flags[GFXDevice::kCapDynamicIndexBuffers - 1] = 1;
    EXPECT_TRUE(buffer->SetUsage(0));
    EXPECT_TRUE(gl.Calls().empty());
    // The new usage needs a new GL store: one delete, 24 bytes (12 indices of 2) allocated as
    // GL_STREAM_DRAW, then the whole CPU copy uploaded from offset 0.
    EXPECT_TRUE(buffer->SetUsage(1));
    EXPECT_EQ(gl.Count("DeleteBuffers"), 1);
    EXPECT_TRUE(gl.Has("BufferData", {GL_ELEMENT_ARRAY_BUFFER, 24, 0, GL_STREAM_DRAW}));
    EXPECT_TRUE(gl.Has("BufferSubData", {GL_ELEMENT_ARRAY_BUFFER, 0, 24}));
    const_cast<GFXDeviceCaps&>(mesa.Device().GetCaps()).flags[GFXDevice::kCapDynamicIndexBuffers - 1] = 0;
    buffer->Release();
}

TEST(GFXIndexBuffer, ContextLossRebuildsTheDeviceBufferFromTheCopy)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    // The counter is compared with this starting value because the device may already have graphic
    // memory of its own counted.
    const uint32_t before = Memory::GetGraphicBytes();
    IB* buffer = MakeIndices(4, {5, 6, 7, 8, 9});
    // Five indices of 4 bytes add 20 bytes.
    EXPECT_EQ(Memory::GetGraphicBytes(), before + 20);
    // Only the device side goes: the GL name becomes 0 and its bytes leave the counter, while the
    // CPU copy stays as the source for the rebuild.
    buffer->DestroyDeviceBuffer();
    EXPECT_EQ(buffer->GetDeviceBuffer(), 0u);
    EXPECT_EQ(Memory::GetGraphicBytes(), before);
    GLES2Recorder gl;
    // The argument true makes the new device buffer take its contents from the CPU copy, seen
    // below as an upload of all 20 bytes.
    ASSERT_TRUE(buffer->CreateDeviceBuffer(true));
    EXPECT_EQ(Memory::GetGraphicBytes(), before + 20);
    EXPECT_TRUE(gl.Has("BufferSubData", {GL_ELEMENT_ARRAY_BUFFER, 0, 20}));
    EXPECT_EQ(Values(buffer), (std::vector<uint32_t>{5, 6, 7, 8, 9}));
    buffer->Release();
    EXPECT_EQ(Memory::GetGraphicBytes(), before);
}

TEST(GFXIndexBuffer, CopyAndResize)
{
    IB* source = MakeIndices(4, {0, 65500, 7, 0x12345});
    IB* target = MakeIndices(2, {9, 9, 9, 9, 9});
    const uint32_t offset = 100;
    // Copies four indices to target positions 1 to 4 and adds 100 to each, leaving position 0 at
    // 9. Sums are cut to the target's 16 bits: 65500 + 100 = 65600 becomes 64, and 0x12345 + 100 =
    // 74665 becomes 9129.
    ASSERT_TRUE(target->CopyIndices(source, 0, 1, 4, &offset));
    EXPECT_EQ(Values(target), (std::vector<uint32_t>{9, 100, (65500 + 100) & 0xFFFF, 107, (0x12345 + 100) & 0xFFFF}));
    // Position 2 plus 4 indices would end at 6, but the target holds 5.
    EXPECT_FALSE(target->CopyIndices(source, 0, 2, 4, &offset)); // past the target's end
    EXPECT_FALSE(target->CopyIndices(nullptr, 0, 0, 1, nullptr));
    IB* wide = MakeIndices(4, {1, 2, 3, 4});
    ASSERT_TRUE(wide->CopyIndices(source, 1, 0, 3, nullptr)); // equal sizes: the bytes as they are
    // Three indices from source position 1 replace the first three; the 4 behind them is
    // untouched.
    EXPECT_EQ(Values(wide), (std::vector<uint32_t>{65500, 7, 0x12345, 4}));
    wide->Release();
    source->Release();
    target->Release();

    IB* buffer = MakeIndices(2, {1, 2, 3, 4, 5, 6});
    // Shrinking keeps the leading indices and drops the rest for good: growing back to 6 fills the
    // new places with zeros and does not bring back 4, 5 and 6.
    ASSERT_TRUE(buffer->Resize(3));
    EXPECT_EQ(Values(buffer), (std::vector<uint32_t>{1, 2, 3}));
    ASSERT_TRUE(buffer->Resize(6));
    EXPECT_EQ(Values(buffer), (std::vector<uint32_t>{1, 2, 3, 0, 0, 0}));
    // The draw count and draw limit follow the new index count, so a grown buffer is drawn in full
    // without further calls.
    EXPECT_EQ(buffer->GetDrawCount(), 6u);
    EXPECT_EQ(buffer->GetDrawLimit(), 6u);
    // Resizing to 0 is a valid request that gives up the storage, in contrast to the refused size
    // below.
    ASSERT_TRUE(buffer->Resize(0));
    EXPECT_EQ(buffer->GetData(), nullptr);
    EXPECT_EQ(buffer->GetIndexCount(), 0u);
    EXPECT_EQ(buffer->GetDrawCount(), 0u);
    LogCapture log;
    // 0x80000000 indices of 2 bytes need a size that wraps to 0 in 32 bits, so unchecked
    // arithmetic would ask for an empty block and then claim 2^31 indices.
    EXPECT_FALSE(buffer->Resize(0x80000000u)); // 2^32 bytes: refused, nothing changed
    EXPECT_EQ(buffer->GetIndexCount(), 0u);
    buffer->Release();
    // 0x40000000 times 4 reaches the same 2^32 bytes. A failed Create still hands back a buffer
    // object, without data, which has to be released like any other.
    EXPECT_FALSE(IB::Create(4, 0, 0, 0x40000000u, buffer));
    EXPECT_EQ(buffer->GetData(), nullptr);
    buffer->Release();

    // Growing when the new storage cannot be had: a failure, and no indices claimed without storage.
    buffer = MakeIndices(2, {1, 2, 3});
    Memory::FailNextAllocations(1, 1); // the copy of the old indices succeeds, the new storage fails
    EXPECT_FALSE(buffer->Resize(8));
    // Turns the forced failures off, so that later allocations are not affected.
    Memory::FailNextAllocations(0);
    // The old three indices are lost as well: after the failure the buffer is empty and does not
    // go back to its former contents.
    EXPECT_EQ(buffer->GetIndexCount(), 0u);
    EXPECT_EQ(buffer->GetDrawCount(), 0u);
    EXPECT_EQ(buffer->GetData(), nullptr);
    buffer->Release();
}

// A count of 0 locks each buffer from its first index to its end: the copy takes the shorter
// of the two ranges and touches nothing past either buffer.
TEST(GFXIndexBuffer, CopyOfCountZeroStopsAtTheShorterRange)
{
    struct Case
    {
        const char* name;
        uint8_t     sourceSize, targetSize;
        uint32_t    sourceCount, targetCount, sourceFirst, targetFirst;
        // True passes a pointer to 1000 as the offset, false passes a null pointer.
        bool        offset;
    } cases[] = {
        {"4 indices into 64 of the same width", 2, 2, 4, 64, 0, 0, false},
        {"64 indices into 4 of the same width", 2, 2, 64, 4, 0, 0, false},
        {"4 narrow indices into 64 wide ones", 2, 4, 4, 64, 0, 0, false},
        {"4 wide indices into 64 narrow ones, with an offset", 4, 2, 4, 64, 0, 0, true},
        {"the source's tail into the middle of the target", 2, 2, 6, 64, 3, 10, false},
    };
    for (const Case& c : cases)
    {
        // Source values count up from 100 while the target holds 9 everywhere, so a copied,
        // shifted or untouched place can be told apart.
        std::vector<uint32_t> sourceValues(c.sourceCount), targetValues(c.targetCount, 9);
        for (uint32_t i = 0; i < c.sourceCount; ++i) sourceValues[i] = 100 + i;
        IB* source = MakeIndices(c.sourceSize, sourceValues);
        IB* target = MakeIndices(c.targetSize, targetValues);
        const uint32_t add = c.offset ? 1000 : 0;
        ASSERT_TRUE(target->CopyIndices(source, c.sourceFirst, c.targetFirst, 0, c.offset ? &add : nullptr)) << c.name;
        std::vector<uint32_t> expected = targetValues;
        // The two conditions stop at whichever range ends first. For the tail case, source
        // positions 3 to 5 meet target positions 10 onward, so only 10, 11 and 12 change, to 103,
        // 104 and 105.
        for (uint32_t i = 0; c.sourceFirst + i < c.sourceCount && c.targetFirst + i < c.targetCount; ++i)
            expected[c.targetFirst + i] = sourceValues[c.sourceFirst + i] + add;
        EXPECT_EQ(Values(target), expected) << c.name;
        EXPECT_EQ(Values(source), sourceValues) << c.name;
        source->Release();
        target->Release();
    }
}

// Reordering works on whole triangles: after the current one comes the remaining triangle with the
// most equal index pairs. In "most shared first", {1,1,1} matches {0,1,2} in 3 pairs, {0,1,9} in 2
// and {9,9,0} in 1, so it comes second; {0,1,9} then matches it in 3 pairs and {9,9,0} in none,
// which fixes the rest. With ten indices, the tenth belongs to no triangle and keeps its place.
TEST(GFXIndexBuffer, OptimizeNarrowsAndChainsTriangles)
{
    struct Case
    {
        const char*           name;
        uint8_t               size;
        std::vector<uint32_t> in;
        bool                  reorder;
        // True when the buffer changed in either way, by narrowing to 2 bytes or by moving a
        // triangle.
        bool                  result;
        // Narrowing depends on the largest value alone: 0xFFFF still fits 16 bits, while 0x10000
        // keeps the whole buffer at 4 bytes.
        uint8_t               sizeAfter;
        std::vector<uint32_t> out;
    } cases[] = {
        {"largest 0xFFFF narrows", 4, {0, 0xFFFF, 2}, false, true, 2, {0, 0xFFFF, 2}},
        {"0x10000 stays wide", 4, {0, 0x10000, 2}, false, false, 4, {0, 0x10000, 2}},
        {"second triangle chained", 2, {0, 1, 2, 7, 8, 9, 2, 1, 5}, true, true, 2, {0, 1, 2, 2, 1, 5, 7, 8, 9}},
        {"wide but moved", 4, {0, 1, 2, 7, 8, 0x10000, 2, 1, 5}, true, true, 4, {0, 1, 2, 2, 1, 5, 7, 8, 0x10000}},
        {"nothing shared", 2, {0, 1, 2, 3, 4, 5, 6, 7, 8}, true, false, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        // The first best candidate wins; every equal pair counts (here 3 against 2).
        {"most shared first", 2, {0, 1, 2, 9, 9, 0, 0, 1, 9, 1, 1, 1}, true, true, 2, {0, 1, 2, 1, 1, 1, 0, 1, 9, 9, 9, 0}},
        {"trailing indices stay", 2, {0, 1, 2, 5, 6, 7, 2, 1, 0, 1}, true, true, 2, {0, 1, 2, 2, 1, 0, 5, 6, 7, 1}},
        {"empty", 4, {}, true, false, 4, {}},
    };
    for (const Case& c : cases)
    {
        IB* buffer = MakeIndices(c.size, c.in);
        EXPECT_EQ(buffer->Optimize(c.reorder), c.result) << c.name;
        EXPECT_EQ(buffer->GetIndexSize(), c.sizeAfter) << c.name;
        EXPECT_EQ(Values(buffer), c.out) << c.name;
        buffer->Release();
    }
}

TEST(GFXIndexBuffer, RecordsRoundTripAndOlderFormsLoad)
{
    IB* buffer = MakeIndices(2, {3, 1, 4, 1, 5});
    bool saved = false;
    std::string bytes = SaveRecord(buffer, saved);
    ASSERT_TRUE(saved);
    // The layout is the word 0xFFFFFFFF, a byte 1, the count, the index size and then the indices,
    // 20 bytes here. The leading word tells this form from the older one, which has its count in
    // that place.
    EXPECT_EQ(bytes, Bytes().u32(0xFFFFFFFFu).u8(1).u32(5).u8(2).u16(3).u16(1).u16(4).u16(1).u16(5).data);
    buffer->Release();

    // A loaded buffer keeps its own usage.
    IB* dynamic = MakeIndices(4, {7}, 1);
    uint32_t consumed = 0;
    ASSERT_TRUE(LoadRecord(dynamic, bytes, &consumed));
    // Load must stop exactly at the end of the record, so that other data can follow it in the
    // same file.
    EXPECT_EQ(consumed, bytes.size());
    EXPECT_EQ(dynamic->GetUsage(), 1);
    // The index size comes from the record and replaces the 4 the buffer was created with; the
    // usage is not part of the record.
    EXPECT_EQ(dynamic->GetIndexSize(), 2);
    EXPECT_EQ(Values(dynamic), (std::vector<uint32_t>{3, 1, 4, 1, 5}));
    EXPECT_EQ(dynamic->GetDrawCount(), 5u);
    EXPECT_EQ(dynamic->GetDrawLimit(), 5u);

    // The older form starts with the count.
    ASSERT_TRUE(LoadRecord(dynamic, Bytes().u32(2).u8(4).u32(0x10000).u32(9).data));
    // Loading replaces size and count again, back to 4 bytes and down from five indices to two.
    EXPECT_EQ(Values(dynamic), (std::vector<uint32_t>{0x10000, 9}));

    // An empty buffer writes its header alone and reads back empty.
    IB* empty = nullptr;
    ASSERT_TRUE(IB::Create(2, 0, 0, 0, empty));
    bytes = SaveRecord(empty, saved);
    ASSERT_TRUE(saved);
    // The header alone is 10 bytes: 4 + 1 + 4 + 1.
    EXPECT_EQ(bytes, Bytes().u32(0xFFFFFFFFu).u8(1).u32(0).u8(2).data);
    ASSERT_TRUE(LoadRecord(dynamic, bytes));
    EXPECT_EQ(dynamic->GetIndexCount(), 0u);
    EXPECT_EQ(dynamic->GetData(), nullptr);
    empty->Release();

    // Damaged records fail before anything is allocated and leave an empty buffer.
    const std::string damaged[] = {
        Bytes().u32(0xFFFFFFFFu).u8(1).u32(2).u8(3).u16(1).u16(2).u16(3).data, // index size 3
        Bytes().u32(0xFFFFFFFFu).u8(1).u32(3).u8(2).u16(1).u16(2).data,        // one index short
        Bytes().u32(0x80000000u).u8(4).u32(1).data,                           // 2^33 bytes claimed
        Bytes().u32(0xFFFFFFFFu).u8(1).u32(0).u8(1).data,                     // empty, but size 1
        Bytes().u32(0xFFFFFFFFu).u8(1).data,                                  // truncated header
    };
    for (const std::string& record : damaged)
    {
        // A new capture for each record makes sure that the message found belongs to this record.
        LogCapture log;
        EXPECT_FALSE(LoadRecord(dynamic, record));
        EXPECT_EQ(dynamic->GetIndexCount(), 0u);
        EXPECT_EQ(dynamic->GetData(), nullptr);
        EXPECT_TRUE(log.Contains("Invalid index buffer record"));
    }
    dynamic->Release();

    // Indices without their copy cannot be saved.
    buffer = MakeIndices(2, {1, 2, 3});
    // Drops the CPU copy that Save reads through a lock.
    buffer->FreeStorage();
    LogCapture log;
    // Nothing at all is written, not even the header: the lock has to succeed before the first
    // byte goes out.
    EXPECT_EQ(SaveRecord(buffer, saved), "");
    EXPECT_FALSE(saved);
    // ASSERT guards the next line, because back() on an empty list is undefined.
    ASSERT_TRUE(log.Contains("Could not lock index buffer data while attempting to save it"));
    EXPECT_EQ(log.Entries().back().channel, 3u);
    buffer->Release();
}

TEST(GFXIndexBuffer, TheDeviceDrawsTheDrawCountCappedByTheIndexCount)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXVertexBuffer* vertices = nullptr;
    // All index buffers below hold only zeros, so every draw refers to the first vertex and stays
    // inside these four.
    ASSERT_TRUE(GFXVertexBuffer::Create(20, 0, 4, vertices));
    device.SetVertexBuffer(vertices);
    device.SetPrimitiveType(GFXDevice::kPrimitiveTriangleList);

    // Three ways to reach 12 indices are compared: created at that size, loaded from a record, and
    // grown from 6. Each must draw all 12 without a call to SetDrawCount.
    IB* loaded = nullptr;
    ASSERT_TRUE(IB::CreateEmpty(loaded));
    IB* original = MakeIndices(2, std::vector<uint32_t>(12, 0));
    bool saved = false;
    ASSERT_TRUE(LoadRecord(loaded, SaveRecord(original, saved)));
    IB* resized = MakeIndices(2, std::vector<uint32_t>(6, 0));
    ASSERT_TRUE(resized->Resize(12));

    // A value of -1 leaves the draw count or limit as it is; int64_t holds that besides the full
    // uint32_t range. The cases run in order on shared buffers, so a setting made for original
    // stays until a later case changes it.
    struct Case { const char* name; IB* buffer; int64_t drawCount, drawLimit; uint8_t partial; uint32_t drawn; } cases[] = {
        {"created", original, -1, -1, 0, 12},
        {"loaded", loaded, -1, -1, 0, 12},
        {"resized", resized, -1, -1, 0, 12},
        {"draw count 6", original, 6, -1, 0, 6},
        {"draw count past the indices", original, 30, -1, 0, 12},
        {"limit ignored without the flag", original, 9, 3, 0, 9},
        {"partial: limit 3", original, 9, 3, 1, 3},
        {"partial: limit 30", original, 9, 30, 1, 9},
    };
    for (const Case& c : cases)
    {
        if (c.drawCount >= 0) c.buffer->SetDrawCount(uint32_t(c.drawCount));
        if (c.drawLimit >= 0) c.buffer->SetDrawLimit(uint32_t(c.drawLimit));
        // With the flag on, the smallest of index count, draw count and limit is drawn: 9 with
        // limit 3 gives 3, and 9 with limit 30 gives 9.
        device.SetPartialIndices(c.partial);
        device.SetIndexBuffer(c.buffer);
        // The frame statistics add up over draws, so only the difference counts; 12 indices of a
        // triangle list make 4 triangles.
        const uint32_t before = device.GetFrameStatistics().triangles;
        device.DrawPrimitives();
        EXPECT_EQ(device.GetFrameStatistics().triangles - before, c.drawn / 3) << c.name;
    }
    // The device lets go of both buffers before they are released, so it is not left set to
    // objects that are gone.
    device.SetPartialIndices(0);
    device.SetIndexBuffer(nullptr);
    device.SetVertexBuffer(nullptr);
    original->Release();
    loaded->Release();
    resized->Release();
    vertices->Release();
}
