#pragma once
#include <cstring>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

// Meshes for the edition data tests, in vertex format 1 (position, normal, one two-float
// channel). A vertex at (x, y, z) has the normal (0.1 x, 0.1 y, 1) and the coordinates
// (0.5 x, 0.25 y): distinct places give distinct vertices, and two vertices at one place are
// equal in full, so that welding would merge them.
namespace EditionTestMeshes
{
inline Vector3 NormalAt(const Vector3& p) { return Vector3(0.1f * p.x, 0.1f * p.y, 1.0f); }
inline void    CoordinatesAt(const Vector3& p, float uv[2])
{
    uv[0] = 0.5f * p.x;
    uv[1] = 0.25f * p.y;
}

inline GFXVertexBuffer* Vertices(const std::vector<Vector3>& points)
{
    GFXVertexBuffer* buffer = nullptr;
    if (!GFXVertexBuffer::Create(1, 0, uint32_t(points.size()), buffer)) return buffer;
    uint8_t* data = const_cast<uint8_t*>(buffer->GetData());
    for (size_t i = 0; i < points.size(); ++i)
    {
        uint8_t* v = data + i * buffer->GetStride();
        float    uv[2];
        CoordinatesAt(points[i], uv);
        GFXVertexBuffer::WriteVector(v + buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition), points[i]);
        GFXVertexBuffer::WriteVector(v + buffer->GetComponentOffset(GFXVertexBuffer::kComponentNormal), NormalAt(points[i]));
        std::memcpy(v + buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), uv, sizeof(uv));
    }
    return buffer;
}

// Appends a subset of these vertices, through these indices when there are some.
inline GFXMeshSubset* AddSubset(GFXMesh* mesh, const std::vector<Vector3>& points, const std::vector<uint16_t>& order = {})
{
    GFXMeshSubset*   subset   = mesh->AddSubset();
    GFXVertexBuffer* vertices = Vertices(points);
    subset->SetVertexBuffer(vertices);
    vertices->Release();
    if (!order.empty())
    {
        GFXIndexBuffer* indices = nullptr;
        if (GFXIndexBuffer::Create(2, 0, 0, uint32_t(order.size()), indices))
        {
            std::memcpy(const_cast<void*>(indices->GetData()), order.data(), order.size() * 2);
            subset->SetIndexBuffer(indices);
        }
        if (indices) indices->Release();
    }
    return subset;
}

inline GFXMesh* NewMesh()
{
    return static_cast<GFXMesh*>(Kernel::GetInstance().GetResourceFactory()->CreateTemporaryResource(kResourceTypeMesh));
}

// Subset 0: four triangles side by side, triangle t with the corners (t, 0), (t + 1, 0),
// (t, 1), without indices. Subset 1: the unit square at y 3 to 4 as the two triangles
// 0 1 2 and 1 3 2 of its corners (0, 3), (1, 3), (0, 4), (1, 4). Every triangle faces +Z.
inline GFXMesh* EditedMesh()
{
    GFXMesh*             mesh = NewMesh();
    std::vector<Vector3> strip;
    for (int t = 0; t < 4; ++t)
        for (const Vector3& p : {Vector3(float(t), 0, 0), Vector3(float(t + 1), 0, 0), Vector3(float(t), 1, 0)}) strip.push_back(p);
    AddSubset(mesh, strip);
    AddSubset(mesh, {Vector3(0, 3, 0), Vector3(1, 3, 0), Vector3(0, 4, 0), Vector3(1, 4, 0)}, {0, 1, 2, 1, 3, 2});
    mesh->UpdateBoundingVolumes();
    return mesh;
}

// A square of side 2 x half at y = 0 facing +Y.
inline GFXMesh* Floor(float half)
{
    GFXMesh*      mesh = NewMesh();
    const Vector3 a(-half, 0, -half), b(-half, 0, half), c(half, 0, half), d(half, 0, -half);
    AddSubset(mesh, {a, b, c, a, c, d});
    mesh->UpdateBoundingVolumes();
    return mesh;
}
} // namespace EditionTestMeshes
