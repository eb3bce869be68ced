// Reads arbitrary bytes as a vertex buffer record followed by an index buffer record and,
// when both load, builds a culling tree over them and collects it against a fixed frustum.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubsetTree.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = "/tmp/vek-indexed-geometry-fuzz-" + std::to_string(getpid());
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return 0;
    fwrite(data, 1, size, out);
    fclose(out);

    File f;
    if (!f.OpenForRead(path.c_str())) return 0;
    GFXVertexBuffer* vertices = nullptr;
    GFXIndexBuffer*  indices  = nullptr;
    GFXVertexBuffer::CreateEmpty(vertices);
    GFXIndexBuffer::CreateEmpty(indices);
    if (vertices && indices && vertices->Load(f) && indices->Load(f))
    {
        GFXMeshSubsetTree tree;
        // The index buffer is optional: an empty record stands for none.
        if (tree.Build(vertices, indices->GetIndexCount() ? indices : nullptr, GFXMeshSubsetTree::kDefaultBudget))
        {
            Frustum frustum;
            frustum.planes[0] = Plane(-1, 0, 0, 10);
            frustum.planes[1] = Plane(1, 0, 0, 10);
            frustum.planes[2] = Plane(0, 1, 0, 10);
            frustum.planes[3] = Plane(0, -1, 0, 10);
            frustum.planes[4] = Plane(0, 0, -1, 10);
            frustum.planes[5] = Plane(0, 0, 1, 10);
            GFXIndexBuffer* destination = nullptr;
            if (GFXIndexBuffer::Create(2, 1, 0, tree.GetIndices().GetCount(), destination))
                tree.CollectVisibleIndices(destination, frustum, nullptr);
            if (destination) destination->Release();
        }
        indices->Optimize(true);
    }
    if (vertices) vertices->Release();
    if (indices) indices->Release();
    return 0;
}
