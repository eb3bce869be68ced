#pragma once
#include <cstring>
#include <vector>
#include "MaterialDrawFixture.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// One vertex of the device's particle and trail rings (vertex format 6).
struct RingVertex
{
    float   position[3];
    uint8_t color[4];
    float   uv[2];

    Vector3 P() const { return Vector3(position[0], position[1], position[2]); }
};
static_assert(sizeof(RingVertex) == 24, "vertex format 6");

// The Mesa device inside a scene cleared to opaque black, for the passes that write into the
// device's own vertex rings: the written vertices are read back from the ring.
class DynamicDrawFixture : public MaterialDrawFixture
{
protected:
    void SetUp() override
    {
        MaterialDrawFixture::SetUp();
        D().SetClearColor(0x000000FF);
        ASSERT_TRUE(D().BeginScene(true, true, false));
    }
    void TearDown() override
    {
        if (D().IsInScene()) D().EndScene();
        MaterialDrawFixture::TearDown();
    }
    // The vertices [first, end) of a ring; none when the range is empty.
    static std::vector<RingVertex> ReadRing(GFXVertexBuffer* buffer, uint32_t first, uint32_t end)
    {
        if (!buffer || end <= first) return {};
        std::vector<RingVertex> out(end - first);
        if (!buffer->Lock(GFXVertexBuffer::kLockModeRead, first, uint32_t(out.size()), 0)) return {};
        std::memcpy(out.data(), buffer->GetLockPointer(), out.size() * sizeof(RingVertex));
        buffer->Unlock();
        return out;
    }
    uint32_t DrawCalls() { return D().GetFrameStatistics().drawCalls; }
    uint32_t DrawnVertices() { return D().GetFrameStatistics().vertices; }
};
