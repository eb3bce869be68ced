/*
 * Fills GFXMeshSubset objects with generated geometry: lines, boxes, a stored model, grids, a
 * disc, a circle, a sphere, a torus, cylinders, cones and height fields. A builder first works out
 * its exact vertex count, then hands Fill a lambda that writes exactly that many vertices through
 * a VertexWriter. Fill creates the buffer, attaches it to the subset and runs the chosen
 * post-processing steps. BuildBoxFaces and BuildHeightField go through the same stages themselves,
 * because they fill several subsets. Count and lambda must be changed together, since a mismatch
 * makes the builder return false.
 */
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
// The one generator, constructed with the program's other static objects.
GFXMeshGenerator g_generator;

const uint8_t kFormatPositionNormalUV = 1;
const uint8_t kFormatPositionColour   = 5;
const uint8_t kFormatPositionUV       = 20;

// Post-processing steps, always run in this order.
enum : uint32_t
{
    kStepFaceNormals   = 0x01,
    kStepAverage       = 0x02,
    kStepSmoothByAngle = 0x04,
    kStepIndex         = 0x08,
    kStepWeld          = 0x10,
};
// Has no averaging or smoothing step, so the normals stay as the face-normal step made them and
// facets remain visible.
const uint32_t kStepsFlat = kStepFaceNormals | kStepIndex | kStepWeld;

const float kTwoPi = 6.2831855f;
// Below 2 pi by a margin larger than the rounding of any of 255 single-precision steps, so an
// angle loop of n steps never takes an n + 1st.
const float    kAngleLoopEnd      = 6.2731853f;
const float    kDegreesToRadians  = 0.017453292f;
// The sphere loops add up steps in degrees and stop a hundredth short of the full range. The
// finest step is 180 / 255, about 0.7 degrees, so the margin absorbs accumulated rounding without
// cutting off a wanted step.
const float    kSphereLongitudeEnd = 359.99f;
const float    kSphereLatitudeEnd  = 179.99f;
const float    kSmoothingAngle    = 45.0f * kDegreesToRadians;
const float    kFrameAxisEpsilon  = 1e-10f;
const float    kGridRemainder     = 1e-6f;
const uint32_t kDiscTriangles     = 32;
const float    kDiscStep          = 0.19634955f; // 2 pi / 32
// 32 points round the circle plus one that repeats the first, because a line strip does not close
// itself.
const uint32_t kCircleVertices    = 33;
const uint32_t kCircleColour      = 0xFF000000u;
const uint32_t kWavyGridCells     = 16;
const uint32_t kBoxCornerVertices = 48;

const char* const kMessageTooLarge    = "Mesh builder: %llu vertices of %u bytes do not fit in one vertex buffer";
const char* const kMessageBadCount    = "Mesh builder: segment and stack counts must lie from 1 to 255";
const char* const kMessageBadGrid     = "Mesh builder: grid sizes must be finite and above 0";
const char* const kMessageWrongCount  = "Mesh builder wrote %u vertices into a buffer of %u";

// Writes consecutive vertices of a locked buffer through the format's component offsets; a
// vertex past the buffer's end is counted but not written.
class VertexWriter
{
public:
    // Reads stride, capacity and offsets once, so the buffer must keep its format and size while
    // the writer is in use. The data pointer is borrowed from the lock and must not be used after
    // Unlock.
    VertexWriter(GFXVertexBuffer* buffer, uint8_t* data)
        : m_data(data), m_stride(buffer->GetStride()), m_capacity(buffer->GetVertexCount()), m_count(0),
          m_position(buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition)),
          m_normal(buffer->GetComponentOffset(GFXVertexBuffer::kComponentNormal)),
          m_uv(buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0)),
          m_colour(buffer->GetComponentOffset(GFXVertexBuffer::kComponentColor))
    {
    }

    // For vertices whose normals are not known yet: the normal bytes are left untouched, and the
    // builders that use this with a normal-carrying format run the face-normal step afterwards.
    void Add(const Vector3& position, float u, float v) { Add(position, nullptr, u, v); }
    void Add(const Vector3& position, const Vector3* normal, float u, float v)
    {
        uint8_t* vertex = Next();
        if (!vertex) return;
        Put(vertex, m_position, &position, 12);
        if (normal) Put(vertex, m_normal, normal, 12);
        const float uv[2] = {u, v};
        Put(vertex, m_uv, uv, 8);
    }
    void AddColoured(const Vector3& position, uint32_t colour)
    {
        uint8_t* vertex = Next();
        if (!vertex) return;
        Put(vertex, m_position, &position, 12);
        Put(vertex, m_colour, &colour, 4);
    }
    uint32_t GetCount() const { return m_count; }

private:
    // Counts before testing the capacity, so an overrun shows in the total. With room for 6
    // vertices, the seventh call returns null yet leaves the count at 7, which WriteVertices then
    // reports.
    uint8_t* Next()
    {
        const uint32_t index = m_count++;
        // The index is widened before the multiplication, so the byte offset is not computed in 32
        // bits.
        return index < m_capacity ? m_data + size_t(index) * m_stride : nullptr;
    }
    static void Put(uint8_t* vertex, int8_t offset, const void* value, size_t bytes)
    {
        // A negative offset stands for a component the format does not have, and the value is
        // dropped. The copy goes through memcpy, so the destination needs no particular alignment.
        if (offset >= 0) std::memcpy(vertex + offset, value, bytes);
    }

    uint8_t* m_data;
    uint32_t m_stride;
    uint32_t m_capacity;
    uint32_t m_count;
    int8_t   m_position, m_normal, m_uv, m_colour;
};

// Whether a buffer of count vertices of the format has a byte size that fits in 32 bits.
bool CountFits(uint8_t format, uint64_t count)
{
    // Dividing the limit by the stride avoids the overflow that multiplying count by stride could
    // cause. At a stride of 32 bytes, for example, 134,217,727 vertices pass and one more is
    // refused.
    const uint32_t stride = GFXVertexBuffer::StrideOfFormat(format);
    if (count <= 0xFFFFFFFFull / stride) return true;
    Log::ErrorF(kLogChannelRendering, kMessageTooLarge, static_cast<unsigned long long>(count), stride);
    return false;
}

// The low 8 bits of a segment or stack count, 0 (after a log line) when they are 0.
uint32_t EightBitCount(uint32_t count)
{
    // Higher bits are discarded rather than clamped: 300 becomes 44, while 256 becomes 0 and is
    // refused. Callers treat 0 as failure, which also keeps it out of their divisions.
    const uint32_t low = count & 0xFFu;
    if (low == 0) Log::Error(kLogChannelRendering, kMessageBadCount);
    return low;
}

// The caller owns the one reference returned and must release it, normally through Attach. Null
// means the count was too large or the creation failed.
GFXVertexBuffer* CreateBuffer(uint8_t format, uint64_t count)
{
    if (!CountFits(format, count)) return nullptr;
    GFXVertexBuffer* buffer = nullptr;
    // Narrowing count to 32 bits loses nothing here, because CountFits has already bounded it.
    if (GFXVertexBuffer::Create(format, 0, uint32_t(count), buffer)) return buffer;
    // A failed Create may still have set the pointer, so that reference is dropped here.
    if (buffer) buffer->Release();
    return nullptr;
}

// Locks the whole buffer and lets write fill it; a buffer that cannot be locked keeps its
// contents as created. False when write produced another number of vertices than the buffer
// holds.
template <typename Write>
bool WriteVertices(GFXVertexBuffer* buffer, Write write)
{
    // A failed lock counts as success, so the caller still attaches and post-processes the buffer.
    if (!buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0)) return true;
    VertexWriter writer(buffer, static_cast<uint8_t*>(buffer->GetLockPointer()));
    write(writer);
    // Unlocked before the count is compared, so both outcomes leave the buffer unlocked for the
    // steps that follow.
    buffer->Unlock();
    if (writer.GetCount() == buffer->GetVertexCount()) return true;
    Log::ErrorF(kLogChannelRendering, kMessageWrongCount, writer.GetCount(), buffer->GetVertexCount());
    return false;
}

// Hands the buffer to the subset (which takes its own reference) and drops the builder's.
void Attach(GFXMeshSubset* subset, GFXVertexBuffer* buffer, uint32_t primitive)
{
    subset->SetVertexBuffer(buffer);
    subset->SetPrimitiveType(primitive);
    // Must come after SetVertexBuffer: releasing first could destroy the buffer before the subset
    // holds its own reference. The caller's pointer must not be used after this call.
    buffer->Release();
}

// Averaging and smoothing need the normals of the first step, and welding comes last so that it
// sees the final normals and the index buffer. The results of the steps are not looked at, so they
// do not affect what a builder returns.
void PostProcess(GFXMeshSubset* subset, uint32_t steps)
{
    if (steps & kStepFaceNormals) subset->ComputeFaceNormals();
    if (steps & kStepAverage) subset->AverageCoincidentNormals();
    if (steps & kStepSmoothByAngle) subset->SmoothNormalsByAngle(kSmoothingAngle);
    if (steps & kStepIndex) subset->CreateDefaultIndexBuffer();
    if (steps & kStepWeld) subset->WeldVertices();
}

// The common path of a builder: a new buffer of count vertices filled by write, attached to
// the subset and post-processed. Nothing reaches the subset when the buffer cannot be made.
template <typename Write>
bool Fill(GFXMeshSubset* subset, uint8_t format, uint64_t count, uint32_t primitive, uint32_t steps, Write write)
{
    // Lets callers pass the result of AddSubset straight in without testing it.
    if (!subset) return false;
    GFXVertexBuffer* buffer = CreateBuffer(format, count);
    if (!buffer) return false;
    // A wrong vertex count does not stop the work: the buffer is still attached and processed, and
    // only the return value tells the caller.
    const bool complete = WriteVertices(buffer, write);
    Attach(subset, buffer, primitive);
    PostProcess(subset, steps);
    return complete;
}

// Calls step(angle, next angle) for the n steps of 2 pi / n from 0, in single precision.
template <typename Step>
void ForEachAngle(uint32_t count, Step step)
{
    // The count must not be 0; callers get it from EightBitCount and stop on 0. For 4 steps the
    // angles are 0, 1.57, 3.14 and 4.71, and the next, 6.28, ends the loop. Even at 255 steps the
    // last one starts near 6.259, still below the limit. The final next angle equals 2 pi only to
    // within rounding.
    const float delta = kTwoPi / float(count);
    for (float angle = 0.0f; angle < kAngleLoopEnd; angle += delta) step(angle, angle + delta);
}

Vector3 Signed(const Vector3& centre, const Vector3& half, int sx, int sy, int sz)
{
    return centre + Vector3(float(sx) * half.x, float(sy) * half.y, float(sz) * half.z);
}

// One box vertex: the signs of its offsets from the centre and its texture coordinates.
struct BoxCorner
{
    int8_t sx, sy, sz;
    float  u, v;
};

// Faces +y, -y, -x, +x, +z, -z, each two triangles wound outward.
const BoxCorner kBoxCorners[36] = {
    {+1, +1, +1, 1, 0}, {+1, +1, -1, 1, 1}, {-1, +1, -1, 0, 1}, {-1, +1, -1, 0, 1}, {-1, +1, +1, 0, 0}, {+1, +1, +1, 1, 0},
    {+1, -1, +1, 1, 1}, {-1, -1, -1, 0, 0}, {+1, -1, -1, 1, 0}, {-1, -1, -1, 0, 0}, {+1, -1, +1, 1, 1}, {-1, -1, +1, 0, 1},
    {-1, +1, +1, 1, 1}, {-1, +1, -1, 0, 1}, {-1, -1, -1, 0, 0}, {-1, -1, -1, 0, 0}, {-1, -1, +1, 1, 0}, {-1, +1, +1, 1, 1},
    {+1, +1, +1, 0, 1}, {+1, -1, -1, 1, 0}, {+1, +1, -1, 1, 1}, {+1, -1, -1, 1, 0}, {+1, +1, +1, 0, 1}, {+1, -1, +1, 0, 0},
    {+1, +1, +1, 1, 1}, {-1, -1, +1, 0, 0}, {+1, -1, +1, 1, 0}, {-1, -1, +1, 0, 0}, {+1, +1, +1, 1, 1}, {-1, +1, +1, 0, 1},
    {+1, +1, -1, 0, 1}, {+1, -1, -1, 0, 0}, {-1, -1, -1, 1, 0}, {-1, -1, -1, 1, 0}, {-1, +1, -1, 1, 1}, {+1, +1, -1, 0, 1},
};

// The six face subsets of BuildBoxFaces in the order they are added: -z, +x, +z, -x, +y, -y
// (the renderer's sky box order: front, right, back, left, top, bottom).
const BoxCorner kBoxFaceCorners[6][6] = {
    {{+1, +1, -1, 1, 1}, {-1, +1, -1, 0, 1}, {-1, -1, -1, 0, 0}, {-1, -1, -1, 0, 0}, {+1, -1, -1, 1, 0}, {+1, +1, -1, 1, 1}},
    {{+1, +1, +1, 1, 1}, {+1, +1, -1, 0, 1}, {+1, -1, -1, 0, 0}, {+1, -1, -1, 0, 0}, {+1, -1, +1, 1, 0}, {+1, +1, +1, 1, 1}},
    {{+1, +1, +1, 0, 1}, {+1, -1, +1, 0, 0}, {-1, -1, +1, 1, 0}, {-1, -1, +1, 1, 0}, {-1, +1, +1, 1, 1}, {+1, +1, +1, 0, 1}},
    {{-1, +1, +1, 0, 1}, {-1, -1, +1, 0, 0}, {-1, -1, -1, 1, 0}, {-1, -1, -1, 1, 0}, {-1, +1, -1, 1, 1}, {-1, +1, +1, 0, 1}},
    {{+1, +1, +1, 1, 1}, {-1, +1, +1, 0, 1}, {-1, +1, -1, 0, 0}, {-1, +1, -1, 0, 0}, {+1, +1, -1, 1, 0}, {+1, +1, +1, 1, 1}},
    {{+1, -1, +1, 1, 0}, {+1, -1, -1, 1, 1}, {-1, -1, -1, 0, 1}, {-1, -1, -1, 0, 1}, {-1, -1, +1, 0, 0}, {+1, -1, +1, 1, 0}},
};

// Box corners in the order +++, -++, +-+, ++-, --+, -+-, +--, ---.
const int8_t kCornerSigns[8][3] = {
    {+1, +1, +1}, {-1, +1, +1}, {+1, -1, +1}, {+1, +1, -1}, {-1, -1, +1}, {-1, +1, -1}, {+1, -1, -1}, {-1, -1, -1},
};

// Writes positions and texture coordinates but no normals, so the subset needs the face-normal
// step afterwards.
void WriteBoxCorners(VertexWriter& w, const BoxCorner* corners, uint32_t count, const Vector3& centre, const Vector3& half)
{
    for (uint32_t k = 0; k < count; ++k)
    {
        const BoxCorner& c = corners[k];
        w.Add(Signed(centre, half, c.sx, c.sy, c.sz), c.u, c.v);
    }
}

// The ring frame of the cylinder and the cone: the unit axis and two unit directions across it.
struct RingFrame
{
    Vector3 axis, across1, across2;

    explicit RingFrame(const Vector3& direction)
    {
        axis = direction;
        axis.Normalize(); // zero for a direction too short to trust
        // The reference must not be parallel to the axis, or the cross product would vanish. An
        // axis of (0, 1, 0) has |y| above 0.5 and takes z, which gives across1 = (0, 0, 1); an
        // axis of (1, 0, 0) takes y.
        const Vector3 reference = std::fabs(axis.y) > 0.5f ? Vector3(0.0f, 0.0f, 1.0f) : Vector3(0.0f, 1.0f, 0.0f);
        // Left unnormalised these would be as long as axis x reference, shrinking the rings of
        // an axis off the coordinate axes.
        across1 = Vector3::Cross(Vector3::Cross(axis, reference), axis).GetNormalized();
        // Perpendicular to both the axis and across1 and of unit length, so Point traces true
        // circles.
        across2 = Vector3::Cross(across1, axis).GetNormalized();
    }
    // Height is measured along the unit axis and radius across it, both in the units of base.
    // Angle 0 lies along across2 and a quarter turn along across1.
    Vector3 Point(const Vector3& base, float angle, float height, float radius) const
    {
        return base + (across2 * std::cos(angle) + across1 * std::sin(angle)) * radius + axis * height;
    }
};

// Shifts t by a sine of period 16: -8, 0 and 8 stay in place, while 4 moves to 5 and -4 to -5. The
// slope stays above 0.6, so the order of grid lines is kept and cells never fold over.
float Wave(float t) { return t + std::sin(kTwoPi * t / 16.0f); }

// NaN fails too, since isfinite rejects it.
bool IsPositiveFinite(float value) { return std::isfinite(value) && value > 0.0f; }

// Cells along one side of a quad grid: whole cells of the step and one narrower cell for a
// remainder of 1e-6 or more. The caller has checked that both sizes are finite and above 0.
uint64_t GridCells(float size, float step)
{
    // A size of 1 with a step of 0.3 gives 3 whole cells and a remainder of 0.1, hence 4 cells;
    // with a step of 0.5 it gives exactly 2. A remainder below the threshold is left uncovered
    // instead of producing a sliver cell.
    const float whole = std::floor(size / step);
    // Tested before the cast, because a quotient that overflowed to infinity cannot be converted
    // to an integer.
    if (!(whole < 4294967296.0f)) return uint64_t(1) << 33; // past any buffer: refused by the caller
    uint64_t cells = uint64_t(whole);
    if (size - float(cells) * step >= kGridRemainder) ++cells;
    return cells;
}
}

GFXMeshGenerator& GFXMeshGenerator::GetInstance() { return g_generator; }

// The number is stored before the notification, so that a listener reading it sees the new step.
void GFXMeshGenerator::SetProgressStep(int32_t step)
{
    SetNumber(step);
    NotifyChange();
    Poll();
}

// Three lines through the origin, each from -1 to 1 along one axis; the second, for example, runs
// from (0, -1, 0) to (0, 1, 0). No post-processing runs, so the subset gets no index buffer here.
bool GFXMeshGenerator::BuildAxes(GFXMeshSubset* subset)
{
    return Fill(subset, kFormatPositionUV, 6, GFXMeshSubset::kPrimitiveLineList, 0, [](VertexWriter& w) {
        for (uint32_t axis = 0; axis < 3; ++axis)
        {
            float end[3] = {0.0f, 0.0f, 0.0f};
            end[axis]    = -1.0f;
            w.Add(Vector3(end[0], end[1], end[2]), 0.0f, 0.0f);
            end[axis] = 1.0f;
            w.Add(Vector3(end[0], end[1], end[2]), 0.0f, 0.0f);
        }
    });
}

bool GFXMeshGenerator::BuildDiagonalLine(GFXMeshSubset* subset)
{
    return Fill(subset, kFormatPositionUV, 2, GFXMeshSubset::kPrimitiveLineList, 0, [](VertexWriter& w) {
        w.Add(Vector3::Zero(), 0.0f, 0.0f);
        w.Add(Vector3(1.0f, 1.0f, 1.0f), 0.0f, 0.0f);
    });
}

// Draws a bracket at each corner: 8 corners times 3 axes times 2 line ends gives the 48 vertices.
// Each line covers a quarter of the box's size, so the middle half of every edge stays open.
bool GFXMeshGenerator::BuildBoxCorners(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre)
{
    const Vector3 half = size * 0.5f, quarter = size * 0.25f;
    // Lines have no faces to derive normals from and no steps run here, so each vertex is given
    // this fixed normal.
    const Vector3 up(0.0f, 1.0f, 0.0f);
    return Fill(subset, kFormatPositionNormalUV, kBoxCornerVertices, GFXMeshSubset::kPrimitiveLineList, 0,
                [&](VertexWriter& w) {
                    for (const int8_t* s : kCornerSigns)
                    {
                        const Vector3 corner = Signed(centre, half, s[0], s[1], s[2]);
                        for (uint32_t axis = 0; axis < 3; ++axis)
                        {
                            float inward[3] = {corner.x, corner.y, corner.z};
                            // Indexes the vector's components as an array, which relies on x, y
                            // and z being consecutive floats.
                            const float* c  = &centre.x;
                            const float* q  = &quarter.x;
                            // Moves one coordinate from half to a quarter of the size from the
                            // centre. With size 4 and centre 0, a corner at x = 2 gets its inner
                            // end at x = 1.
                            inward[axis]    = c[axis] + float(s[axis]) * q[axis];
                            w.Add(corner, &up, 0.0f, 0.0f);
                            w.Add(Vector3(inward[0], inward[1], inward[2]), &up, 0.0f, 0.0f);
                        }
                    }
                });
}

// The size is the full edge length, halved here because the corner table holds signs about the
// centre. It is not checked: a negative component mirrors the box and so reverses its winding.
bool GFXMeshGenerator::BuildBox(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre)
{
    const Vector3 half = size * 0.5f;
    return Fill(subset, kFormatPositionNormalUV, 36, GFXMeshSubset::kPrimitiveTriangleList, kStepsFlat,
                [&](VertexWriter& w) { WriteBoxCorners(w, kBoxCorners, 36, centre, half); });
}

bool GFXMeshGenerator::BuildBoxFaces(GFXMesh* mesh, const Vector3& size)
{
    if (!mesh) return false;
    GFXMeshSubset* subsets[6];
    for (GFXMeshSubset*& subset : subsets)
    {
        // Subsets added here stay in the mesh when a later stage fails, so a caller that gets
        // false may find up to six new empty ones.
        subset = mesh->AddSubset();
        if (!subset) return false;
    }
    // Every face's buffer is made before any is attached, so that a failure leaves all six
    // subsets empty rather than some of them.
    GFXVertexBuffer* buffers[6] = {};
    // The first failure ends the loop. The array starts out all null, so the clean-up can walk all
    // six entries and release just those that were made.
    bool             made       = true;
    for (uint32_t face = 0; face < 6 && made; ++face)
    {
        buffers[face] = CreateBuffer(kFormatPositionNormalUV, 6);
        made          = buffers[face] != nullptr;
    }
    if (!made)
    {
        for (GFXVertexBuffer* buffer : buffers)
            if (buffer) buffer->Release();
        return false;
    }
    const Vector3 half = size * 0.5f;
    bool          complete = true;
    for (uint32_t face = 0; face < 6; ++face)
    {
        // The &= does not short-circuit, so the remaining faces are still written and attached
        // after one comes out incomplete.
        complete &= WriteVertices(buffers[face], [&](VertexWriter& w) {
            WriteBoxCorners(w, kBoxFaceCorners[face], 6, Vector3::Zero(), half);
        });
        Attach(subsets[face], buffers[face], GFXMeshSubset::kPrimitiveTriangleList);
        PostProcess(subsets[face], kStepsFlat);
    }
    return complete;
}

bool GFXMeshGenerator::BuildEmbeddedModel(GFXMesh* mesh)
{
    if (!mesh) return false;
    // One float table holds the positions and, directly after them, the normals. Reading it
    // through Vector3 pointers requires Vector3 to be exactly three packed floats.
    const Vector3* positions = reinterpret_cast<const Vector3*>(kModelVectors);
    const Vector3* normals   = positions + kModelPositionCount;
    const Vector3  raise(0.0f, 0.3f, 0.0f);
    // The model brings its own normals, so the face-normal step is left out; running it would
    // replace them.
    return Fill(mesh->AddSubset(), kFormatPositionNormalUV, 3 * uint64_t(kModelTriangleCount),
                GFXMeshSubset::kPrimitiveTriangleList, kStepIndex | kStepWeld, [&](VertexWriter& w) {
                    for (uint32_t t = 0; t < kModelTriangleCount; ++t)
                    {
                        // The first nine bytes of a record are three position indices, three
                        // normal indices and three texture coordinate indices, in corner order.
                        // Byte indices can reach at most 256 entries of each table.
                        const uint8_t* record = kModelTriangles + size_t(t) * kModelTriangleRecordSize;
                        for (uint32_t k = 0; k < 3; ++k)
                        {
                            const float* uv = kModelTexCoords + 2 * size_t(record[6 + k]);
                            // Scaled first and raised afterwards, so a stored height of 0.5 ends
                            // at 1.3. The scale is uniform, which leaves the directions of the
                            // stored normals valid.
                            w.Add(positions[record[k]] * 2.0f + raise, &normals[record[3 + k]], uv[0], uv[1]);
                        }
                    }
                });
}

// A flat grid in the z = 0 plane from -8 to 8 in x and y, of 16 by 16 cells and 1536 vertices; the
// wave only changes the spacing of the lines.
bool GFXMeshGenerator::BuildWavyGrid(GFXMesh* mesh)
{
    if (!mesh) return false;
    const uint32_t n = kWavyGridCells;
    return Fill(mesh->AddSubset(), kFormatPositionNormalUV, 6 * uint64_t(n) * n, GFXMeshSubset::kPrimitiveTriangleList,
                kStepsFlat, [&](VertexWriter& w) {
                    const float cells = float(n);
                    for (uint32_t i = 0; i < n; ++i)
                        for (uint32_t k = 0; k < n; ++k)
                        {
                            // Cells are narrow at the border and wide in the middle: k = 0 spans
                            // -8 to about -7.38, k = 8 spans 0 to about 1.38. Neighbouring cells
                            // call Wave with the same whole number, so their shared edges match
                            // exactly.
                            const float x0 = Wave(float(k) - 8.0f), x1 = Wave(float(k) - 7.0f);
                            const float y0 = Wave(float(i) - 8.0f), y1 = Wave(float(i) - 7.0f);
                            const float u0 = float(k) / cells, u1 = float(k + 1) / cells;
                            // The v coordinate runs against y: the lowest row starts at 1 and the
                            // highest ends at 0.
                            const float v0 = 1.0f - float(i) / cells, v1 = 1.0f - float(i + 1) / cells;
                            w.Add(Vector3(x1, y1, 0.0f), u1, v1);
                            w.Add(Vector3(x0, y1, 0.0f), u0, v1);
                            w.Add(Vector3(x0, y0, 0.0f), u0, v0);
                            w.Add(Vector3(x1, y0, 0.0f), u1, v0);
                            w.Add(Vector3(x1, y1, 0.0f), u1, v1);
                            w.Add(Vector3(x0, y0, 0.0f), u0, v0);
                        }
                });
}

// A fan of 32 separate triangles round the origin in the z = 0 plane, with every texture
// coordinate 0.
bool GFXMeshGenerator::BuildDisc(GFXMeshSubset* subset, float radius)
{
    return Fill(subset, kFormatPositionNormalUV, 3 * kDiscTriangles, GFXMeshSubset::kPrimitiveTriangleList, kStepsFlat,
                [&](VertexWriter& w) {
                    float angle = 0.0f;
                    for (uint32_t t = 0; t < kDiscTriangles; ++t)
                    {
                        const float next = angle + kDiscStep;
                        w.Add(Vector3::Zero(), 0.0f, 0.0f);
                        w.Add(Vector3(radius * std::cos(angle), radius * std::sin(angle), 0.0f), 0.0f, 0.0f);
                        w.Add(Vector3(radius * std::cos(next), radius * std::sin(next), 0.0f), 0.0f, 0.0f);
                        // Reusing the same value gives neighbouring triangles an identical rim
                        // point. The last point meets the first only to within rounding, since the
                        // angle is accumulated.
                        angle = next;
                    }
                });
}

bool GFXMeshGenerator::BuildCircle(GFXMeshSubset* subset, float radius)
{
    return Fill(subset, kFormatPositionColour, kCircleVertices, GFXMeshSubset::kPrimitiveLineStrip, 0,
                [&](VertexWriter& w) {
                    float angle = 0.0f;
                    for (uint32_t k = 0; k + 1 < kCircleVertices; ++k, angle += kDiscStep)
                        w.AddColoured(Vector3(radius * std::cos(angle), radius * std::sin(angle), 0.0f), kCircleColour);
                    // Closed exactly rather than by the accumulated angle.
                    w.AddColoured(Vector3(radius, 0.0f, 0.0f), kCircleColour);
                });
}

// The segment count applies to both directions: 16 gives steps of 22.5 degrees round the y axis
// and 11.25 degrees from pole to pole, with 1536 vertices. Normals are averaged after the face
// step, so the surface is shaded smooth.
bool GFXMeshGenerator::BuildSphere(GFXMeshSubset* subset, const Vector3& centre, float radius, uint32_t segments)
{
    const uint32_t n = EightBitCount(segments);
    if (!subset || n == 0) return false;
    const float longitudeStep = 360.0f / float(n), latitudeStep = 180.0f / float(n);
    auto point = [&](float f, float l) {
        // The angle l is measured from the +y pole and f turns round the y axis: l = 0 gives the
        // top, and f = 0 with l = 90 gives the +x side.
        const float fr = f * kDegreesToRadians, lr = l * kDegreesToRadians;
        return centre + Vector3(std::cos(fr) * std::sin(lr), std::cos(lr), std::sin(fr) * std::sin(lr)) * radius;
    };
    return Fill(subset, kFormatPositionNormalUV, 6 * uint64_t(n) * n, GFXMeshSubset::kPrimitiveTriangleList,
                kStepFaceNormals | kStepAverage | kStepIndex | kStepWeld, [&](VertexWriter& w) {
                    for (float f = 0.0f; f < kSphereLongitudeEnd; f += longitudeStep)
                    {
                        const float f1 = f + longitudeStep;
                        for (float l = 0.0f;; l += latitudeStep)
                        {
                            // The end is tested on l1 after the cell is written, so each longitude
                            // strip has at least one cell. The cells at the poles keep both
                            // triangles although one of them has collapsed to a line, which keeps
                            // the count at 6 per cell.
                            const float l1 = l + latitudeStep;
                            w.Add(point(f, l), f / 360.0f, l / 180.0f);
                            w.Add(point(f1, l), f1 / 360.0f, l / 180.0f);
                            w.Add(point(f1, l1), f1 / 360.0f, l1 / 180.0f);
                            w.Add(point(f1, l1), f1 / 360.0f, l1 / 180.0f);
                            w.Add(point(f, l1), f / 360.0f, l1 / 180.0f);
                            w.Add(point(f, l), f / 360.0f, l / 180.0f);
                            if (l1 >= kSphereLatitudeEnd) break;
                        }
                    }
                });
}

// The ring lies round the z axis, centred on the origin. The major segments go round the ring and
// the minor ones round the tube.
bool GFXMeshGenerator::BuildTorus(GFXMeshSubset* subset, float majorRadius, float minorRadius, uint32_t majorSegments,
                                  uint32_t minorSegments)
{
    const uint32_t m = EightBitCount(majorSegments);
    // The second count is examined only when the first is usable, so a call logs at most one count
    // error.
    const uint32_t n = m ? EightBitCount(minorSegments) : 0;
    if (!subset || n == 0) return false;
    auto point = [&](float theta, float phi) {
        // Distance from the z axis: radii 3 and 1 give 4 on the outer side (phi = 0) and 2 on the
        // inner side (phi = pi).
        const float ring = majorRadius + minorRadius * std::cos(phi);
        return Vector3(ring * std::cos(theta), ring * std::sin(theta), minorRadius * std::sin(phi));
    };
    return Fill(subset, kFormatPositionNormalUV, 6 * uint64_t(m) * n, GFXMeshSubset::kPrimitiveTriangleList, kStepsFlat,
                [&](VertexWriter& w) {
                    ForEachAngle(m, [&](float t0, float t1) {
                        ForEachAngle(n, [&](float p0, float p1) {
                            const float u0 = t0 / kTwoPi, u1 = t1 / kTwoPi;
                            const float v0 = 1.0f - p0 / kTwoPi, v1 = 1.0f - p1 / kTwoPi;
                            w.Add(point(t0, p0), u0, v0);
                            w.Add(point(t0, p1), u0, v1);
                            w.Add(point(t1, p1), u1, v1);
                            w.Add(point(t1, p1), u1, v1);
                            w.Add(point(t1, p0), u1, v0);
                            w.Add(point(t0, p0), u0, v0);
                        });
                    });
                });
}

// The side is split into segments round the axis and stacks along it, and each cap is a fan round
// its centre. The axis is normalised by RingFrame, so its length does not matter and length alone
// sets the height.
bool GFXMeshGenerator::BuildCylinder(GFXMeshSubset* subset, float radius, float length, const Vector3& axis,
                                     const Vector3& base, uint32_t segments, uint32_t stacks, bool startCap,
                                     bool endCap)
{
    const uint32_t n = EightBitCount(segments);
    const uint32_t s = n ? EightBitCount(stacks) : 0;
    if (!subset || s == 0) return false;
    // Six vertices for each side cell and three per segment for each cap: 8 segments, 2 stacks and
    // both caps give 96 + 24 + 24 = 144. The additions must match the conditions under which the
    // lambda writes the caps.
    const uint64_t count = 6 * uint64_t(n) * s + (startCap ? 3 * n : 0) + (endCap ? 3 * n : 0);
    const RingFrame frame(axis);
    const Vector3   top = base + frame.axis * length;
    return Fill(subset, kFormatPositionNormalUV, count, GFXMeshSubset::kPrimitiveTriangleList, kStepsFlat,
                [&](VertexWriter& w) {
                    auto side = [&](float angle, float t) {
                        w.Add(frame.Point(base, angle, t * length, radius), angle / kTwoPi, 1.0f - t);
                    };
                    auto rim = [&](const Vector3& centre, float angle) {
                        // Maps the cap to a circle of radius 0.5 round (0.5, 0.5) in the texture,
                        // matching the centre vertex written with it.
                        w.Add(frame.Point(centre, angle, 0.0f, radius), 0.5f + 0.5f * std::cos(angle),
                              0.5f - 0.5f * std::sin(angle));
                    };
                    ForEachAngle(n, [&](float a0, float a1) {
                        for (uint32_t i = 0; i < s; ++i)
                        {
                            // Computed from the index rather than accumulated, so neighbouring
                            // stacks share identical values and the last one ends at exactly 1.
                            const float t0 = float(i) / float(s), t1 = float(i + 1) / float(s);
                            side(a0, t0);
                            side(a1, t0);
                            side(a1, t1);
                            side(a1, t1);
                            side(a0, t1);
                            side(a0, t0);
                        }
                        if (startCap)
                        {
                            // The two caps take their rim points in opposite order, because they
                            // face in opposite directions along the axis.
                            rim(base, a1);
                            rim(base, a0);
                            w.Add(base, 0.5f, 0.5f);
                        }
                        if (endCap)
                        {
                            rim(top, a0);
                            rim(top, a1);
                            w.Add(top, 0.5f, 0.5f);
                        }
                    });
                });
}

// Like the cylinder, but the rings shrink linearly to a point, and the normals are smoothed by
// angle instead of being left flat.
bool GFXMeshGenerator::BuildCone(GFXMeshSubset* subset, float radius, float length, const Vector3& axis,
                                 const Vector3& base, uint32_t segments, uint32_t stacks, bool cap)
{
    const uint32_t n = EightBitCount(segments);
    const uint32_t s = n ? EightBitCount(stacks) : 0;
    if (!subset || s == 0) return false;
    // The stack at the tip needs one triangle per segment and the others two, so a segment takes 3
    // + 6 (s - 1) = 6 s - 3 vertices. With 8 segments, 3 stacks and a cap that is 120 + 24 = 144.
    // Because s is at least 1, the subtraction cannot go below 0.
    const uint64_t count = uint64_t(n) * (6 * uint64_t(s) - 3) + (cap ? 3 * n : 0);
    const RingFrame frame(axis);
    const Vector3   tip     = base + frame.axis * length;
    const float     stackCount = float(s);
    return Fill(subset, kFormatPositionNormalUV, count, GFXMeshSubset::kPrimitiveTriangleList,
                kStepFaceNormals | kStepSmoothByAngle | kStepIndex | kStepWeld, [&](VertexWriter& w) {
                    auto ring = [&](uint32_t j, float angle, float u, float v) {
                        // Ring 0 is the base and ring s would be the tip: with 4 stacks, ring 3
                        // lies at three quarters of the length with a quarter of the radius.
                        const float t = float(j) / stackCount;
                        w.Add(frame.Point(base, angle, length * t, radius * (1.0f - t)), u, v);
                    };
                    auto band = [&](uint32_t j, float angle) { ring(j, angle, angle / kTwoPi, 1.0f - float(j) / stackCount); };
                    ForEachAngle(n, [&](float a0, float a1) {
                        ring(s - 1, a0, a0 / kTwoPi, 1.0f / stackCount);
                        ring(s - 1, a1, a1 / kTwoPi, 1.0f / stackCount);
                        w.Add(tip, 1.0f, 1.0f);
                        // Counts down from s - 2 to 0, testing before the decrement so that the
                        // unsigned index ends the loop properly. With a single stack it does not
                        // run at all, and the tip triangle forms the whole side.
                        for (uint32_t j = s - 1; j-- > 0;)
                        {
                            band(j, a0);
                            band(j, a1);
                            band(j + 1, a1);
                            band(j + 1, a1);
                            band(j + 1, a0);
                            band(j, a0);
                        }
                        if (cap)
                        {
                            ring(0, a1, 0.5f + 0.5f * std::cos(a1), 0.5f + 0.5f * std::sin(a1));
                            ring(0, a0, 0.5f + 0.5f * std::cos(a0), 0.5f + 0.5f * std::sin(a0));
                            w.Add(base, 0.5f, 0.5f);
                        }
                    });
                });
}

// Lays a width by height sheet round the centre and cuts every cell into four triangles that meet
// in its middle. The directions are normalised but not made perpendicular, so slanted ones give a
// parallelogram.
bool GFXMeshGenerator::BuildQuadGrid(GFXMeshSubset* subset, const Vector3& centre, const Vector3& firstDirection,
                                     const Vector3& secondDirection, float width, float height, float cellSize)
{
    if (!subset) return false;
    if (!IsPositiveFinite(width) || !IsPositiveFinite(height) || !IsPositiveFinite(cellSize))
    {
        Log::Error(kLogChannelRendering, kMessageBadGrid);
        return false;
    }
    // Never larger than either side, so each direction has at least one cell. A sheet of 2 by 1
    // with a cell size of 5 uses a step of 1 and becomes two cells.
    const float    step    = std::fmin(std::fmin(width, height), cellSize);
    const uint64_t columns = GridCells(width, step), rows = GridCells(height, step);
    // Each factor is below 2^34, so the product cannot wrap before CountFits sees it.
    const Vector3 du = firstDirection.GetNormalized(), dv = secondDirection.GetNormalized();
    return Fill(subset, kFormatPositionNormalUV, 12 * columns * rows, GFXMeshSubset::kPrimitiveTriangleList, kStepsFlat,
                [&](VertexWriter& w) {
                    const float left = -0.5f * width, right = 0.5f * width;
                    const float bottom = -0.5f * height, top = 0.5f * height;
                    auto at = [&](float x, float y) { return centre + du * x + dv * y; };
                    for (uint64_t i = 0; i < columns; ++i)
                    {
                        // The last column is cut off at the edge. With width 1 and step 0.3,
                        // column 3 starts at 0.4 and ends at 0.5 instead of 0.7.
                        const float x0 = left + float(i) * step, x1 = std::fmin(x0 + step, right);
                        for (uint64_t j = 0; j < rows; ++j)
                        {
                            const float   y0 = bottom + float(j) * step, y1 = std::fmin(y0 + step, top);
                            const Vector3 p00 = at(x0, y0), p10 = at(x1, y0), p11 = at(x1, y1), p01 = at(x0, y1);
                            const Vector3 c   = at(0.5f * (x0 + x1), 0.5f * (y0 + y1));
                            // Every cell spans the full 0 to 1 texture range, so the texture
                            // repeats per cell and is squeezed in a narrower last one.
                            w.Add(p10, 1.0f, 0.0f), w.Add(c, 0.5f, 0.5f), w.Add(p00, 0.0f, 0.0f);
                            w.Add(p11, 1.0f, 1.0f), w.Add(c, 0.5f, 0.5f), w.Add(p10, 1.0f, 0.0f);
                            w.Add(p01, 0.0f, 1.0f), w.Add(c, 0.5f, 0.5f), w.Add(p11, 1.0f, 1.0f);
                            w.Add(p00, 0.0f, 0.0f), w.Add(c, 0.5f, 0.5f), w.Add(p01, 0.0f, 1.0f);
                        }
                    }
                });
}

// One cell of 12 vertices in the z = 0 plane, from -0.5 to 0.5 in x and y. A null subset from
// AddSubset is refused by BuildQuadGrid.
bool GFXMeshGenerator::BuildUnitQuad(GFXMesh* mesh)
{
    if (!mesh) return false;
    return BuildQuadGrid(mesh->AddSubset(), Vector3::Zero(), Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f), 1.0f,
                         1.0f, 1.0f);
}

// Splits a width by depth byte map into subsets of at most chunkSize cells a side, with x along
// the width and z along the depth. All chunks are written first and post-processed afterwards,
// with progress reported throughout. The map is read during the call and must hold width * depth
// bytes, stored row by row along x.
bool GFXMeshGenerator::BuildHeightField(GFXMesh* mesh, const Vector3& scale, uint32_t width, uint32_t depth,
                                        const uint8_t* heights, uint32_t chunkSize)
{
    if (!mesh || width == 0 || depth == 0 || chunkSize == 0 || !heights) return false;
    // The largest chunk is the first one, so checking it covers the others.
    const uint64_t largest = 6 * uint64_t(std::min(width, chunkSize)) * std::min(depth, chunkSize);
    const uint64_t cells   = uint64_t(width) * depth;
    // Both limits are tested before a subset is added, so a field refused here leaves the mesh
    // unchanged. The limit on cells also lets their number be passed to SetTotal in 32 bits.
    if (!CountFits(kFormatPositionNormalUV, largest) || !CountFits(kFormatPositionNormalUV, cells)) return false;

    auto sample = [&](int64_t x, int64_t z) {
        // Clamps to the border, because corners on the outline ask for samples one step outside
        // the map.
        x = x < 0 ? 0 : (x >= int64_t(width) ? int64_t(width) - 1 : x);
        z = z < 0 ? 0 : (z >= int64_t(depth) ? int64_t(depth) - 1 : z);
        return float(heights[size_t(z) * width + size_t(x)]);
    };
    const float halfWidth = 0.5f * float(width), halfDepth = 0.5f * float(depth);
    auto corner = [&](uint32_t i, uint32_t j) {
        // A corner's height is the mean of the four samples round it: 10, 20, 30 and 40 give 25
        // before scaling, and corner (0, 0) gets the first sample four times over. It reads the
        // whole map rather than one chunk, so adjoining chunks agree on their common edge.
        const float h = 0.25f * (sample(int64_t(i) - 1, int64_t(j) - 1) + sample(i, int64_t(j) - 1) +
                                 sample(int64_t(i) - 1, j) + sample(i, j));
        // Centres the field on the origin: a width of 40 puts the corners from -20 to 20 times
        // scale.x.
        return Vector3(scale.x * (float(i) - halfWidth), scale.y * h, scale.z * (float(j) - halfDepth));
    };

    Reset();
    SetTotal(uint32_t(cells));
    // The mesh may already hold subsets; starting from here keeps the later steps off them.
    const uint32_t firstSubset = mesh->GetSubsetCount();
    const float    chunk       = float(chunkSize);
    bool           complete    = true;
    for (uint32_t cx = 0; cx < width && complete; cx += chunkSize)
        for (uint32_t cz = 0; cz < depth && complete; cz += chunkSize)
        {
            // Chunks at the far edges take what is left: a width of 40 with chunks of 16 gives 16,
            // 16 and 8 columns.
            const uint32_t columns = std::min(chunkSize, width - cx), rows = std::min(chunkSize, depth - cz);
            GFXMeshSubset* subset  = mesh->AddSubset();
            GFXVertexBuffer* buffer = subset ? CreateBuffer(kFormatPositionNormalUV, 6 * uint64_t(columns) * rows) : nullptr;
            // Chunks finished before this point stay in the mesh, without the later steps having
            // run on them.
            if (!buffer) return false;
            complete = WriteVertices(buffer, [&](VertexWriter& w) {
                for (uint32_t li = 0; li < columns; ++li)
                    for (uint32_t lj = 0; lj < rows; ++lj)
                    {
                        const uint32_t i = cx + li, j = cz + lj;
                        // Here u follows z and v follows x. Dividing by the chunk size rather than
                        // the actual number of cells keeps the texture scale equal, so a chunk of
                        // 8 columns out of 16 reaches only v = 0.5.
                        const float    u0 = float(lj) / chunk, u1 = float(lj + 1) / chunk;
                        const float    v0 = float(li) / chunk, v1 = float(li + 1) / chunk;
                        w.Add(corner(i, j), u0, v0);
                        w.Add(corner(i + 1, j + 1), u1, v1);
                        w.Add(corner(i + 1, j), u0, v1);
                        w.Add(corner(i, j + 1), u1, v0);
                        w.Add(corner(i + 1, j + 1), u1, v1);
                        w.Add(corner(i, j), u0, v0);
                        // Advances by one per cell, so the position climbs towards the total given
                        // to SetTotal across all chunks.
                        SetPosition(GetPosition() + 1);
                        NotifyChange();
                        Poll();
                    }
            });
            // A chunk with a wrong vertex count is attached too; the loops then end, and the steps
            // below still run on what was built.
            Attach(subset, buffer, GFXMeshSubset::kPrimitiveTriangleList);
        }

    // Each step runs over every new subset before the next begins, so a host sees five steps.
    const uint32_t end = mesh->GetSubsetCount();
    SetProgressStep(0);
    for (uint32_t k = firstSubset; k < end; ++k) mesh->GetSubset(k)->ComputeFaceNormals();
    SetProgressStep(1);
    for (uint32_t k = firstSubset; k < end; ++k) mesh->GetSubset(k)->AverageCoincidentNormals();
    SetProgressStep(2);
    for (uint32_t k = firstSubset; k < end; ++k) mesh->GetSubset(k)->CreateDefaultIndexBuffer();
    SetProgressStep(3);
    for (uint32_t k = firstSubset; k < end; ++k) mesh->GetSubset(k)->WeldVertices();
    SetProgressStep(4);
    // Comes last because the new subsets must have their vertices in place for the mesh's box and
    // sphere to include them. None of the other builders here calls it.
    mesh->UpdateBoundingVolumes();
    return complete;
}
