#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "NativeEntryProbe.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;

const char* const kEntries[] = {
    "getSubsetCount",           "getSubsetVertexCount",      "getSubsetIndexCount",         "getSubsetLODCount",
    "addSubset",                "removeSubset",              "createSubsetVertexBuffer",    "destroySubsetVertexBuffer",
    "createSubsetIndexBuffer",  "destroySubsetIndexBuffer",  "destroySubsetIndexBuffers",   "lockSubsetVertexBuffer",
    "unlockSubsetVertexBuffer", "lockSubsetIndexBuffer",     "unlockSubsetIndexBuffer",     "setSubsetVertexBufferDynamic",
    "isSubsetVertexBufferDynamic", "setSubsetIndexBufferDynamic", "isSubsetIndexBufferDynamic", "setSubsetVertexPosition",
    "getSubsetVertexPosition",  "setSubsetVertexNormal",     "getSubsetVertexNormal",       "setSubsetVertexTexCoord",
    "getSubsetVertexTexCoord",  "setSubsetIndexValue",       "getSubsetIndexValue",         "getResourceHandle"};

class MeshPackageTest;
MeshPackageTest* s_test = nullptr;

// tri(h, n) gives subset 0 of h a vertex buffer of n vertices and fills the first three with
// a triangle under a write lock; quad(h) gives it an indexed square of 4 vertices and 6
// indices (two triangles).
const char* const kPrelude = R"(
function tri(h, n)
  P.addSubset(h)
  P.createSubsetVertexBuffer(h, 0, n or 3)
  P.lockSubsetVertexBuffer(h, 0, P.kLockModeWrite)
  P.setSubsetVertexPosition(h, 0, 0, 1, 2, 3)
  P.setSubsetVertexPosition(h, 0, 1, 4, 5, 6)
  P.setSubsetVertexPosition(h, 0, 2, 7, 8, 9)
  P.unlockSubsetVertexBuffer(h, 0)
end
function quad(h)
  P.addSubset(h)
  P.createSubsetVertexBuffer(h, 0, 4)
  P.lockSubsetVertexBuffer(h, 0, 2)
  P.setSubsetVertexPosition(h, 0, 0, 0, 0, 0)
  P.setSubsetVertexPosition(h, 0, 1, 1, 0, 0)
  P.setSubsetVertexPosition(h, 0, 2, 1, 1, 0)
  P.setSubsetVertexPosition(h, 0, 3, 0, 1, 0)
  P.unlockSubsetVertexBuffer(h, 0)
  P.createSubsetIndexBuffer(h, 0, 0, 6)
  P.lockSubsetIndexBuffer(h, 0, 0, 2)
  local idx = {0, 1, 2, 0, 2, 3}
  for i = 1, 6 do P.setSubsetIndexValue(h, 0, 0, i - 1, idx[i]) end
  P.unlockSubsetIndexBuffer(h, 0, 0)
end
-- pk(...) keeps every result of a call; flat(...) gives the values of its arguments in order,
-- those of a pk spread out.
function pk(...) return {n = select('#', ...), ...} end
function flat(...)
  local out, k = {}, 0
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    if type(v) == 'table' and v.n then
      for j = 1, v.n do k = k + 1 out[k] = v[j] end
    else
      k = k + 1 out[k] = v
    end
  end
  return unpack(out, 1, k)
end
function loop()
  for i = 1, 10000 do P.setSubsetVertexPosition(m, 0, 1, i, 2, 3) end
end
)";

// The mesh every case starts from is m, a fresh runtime mesh; o is an object handle and
// other a second mesh. uploads(), bufferdata() count what reached the graphics library since
// the case began; refs(name) is a loaded mesh's reference count; fmt(f) makes subset 0's vertex
// buffer one of 3 vertices of format f; logged(text) whether a line held the text.
class MeshPackageTest : public NativeEntryProbe::Fixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        mesa.reset(new MesaDevice());
        ASSERT_TRUE(mesa->IsValid());
        gl.reset(new GLES2Recorder(true));
        s_test = this;
        ASSERT_NO_FATAL_FAILURE(Open({"mesh"}));
        ASSERT_NO_FATAL_FAILURE(AddObjects(1));
        ASSERT_NO_FATAL_FAILURE(Install("mesh", kEntries, sizeof kEntries / sizeof *kEntries,
                                        {{"uploads", &Uploads},
                                         {"bufferdata", &BufferDataCalls},
                                         {"refs", &Refs},
                                         {"fmt", &Format},
                                         {"logged", &Logged}},
                                        kPrelude));
    }

    void TearDown() override
    {
        ReleaseMeshes();
        for (GFXMesh* loaded : loadedMeshes) loaded->Release();
        gl.reset();
        mesa.reset();
        Fixture::TearDown();
        s_test = nullptr;
    }

    void ReleaseMeshes()
    {
        for (GFXMesh* mesh : caseMeshes) mesh->Release();
        caseMeshes.clear();
    }

    GFXMesh* NewMesh()
    {
        GFXMesh* mesh = nullptr;
        EXPECT_TRUE(GFXMesh::Create(mesh));
        if (mesh) caseMeshes.push_back(mesh);
        return mesh;
    }

    void SetCaseGlobals(bool native) override
    {
        ReleaseMeshes();
        host->RunString(native ? "P = nmesh" : "P = mesh");
        host->RunString("P.kLockModeRead, P.kLockModeWrite, P.kLockModeReadWrite = 1, 2, 3");
        SetHandle("m", host->RegisterHandle(AIScriptHost::kHandleMesh, NewMesh(), false));
        SetHandle("other", host->RegisterHandle(AIScriptHost::kHandleMesh, NewMesh(), false));
        SetHandle("o", host->RegisterHandle(AIScriptHost::kHandleObject, objects[0], false));
        gl->Clear();
        log.Clear();
    }

    // Both adapters give the same text for every case.
    void RunCases(const std::vector<std::pair<std::string, std::string>>& cases)
    {
        for (bool native : {false, true})
            for (const auto& c : cases) EXPECT_EQ(RunDirect(c.first, native), c.second) << c.first << (native ? " (native)" : " (Lua)");
    }

    GFXMesh* Case() const { return caseMeshes.empty() ? nullptr : caseMeshes[0]; }

    static int Uploads(lua_State* lua)
    {
        lua_pushnumber(lua, s_test->gl->Count("BufferSubData"));
        return 1;
    }

    static int BufferDataCalls(lua_State* lua)
    {
        lua_pushnumber(lua, s_test->gl->Count("BufferData"));
        return 1;
    }

    static int Refs(lua_State* lua)
    {
        const Resource* found = s_test->kernel.GetResourceFactory()->FindResource(kResourceTypeMesh, String(lua_tostring(lua, 1)));
        lua_pushnumber(lua, found ? double(found->GetRefCount()) : -1.0);
        return 1;
    }

    static int Format(lua_State* lua)
    {
        GFXMesh*         mesh   = s_test->Case();
        GFXVertexBuffer* buffer = nullptr;
        if (mesh && mesh->GetSubsetCount() && GFXVertexBuffer::Create(uint8_t(lua_tonumber(lua, 1)), 0, 3, buffer))
            mesh->GetSubset(0)->SetVertexBuffer(buffer);
        if (buffer) buffer->Release();
        return 0;
    }

    static int Logged(lua_State* lua)
    {
        lua_pushboolean(lua, s_test->log.ContainsSubstring(lua_tostring(lua, 1)));
        return 1;
    }

    std::unique_ptr<MesaDevice>    mesa;
    std::unique_ptr<GLES2Recorder> gl;
    LogCapture                     log;
    std::vector<GFXMesh*>          caseMeshes;
    std::vector<GFXMesh*>          loadedMeshes;
};

TEST_F(MeshPackageTest, SubsetsAndVertexData)
{
    RunCases({
        {"return P.getSubsetCount(m), P.addSubset(m), P.getSubsetCount(m), P.getSubsetVertexCount(m, 0), "
         "P.getSubsetIndexCount(m, 0, 0), P.getSubsetLODCount(m, 0)",
         "0, true, 1, 0, 0, 0"},
        // Removing subset 0 of three moves the others down; an index at the count does nothing.
        {"for n = 1, 3 do P.addSubset(m) P.createSubsetVertexBuffer(m, n - 1, n) end "
         "P.removeSubset(m, 0) P.removeSubset(m, 2) "
         "return P.getSubsetCount(m), P.getSubsetVertexCount(m, 0), P.getSubsetVertexCount(m, 1)",
         "2, 2, 3"},
        // Positions come back under a read lock; unwritten components read 0.
        {"tri(m) local ok = P.lockSubsetVertexBuffer(m, 0, P.kLockModeRead) "
         "return flat(ok, P.getSubsetVertexCount(m, 0), pk(P.getSubsetVertexPosition(m, 0, 0)), "
         "pk(P.getSubsetVertexPosition(m, 0, 2)), pk(P.getSubsetVertexTexCoord(m, 0, 1, 0)), pk(P.getSubsetVertexNormal(m, 0, 1)))",
         "true, 3, 1, 2, 3, 7, 8, 9, 0, 0, 0, 0, 0"},
        {"tri(m) P.lockSubsetVertexBuffer(m, 0, 3) P.setSubsetVertexNormal(m, 0, 1, 0, 0.5, -1) "
         "P.setSubsetVertexTexCoord(m, 0, 2, 0, 0.25, 0.75) "
         "return flat(pk(P.getSubsetVertexNormal(m, 0, 1)), pk(P.getSubsetVertexTexCoord(m, 0, 2, 0)), "
         "pk(P.getSubsetVertexPosition(m, 0, 2)))",
         "0, 0.5, -1, 0.25, 0.75, 7, 8, 9"},
        // An empty buffer cannot be locked, and says so.
        {"P.addSubset(m) P.createSubsetVertexBuffer(m, 0, 0) "
         "return P.lockSubsetVertexBuffer(m, 0, 2), logged('Locking an empty vertex buffer'), P.lockSubsetVertexBuffer(m, 1, 2)",
         "false, true, false"},
        // A write under a read lock stays in the copy in memory: nothing is uploaded.
        {"tri(m) local u = uploads() P.lockSubsetVertexBuffer(m, 0, 1) P.setSubsetVertexPosition(m, 0, 0, 5, 5, 5) "
         "P.unlockSubsetVertexBuffer(m, 0) local afterRead = uploads() "
         "P.lockSubsetVertexBuffer(m, 0, 2) P.unlockSubsetVertexBuffer(m, 0) "
         "P.lockSubsetVertexBuffer(m, 0, 1) local x = P.getSubsetVertexPosition(m, 0, 0) "
         "return afterRead - u, uploads() - u, x",
         "0, 1, 5"},
        // The device buffer is made again only when the flag changes (this device gives static
        // buffers only: a dynamic one lives in memory).
        {"tri(m) local b = bufferdata() local before = P.isSubsetVertexBufferDynamic(m, 0) "
         "P.setSubsetVertexBufferDynamic(m, 0, false) local same = bufferdata() - b "
         "P.setSubsetVertexBufferDynamic(m, 0, true) local on = P.isSubsetVertexBufferDynamic(m, 0) b = bufferdata() "
         "P.setSubsetVertexBufferDynamic(m, 0, true) local again = bufferdata() - b "
         "P.setSubsetVertexBufferDynamic(m, 0, false) "
         "return before, same, on, again, bufferdata() - b, P.isSubsetVertexBufferDynamic(m, 0), P.isSubsetVertexBufferDynamic(m, 4)",
         "false, 0, true, 0, 1, false, false"},
        {"quad(m) P.setSubsetIndexBufferDynamic(m, 0, 0, true) "
         "return P.isSubsetIndexBufferDynamic(m, 0, 0), P.isSubsetIndexBufferDynamic(m, 0, 1)",
         "true, false"},
        {"tri(m) P.destroySubsetVertexBuffer(m, 0) return P.getSubsetVertexCount(m, 0), P.lockSubsetVertexBuffer(m, 0, 2)",
         "0, false"},
    });
}

TEST_F(MeshPackageTest, IndexLevelsAndValues)
{
    RunCases({
        // Level 0 works without buffers; level 1 needs a base buffer first, then appends.
        {"P.addSubset(m) local a = P.createSubsetIndexBuffer(m, 0, 1, 3) local b = P.createSubsetIndexBuffer(m, 0, 0, 3) "
         "local c = P.getSubsetLODCount(m, 0) local d = P.createSubsetIndexBuffer(m, 0, 1, 4) "
         "local e = P.createSubsetIndexBuffer(m, 0, 3, 4) local f = P.createSubsetIndexBuffer(m, 0, 2, 5) "
         "return a, b, c, d, e, f, P.getSubsetLODCount(m, 0), P.getSubsetIndexCount(m, 0, 1), P.getSubsetIndexCount(m, 0, 2), "
         "P.getSubsetIndexCount(m, 0, 3)",
         "false, true, 1, true, false, true, 3, 4, 5, 0"},
        // Destroying level 1 keeps its entry; a level that is not addressable gives 0 and false.
        {"P.addSubset(m) P.createSubsetIndexBuffer(m, 0, 0, 3) P.createSubsetIndexBuffer(m, 0, 1, 4) "
         "P.destroySubsetIndexBuffer(m, 0, 1) P.destroySubsetIndexBuffer(m, 0, 7) "
         "return P.getSubsetLODCount(m, 0), P.getSubsetIndexCount(m, 0, 1), P.lockSubsetIndexBuffer(m, 0, 1, 2), "
         "P.getSubsetIndexCount(m, 0, 0), P.getSubsetIndexCount(m, 0, 5), P.lockSubsetIndexBuffer(m, 0, 5, 2)",
         "2, 0, false, 3, 0, false"},
        // Replacing an existing LOD entry gives it the new buffer.
        {"P.addSubset(m) P.createSubsetIndexBuffer(m, 0, 0, 3) P.createSubsetIndexBuffer(m, 0, 1, 4) "
         "P.createSubsetIndexBuffer(m, 0, 2, 5) P.createSubsetIndexBuffer(m, 0, 1, 9) "
         "return P.getSubsetLODCount(m, 0), P.getSubsetIndexCount(m, 0, 1)",
         "3, 9"},
        // false: every index buffer goes; true: an indexed triangle list is expanded.
        {"quad(m) P.createSubsetIndexBuffer(m, 0, 1, 3) P.destroySubsetIndexBuffers(m, 0, false) "
         "return P.getSubsetLODCount(m, 0), P.getSubsetIndexCount(m, 0, 0), P.getSubsetVertexCount(m, 0)",
         "0, 0, 4"},
        {"quad(m) P.createSubsetIndexBuffer(m, 0, 1, 3) P.destroySubsetIndexBuffers(m, 0, true) "
         "P.lockSubsetVertexBuffer(m, 0, 1) "
         "return P.getSubsetVertexCount(m, 0), P.getSubsetLODCount(m, 0), P.getSubsetIndexCount(m, 0, 0), "
         "P.getSubsetVertexPosition(m, 0, 5)",
         "6, 0, 0, 0, 1, 0"},
        // Index values: the low 16 bits in a 2-byte buffer, the whole value in a 4-byte one.
        {"P.addSubset(m) P.createSubsetIndexBuffer(m, 0, 0, 2) P.lockSubsetIndexBuffer(m, 0, 0, 2) "
         "P.setSubsetIndexValue(m, 0, 0, 0, 70000) P.setSubsetIndexValue(m, 0, 0, 2, 9) "
         "return P.getSubsetIndexValue(m, 0, 0, 0), P.getSubsetIndexValue(m, 0, 0, 1), count(P.getSubsetIndexValue(m, 0, 0, 2))",
         "4464, 0, 1"},
        {"P.addSubset(m) P.createSubsetIndexBuffer(m, 0, 0, 2, true) P.lockSubsetIndexBuffer(m, 0, 0, 2) "
         "P.setSubsetIndexValue(m, 0, 0, 1, 70000) return P.getSubsetIndexValue(m, 0, 0, 1), P.getSubsetIndexValue(m, 0, 0, 2)",
         "70000, nil"},
        // An index buffer that is not locked is neither written nor read.
        {"quad(m) P.setSubsetIndexValue(m, 0, 0, 1, 3) local unlocked = P.getSubsetIndexValue(m, 0, 0, 1) "
         "P.lockSubsetIndexBuffer(m, 0, 0, 1) return unlocked, P.getSubsetIndexValue(m, 0, 0, 1)",
         "nil, 1"},
        {"P.addSubset(m) P.createSubsetIndexBuffer(m, 0, 0, 0) return P.lockSubsetIndexBuffer(m, 0, 0, 2), "
         "logged('Locking an empty index buffer')",
         "false, true"},
    });
}

TEST_F(MeshPackageTest, NativeIndexBufferWithFourArgumentsIsNarrow)
{
    SetCaseGlobals(true);
    GFXMesh* mesh = Case();
    ASSERT_NE(mesh->AddSubset(), nullptr);
    const NativeAPIFunction create = FindNative("mesh", "createSubsetIndexBuffer");
    ASSERT_NE(create, nullptr);
    Value in[5], out[AIScriptAPI::Call::kMaxNativeResults];
    in[0].SetHandle(host->RegisterHandle(AIScriptHost::kHandleMesh, mesh, false));
    in[1].SetNumber(0.0f);
    in[2].SetNumber(0.0f);
    in[3].SetNumber(8.0f);
    in[4].SetBoolean(true); // beyond the count the caller gives: not read
    ASSERT_EQ(create(4, in, out), 1);
    EXPECT_TRUE(out[0].GetBoolean());
    ASSERT_NE(mesh->GetSubset(0)->GetIndexBuffer(), nullptr);
    EXPECT_EQ(mesh->GetSubset(0)->GetIndexBuffer()->GetIndexSize(), 2);
    ASSERT_EQ(create(5, in, out), 1);
    EXPECT_EQ(mesh->GetSubset(0)->GetIndexBuffer()->GetIndexSize(), 4);
    host->ResetHandles();
}

TEST_F(MeshPackageTest, NeutralResultsAndBoundaries)
{
    RunCases({
        // An object handle, no handle, one past the table.
        {"return flat(P.getSubsetCount(o), P.addSubset(o), pk(P.getSubsetVertexPosition(o, 0, 0)), "
         "pk(P.getSubsetIndexValue(o, 0, 0, 0)), P.lockSubsetVertexBuffer(nil, 0, 2), P.getSubsetLODCount(beyond(), 0), "
         "P.createSubsetVertexBuffer(o, 0, 3), P.isSubsetVertexBufferDynamic(o, 0), pk(P.getSubsetVertexTexCoord(o, 0, 0, 0)))",
         "0, false, 0, 0, 0, nil, false, 0, false, false, 0, 0"},
        {"return P.createSubsetVertexBuffer(m, 0, 3), P.createSubsetIndexBuffer(m, 0, 0, 3), P.getSubsetVertexCount(m, 0), "
         "P.lockSubsetIndexBuffer(m, 0, 0, 2)",
         "false, false, 0, false"},
        // Outside the buffer, without a lock, a fourth set, a format without normals: nothing.
        {"tri(m) P.lockSubsetVertexBuffer(m, 0, 3) P.setSubsetVertexPosition(m, 0, 3, 1, 1, 1) "
         "P.setSubsetVertexTexCoord(m, 0, 0, 3, 1, 1) "
         "return flat(pk(P.getSubsetVertexPosition(m, 0, 3)), pk(P.getSubsetVertexTexCoord(m, 0, 0, 3)), "
         "pk(P.getSubsetVertexPosition(m, 1, 0)))",
         "0, 0, 0, 0, 0, 0, 0, 0"},
        {"tri(m) P.setSubsetVertexPosition(m, 0, 0, 9, 9, 9) local x = P.getSubsetVertexPosition(m, 0, 0) "
         "P.lockSubsetVertexBuffer(m, 0, 1) return x, P.getSubsetVertexPosition(m, 0, 0)",
         "0, 1, 2, 3"},
        {"P.addSubset(m) fmt(20) P.lockSubsetVertexBuffer(m, 0, 3) P.setSubsetVertexNormal(m, 0, 0, 1, 1, 1) "
         "P.setSubsetVertexPosition(m, 0, 0, 4, 5, 6) P.setSubsetVertexTexCoord(m, 0, 0, 1, 0.5, 0.5) "
         "return flat(pk(P.getSubsetVertexNormal(m, 0, 0)), pk(P.getSubsetVertexPosition(m, 0, 0)), "
         "pk(P.getSubsetVertexTexCoord(m, 0, 0, 1)))",
         "0, 0, 0, 4, 5, 6, 0, 0"},
        // Counts a script may not ask for: 16,777,218 is the first one above the limit that a
        // number can carry (16,777,217 reads as 16,777,216).
        {"P.addSubset(m) local v = P.createSubsetVertexBuffer(m, 0, 16777218) local i = P.createSubsetIndexBuffer(m, 0, 0, 16777218) "
         "return v, logged('Vertex buffer of 16777218 vertices of 32 bytes is too large'), i, "
         "logged('Index buffer of 16777218 indices of 2 bytes is too large'), P.getSubsetVertexCount(m, 0), P.createSubsetVertexBuffer(m, 0, 1e8)",
         "false, true, false, true, 0, false"},
    });
}

TEST_F(MeshPackageTest, NativeBulkUploads)
{
    SetCaseGlobals(true);
    GFXMesh*       mesh = Case();
    const uint32_t h    = host->RegisterHandle(AIScriptHost::kHandleMesh, mesh, false);
    GFXVertexBuffer* buffer = nullptr;
    ASSERT_NE(mesh->AddSubset(), nullptr);
    ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 5, buffer));
    mesh->GetSubset(0)->SetVertexBuffer(buffer);
    buffer->Release();
    const NativeAPIFunction positions = FindNative("mesh", "setSubsetVertexPositions");
    const NativeAPIFunction normals   = FindNative("mesh", "setSubsetVertexNormals");
    const NativeAPIFunction texCoords = FindNative("mesh", "setSubsetVertexTexCoords");
    ASSERT_TRUE(positions && normals && texCoords);

    auto at = [&](uint32_t vertex, uint32_t component, int i) {
        float v = 0.0f;
        std::memcpy(&v, buffer->GetData() + vertex * 32 + buffer->GetComponentOffset(component) + 4 * i, 4);
        return v;
    };
    // Records of five floats: three positions, two more the upload skips.
    std::vector<float> records;
    for (int r = 0; r < 4; ++r)
        for (int f = 0; f < 5; ++f) records.push_back(float(10 * r + f));
    auto call = [&](NativeAPIFunction function, std::vector<float> numbers, const void* source, bool pointer = true) {
        Value in[8], out[AIScriptAPI::Call::kMaxNativeResults];
        in[0].SetHandle(h);
        for (size_t i = 0; i < numbers.size(); ++i) in[1 + i].SetNumber(numbers[i]);
        if (pointer) in[1 + numbers.size()].SetPointer(const_cast<void*>(source));
        else in[1 + numbers.size()].SetNumber(1.0f);
        EXPECT_EQ(function(int(numbers.size() + 2), in, out), 0);
    };

    // Not locked: nothing.
    call(positions, {0, 1, 3, 20}, records.data());
    EXPECT_EQ(at(1, GFXVertexBuffer::kComponentPosition, 0), 0.0f);
    ASSERT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
    call(positions, {0, 1, 3, 20}, records.data());
    for (uint32_t v = 1; v <= 3; ++v)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(at(v, GFXVertexBuffer::kComponentPosition, i), float(10 * (v - 1) + i)) << v;
    EXPECT_EQ(at(0, GFXVertexBuffer::kComponentPosition, 0), 0.0f);
    EXPECT_EQ(at(4, GFXVertexBuffer::kComponentPosition, 0), 0.0f);

    // Stride 0 (and 3, rounded down to 0) repeats the first element; texture coordinates go to
    // the set named, a set the format lacks takes nothing.
    const float normal[3] = {0.0f, 1.0f, 0.0f}, uv[2] = {0.25f, 0.5f};
    call(normals, {0, 0, 5, 3}, normal);
    for (uint32_t v = 0; v < 5; ++v) EXPECT_EQ(at(v, GFXVertexBuffer::kComponentNormal, 1), 1.0f) << v;
    call(texCoords, {0, 0, 2, 3, 0}, uv);
    EXPECT_EQ(at(2, GFXVertexBuffer::kComponentTexCoord0, 0), 0.25f);
    EXPECT_EQ(at(4, GFXVertexBuffer::kComponentTexCoord0, 1), 0.5f);
    EXPECT_EQ(at(1, GFXVertexBuffer::kComponentTexCoord0, 0), 0.0f);

    // A range past the end, a count of 2^32 - 1, a source that is no address or a null one,
    // a set above 2, another subset: nothing at all.
    const std::vector<float> before(reinterpret_cast<const float*>(buffer->GetData()),
                                    reinterpret_cast<const float*>(buffer->GetData()) + 5 * 8);
    call(positions, {0, 3, 3, 20}, records.data());
    call(positions, {0, 0, 4294967295.0f, 0}, records.data());
    call(positions, {0, 0, 2, 20}, records.data(), false);
    call(positions, {0, 0, 2, 20}, nullptr);
    call(texCoords, {0, 3, 0, 2, 8}, uv);
    call(positions, {1, 0, 2, 20}, records.data());
    EXPECT_EQ(std::vector<float>(reinterpret_cast<const float*>(buffer->GetData()),
                                 reinterpret_cast<const float*>(buffer->GetData()) + 5 * 8),
              before);
    buffer->Unlock();
    host->ResetHandles();
}

TEST_F(MeshPackageTest, ResourceHandlesFindOnlyLoadedMeshesByTheirFullName)
{
    ResourceFactory* factory = kernel.GetResourceFactory();
    for (const char* name : {"Props/Crate", "12"})
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String(name)));
        ASSERT_NE(mesh, nullptr) << name;
        loadedMeshes.push_back(mesh);
    }
    // A mesh file that nothing has loaded.
    dir.WriteFile("Resources/Meshes/OnDisk.msh", std::string(64, '\0'));
    RunCases({
        {"local r = refs('Props/Crate') local h = P.getResourceHandle('Props/Crate') "
         "return kind(h), refs('Props/Crate') - r",
         "16, 0"},
        {"return P.getResourceHandle('Crate'), P.getResourceHandle('OnDisk'), refs('OnDisk'), P.getResourceHandle(''), "
         "kind(P.getResourceHandle(12))",
         "nil, nil, -1, nil, 16"},
        // The handle names the shared mesh: a subset added through it is the resource's.
        {"local h = P.getResourceHandle('Props/Crate') local n = P.getSubsetCount(h) P.addSubset(h) "
         "return P.getSubsetCount(P.getResourceHandle('Props/Crate')) - n",
         "1"},
    });
    EXPECT_EQ(loadedMeshes[0]->GetSubsetCount(), 2u); // one from each adapter
}

TEST_F(MeshPackageTest, SingleValuesAllocateNothing)
{
    for (bool native : {false, true})
    {
        SetCaseGlobals(native);
        ASSERT_TRUE(host->RunString("tri(m) P.lockSubsetVertexBuffer(m, 0, 2)"));
        RunLoopAllocatingNothing(native ? "native" : "Lua", 0);
        ASSERT_TRUE(host->RunString("P.unlockSubsetVertexBuffer(m, 0) P.lockSubsetVertexBuffer(m, 0, 1) "
                                    "x = P.getSubsetVertexPosition(m, 0, 1)"));
        lua_getglobal(lua, "x");
        EXPECT_EQ(lua_tonumber(lua, -1), 10000.0) << native;
        lua_pop(lua, 1);
        host->ResetHandles();
    }
}
} // namespace
