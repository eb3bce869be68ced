// A sector section from the bytes, read at the scene file version the first byte gives: loaded,
// asked where boxes and points lie, which sectors are related, stamped, its sets joined and
// measured, copied and saved back. The reader must keep to the data, allocate no more than the
// bytes justify and leave either no tree or one whose links make a tree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzMemoryFiles.h"

namespace
{
// The smallest stored sector: three indices, the axis, the split, the set's size and the box.
const uint32_t kRecordSize = 45;

float FloatAt(const uint8_t* data, size_t size, size_t at)
{
    float v = 0.0f;
    if (size >= 4) std::memcpy(&v, data + (at % (size - 3)), 4);
    return v;
}

// The links the reader promises: a root without parent, parents before their children, both
// children or none, later than their parent and naming it.
void CheckTree(const SceneSectorManager& m)
{
    const int32_t n = int32_t(m.GetSectorCount());
    uint32_t      leaves = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const SceneSector& s = *m.GetSector(uint32_t(i));
        if (s.pvs.IsPresent() && s.pvs.GetByteCount() != uint32_t(n + 7) / 8) std::abort();
        if (i == 0 ? s.parent != -1 : (s.parent < 0 || s.parent >= i)) std::abort();
        if (s.upperChild < 0 && s.lowerChild < 0)
        {
            ++leaves;
            continue;
        }
        if (s.upperChild <= i || s.lowerChild <= i || s.upperChild >= n || s.lowerChild >= n) std::abort();
        if (m.GetSector(uint32_t(s.upperChild))->parent != i || m.GetSector(uint32_t(s.lowerChild))->parent != i) std::abort();
    }
    if (leaves != m.GetLeafCount()) std::abort();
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
    static Object* probe = new Object(); // placed by box; never in a scene
    if (size < 1 || size > 1 << 16) return 0;
    const uint8_t version = data[0];
    const uint8_t* section = data + 1;
    const size_t   length  = size - 1;

    File&              in     = FuzzMemoryFiles::Holding(0, section, length);
    const uint32_t     before = Memory::GetUsedBytes();
    SceneSectorManager manager;
    manager.Load(in, version);
    const int32_t n = int32_t(manager.GetSectorCount());
    // Each sector came from a stored record; the array and the sets stay within a small
    // multiple of the bytes.
    if (uint64_t(n) * kRecordSize > length) std::abort();
    if (uint64_t(Memory::GetUsedBytes() - before) > 4 * uint64_t(length) + 4096) std::abort();
    CheckTree(manager);

    for (size_t q = 0; q < 8; ++q)
    {
        const Vector3 p(FloatAt(data, size, q * 12), FloatAt(data, size, q * 12 + 4), FloatAt(data, size, q * 12 + 8));
        const Vector3 at = n > 0 && q < 2 ? manager.GetSector(uint32_t(q) % uint32_t(n))->box.GetCenter() : p;
        const int32_t s  = manager.GetSectorAtPoint(at);
        if (s < -1 || s >= n) std::abort();
        if (s >= 0 && !manager.GetSector(uint32_t(s))->box.ContainsPoint(at)) std::abort();
        BoundingBox box(at, at + Vector3(float(q), 0.5f, float(q) * 0.25f));
        probe->SetSectorIndex(-1); // an empty tree leaves it as it was
        manager.UpdateObjectSector(probe, &box);
        if (probe->GetSectorIndex() < -1 || probe->GetSectorIndex() >= n) std::abort();
        manager.ContainsPoint(at);
        manager.AreSectorsRelated(s, probe->GetSectorIndex());
        manager.AreSectorsRelated(int32_t(q) - 1, n - 1 - int32_t(q));
        manager.GetSectorPVS(s);
    }
    Frustum frustum;
    for (int i = 0; i < Frustum::kPlaneCount; ++i)
        frustum.planes[i] = Plane(FloatAt(data, size, 7 * i), FloatAt(data, size, 7 * i + 3), FloatAt(data, size, 7 * i + 5),
                                  FloatAt(data, size, 7 * i + 9));
    if (manager.UpdateVisibility(frustum) != (n > 0)) std::abort();
    const float ratio = manager.GetPVSCullingRatio();
    if (!(ratio >= 0.0f && ratio <= 1.0f)) std::abort();
    manager.PropagatePVS(0);

    SceneSectorManager copy;
    copy.CopyFrom(manager);
    if (copy.GetSectorCount() != uint32_t(n)) std::abort();

    File& out = FuzzMemoryFiles::Holding(1, nullptr, 0);
    manager.Save(out);
    const Buffer& saved = out.GetConstBuffer();
    File&         back  = FuzzMemoryFiles::Holding(0, saved.GetData(), saved.GetSize());
    SceneSectorManager again;
    again.Load(back, 42);
    if (again.GetSectorCount() != uint32_t(n)) std::abort();
    return 0;
}
