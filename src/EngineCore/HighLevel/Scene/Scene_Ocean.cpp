#include <cstring>
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
// The outermost ring of the grid reaches out to the horizon.
const float    kHorizon           = 10000.0f;
const uint8_t  kOceanVertexFormat = 6; // position, colour, texture coordinates
const uint32_t kOceanVertexColor  = 0xFFFFFFFFu;

bool IsGridSize(uint16_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Grid coordinate c of -h..h to its place: the border to the horizon, and beyond a quarter
// of the grid every step counts twice.
float MapToHorizon(float c, float h) { return c == -h ? -kHorizon : (c == h ? kHorizon : c); }
float Stretch(float c, float q)
{
    if (c > q) return q + 2.0f * (c - q);
    if (c < -q) return -q + 2.0f * (c + q);
    return c;
}

void WriteComponent(uint8_t* vertex, const GFXVertexBuffer* buffer, uint32_t component, const void* value, uint32_t size)
{
    if (buffer->HasComponent(component)) std::memcpy(vertex + buffer->GetComponentOffset(component), value, size);
}

bool FillGrid(GFXVertexBuffer* vertices, GFXIndexBuffer* indices, uint32_t n, float unitSize)
{
    if (!vertices->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 1)) return false;
    uint8_t*    base   = static_cast<uint8_t*>(vertices->GetLockPointer());
    const float h      = float(n - 1) * 0.5f;
    const float q      = float(n - 1) * 0.25f;
    const float across = n > 1 ? float(n - 1) : 1.0f;
    for (uint32_t row = 0; row < n; ++row)
        for (uint32_t column = 0; column < n; ++column)
        {
            // Vertex n x (b + h) + (a + h) holds grid coordinates (a, b).
            const float a = float(column) - h, b = float(row) - h;
            const float ma = MapToHorizon(a, h), mb = MapToHorizon(b, h);
            const float position[3] = {Stretch(mb, q) * unitSize, 0.0f, Stretch(ma, q) * unitSize};
            const float uv[2]       = {ma / across, mb / across};
            uint8_t*    vertex      = base + size_t(row * n + column) * vertices->GetStride();
            WriteComponent(vertex, vertices, GFXVertexBuffer::kComponentPosition, position, sizeof(position));
            WriteComponent(vertex, vertices, GFXVertexBuffer::kComponentTexCoord0, uv, sizeof(uv));
            WriteComponent(vertex, vertices, GFXVertexBuffer::kComponentColor, &kOceanVertexColor, 4);
        }
    vertices->Unlock();
    if (n < 2) return true;

    if (!indices->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, 1)) return false;
    void*    data = indices->GetLockedData();
    uint32_t k    = 0;
    auto put = [&](uint32_t value) {
        if (indices->GetIndexSize() == 2) static_cast<uint16_t*>(data)[k++] = uint16_t(value);
        else static_cast<uint32_t*>(data)[k++] = value;
    };
    for (uint32_t t = 0; t + 1 < n; ++t)
        for (uint32_t i = 0; i + 1 < n; ++i)
        {
            // (i, t) stands for vertex n x i + t.
            const uint32_t c00 = n * i + t, c01 = n * i + t + 1, c11 = n * (i + 1) + t + 1, c10 = n * (i + 1) + t;
            put(c00);
            put(c01);
            put(c11);
            put(c11);
            put(c10);
            put(c00);
        }
    indices->Unlock();
    return true;
}
} // namespace

bool Scene::CreateOcean(uint16_t gridSize, float unitSize, float wavesTiling)
{
    DestroyOcean(true);
    if (!IsGridSize(gridSize)) return false;
    m_oceanGridSize    = gridSize;
    m_oceanUnitSize    = unitSize;
    m_oceanWavesTiling = wavesTiling;

    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    GFXMesh*         mesh    = factory ? static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh)) : nullptr;
    if (!mesh) return false;
    const uint32_t   n        = gridSize;
    const uint32_t   count    = n * n;
    const uint32_t   cells    = (n - 1) * (n - 1);
    GFXMeshSubset*   subset   = mesh->AddSubset();
    GFXVertexBuffer* vertices = nullptr;
    GFXIndexBuffer*  indices  = nullptr;
    bool built = subset && GFXVertexBuffer::Create(kOceanVertexFormat, 1, count, vertices);
    if (built && cells) built = GFXIndexBuffer::Create(count < 65536 ? 2 : 4, 0, 0, cells * 6, indices);
    if (built) built = FillGrid(vertices, indices, n, unitSize);
    if (built)
    {
        subset->SetVertexBuffer(vertices);
        if (indices) subset->SetIndexBuffer(indices);
        subset->UpdateBoundingBox();
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        m_oceanMeshInstance = VEK_NEW(GFXMeshInstance, kMemoryTagMeshes);
        if (m_oceanMeshInstance) m_oceanMeshInstance->SetMesh(mesh);
    }
    if (vertices) vertices->Release();
    if (indices) indices->Release();
    mesh->Release();
    return m_oceanMeshInstance != nullptr;
}

void Scene::DestroyOcean(bool)
{
    if (m_oceanMeshInstance) VEK_DELETE(m_oceanMeshInstance);
    m_oceanMeshInstance = nullptr;
}

void Scene::SetOceanUseFramebufferAsRefractionMap(bool use)
{
    if (use) m_oceanFlags |= kOceanFlagFramebufferRefraction;
    else m_oceanFlags &= uint16_t(~kOceanFlagFramebufferRefraction);
}
