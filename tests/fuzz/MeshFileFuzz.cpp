// Loads arbitrary bytes as a mesh file (header, subsets, buffers, levels of detail, joints),
// then saves what loaded, runs the readers of its triangles and processes its geometry
// (optimisation with welding, tangents, smooth normals).
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"

// The input goes through a file on disk because the loader reads from an opened File. Queries see
// the geometry as loaded, the passes that rewrite it follow, and saving comes last, so it writes
// processed subsets.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps fuzzers running side by side off each other's input; within one
    // process, each run truncates the same file.
    static std::string path = "/tmp/vek-mesh-fuzz-" + std::to_string(getpid());
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return 0;
    fwrite(data, 1, size, out);
    fclose(out);

    File f;
    if (!f.OpenForRead(path.c_str())) return 0;
    GFXMesh* mesh = nullptr;
    if (!GFXMesh::Create(mesh)) return 0;
    if (mesh->LoadFromFile(f))
    {
        Array<Vector3> corners;
        mesh->GetTrianglesInBox(BoundingBox(Vector3(-1, -1, -1), Vector3(1, 1, 1)), corners);
        Array<uint32_t> subsets, triangles;
        Array<float>    distances;
        // Runs down the z axis from z = 10 through the origin, the centre of the box queried
        // above.
        mesh->IntersectRay(Ray(Vector3(0, 0, 10), Vector3(0, 0, -10)), subsets, &distances, &triangles);
        for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i)
        {
            GFXMeshSubset* subset = mesh->GetSubset(i);
            subset->BuildTriangleTree(32);
            subset->RemoveUnusedJoints();
            subset->CheckDegenerateTriangles();
        }
        mesh->OptimizeSubsets();
        // Count and pointers are fetched afresh, so nothing here relies on OptimizeSubsets keeping
        // the subsets in place.
        for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i)
        {
            GFXMeshSubset* subset = mesh->GetSubset(i);
            subset->ComputeTangents();
            subset->ApplySmoothNormals();
        }
        mesh->UpdateBoundingVolumes();
        File saved;
        static std::string savePath = path + ".out";
        if (saved.OpenForWrite(savePath.c_str()))
        {
            // Only the subset records are written, with no mesh header before them.
            for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i) mesh->GetSubset(i)->Save(saved);
            saved.Close();
        }
    }
    // Also reached when loading fails, so a partly loaded mesh is released too.
    mesh->Release();
    return 0;
}
