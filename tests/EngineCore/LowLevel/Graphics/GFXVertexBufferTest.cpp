/*
 * Tests vertex buffers down to single bytes: the layout of each format, locks and uploads, copies
 * between formats, skin weights, and the records written to and read from files. A buffer keeps
 * its vertices in memory, and the device buffer is filled from there; tests without a MesaDevice
 * work on the memory alone. The helpers write straight into that memory through the format's
 * offsets, then save to a temporary file and load into a second buffer for comparison. Buffers are
 * plain pointers, so each one has to be released by hand, also after a refused creation or load.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"

namespace
{
typedef GFXVertexBuffer VB;

// Little-endian record bytes, written by hand for the forms the engine no longer writes.
struct Bytes
{
    // A string serves as a byte container here, so records can be compared with and appended to
    // what SaveRecord returns.
    std::string data;
    Bytes& u8(uint8_t v) { data.push_back(char(v)); return *this; }
    // Written by shifts, lowest byte first, so the result does not depend on the host: 0xFFFFFFF0
    // becomes F0 FF FF FF.
    Bytes& u32(uint32_t v) { for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i))); return *this; }
    // Takes an explicit length, so zero bytes inside the data are kept.
    Bytes& raw(const void* p, size_t n) { data.append(static_cast<const char*>(p), n); return *this; }
};

// Returns the file's bytes whether or not Save succeeds, with its answer in *saved when asked for.
// Only EXPECT can be used here, since a fatal ASSERT needs a function that returns void.
std::string SaveRecord(VB* buffer, bool* saved = nullptr)
{
    // Declared before the file, so it is destroyed after it.
    TempDir dir;
    File    out;
    EXPECT_TRUE(out.OpenForWrite(dir.File("record").c_str()));
    const bool ok = buffer->Save(out);
    if (saved) *saved = ok;
    // Closed before the file is read back, so that no written bytes are still held in a buffer.
    EXPECT_TRUE(out.Close());
    return dir.ReadFile("record");
}

// Loads a record into a new buffer; the file position after the load goes to *consumed.
VB* LoadRecord(const std::string& bytes, bool& loaded, uint32_t* consumed = nullptr)
{
    TempDir dir;
    dir.WriteFile("record", bytes);
    File in;
    EXPECT_TRUE(in.OpenForRead(dir.File("record").c_str()));
    VB* buffer = nullptr;
    EXPECT_TRUE(VB::CreateEmpty(buffer));
    loaded = buffer->Load(in);
    // Taken after a failed load as well; callers compare it only when the load succeeded.
    if (consumed) *consumed = in.GetPosition();
    // The caller owns the buffer in either case and has to release it even if loaded is false.
    return buffer;
}

// Address is vertex * stride + component offset: texture coordinate 1 of vertex 9 in format 9 is
// at 9 * 40 + 32 = 392. A component the format lacks has offset -1, so check HasComponent first or
// use a format known to have it. Writing here bypasses Lock, so nothing is sent to the device by
// the write itself.
float* FloatAt(VB* buffer, uint32_t vertex, uint32_t component)
{
    return reinterpret_cast<float*>(const_cast<uint8_t*>(buffer->GetData()) + vertex * buffer->GetStride() +
                                    buffer->GetComponentOffset(component));
}

// Same addressing and the same precondition as FloatAt, for colours, weights and indices, and for
// comparing any component as bytes.
uint8_t* BytesAt(VB* buffer, uint32_t vertex, uint32_t component)
{
    return const_cast<uint8_t*>(buffer->GetData()) + vertex * buffer->GetStride() + buffer->GetComponentOffset(component);
}

// Sizes in bytes: three floats, two floats, four floats, or four single bytes for colour, weights
// and indices. The range test relies on the three texture coordinate components being numbered in
// a row.
uint32_t ComponentSize(uint32_t component)
{
    if (component == VB::kComponentPosition || component == VB::kComponentNormal) return 12;
    if (component >= VB::kComponentTexCoord0 && component <= VB::kComponentTexCoord2) return 8;
    return component == VB::kComponentTangent ? 16 : 4;
}

// Positions count from 1, as in flags[position - 1]. The change stays on the device, so tests that
// go on using it put the flag back.
void SetCapability(MesaDevice& mesa, uint32_t position, bool on)
{
    const_cast<GFXDeviceCaps&>(mesa.Device().GetCaps()).flags[position - 1] = on ? 1 : 0;
}
}

TEST(GFXVertexBuffer, EveryFormatHasItsStrideAndComponentOffsets)
{
    // stride, then position, normal, tex 0, tex 1, tex 2, colour, weights, indices, tangent.
    const int table[22][10] = {
        {0, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        {32, 0, 12, 24, -1, -1, -1, -1, -1, -1},  {40, 0, 12, 24, -1, -1, -1, 32, 36, -1},
        {4, -1, -1, -1, -1, -1, 0, -1, -1, -1},   {16, -1, -1, -1, -1, -1, -1, -1, -1, 0},
        {16, 0, -1, -1, -1, -1, 12, -1, -1, -1},  {24, 0, -1, 16, -1, -1, 12, -1, -1, -1},
        {8, -1, -1, 0, -1, -1, -1, -1, -1, -1},   {44, 0, 12, 28, 36, -1, 24, -1, -1, -1},
        {40, 0, 12, 24, 32, -1, -1, -1, -1, -1},  {48, 0, 12, 24, 32, -1, -1, 40, 44, -1},
        {52, 0, 12, 28, 36, 44, 24, -1, -1, -1},  {44, 0, 12, 28, -1, -1, 24, 36, 40, -1},
        {52, 0, 12, 28, 36, -1, 24, 44, 48, -1},  {60, 0, 12, 28, 36, 44, 24, 52, 56, -1},
        {36, 0, 12, 28, -1, -1, 24, -1, -1, -1},  {24, 12, -1, 0, -1, -1, 8, -1, -1, -1},
        {32, 20, 8, 0, -1, -1, -1, -1, -1, -1},   {36, 24, 12, 0, -1, -1, 8, -1, -1, -1},
        {16, 4, -1, -1, -1, -1, 0, -1, -1, -1},   {20, 0, -1, 12, -1, -1, -1, -1, -1, -1},
        {20, 8, -1, 0, -1, -1, -1, -1, -1, -1},
    };
    for (uint8_t format = 1; format <= 22; ++format)
    {
        const int* row = table[format <= 21 ? format : 0]; // 22: unknown, like "no format"
        VB* buffer = nullptr;
        // An unknown format is not an error at creation: the call succeeds and gives a buffer with
        // stride 0 and no data.
        ASSERT_TRUE(VB::Create(format, 0, 3, buffer));
        EXPECT_EQ(buffer->GetStride(), row[0]) << "format " << int(format);
        EXPECT_EQ(VB::StrideOfFormat(format), row[0]) << "format " << int(format);
        for (uint32_t c = 0; c < VB::kComponentCount; ++c)
            EXPECT_EQ(buffer->GetComponentOffset(c), row[1 + c]) << "format " << int(format) << " component " << c;
        // Four is the value before any load or LimitInfluences has counted the weights.
        EXPECT_EQ(buffer->GetInfluenceCount(), 4);
        EXPECT_EQ(buffer->GetTexCoordSetSelector(), 0);
        EXPECT_EQ(buffer->GetData() == nullptr, row[0] == 0) << "format " << int(format);
        buffer->Release();
    }
}

TEST(GFXVertexBuffer, LocksAreCheckedAgainstTheVertexCountIn64Bits)
{
    VB* buffer = nullptr;
    ASSERT_TRUE(VB::Create(5, 0, 10, buffer));
    // The end of the range is first + count, which must not pass 10. In 32 bits 0xFFFFFFFF + 2
    // would be 1, and 1 + 0xFFFFFFFF would be 0; both would look valid, so the sum has to be made
    // in 64 bits.
    struct Case { uint32_t first, count; bool ok; } cases[] = {
        {0, 10, true}, {9, 1, true}, {0, 0, true},
        {10, 1, false}, {5, 6, false},
        {4, 0, false},                 // 0 means all 10 vertices, which run past the end from 4
        {0xFFFFFFFFu, 2, false},       // wraps to 1 in 32 bits
        {1, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(buffer->Lock(VB::kLockModeWrite, c.first, c.count, 0), c.ok) << c.first << "+" << c.count;
        EXPECT_EQ(buffer->GetLockPointer() != nullptr, c.ok) << c.first << "+" << c.count;
        // Called after refused locks too, so Unlock has to accept a buffer that is not locked.
        buffer->Unlock();
    }
    buffer->Release();

    // Sizes that do not fit in 32 bits refuse the creation and the resize.
    LogCapture log;
    // 60 bytes times 0x7FFFFFFF is far above 2^32. The refused creation still hands back an empty
    // buffer, which is why it is inspected and released.
    ASSERT_FALSE(VB::Create(14, 0, 0x7FFFFFFFu, buffer));
    EXPECT_EQ(buffer->GetVertexCount(), 0u);
    EXPECT_EQ(buffer->GetData(), nullptr);
    buffer->Release();
    ASSERT_TRUE(VB::Create(1, 0, 2, buffer));
    // In 32 bits the size would wrap to 0. The refusal leaves the two existing vertices and their
    // data in place.
    EXPECT_FALSE(buffer->Resize(0x10000000u)); // 32 x 2^28 = 2^33 bytes
    EXPECT_EQ(buffer->GetVertexCount(), 2u);
    EXPECT_NE(buffer->GetData(), nullptr);
    buffer->Release();
}

TEST(GFXVertexBuffer, UploadsCarryRangeAndDiscardAndStopWithoutDeviceBuffer)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    VB* buffer = nullptr;
    ASSERT_TRUE(VB::Create(1, 0, 8, buffer));
    ASSERT_NE(buffer->GetDeviceBuffer(), 0u);
    {
        // Created after the buffer, so the calls of its creation are not among the recorded ones.
        GLES2Recorder gl;
        // Vertices 2 to 4 at 32 bytes each are the range from byte 64, 96 bytes long; the last
        // argument of 1 asks for the discard.
        ASSERT_TRUE(buffer->Lock(VB::kLockModeReadWrite, 2, 3, 1));
        buffer->Unlock();
        // Discard re-specifies the whole storage without data before the range is written.
        ASSERT_EQ(gl.CallsNamed("BufferData").size(), 1u);
        // Argument 1 of glBufferData is the size, 8 * 32 = 256, and argument 2 the data pointer,
        // which is null here.
        EXPECT_EQ(gl.CallsNamed("BufferData")[0].args[1], 256);
        EXPECT_EQ(gl.CallsNamed("BufferData")[0].args[2], 0);
        EXPECT_TRUE(gl.Has("BufferSubData", {GL_ARRAY_BUFFER, 64, 96}));
        gl.Clear();
        // 7 + 2 is 9, past the 8 vertices. The discard was asked for as well, so this also shows
        // that the range is checked before any device call.
        ASSERT_FALSE(buffer->Lock(VB::kLockModeWrite, 7, 2, 1)); // refused range: nothing recorded
        buffer->Unlock();
        EXPECT_EQ(gl.Count("BufferSubData"), 0);
        EXPECT_EQ(gl.Count("BufferData"), 0);

        // The same dynamic flag changes nothing; a new one rebuilds the device buffer whole
        // (Mesa's device gives no dynamic buffers unless told it may).
        SetCapability(mesa, GFXDevice::kCapDynamicVertexBuffers, true);
        EXPECT_TRUE(buffer->SetDynamic(0));
        EXPECT_EQ(gl.Count("GenBuffers"), 0);
        // The old device buffer is deleted and a new one generated with the streaming hint. As the
        // storage is specified without data, all 256 bytes follow from memory.
        EXPECT_TRUE(buffer->SetDynamic(1));
        EXPECT_EQ(buffer->IsDynamic(), 1);
        EXPECT_EQ(gl.Count("DeleteBuffers"), 1);
        EXPECT_EQ(gl.Count("GenBuffers"), 1);
        EXPECT_TRUE(gl.Has("BufferData", {GL_ARRAY_BUFFER, 256, 0, GL_STREAM_DRAW}));
        EXPECT_TRUE(gl.Has("BufferSubData", {GL_ARRAY_BUFFER, 0, 256}));
        SetCapability(mesa, GFXDevice::kCapDynamicVertexBuffers, false);
    }
    buffer->Release();

    // A device that refuses buffer objects leaves the copy in memory to work from.
    SetCapability(mesa, GFXDevice::kCapStaticVertexBuffers, false);
    ASSERT_TRUE(VB::Create(1, 0, 4, buffer));
    EXPECT_EQ(buffer->GetDeviceBuffer(), 0u);
    GLES2Recorder gl;
    // A count of 0 locks all four vertices. The lock has to work without a device buffer, and the
    // Unlock must then send nothing, even with the discard flag.
    ASSERT_TRUE(buffer->Lock(VB::kLockModeWrite, 0, 0, 1));
    FloatAt(buffer, 3, VB::kComponentPosition)[2] = 7.0f;
    buffer->Unlock();
    EXPECT_EQ(FloatAt(buffer, 3, VB::kComponentPosition)[2], 7.0f);
    EXPECT_EQ(gl.Count("BufferSubData"), 0);
    EXPECT_EQ(gl.Count("BufferData"), 0);
    buffer->Release();
    SetCapability(mesa, GFXDevice::kCapStaticVertexBuffers, true);
}

TEST(GFXVertexBuffer, ContextLossReleasesAndRebuildsFromTheCopy)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    // Memory use is compared with this starting value, since the counter covers more than this
    // buffer.
    const uint32_t before = Memory::GetGraphicBytes();
    VB* buffer = nullptr;
    ASSERT_TRUE(VB::Create(9, 0, 10, buffer));
    // Format 9 has a stride of 40, so 10 vertices count as 400 bytes.
    EXPECT_EQ(Memory::GetGraphicBytes(), before + 400);
    // Written without a lock, so the device never received this value. Finding it again after the
    // rebuild shows that the memory survived the loss of the device buffer.
    FloatAt(buffer, 9, VB::kComponentTexCoord1)[1] = 0.25f;
    buffer->ReleaseDeviceBuffer();
    EXPECT_EQ(buffer->GetDeviceBuffer(), 0u);
    EXPECT_EQ(Memory::GetGraphicBytes(), before);
    GLES2Recorder gl;
    ASSERT_TRUE(buffer->CreateDeviceBuffer(true));
    EXPECT_EQ(Memory::GetGraphicBytes(), before + 400);
    EXPECT_TRUE(gl.Has("BufferSubData", {GL_ARRAY_BUFFER, 0, 400}));
    EXPECT_EQ(FloatAt(buffer, 9, VB::kComponentTexCoord1)[1], 0.25f);
    buffer->Release();
    EXPECT_EQ(Memory::GetGraphicBytes(), before);
}

TEST(GFXVertexBuffer, CopyVerticesBetweenFormats)
{
    VB* source = nullptr;
    VB* target = nullptr;
    // Each vertex gets its own x position, equal to its number, so the copies below show which
    // source vertex they came from.
    ASSERT_TRUE(VB::Create(14, 0, 3, source)); // everything but tangents
    for (uint32_t v = 0; v < 3; ++v)
    {
        float* p = FloatAt(source, v, VB::kComponentPosition);
        p[0] = float(v), p[1] = 2.0f, p[2] = 3.0f;
        float* n = FloatAt(source, v, VB::kComponentNormal);
        n[0] = 1.0f, n[1] = 0.0f, n[2] = 0.0f;
        FloatAt(source, v, VB::kComponentTexCoord2)[0] = 0.5f;
        // The length of 4 leaves out the terminating zero of the string; with it the copy would
        // run into the next component.
        std::memcpy(BytesAt(source, v, VB::kComponentColor), "\x11\x22\x33\x44", 4);
        std::memcpy(BytesAt(source, v, VB::kComponentWeights), "\xff\x00\x00\x00", 4);
        std::memcpy(BytesAt(source, v, VB::kComponentIndices), "\x05\x00\x00\x00", 4);
    }

    // Into format 12 (position, normal, tex 0, colour, skin) from vertex 1 to vertex 2.
    ASSERT_TRUE(VB::Create(12, 0, 4, target));
    // The arguments are first source vertex, first target vertex and count: source 1 and 2 go to
    // target 2 and 3. Target 3 therefore has x = 2.
    ASSERT_TRUE(target->CopyVertices(source, 1, 2, 2, nullptr));
    EXPECT_EQ(FloatAt(target, 2, VB::kComponentPosition)[0], 1.0f);
    EXPECT_EQ(FloatAt(target, 3, VB::kComponentPosition)[0], 2.0f);
    // Every source vertex has y = 2, so a 0 here means that vertex 1 of the target was not
    // touched.
    EXPECT_EQ(FloatAt(target, 1, VB::kComponentPosition)[1], 0.0f); // outside the range
    EXPECT_EQ(std::memcmp(BytesAt(target, 2, VB::kComponentColor), "\x11\x22\x33\x44", 4), 0);
    EXPECT_EQ(BytesAt(target, 3, VB::kComponentWeights)[0], 255);
    EXPECT_EQ(BytesAt(target, 3, VB::kComponentIndices)[0], 5);
    // Two vertices from 2 would need a fourth one, and the source has three.
    EXPECT_FALSE(target->CopyVertices(source, 2, 0, 2, nullptr)); // past the source's end
    EXPECT_FALSE(target->CopyVertices(nullptr, 0, 0, 1, nullptr));
    target->Release();

    // Skin bytes need weights on both sides: from format 8, which has none, they stay.
    VB* unskinned = nullptr;
    ASSERT_TRUE(VB::Create(8, 0, 1, unskinned));
    FloatAt(unskinned, 0, VB::kComponentPosition)[0] = 6.0f;
    ASSERT_TRUE(VB::Create(12, 0, 1, target));
    // Known values are put in the target first, so an overwrite or a reset to zero by the copy
    // would be noticed.
    std::memcpy(BytesAt(target, 0, VB::kComponentWeights), "\x7f\x7f\x7f\x7f", 4);
    std::memcpy(BytesAt(target, 0, VB::kComponentIndices), "\x01\x02\x03\x04", 4);
    ASSERT_TRUE(target->CopyVertices(unskinned, 0, 0, 1, nullptr));
    EXPECT_EQ(FloatAt(target, 0, VB::kComponentPosition)[0], 6.0f);
    EXPECT_EQ(BytesAt(target, 0, VB::kComponentWeights)[0], 0x7f);
    EXPECT_EQ(BytesAt(target, 0, VB::kComponentIndices)[3], 4);
    unskinned->Release();
    target->Release();

    // Tangents are never copied between formats; equal formats copy raw.
    VB* tangents = nullptr;
    VB* other    = nullptr;
    ASSERT_TRUE(VB::Create(4, 0, 1, tangents));
    ASSERT_TRUE(VB::Create(3, 0, 1, other));
    FloatAt(tangents, 0, VB::kComponentTangent)[0] = 1.0f;
    ASSERT_TRUE(VB::Create(4, 0, 1, target));
    // Having no component in common is not a failure: the call returns true and changes nothing.
    ASSERT_TRUE(target->CopyVertices(other, 0, 0, 1, nullptr)); // colour only: nothing in common
    EXPECT_EQ(FloatAt(target, 0, VB::kComponentTangent)[0], 0.0f);
    // The formats are equal this time, so the tangent does come across as part of the raw bytes.
    ASSERT_TRUE(target->CopyVertices(tangents, 0, 0, 1, nullptr));
    EXPECT_EQ(FloatAt(target, 0, VB::kComponentTangent)[0], 1.0f);
    tangents->Release();
    other->Release();
    target->Release();

    // With a matrix: positions as points, normals as vectors.
    Matrix44 m = Matrix44::Identity();
    m[0]  = 2.0f;  // x doubled
    m[12] = 10.0f; // then moved by 10
    ASSERT_TRUE(VB::Create(1, 0, 3, target));
    ASSERT_TRUE(target->CopyVertices(source, 0, 0, 3, &m));
    // Position x is 2 * 2 + 10 = 14. The normal's x is 1 * 2 = 2: it is not moved, and it is not
    // brought back to unit length either.
    EXPECT_EQ(FloatAt(target, 2, VB::kComponentPosition)[0], 14.0f);
    EXPECT_EQ(FloatAt(target, 2, VB::kComponentNormal)[0], 2.0f);
    EXPECT_EQ(FloatAt(source, 2, VB::kComponentPosition)[0], 2.0f); // the source is untouched
    target->Release();
    source->Release();
}

TEST(GFXVertexBuffer, AnalyzeColorsStopsOnceBothAnswersAreKnown)
{
    VB* buffer = nullptr;
    ASSERT_TRUE(VB::Create(3, 0, 3, buffer));
    // The first vertex, opaque black, counts for neither answer. The second gives both at once:
    // green 9 is a colour, and alpha 254 is below full opacity.
    const uint8_t colours[3][4] = {{0, 0, 0, 255}, {0, 9, 0, 254}, {0xAA, 0xAA, 0xAA, 0xAA}};
    std::memcpy(const_cast<uint8_t*>(buffer->GetData()), colours, sizeof(colours));
    bool colour = false, transparency = false;
    buffer->AnalyzeColors(colour, transparency);
    EXPECT_TRUE(colour);
    EXPECT_TRUE(transparency);
    const uint8_t opaqueBlack[4] = {0, 0, 0, 255};
    // Format 3 is 4 bytes per vertex, so bytes 4 and 8 start the second and third vertex. All
    // three are now opaque black, and both answers have to go back from true to false.
    std::memcpy(const_cast<uint8_t*>(buffer->GetData()) + 4, opaqueBlack, 4);
    std::memcpy(const_cast<uint8_t*>(buffer->GetData()) + 8, opaqueBlack, 4);
    buffer->AnalyzeColors(colour, transparency);
    EXPECT_FALSE(colour);
    EXPECT_FALSE(transparency);
    buffer->Release();

    ASSERT_TRUE(VB::Create(1, 0, 3, buffer)); // no colour component
    // Set to true beforehand, so the test fails if the call returns without writing its results.
    colour = transparency = true;
    buffer->AnalyzeColors(colour, transparency);
    EXPECT_FALSE(colour || transparency);
    buffer->Release();
}

TEST(GFXVertexBuffer, WeightsAreCountedLimitedAndNormalised)
{
    // Weights are sorted from large to small with their indices, cut to the maximum and brought to
    // a sum of 255. In the first case 200 and 45 are kept; the missing 10 is shared equally,
    // giving 205 and 50, where scaling in proportion would give about 208 and 47. An index whose
    // weight ends at 0 is cleared, and a vertex without any weight stays all zero.
    struct Limit
    {
        uint8_t maximum;
        uint8_t weights[4], indices[4];
        uint8_t expectWeights[4], expectIndices[4];
        uint8_t influences;
    } limits[] = {
        {2, {10, 200, 45, 0}, {1, 2, 3, 4}, {205, 50, 0, 0}, {2, 3, 0, 0}, 2},
        // Sorted only; the zero weight still loses its index.
        {4, {10, 200, 45, 0}, {1, 2, 3, 4}, {200, 45, 10, 0}, {2, 3, 1, 0}, 3},
        // Equal weights keep their order.
        {1, {60, 60, 0, 0}, {7, 8, 9, 9}, {255, 0, 0, 0}, {7, 0, 0, 0}, 1},
        {3, {0, 0, 0, 0}, {1, 2, 3, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
    };
    for (const Limit& c : limits)
    {
        VB* buffer = nullptr;
        ASSERT_TRUE(VB::Create(2, 0, 1, buffer));
        std::memcpy(BytesAt(buffer, 0, VB::kComponentWeights), c.weights, 4);
        std::memcpy(BytesAt(buffer, 0, VB::kComponentIndices), c.indices, 4);
        buffer->LimitInfluences(c.maximum);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(BytesAt(buffer, 0, VB::kComponentWeights)[k], c.expectWeights[k]) << "max " << int(c.maximum) << " weight " << k;
            EXPECT_EQ(BytesAt(buffer, 0, VB::kComponentIndices)[k], c.expectIndices[k]) << "max " << int(c.maximum) << " index " << k;
        }
        // The count is of weights left in use, which can be less than the maximum: the second case
        // allows 4 and ends with 3.
        EXPECT_EQ(buffer->GetInfluenceCount(), c.influences) << "max " << int(c.maximum);
        buffer->Release();
    }

    // The difference to 255 is spread equally over the non-zero weights. 100, 100, 100 is 45 too
    // much, so each loses 15. For 1, 0, 0, 1 the missing 253 gives 126 to each, and the odd 1 left
    // over goes to the first, making 128 and 127.
    struct Normal { uint8_t in[4], out[4]; } normals[] = {
        {{254, 0, 0, 0}, {255, 0, 0, 0}},
        {{100, 100, 100, 0}, {85, 85, 85, 0}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{255, 255, 0, 1}, {127, 128, 0, 0}}, // a weight lowered to zero stays there
        {{1, 0, 0, 1}, {128, 0, 0, 127}},
    };
    for (const Normal& c : normals)
    {
        uint8_t w[4];
        std::memcpy(w, c.in, 4);
        VB::NormalizeWeights(w);
        EXPECT_EQ(std::vector<uint8_t>(w, w + 4), std::vector<uint8_t>(c.out, c.out + 4));
    }

    // After a load the count is the last weight position used by any vertex.
    struct Loaded { uint8_t weights[2][4]; uint8_t influences; } loads[] = {
        {{{255, 0, 0, 0}, {0, 0, 0, 0}}, 1},
        {{{100, 0, 0, 0}, {0, 0, 9, 0}}, 3},
        {{{0, 0, 0, 1}, {255, 0, 0, 0}}, 4},
        {{{0, 0, 0, 0}, {0, 0, 0, 0}}, 0},
    };
    // The position counts, not the number of weights: the second case uses only the first weight
    // in one vertex and only the third in the other, and gives 3.
    for (const Loaded& c : loads)
    {
        VB* buffer = nullptr;
        // This buffer still reports 4 influences, as any new one does, so a smaller number in the
        // loaded buffer must come from the load.
        ASSERT_TRUE(VB::Create(10, 0, 2, buffer));
        std::memcpy(BytesAt(buffer, 0, VB::kComponentWeights), c.weights[0], 4);
        std::memcpy(BytesAt(buffer, 1, VB::kComponentWeights), c.weights[1], 4);
        bool loaded = false;
        VB* back = LoadRecord(SaveRecord(buffer), loaded);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(back->GetInfluenceCount(), c.influences);
        back->Release();
        buffer->Release();
    }
}

TEST(GFXVertexBuffer, RecordsAreQuantizedWhenTheGridHoldsTheValues)
{
    // Format 9 is format 1 with a second coordinate set, which adds 16 header bytes and 4 bytes
    // per vertex. Five vertices of format 1 take 12 + 40 + 5 * 16 = 132 bytes, against 172 stored
    // raw.
    struct Case { uint8_t format; uint32_t header, perVertex; } cases[] = {{1, 40, 16}, {9, 56, 20}};
    for (const Case& c : cases)
    {
        const uint32_t n = 5;
        VB* buffer = nullptr;
        ASSERT_TRUE(VB::Create(c.format, 0, n, buffer));
        for (uint32_t v = 0; v < n; ++v)
        {
            float* p = FloatAt(buffer, v, VB::kComponentPosition);
            // The y axis is the same for every vertex, so its range is 0 and the grid has to cope
            // with having no extent.
            p[0] = -3.7f + 1.37f * v, p[1] = 100.0f, p[2] = 0.001f * v * v;
            float* nr = FloatAt(buffer, v, VB::kComponentNormal);
            // 0.6 and 0.8 make a unit vector, and the alternating sign of z checks that the
            // normal's direction survives.
            nr[0] = 0.6f, nr[1] = 0.0f, nr[2] = v % 2 ? -0.8f : 0.8f;
            FloatAt(buffer, v, VB::kComponentTexCoord0)[0] = 0.13f * v;
            FloatAt(buffer, v, VB::kComponentTexCoord0)[1] = 1.0f - 0.21f * v;
            if (c.format == 9) FloatAt(buffer, v, VB::kComponentTexCoord1)[1] = 3.3f * v;
        }
        const std::string bytes = SaveRecord(buffer);
        ASSERT_EQ(bytes.size(), 12 + c.header + c.perVertex * n) << "format " << int(c.format);
        // The common 12 bytes: escape value, version, count, stride, format and encoding, where 1
        // means quantized.
        EXPECT_EQ(bytes.substr(0, 12), Bytes().u32(0xFFFFFFFFu).u8(2).u32(n).u8(buffer->GetStride()).u8(c.format).u8(1).data);

        bool loaded = false;
        uint32_t consumed = 0;
        VB* back = LoadRecord(bytes, loaded, &consumed);
        ASSERT_TRUE(loaded);
        // The load has to stop exactly at the end of the record, so that whatever follows it in a
        // file can be read next.
        EXPECT_EQ(consumed, bytes.size());
        ASSERT_EQ(back->GetVertexCount(), n);
        ASSERT_EQ(back->GetFormat(), c.format);
        const uint32_t components[] = {VB::kComponentPosition, VB::kComponentTexCoord0, VB::kComponentTexCoord1};
        const uint32_t axes[] = {3, 2, 2};
        for (uint32_t k = 0; k < 3; ++k)
        {
            if (!buffer->HasComponent(components[k])) continue;
            for (uint32_t a = 0; a < axes[k]; ++a)
            {
                // The allowed error follows the range of the axis. A texture coordinate takes two
                // bytes, so half a grid step is about 0.0000076 of the range, just under the
                // 0.00001 allowed. For the constant axis only 1e-12 remains, so 100 must come back
                // exactly.
                float lo = 1e30f, hi = -1e30f;
                for (uint32_t v = 0; v < n; ++v)
                {
                    lo = std::fmin(lo, FloatAt(buffer, v, components[k])[a]);
                    hi = std::fmax(hi, FloatAt(buffer, v, components[k])[a]);
                }
                for (uint32_t v = 0; v < n; ++v)
                    EXPECT_NEAR(FloatAt(back, v, components[k])[a], FloatAt(buffer, v, components[k])[a], 1e-5f * (hi - lo) + 1e-12f)
                        << "format " << int(c.format) << " component " << components[k] << " axis " << a;
            }
        }
        for (uint32_t v = 0; v < n; ++v)
        {
            const float* nr = FloatAt(back, v, VB::kComponentNormal);
            // The length is held to a tighter bound than the single components: a loaded normal
            // may turn slightly but has to stay a unit vector.
            EXPECT_NEAR(nr[0] * nr[0] + nr[1] * nr[1] + nr[2] * nr[2], 1.0f, 1e-6f);
            EXPECT_NEAR(nr[2], v % 2 ? -0.8f : 0.8f, 1e-4f);
        }
        back->Release();
        buffer->Release();
    }

    // Colours make a format that is always stored raw.
    VB* buffer = nullptr;
    ASSERT_TRUE(VB::Create(8, 0, 2, buffer));
    std::memcpy(BytesAt(buffer, 1, VB::kComponentColor), "\x01\x02\x03\x04", 4);
    const std::string bytes = SaveRecord(buffer);
    ASSERT_EQ(bytes.size(), 12u + 2 * 44);
    // Byte 11 is the encoding, 0 for raw. The vertex data then follows unchanged, which is why the
    // whole 88 bytes can be compared.
    EXPECT_EQ(uint8_t(bytes[11]), 0);
    bool loaded = false;
    VB* back = LoadRecord(bytes, loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(std::memcmp(back->GetData(), buffer->GetData(), 88), 0);
    back->Release();
    buffer->Release();
}

TEST(GFXVertexBuffer, OlderAndEmptyRecordsLoad)
{
    const uint8_t colour[4] = {1, 2, 3, 4};
    // One byte less than two quantized vertices of format 1 need: 40 + 2 * 16 is 72, and this has
    // 71.
    const std::string zeros(40 + 31, '\0');
    // The consumed value is the exact length the loader should read. The old form with one colour
    // vertex takes 4 + 1 + 1 + 4 = 10 bytes, version 1 takes 15 with escape and version, and
    // version 2 takes 16 with the encoding byte. In the first empty case the trailing 0xEE must
    // stay unread. For refused records the format and consumed values are not compared, but the
    // count is, and must be 0.
    struct Case
    {
        const char* name;
        std::string bytes;
        bool        ok;
        uint8_t     format;
        uint32_t    count;
        uint32_t    consumed;
    } cases[] = {
        // No escape value: count, stride, format; stride 4 means colours whatever the format byte.
        {"old form", Bytes().u32(1).u8(4).u8(9).raw(colour, 4).data, true, 3, 1, 10},
        {"version 1 has no encoding byte", Bytes().u32(0xFFFFFFFFu).u8(1).u32(1).u8(4).u8(3).raw(colour, 4).data, true, 3, 1, 15},
        {"version 0 too", Bytes().u32(0xFFFFFFFFu).u8(0).u32(1).u8(4).u8(3).raw(colour, 4).data, true, 3, 1, 15},
        {"version 2 raw", Bytes().u32(0xFFFFFFFFu).u8(2).u32(1).u8(4).u8(3).u8(0).raw(colour, 4).data, true, 3, 1, 16},
        // A count of 0 ends the record after the format byte, whatever stride and format say.
        {"empty", Bytes().u32(0xFFFFFFFFu).u8(2).u32(0).u8(0).u8(0).u8(0xEE).data, true, 0, 0, 11},
        {"empty with odd stride", Bytes().u32(0xFFFFFFFFu).u8(2).u32(0).u8(77).u8(200).data, true, 200, 0, 11},
        {"empty old form", Bytes().u32(0).u8(32).u8(1).data, true, 1, 0, 6},
        // Refused before anything is allocated.
        {"unknown format", Bytes().u32(0xFFFFFFFFu).u8(2).u32(1).u8(4).u8(22).u8(0).raw(colour, 4).data, false, 0, 0, 0},
        {"stride of another format", Bytes().u32(0xFFFFFFFFu).u8(2).u32(1).u8(8).u8(3).u8(0).raw(colour, 4).raw(colour, 4).data, false, 0, 0, 0},
        {"old stride kept as read", Bytes().u32(1).u8(5).u8(3).raw(colour, 4).u8(0).data, false, 0, 0, 0},
        {"raw data short by a byte", Bytes().u32(0xFFFFFFFFu).u8(2).u32(2).u8(4).u8(3).u8(0).raw(colour, 4).raw(colour, 3).data, false, 0, 0, 0},
        {"huge count", Bytes().u32(0xFFFFFFFFu).u8(2).u32(0xFFFFFFF0u).u8(60).u8(14).u8(0).raw(colour, 4).data, false, 0, 0, 0},
        // Quantized format 1: 40 header bytes and 16 per vertex.
        {"quantized short", Bytes().u32(0xFFFFFFFFu).u8(2).u32(2).u8(32).u8(1).u8(1).raw(zeros.data(), zeros.size()).data, false, 0, 0, 0},
        {"quantized colours carry nothing", Bytes().u32(0xFFFFFFFFu).u8(2).u32(0x10000000u).u8(4).u8(3).u8(1).data, false, 0, 0, 0},
        {"truncated header", Bytes().u32(0xFFFFFFFFu).u8(2).u32(1).data, false, 0, 0, 0},
    };
    // The records also cover sizes that only a careful check refuses. Quantized colours have
    // nothing to store per vertex, so a length computed from the vertex size would accept any
    // count, even 0x10000000 with no data behind it.
    for (const Case& c : cases)
    {
        LogCapture log;
        bool loaded = false;
        uint32_t consumed = 0;
        VB* buffer = LoadRecord(c.bytes, loaded, &consumed);
        EXPECT_EQ(loaded, c.ok) << c.name;
        EXPECT_EQ(buffer->GetVertexCount(), c.count) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(buffer->GetFormat(), c.format) << c.name;
            EXPECT_EQ(consumed, c.consumed) << c.name;
        }
        else
        {
            // Each refusal has to be logged, whichever field caused it.
            EXPECT_TRUE(log.Contains("Invalid vertex buffer record")) << c.name;
        }
        if (c.count)
        {
            EXPECT_EQ(std::memcmp(buffer->GetData(), colour, 4), 0) << c.name;
        }
        else
        {
            EXPECT_EQ(buffer->GetData(), nullptr) << c.name;
        }
        // No device exists in this test, so a successful load must manage with the data in memory.
        EXPECT_EQ(buffer->GetDeviceBuffer(), 0u) << c.name;
        buffer->Release();
    }
}

// Saved records damaged into empty ones whose stated stride disagrees with their format: the
// loaded buffer takes its format's stride, so growing it later makes room for every component
// that readers and writers reach through the format's offsets.
TEST(GFXVertexBuffer, EmptyRecordsTakeTheStrideOfTheirFormat)
{
    // The stated stride is what the damaged record claims. Values both below and above the true
    // stride are tried, as neither may reach the loaded buffer.
    struct Case
    {
        const char* name;
        uint8_t     format;
        uint8_t     statedStride;
    } cases[] = {
        {"colours stated 1 byte wide", 3, 1},
        {"positions, normals and coordinates stated 1 byte wide", 1, 1},
        {"skinned vertices stated wider than any format", 14, 250},
    };
    for (const Case& c : cases)
    {
        VB* written = nullptr;
        ASSERT_TRUE(VB::Create(c.format, 0, 2, written));
        std::string bytes = SaveRecord(written);
        written->Release();
        // Escape, version, count (bytes 5 to 8), stride (byte 9), format (byte 10).
        ASSERT_GE(bytes.size(), 11u) << c.name;
        // Replaces the first 11 bytes and keeps the rest of the saved record. That tail is not
        // read, because a count of 0 ends the record after the format byte.
        bytes = Bytes().u32(0xFFFFFFFFu).u8(2).u32(0).u8(c.statedStride).u8(c.format).data + bytes.substr(11);
        bool loaded = false;
        VB* buffer = LoadRecord(bytes, loaded);
        ASSERT_TRUE(loaded) << c.name;
        EXPECT_EQ(buffer->GetFormat(), c.format) << c.name;
        EXPECT_EQ(buffer->GetStride(), VB::StrideOfFormat(c.format)) << c.name;

        // The new size depends on the stride. With the stated stride of 1, eight colour vertices
        // would get 8 bytes, and the colour of vertex 7 would cover bytes 7 to 10.
        ASSERT_TRUE(buffer->Resize(8)) << c.name;
        ASSERT_NE(buffer->GetData(), nullptr) << c.name;
        // Starting values are the opposite of what a zero-filled colour gives, so for formats with
        // colours both have to be written by the call. A colour of all zeros is black with alpha
        // 0: no colour, but transparent.
        bool hasColor = true, hasTransparency = false;
        buffer->AnalyzeColors(hasColor, hasTransparency);
        EXPECT_FALSE(hasColor) << c.name;
        EXPECT_EQ(hasTransparency, buffer->HasComponent(VB::kComponentColor)) << c.name << ": grown colours are zero";
        // The last vertex's every component is written and read back through the format.
        for (uint32_t component = 0; component < VB::kComponentCount; ++component)
        {
            if (!buffer->HasComponent(component)) continue;
            // Only the last vertex is filled, since its components lie nearest the end of the data
            // and would be the first to pass it.
            std::memset(BytesAt(buffer, 7, component), 0x5A, ComponentSize(component));
        }
        VB* copy = nullptr;
        ASSERT_TRUE(VB::Create(c.format, 0, 8, copy));
        // Both buffers have the same format, so the copy is raw and the complete contents can be
        // compared, gaps included.
        ASSERT_TRUE(copy->CopyVertices(buffer, 0, 0, 8, nullptr)) << c.name;
        EXPECT_EQ(std::memcmp(copy->GetData(), buffer->GetData(), 8u * copy->GetStride()), 0) << c.name;
        copy->Release();
        buffer->Release();
    }
}

TEST(GFXVertexBuffer, EmptyBuffersAreNotSaved)
{
    VB* buffer = nullptr;
    // A count of 0 is accepted at creation; the buffer is refused only once its data is needed.
    ASSERT_TRUE(VB::Create(1, 0, 0, buffer));
    LogCapture log;
    // Starts as true, so the false checked below has to come from Save.
    bool saved = true;
    EXPECT_EQ(SaveRecord(buffer, &saved), "");
    EXPECT_FALSE(saved);
    // Save locks the buffer before writing, so the lock's message comes first and its own second,
    // and the file stays empty. The exact count also protects the indexing that follows.
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries()[0].text, "Locking an empty vertex buffer");
    EXPECT_EQ(log.Entries()[1].text, "Could not lock vertex buffer data while attempting to save it");
    EXPECT_EQ(log.Entries()[1].channel, 2u);
    buffer->Release();
}

TEST(GFXVertexBuffer, ReversedLayoutsAreMadeAfterALoadWhenTheDeviceAsks)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    // Format 17 holds the components of format 1 in the opposite order, and 16 those of format 6.
    // Format 3 has a single component, so there is nothing to reverse and no warning. Format 9 has
    // no counterpart: it keeps its layout, and the load still succeeds but warns.
    struct Case { uint8_t format, expected; bool warns; } cases[] = {{1, 17, false}, {6, 16, false}, {3, 3, false}, {9, 9, true}};
    for (const Case& c : cases)
    {
        VB* buffer = nullptr;
        ASSERT_TRUE(VB::Create(c.format, 0, 2, buffer));
        uint8_t* data = const_cast<uint8_t*>(buffer->GetData());
        // Fills everything with varied bytes first, which leaves colours with distinct values once
        // the floats are overwritten below. As floats these bytes could be values that do not
        // compare or that no grid can hold.
        for (uint32_t i = 0; i < 2u * buffer->GetStride(); ++i) data[i] = uint8_t(i * 7 + 1);
        for (uint32_t v = 0; v < 2; ++v)
        {
            // Exact small values wherever floats are, so that every record reads back.
            for (uint32_t comp : {VB::kComponentPosition, VB::kComponentNormal, VB::kComponentTexCoord0, VB::kComponentTexCoord1})
                if (buffer->HasComponent(comp))
                    for (uint32_t a = 0; a < ComponentSize(comp) / 4; ++a) FloatAt(buffer, v, comp)[a] = float(v + a);
        }
        const std::string bytes = SaveRecord(buffer);
        bool loaded = false;
        VB* plain = LoadRecord(bytes, loaded); // the same record in the layout it was saved in
        ASSERT_TRUE(loaded);

        // On only for this one load, so the record, the plain buffer and the next round all use
        // the saved layout.
        SetCapability(mesa, GFXDevice::kCapAlternativeVertexFormats, true);
        LogCapture log;
        VB* back = LoadRecord(bytes, loaded);
        SetCapability(mesa, GFXDevice::kCapAlternativeVertexFormats, false);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(back->GetFormat(), c.expected);
        // Reversing moves components without adding or dropping any, so the size of a vertex stays
        // the same.
        EXPECT_EQ(back->GetStride(), buffer->GetStride());
        EXPECT_EQ(log.Contains("Could not find suitable reversed vertex format"), c.warns) << int(c.format);
        if (c.warns)
        {
            EXPECT_EQ(log.Entries().back().channel, 3u);
        }
        // Every component holds the same bytes at its new place.
        for (uint32_t v = 0; v < 2; ++v)
            for (uint32_t comp = 0; comp < VB::kComponentCount; ++comp)
            {
                // Compared with the plain load and not with the original, because quantizing may
                // already have changed the values slightly. For format 1 the position of vertex 1
                // is at byte 32 in the plain buffer and at 32 + 20 = 52 in the reversed one.
                if (!buffer->HasComponent(comp)) continue;
                ASSERT_TRUE(back->HasComponent(comp));
                EXPECT_EQ(std::memcmp(BytesAt(back, v, comp), BytesAt(plain, v, comp), ComponentSize(comp)), 0)
                    << "format " << int(c.format) << " vertex " << v << " component " << comp;
            }
        plain->Release();
        back->Release();
        buffer->Release();
    }
}
