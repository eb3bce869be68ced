// A navigation section from the bytes: loaded, queried, searched and saved back.
#include <cstdint>
#include <cstdlib>
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "FuzzFolder.h"

namespace
{
// The two files are opened once, on the first call, and stay open for the whole run. Each input
// reuses their buffers, so the caller must empty a buffer and set its position to 0 before using
// it.
File& Scratch(int which)
{
    static File files[2];
    static bool opened = [] {
        return files[0].OpenForWrite((FuzzFolder::Get() + "/nav-in.bin").c_str(), true, 4096) &&
               files[1].OpenForWrite((FuzzFolder::Get() + "/nav-out.bin").c_str(), true, 4096);
    }();
    if (!opened) std::abort();
    return files[which];
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        FuzzFolder::Get();
        Log::SetEnabled(false);
        return true;
    }();
    (void)once;
    if (size > 1 << 16) return 0;
    File& in = Scratch(0);
    in.GetBuffer().Empty(false);
    if (size && !in.GetBuffer().Append(uint32_t(size), data)) std::abort();
    in.SetPosition(0);

    SceneNavigationMesh mesh;
    mesh.Load(in);
    const int32_t count = int32_t(mesh.GetNodeCount());
    // Every node the bytes could have described takes at least 30 bytes.
    if (uint64_t(count) * 30 > size) std::abort();

    const Vector3 probes[] = {Vector3(0, 0, 0), Vector3(3.5f, 1, -2), Vector3(-1e30f, 0, 1e30f)};
    for (const Vector3& p : probes)
    {
        const int32_t n = mesh.GetNodeAtPoint(p);
        // -1 stands for no node at the point; any other result must index a loaded node, as
        // ComputeNodeNormal below takes it unchecked.
        if (n < -1 || n >= count) std::abort();
        mesh.FindNearestNode(p);
        mesh.FindNearestNodeInCluster(p, 0);
        Vector3 out;
        mesh.ProjectPoint(p, out);
        if (n >= 0) mesh.ComputeNodeNormal(n);
    }
    mesh.GetRandomNodeInCluster(int32_t(mesh.GetClusterCount()) - 1);
    SceneNavigationMesh::IndexArray path;
    for (int32_t i = 0; i < 4 && count > 0; ++i)
    {
        // One array serves all four searches, so nodes left from the previous one would upset the
        // checks below.
        path.RemoveAll(false);
        // Both indices stay within [0, count): with 10 nodes, i = 0 gives 0 and 9, i = 1 gives 9
        // and 0.
        const int32_t a = (i * 7919) % count, b = (count - 1 - i * 104729 % count);
        // A found path runs backwards, from the goal b to the start a. With a equal to b, its ends
        // are not checked.
        if (mesh.FindPath(a, b, path) && a != b && (path.IsEmpty() || path[0] != b || path[path.GetCount() - 1] != a)) std::abort();
        if (path.GetCount() > uint32_t(count)) std::abort();
    }

    File& out = Scratch(1);
    out.GetBuffer().Empty(false);
    out.SetPosition(0);
    mesh.Save(out);
    return 0;
}
