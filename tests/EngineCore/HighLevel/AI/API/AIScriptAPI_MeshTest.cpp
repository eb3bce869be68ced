/*
 * Runs a script-facing mesh API through a Lua adapter and a native one and requires the same
 * answers from both. Most tests hand short scripts to the fixture and compare the text of their
 * results with a literal; a few call a native function directly, or read the mesh's vertex data in
 * memory to check computed normals. Small C functions registered as Lua globals let a script see
 * the C++ side: device calls, reference counts, log lines, tangent data. They reach the running
 * fixture through one static pointer, which has to be set before a script runs. Meshes are made
 * afresh for a case and released by the fixture, except those given to the resource factory, which
 * last for a whole test.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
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
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/CostRatio.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "NativeEntryProbe.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;

// The functions that Install makes reachable for the scripts; the element count is computed from
// the array, so a new name needs only its line here. The three bulk setters for positions, normals
// and texture coordinates are not among them, because they take a raw pointer and are fetched with
// FindNative in their own test.
const char* const kEntries[] = {
    "getSubsetCount",           "getSubsetVertexCount",      "getSubsetIndexCount",         "getSubsetLODCount",
    "addSubset",                "removeSubset",              "createSubsetVertexBuffer",    "destroySubsetVertexBuffer",
    "createSubsetIndexBuffer",  "destroySubsetIndexBuffer",  "destroySubsetIndexBuffers",   "lockSubsetVertexBuffer",
    "unlockSubsetVertexBuffer", "lockSubsetIndexBuffer",     "unlockSubsetIndexBuffer",     "setSubsetVertexBufferDynamic",
    "isSubsetVertexBufferDynamic", "setSubsetIndexBufferDynamic", "isSubsetIndexBufferDynamic", "setSubsetVertexPosition",
    "getSubsetVertexPosition",  "setSubsetVertexNormal",     "getSubsetVertexNormal",       "setSubsetVertexTexCoord",
    "getSubsetVertexTexCoord",  "setSubsetIndexValue",       "getSubsetIndexValue",         "getResourceHandle",
    "setSubsetBoundingBox",     "computeSubsetVertexNormals", "computeSubsetVertexTangents", "updateBoundingVolumes",
    "morphSubsetVertexPositions", "morphSubsetVertexPositionsAbsolute", "morphSubsetVertexNormals", "morphSubsetVertexTangents"};

class MeshPackageTest;
// The functions given to Lua are static and receive only the lua_State, so this pointer is their
// way to the fixture. It is valid from SetUp to the end of TearDown and null outside a test.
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
    // The order matters. The device must exist before the recorder that is made after it, s_test
    // is set before scripts can call the helper functions, and AddObjects supplies the objects[0]
    // that SetCaseGlobals hands out as o. The ASSERT_NO_FATAL_FAILURE wrappers end SetUp at the
    // first step that fails, since a fatal failure inside a called function would otherwise only
    // leave that function.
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
                                         {"logged", &Logged},
                                         {"cube", &Cube},
                                         {"prim", &Primitive},
                                         {"tangents", &Tangents}},
                                        kPrelude));
    }

    // Releases the meshes first, while the recorder and the device are still there for whatever
    // their buffers have to give back. The base fixture goes next and s_test is cleared last, so
    // the static helpers keep a valid fixture for as long as the base is being torn down.
    void TearDown() override
    {
        ReleaseMeshes();
        for (GFXMesh* loaded : loadedMeshes) loaded->Release();
        gl.reset();
        mesa.reset();
        Fixture::TearDown();
        s_test = nullptr;
    }

    // Gives up the one reference the fixture holds on each case mesh. Clearing the vector keeps a
    // second call, such as the one in TearDown after the one in SetCaseGlobals, from releasing a
    // mesh twice.
    void ReleaseMeshes()
    {
        for (GFXMesh* mesh : caseMeshes) mesh->Release();
        caseMeshes.clear();
    }

    // The new mesh belongs to caseMeshes, so callers must not release it. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value; on failure the result
    // is null and nothing is stored.
    GFXMesh* NewMesh()
    {
        GFXMesh* mesh = nullptr;
        EXPECT_TRUE(GFXMesh::Create(mesh));
        if (mesh) caseMeshes.push_back(mesh);
        return mesh;
    }

    // Puts a case in its starting state. The meshes of the previous case go first, then P is
    // pointed at the table of the adapter under test, which is how one script text serves both.
    void SetCaseGlobals(bool native) override
    {
        ReleaseMeshes();
        host->RunString(native ? "P = nmesh" : "P = mesh");
        // The lock modes are written into whichever table P now names, so a script may use the
        // names or the plain numbers 1, 2 and 3 alike.
        host->RunString("P.kLockModeRead, P.kLockModeWrite, P.kLockModeReadWrite = 1, 2, 3");
        // The order of these three calls fixes the positions in caseMeshes: m is element 0, which
        // Case() returns, other is 1 and third is 2. The bounding box test relies on caseMeshes[1]
        // being a mesh different from m.
        SetHandle("m", host->RegisterHandle(AIScriptHost::kHandleMesh, NewMesh(), false));
        SetHandle("other", host->RegisterHandle(AIScriptHost::kHandleMesh, NewMesh(), false));
        SetHandle("third", host->RegisterHandle(AIScriptHost::kHandleMesh, NewMesh(), false));
        SetHandle("o", host->RegisterHandle(AIScriptHost::kHandleObject, objects[0], false));
        // Cleared at the very end, so that device calls and log lines caused by the setup itself
        // do not show up in the counts and searches of the case.
        gl->Clear();
        log.Clear();
    }

    // Both adapters give the same text for every case.
    void RunCases(const std::vector<std::pair<std::string, std::string>>& cases)
    {
        // The whole list runs with the Lua adapter and then again with the native one. A mismatch
        // is a non-fatal failure, so the remaining cases still run, and the message carries the
        // script and the adapter to tell which run differed.
        for (bool native : {false, true})
            for (const auto& c : cases) EXPECT_EQ(RunDirect(c.first, native), c.second) << c.first << (native ? " (native)" : " (Lua)");
    }

    // The mesh that scripts know as m, or null before SetCaseGlobals has made one.
    GFXMesh* Case() const { return caseMeshes.empty() ? nullptr : caseMeshes[0]; }

    static int Uploads(lua_State* lua)
    {
        // The count runs from the Clear in SetCaseGlobals, not from the last call, so a script
        // that wants the uploads of one step takes the difference of two readings.
        lua_pushnumber(lua, s_test->gl->Count("BufferSubData"));
        return 1;
    }

    static int BufferDataCalls(lua_State* lua)
    {
        // Counts the calls that create or replace a buffer's storage, as opposed to the partial
        // updates that uploads() counts.
        lua_pushnumber(lua, s_test->gl->Count("BufferData"));
        return 1;
    }

    static int Refs(lua_State* lua)
    {
        // Looks the name up without taking a reference, so asking does not change the answer. A
        // name the factory does not know gives -1, which a script can tell apart from any real
        // count.
        const Resource* found = s_test->kernel.GetResourceFactory()->FindResource(kResourceTypeMesh, String(lua_tostring(lua, 1)));
        lua_pushnumber(lua, found ? double(found->GetRefCount()) : -1.0);
        return 1;
    }

    static int Format(lua_State* lua)
    {
        GFXMesh*         mesh   = s_test->Case();
        GFXVertexBuffer* buffer = nullptr;
        // Subset 0 must exist already; without it, or when the buffer cannot be made, the mesh
        // stays as it was.
        if (mesh && mesh->GetSubsetCount() && GFXVertexBuffer::Create(uint8_t(lua_tonumber(lua, 1)), 0, 3, buffer))
            mesh->GetSubset(0)->SetVertexBuffer(buffer);
        // The subset holds the buffer through a reference of its own, so the one returned by
        // Create is given back here.
        if (buffer) buffer->Release();
        return 0;
    }

    // cube(): subset 0 of m becomes the builder's indexed cube (24 vertices, 36 indices).
    static int Cube(lua_State*)
    {
        // A subset is added only when there is none, so a second cube() in the same case rebuilds
        // subset 0 in place and restores the builder's vertices and indices. The box has edges of
        // 2 around the origin, which puts every corner coordinate at 1 or -1; the normal checks
        // depend on that.
        GFXMesh* mesh = s_test->Case();
        if (mesh && !mesh->GetSubsetCount()) mesh->AddSubset();
        EXPECT_TRUE(mesh && GFXMeshGenerator::GetInstance().BuildBox(mesh->GetSubset(0), Vector3(2.0f, 2.0f, 2.0f), Vector3::Zero()));
        return 0;
    }

    // prim(k): subset 0 of m draws primitives of kind k.
    static int Primitive(lua_State* lua)
    {
        // Unlike cube(), this expects both the mesh and its subset 0 to be there already, so a
        // script calls it after one of the functions that add the subset.
        s_test->Case()->GetSubset(0)->SetPrimitiveType(uint32_t(lua_tonumber(lua, 1)));
        return 0;
    }

    // tangents(h, s): the tangent buffer of subset s of mesh h as "format count | x y z w | ...",
    // or "none".
    static int Tangents(lua_State* lua)
    {
        // An entry that cannot be found, a subset index at or above the count and a missing buffer
        // all end as a null pointer further down, and so as "none".
        const AIScriptHost::HandleEntry* entry  = NativeEntryProbe::EntryAt(lua, 1);
        GFXMesh*                         mesh   = entry ? static_cast<GFXMesh*>(entry->target) : nullptr;
        const uint32_t                   index  = uint32_t(lua_tonumber(lua, 2));
        const GFXMeshSubset*             subset = mesh && index < mesh->GetSubsetCount() ? mesh->GetSubset(index) : nullptr;
        const GFXVertexBuffer*           buffer = subset ? subset->GetTangentBuffer() : nullptr;
        // Having a buffer is not enough: the subset must also carry the tangent flag, so a buffer
        // whose flag is not set reads as "none" too.
        if (!buffer || !(subset->GetFlags() & GFXMeshSubset::kFlagTangents))
        {
            lua_pushstring(lua, "none");
            return 1;
        }
        std::string text = std::to_string(buffer->GetFormat()) + " " + std::to_string(buffer->GetVertexCount());
        for (uint32_t v = 0; v < buffer->GetVertexCount(); ++v)
        {
            float t[4];
            // Four floats are copied from the start of each vertex of the buffer's copy in memory,
            // so no lock is needed. The copy goes through memcpy because the data is a byte array
            // without a promised float alignment.
            std::memcpy(t, buffer->GetData() + v * buffer->GetStride(), sizeof(t));
            text += " |";
            for (float x : t)
            {
                char number[32];
                // Values within a millionth of zero are printed as plain 0. Without this, rounding
                // noise or a negative zero, which %g prints as -0, would break the comparison of
                // texts.
                std::snprintf(number, sizeof number, " %g", std::fabs(x) < 1e-6f ? 0.0f : x);
                text += number;
            }
        }
        lua_pushstring(lua, text.c_str());
        return 1;
    }

    static int Logged(lua_State* lua)
    {
        lua_pushboolean(lua, s_test->log.ContainsSubstring(lua_tostring(lua, 1)));
        return 1;
    }

    std::unique_ptr<MesaDevice>    mesa;
    std::unique_ptr<GLES2Recorder> gl;
    LogCapture                     log;
    // Element 0 is m, 1 is other, 2 is third; each holds one reference that ReleaseMeshes gives
    // back between cases.
    std::vector<GFXMesh*>          caseMeshes;
    // Meshes made through the resource factory. They outlive the cases of their test and are
    // released in TearDown, so changes made by one case are still there in the next.
    std::vector<GFXMesh*>          loadedMeshes;
};

// Covers adding and removing subsets, the vertex lock, and the static or dynamic flag of the
// buffers. In Lua a call that is not the last in a list gives only its first value, so scripts
// that want all three components of a position in mid-list wrap the call in pk and spread it with
// flat; a plain call in mid-list is a deliberate use of x alone.
TEST_F(MeshPackageTest, SubsetsAndVertexData)
{
    // In the upload case u is read after tri has finished, so its own upload is not counted. The
    // read lock then adds 0, and the write lock adds 1 at unlock although nothing was written
    // under it; the 5 stored under the read lock is still what memory returns. In the dynamic case
    // b is read again after the switch to dynamic, so the repeated call counts 0 and the switch
    // back to static counts 1.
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

// Covers the levels of index buffers, where level 0 is the base and higher ones are added in turn,
// and the reading and writing of single index values.
TEST_F(MeshPackageTest, IndexLevelsAndValues)
{
    // In the first case level 1 is refused while there is no base, and level 3 is refused while
    // only levels 0 and 1 exist; level 2 then makes the count 3. In the expansion case the indices
    // 0, 1, 2, 0, 2, 3 become six vertices of their own, so vertex 5 is the old vertex 3 at (0, 1,
    // 0). In a 2-byte buffer 70000 is kept as 70000 - 65536 = 4464, and the write to index 2 of a
    // buffer of two leaves no trace.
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

// The flag for 4-byte indices is an optional fifth argument. A native caller states how many
// arguments it passes, so the function must go by that count and not by what happens to lie behind
// the last one.
TEST_F(MeshPackageTest, NativeIndexBufferWithFourArgumentsIsNarrow)
{
    SetCaseGlobals(true);
    GFXMesh* mesh = Case();
    ASSERT_NE(mesh->AddSubset(), nullptr);
    const NativeAPIFunction create = FindNative("mesh", "createSubsetIndexBuffer");
    ASSERT_NE(create, nullptr);
    // The result array has room for the most results a native function may give, whatever this one
    // returns. The return value of the call is the number of results written, here one boolean.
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
    // The same array, now with the fifth value counted, replaces the level 0 buffer by one of
    // 4-byte indices. This shows that the first call gave 2 because of the count and not because
    // the flag has no effect.
    ASSERT_EQ(create(5, in, out), 1);
    EXPECT_EQ(mesh->GetSubset(0)->GetIndexBuffer()->GetIndexSize(), 4);
    host->ResetHandles();
}

// Covers calls that cannot be carried out. They raise no script error but return a fixed neutral
// value of the same shape as a real result: 0 for counts, false for requests, three zeros for a
// position, two for a texture coordinate and nil for an index value.
TEST_F(MeshPackageTest, NeutralResultsAndBoundaries)
{
    // In the case without a lock both halves are visible in one line: x is 0 because the first
    // read is not under a lock, and the read under the lock gives 1, 2, 3, so the earlier write of
    // 9, 9, 9 was dropped too. In the case of format 20 the position is stored and read back,
    // while the normal and texture set 1 read as zeros after being written.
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

// The bulk setters take their arguments as mesh, subset, first vertex, count, stride in bytes and
// source; the one for texture coordinates has the set number between subset and first vertex. The
// test calls them directly, since their source is a C++ address.
TEST_F(MeshPackageTest, NativeBulkUploads)
{
    SetCaseGlobals(true);
    GFXMesh*       mesh = Case();
    const uint32_t h    = host->RegisterHandle(AIScriptHost::kHandleMesh, mesh, false);
    GFXVertexBuffer* buffer = nullptr;
    ASSERT_NE(mesh->AddSubset(), nullptr);
    // Format 1 has vertices of 32 bytes, that is eight floats, and the offsets and the comparison
    // below are written for exactly that size.
    ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 5, buffer));
    mesh->GetSubset(0)->SetVertexBuffer(buffer);
    // The raw pointer stays usable after this, because the subset's reference keeps the buffer
    // alive for as long as it is not replaced.
    buffer->Release();
    const NativeAPIFunction positions = FindNative("mesh", "setSubsetVertexPositions");
    const NativeAPIFunction normals   = FindNative("mesh", "setSubsetVertexNormals");
    const NativeAPIFunction texCoords = FindNative("mesh", "setSubsetVertexTexCoords");
    ASSERT_TRUE(positions && normals && texCoords);

    // Reads float i of a component from the copy in memory, so a result can be checked while the
    // buffer is still locked.
    auto at = [&](uint32_t vertex, uint32_t component, int i) {
        float v = 0.0f;
        std::memcpy(&v, buffer->GetData() + vertex * 32 + buffer->GetComponentOffset(component) + 4 * i, 4);
        return v;
    };
    // Records of five floats: three positions, two more the upload skips.
    std::vector<float> records;
    // Record r holds 10r to 10r + 4, so a value tells both its record and its place: record 2
    // starts 20, 21, 22. A stride of 20 bytes steps over the two floats that are not positions.
    for (int r = 0; r < 4; ++r)
        for (int f = 0; f < 5; ++f) records.push_back(float(10 * r + f));
    // Puts the handle in front of the numbers and the source behind them, which makes the argument
    // count numbers.size() + 2; the array of eight allows at most six numbers. With pointer false
    // the source is sent as a number instead. The return value is 0 for successful and refused
    // calls alike, so only the buffer tells whether something happened.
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
    // The same upload as above now takes effect, so it was the missing lock that stopped the first
    // one.
    ASSERT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
    call(positions, {0, 1, 3, 20}, records.data());
    // Vertex v takes record v - 1, because the source begins at the first vertex named and not at
    // vertex 0: vertex 2 gets 10, 11, 12. Vertices 0 and 4 lie just outside the range and must
    // keep their zeros.
    for (uint32_t v = 1; v <= 3; ++v)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(at(v, GFXVertexBuffer::kComponentPosition, i), float(10 * (v - 1) + i)) << v;
    EXPECT_EQ(at(0, GFXVertexBuffer::kComponentPosition, 0), 0.0f);
    EXPECT_EQ(at(4, GFXVertexBuffer::kComponentPosition, 0), 0.0f);

    // Stride 0 (and 3, rounded down to 0) repeats the first element; texture coordinates go to
    // the set named, a set the format lacks takes nothing.
    const float normal[3] = {0.0f, 1.0f, 0.0f}, uv[2] = {0.25f, 0.5f};
    call(normals, {0, 0, 5, 3}, normal);
    // With a step of 0 the single normal reaches all five vertices, which lets a caller set one
    // value everywhere without building an array.
    for (uint32_t v = 0; v < 5; ++v) EXPECT_EQ(at(v, GFXVertexBuffer::kComponentNormal, 1), 1.0f) << v;
    // Set 0, first vertex 2, count 3, stride 0: vertices 2, 3 and 4 receive the pair and vertex 1
    // stays at zero.
    call(texCoords, {0, 0, 2, 3, 0}, uv);
    EXPECT_EQ(at(2, GFXVertexBuffer::kComponentTexCoord0, 0), 0.25f);
    EXPECT_EQ(at(4, GFXVertexBuffer::kComponentTexCoord0, 1), 0.5f);
    EXPECT_EQ(at(1, GFXVertexBuffer::kComponentTexCoord0, 0), 0.0f);

    // A range past the end, a count of 2^32 - 1, a source that is no address or a null one,
    // a set above 2, another subset: nothing at all.
    const std::vector<float> before(reinterpret_cast<const float*>(buffer->GetData()),
                                    reinterpret_cast<const float*>(buffer->GetData()) + 5 * 8);
    // First vertex 3 plus count 3 makes 6, one more than the buffer has. The upload is refused as
    // a whole, so vertices 3 and 4, which would fit, are not written either.
    call(positions, {0, 3, 3, 20}, records.data());
    call(positions, {0, 0, 4294967295.0f, 0}, records.data());
    call(positions, {0, 0, 2, 20}, records.data(), false);
    call(positions, {0, 0, 2, 20}, nullptr);
    call(texCoords, {0, 3, 0, 2, 8}, uv);
    call(positions, {1, 0, 2, 20}, records.data());
    // Compares all 5 x 8 floats, so a stray write to any component of any vertex would show, not
    // only one to the components the calls named.
    EXPECT_EQ(std::vector<float>(reinterpret_cast<const float*>(buffer->GetData()),
                                 reinterpret_cast<const float*>(buffer->GetData()) + 5 * 8),
              before);
    buffer->Unlock();
    host->ResetHandles();
}

// A handle can be had by name only for a mesh the factory already holds. The lookup uses the whole
// name, path included, loads nothing from disk and takes no reference.
TEST_F(MeshPackageTest, ResourceHandlesFindOnlyLoadedMeshesByTheirFullName)
{
    ResourceFactory* factory = kernel.GetResourceFactory();
    for (const char* name : {"Props/Crate", "12"})
    {
        // The mesh named 12 is there for the script that passes the number 12, which has to be
        // treated as the text of the same name.
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String(name)));
        ASSERT_NE(mesh, nullptr) << name;
        loadedMeshes.push_back(mesh);
    }
    // A mesh file that nothing has loaded.
    dir.WriteFile("Resources/Meshes/OnDisk.msh", std::string(64, '\0'));
    // The difference of 0 in the first case shows that handing out a handle leaves the reference
    // count alone. For the file on disk refs gives -1 after the lookup, so asking for it did not
    // load it. The last case compares with the count it found, because this mesh is shared by both
    // adapters and keeps the subset the first of them added.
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

// Writing a single vertex value must not allocate, since scripts do it in long loops. The
// prelude's loop() writes vertex 1 of the global m ten thousand times, so the mesh and a write
// lock have to be in place before it starts.
TEST_F(MeshPackageTest, SingleValuesAllocateNothing)
{
    for (bool native : {false, true})
    {
        SetCaseGlobals(native);
        ASSERT_TRUE(host->RunString("tri(m) P.lockSubsetVertexBuffer(m, 0, 2)"));
        RunLoopAllocatingNothing(native ? "native" : "Lua", 0);
        // Reads back what the loop left behind. It wrote x = i for i from 1 to 10000, so a final
        // 10000 shows that the writes took place and that the loop did not pass merely by doing
        // nothing.
        ASSERT_TRUE(host->RunString("P.unlockSubsetVertexBuffer(m, 0) P.lockSubsetVertexBuffer(m, 0, 1) "
                                    "x = P.getSubsetVertexPosition(m, 0, 1)"));
        lua_getglobal(lua, "x");
        EXPECT_EQ(lua_tonumber(lua, -1), 10000.0) << native;
        // Takes the value of x off again, so that the stack is as it was before the next round.
        lua_pop(lua, 1);
        host->ResetHandles();
    }
}

// The subset's box is stored as given and the mesh's box is the union of its subsets'; the
// shapes that draw the mesh in a user's scene, and their parents, recompute their bounding
// volumes, those of a scene without users do not.
TEST_F(MeshPackageTest, BoxesAndTheShapesThatDrawTheMesh)
{
    ASSERT_NO_FATAL_FAILURE(AddUser());
    Scene* visited = VEK_NEW(Scene, kMemoryTagNone);
    // Without a user rather than without content: the shape called elsewhere is added to it and
    // draws the same mesh, to show that scenes nobody is in are left out.
    Scene* empty   = VEK_NEW(Scene, kMemoryTagNone);
    ASSERT_TRUE(visited && empty);
    user->SetScene(visited);
    ObjectFactory* objectsMade = kernel.GetObjectFactory();
    Object* parent = objectsMade->CreateObject(ObjectAttributes::kTypeGroup, 0);
    Object* drawn  = objectsMade->CreateObject(ObjectAttributes::kTypeShape, 0);
    Object* elsewhere = objectsMade->CreateObject(ObjectAttributes::kTypeShape, 0);
    Object* unrelated = objectsMade->CreateObject(ObjectAttributes::kTypeShape, 0);
    ASSERT_TRUE(visited->AddObject(parent) && visited->AddObject(drawn) && visited->AddObject(unrelated) && empty->AddObject(elsewhere));
    // Makes the group's bounds depend on a shape that draws the mesh, which is why the parent is
    // expected to be marked along with it.
    ASSERT_TRUE(parent->GetGroupAttributes()->AddChild(drawn, false, -1));
    // The order gives the digits in flags() their meaning: parent, drawn, elsewhere, unrelated.
    // The expected "1100" therefore marks the shape in the user's scene and its parent, and
    // neither the shape in the other scene nor the one with another mesh.
    Object* all[] = {parent, drawn, elsewhere, unrelated};
    auto flags = [&]() {
        std::string text;
        for (Object* o : all) text += (o->GetActivityFlags() & Object::kActivityBoundsOutOfDate) ? "1" : "0";
        return text;
    };
    for (bool native : {false, true})
    {
        SetCaseGlobals(native);
        for (Object* o : {drawn, elsewhere}) ASSERT_TRUE(o->GetShapeAttributes()->SetMesh(Case()));
        ASSERT_TRUE(unrelated->GetShapeAttributes()->SetMesh(caseMeshes[1]));
        // Clears the marks that adding the objects and setting the meshes may have left. The check
        // for "0000" makes sure that a 1 seen later comes from the script.
        for (Object* o : all) o->UpdateBoundingVolumes();
        ASSERT_EQ(flags(), "0000");
        // Only subsets 0 and 1 exist, so the call for subset 2 and the one with an object handle
        // must leave the mesh's box alone; a 9 would otherwise appear in the maximum checked
        // below.
        EXPECT_EQ(Show("P.addSubset(m) P.addSubset(m) P.setSubsetBoundingBox(m, 0, 1, 2, 3, -1, -2, -3) "
                       "P.setSubsetBoundingBox(m, 1, -4, 0, 0, 0, 5, 0) P.setSubsetBoundingBox(m, 2, 9, 9, 9, 9, 9, 9) "
                       "P.setSubsetBoundingBox(o, 0, 9, 9, 9, 9, 9, 9)"),
                  "");
        // The first box has its minimum above its maximum and is stored that way, not sorted.
        const BoundingBox& box = Case()->GetSubset(0)->GetBoundingBox();
        EXPECT_EQ(box.min, Vector3(1, 2, 3)) << native;
        EXPECT_EQ(box.max, Vector3(-1, -2, -3)) << native;
        // The union is taken component by component: the minimum of (1, 2, 3) and (-4, 0, 0) is
        // (-4, 0, 0), and the maximum of (-1, -2, -3) and (0, 5, 0) is (0, 5, 0).
        EXPECT_EQ(Case()->GetBoundingBox().min, Vector3(-4, 0, 0)) << native;
        EXPECT_EQ(Case()->GetBoundingBox().max, Vector3(0, 5, 0)) << native;
        EXPECT_EQ(flags(), "1100") << native;
        host->ResetHandles();

        // The second half repeats the check for updateBoundingVolumes, on new meshes and again
        // from cleared marks. Only drawn and elsewhere change to the new m; unrelated keeps the
        // mesh it had.
        for (Object* o : all) o->UpdateBoundingVolumes();
        SetCaseGlobals(native);
        for (Object* o : {drawn, elsewhere}) ASSERT_TRUE(o->GetShapeAttributes()->SetMesh(Case()));
        for (Object* o : all) o->UpdateBoundingVolumes();
        EXPECT_EQ(Show("tri(m) P.updateBoundingVolumes(m) P.updateBoundingVolumes(o)"), "");
        EXPECT_EQ(flags(), "1100") << native;
        // The mark only says that the bounds are out of date; this call computes them. The
        // triangle's corners (1, 2, 3), (4, 5, 6) and (7, 8, 9) give the box from the first to the
        // last.
        drawn->UpdateBoundingVolumes();
        EXPECT_EQ(drawn->GetBoundingBox().min, Vector3(1, 2, 3)) << native;
        EXPECT_EQ(drawn->GetBoundingBox().max, Vector3(7, 8, 9)) << native;
        host->ResetHandles();
        // Takes the meshes off the shapes before the next round, or TearDown, releases the
        // fixture's references to them.
        for (Object* o : {drawn, elsewhere, unrelated}) o->GetShapeAttributes()->SetMesh(nullptr);
    }
    user->SetScene(nullptr);
    for (Object* o : all) o->Release();
    visited->Clear();
    empty->Clear();
    visited->Release();
    empty->Release();
}

// The normals of the builder's indexed cube (24 vertices, 4 a face): 180 degrees sums the
// face normals of the triangles with a corner at each vertex's position; 30 leaves the face
// normals and the subset indexed; 178.5 rounds to 178 and takes the angle path, 178.6 to 179
// and the smooth one; a line list and a format without normals are left on the smooth path.
TEST_F(MeshPackageTest, VertexNormals)
{
    // Fetches the vertex buffer anew at each call instead of keeping a pointer, since computing
    // normals or cube() may give the subset another buffer. A missing buffer gives an empty list.
    auto normals = [&]() {
        std::vector<Vector3> out;
        GFXVertexBuffer*     buffer = Case()->GetSubset(0)->GetVertexBuffer();
        for (uint32_t v = 0; buffer && v < buffer->GetVertexCount(); ++v)
        {
            Vector3 n;
            std::memcpy(&n, buffer->GetData() + v * buffer->GetStride() + buffer->GetComponentOffset(GFXVertexBuffer::kComponentNormal), 12);
            out.push_back(n);
        }
        return out;
    };
    // Reads from the very start of the vertex, so it holds for formats whose position comes first.
    auto position = [&](uint32_t v) {
        GFXVertexBuffer* buffer = Case()->GetSubset(0)->GetVertexBuffer();
        Vector3          p;
        std::memcpy(&p, buffer->GetData() + v * buffer->GetStride(), 12);
        return p;
    };
    for (bool native : {false, true})
    {
        SetCaseGlobals(native);
        ASSERT_TRUE(host->RunString("cube()"));
        const std::vector<Vector3> faces = normals();
        ASSERT_EQ(faces.size(), 24u);
        // The smooth result, from the triangles' corners.
        auto smoothed = [&]() {
            // Computes the expected normals independently of the API. It reads the subset's 16-bit
            // index buffer, so it has to be called while the cube is still indexed.
            std::vector<Vector3>  out(24, Vector3::Zero());
            const GFXIndexBuffer* indices = Case()->GetSubset(0)->GetIndexBuffer();
            EXPECT_NE(indices, nullptr);
            const uint16_t* list = indices ? static_cast<const uint16_t*>(indices->GetData()) : nullptr;
            for (uint32_t t = 0; list && t < indices->GetIndexCount(); t += 3)
            {
                const Vector3 p0 = position(list[t]), p1 = position(list[t + 1]), p2 = position(list[t + 2]);
                // Each triangle's normal is brought to length 1 before it is added, so a large
                // triangle counts no more than a small one.
                const Vector3 n  = Vector3::Cross((p1 - p0).GetNormalized(), (p2 - p1).GetNormalized()).GetNormalized();
                // Matches by position and not by index: the cube's 24 vertices stand at eight
                // corners, three at each, and all three must receive the sum of every triangle
                // that touches the corner.
                for (uint32_t v = 0; v < 24; ++v)
                    for (uint32_t k = 0; k < 3; ++k)
                        if ((position(v) - position(list[t + k])).GetLength() < 1e-4f) out[v] += n;
            }
            for (Vector3& n : out) n.Normalize();
            return out;
        };
        // Taken before the call, from the untouched cube, so that the expectation cannot be
        // influenced by what the function does to the subset.
        std::vector<Vector3> smooth = smoothed();
        EXPECT_EQ(Show("P.computeSubsetVertexNormals(m, 0, 180)"), "");
        std::vector<Vector3> got = normals();
        for (uint32_t v = 0; v < 24; ++v) EXPECT_LT((got[v] - smooth[v]).GetLength(), 1e-5f) << "180, vertex " << v << " " << native;

        // The cube's faces meet at 90 degrees, more than 30, so no normals are shared across an
        // edge. The vertices and the 36 indices of the 12 triangles stay as they were.
        EXPECT_EQ(Show("P.computeSubsetVertexNormals(m, 0, 30) return P.getSubsetVertexCount(m, 0), P.getSubsetIndexCount(m, 0, 0)"),
                  "24, 36");
        got = normals();
        for (uint32_t v = 0; v < 24; ++v)
        {
            // Each vertex carries the normal of the face it lies on: the axis its position reaches.
            const Vector3 p = position(v), n = got[v];
            // A corner such as (1, 1, -1) and its face normal (0, 0, -1) have the product 1, since
            // the coordinates are all 1 or -1. A normal that points inwards would give -1, and the
            // smoothed one left by the previous call would give more than 1.
            EXPECT_NEAR(Vector3::Dot(n, p), 1.0f, 1e-5f) << "30, vertex " << v << " " << native;
            EXPECT_NEAR(n.GetLength(), 1.0f, 1e-5f);
        }
        // 178.5: every corner vertex sums the three faces' normals once each.
        EXPECT_EQ(Show("P.computeSubsetVertexNormals(m, 0, 178.5)"), "");
        // With each face counted once, the three axis normals at (1, 1, 1) add up to (1, 1, 1) and
        // normalise to about 0.577 in each component, which is the normalised position. The smooth
        // path counts triangles instead: a corner where the faces have 2, 1 and 1 of them gives
        // (2, 1, 1), about 0.816, 0.408, 0.408. That difference is what tells the two paths apart.
        got = normals();
        for (uint32_t v = 0; v < got.size(); ++v)
            EXPECT_LT((got[v] - position(v).GetNormalized()).GetLength(), 1e-5f) << "178.5, vertex " << v << " " << native;
        // 178.6: the smooth path weighs a face by its triangles at the corner.
        ASSERT_TRUE(host->RunString("cube()"));
        // The cube() before this puts the builder's mesh back, so the expectation and the call
        // start from the same vertices and indices and not from the result of 178.5.
        smooth = smoothed();
        EXPECT_EQ(Show("P.computeSubsetVertexNormals(m, 0, 178.6)"), "");
        got = normals();
        for (uint32_t v = 0; v < 24; ++v) EXPECT_LT((got[v] - smooth[v]).GetLength(), 1e-5f) << "178.6, vertex " << v << " " << native;

        // Left unchanged: a line list, a format without normals.
        ASSERT_TRUE(host->RunString("cube() prim(3)"));
        // These are the builder's face normals. Smoothing would visibly change them, so exact
        // equality afterwards shows that the line list was skipped.
        const std::vector<Vector3> before = normals();
        EXPECT_EQ(Show("P.computeSubsetVertexNormals(m, 0, 180) P.computeSubsetVertexTangents(m, 0)"), "");
        got = normals();
        for (uint32_t v = 0; v < 24; ++v) EXPECT_EQ(got[v], before[v]) << "line list, vertex " << v;
        // prim(0) goes back to triangles, so that only the format can be the reason for doing
        // nothing. The three positions (0, 0, 0), (1, 0, 0) and (0, 1, 0) span a real triangle for
        // the same purpose. The vertex count of 3 and "none" show that neither the buffer was
        // replaced nor tangents were made.
        EXPECT_EQ(Show("prim(0) fmt(20) P.lockSubsetVertexBuffer(m, 0, 3) P.setSubsetVertexPosition(m, 0, 1, 1, 0, 0) "
                       "P.setSubsetVertexPosition(m, 0, 2, 0, 1, 0) P.unlockSubsetVertexBuffer(m, 0) "
                       "P.computeSubsetVertexNormals(m, 0, 180) P.computeSubsetVertexNormals(m, 0, 30) "
                       "P.computeSubsetVertexTangents(m, 0) return P.getSubsetVertexCount(m, 0), tangents(m, 0)"),
                  "3, \"none\"");
        host->ResetHandles();
    }
}

TEST_F(MeshPackageTest, ManyVerticesAtOnePointCostTimeLinearInTheVertices)
{
    // A flat fan of n triangles, each with a corner of its own at the centre: n vertices at
    // one point. Four times the triangles must take less than five times the time, at 30 and
    // at 180 degrees, and every normal comes out straight up.
    auto fan = [&](uint32_t n) {
        // Fills the buffer's memory directly rather than through a script, because thousands of
        // calls would be slow and the functions under test read the data from there. It must
        // return nothing: a failed ASSERT inside the lambda leaves only the lambda.
        SetCaseGlobals(false);
        GFXMeshSubset*   subset = Case()->AddSubset();
        GFXVertexBuffer* buffer = nullptr;
        ASSERT_TRUE(subset && GFXVertexBuffer::Create(1, 0, 3 * n, buffer));
        uint8_t*    data   = const_cast<uint8_t*>(buffer->GetData());
        // A full turn in radians divided by the number of triangles, so the rim closes on itself.
        const float turn   = 6.2831853f / float(n);
        auto        rim    = [turn](uint32_t k) { return Vector3(std::cos(turn * float(k)), 0.0f, std::sin(turn * float(k))); };
        for (uint32_t t = 0; t < n; ++t)
        {
            // The rim points are given in the order t + 1, t on purpose. With p1 = (0, 0, 1) and
            // p2 = (1, 0, 0) the cross product of the edges has y = +1; the other order would turn
            // every normal down.
            const Vector3 corners[3] = {Vector3::Zero(), rim(t + 1), rim(t)};
            for (uint32_t k = 0; k < 3; ++k) std::memcpy(data + (3 * t + k) * buffer->GetStride(), &corners[k], 12);
        }
        subset->SetVertexBuffer(buffer);
        buffer->Release();
    };
    auto allUp = [&]() {
        const GFXVertexBuffer* buffer = Case()->GetSubset(0)->GetVertexBuffer();
        const int8_t           offset = buffer->GetComponentOffset(GFXVertexBuffer::kComponentNormal);
        for (uint32_t v = 0; v < buffer->GetVertexCount(); ++v)
        {
            Vector3 n;
            std::memcpy(&n, buffer->GetData() + v * buffer->GetStride() + offset, 12);
            // Written as a negated "less than", so that a NaN, for which every comparison is
            // false, counts as wrong as well.
            if (!(std::fabs(n.y - 1.0f) < 1e-5f)) return false;
        }
        return true;
    };
    // Each angle takes its own path through the function and has its own base size; the larger run
    // uses four times as many, 12000 and 24000 triangles.
    const struct
    {
        int      degrees;
        uint32_t triangles;
    } cases[] = {{30, 3000}, {180, 6000}};
    for (const auto& c : cases)
    {
        const std::string call = "P.computeSubsetVertexNormals(m, 0, " + std::to_string(c.degrees) + ")";
        double            seconds[2];
        for (int large = 0; large < 2; ++large)
        {
            fan(large ? 4 * c.triangles : c.triangles);
            // The fan is built before the clock starts, so only the computation is timed.
            seconds[large] = CostRatio::Seconds([&] { EXPECT_EQ(Show(call), ""); });
            // Makes sure the timed call did its work: the normals of a new buffer read 0, so a
            // call that returned early would be fast but fail here.
            EXPECT_TRUE(allUp()) << c.degrees << " degrees";
        }
        const std::string what = "normals at " + std::to_string(c.degrees) + " degrees of a fan";
        // Four times the input with a tolerance of 1.25 allows a ratio of 5. Comparing every pair
        // of vertices at the centre would cost about 16 times as much and be far outside it.
        EXPECT_TRUE(CostRatio::Check(what.c_str(), seconds[0], seconds[1], 4.0, 1.25));
    }
}

// Covers tangents computed from texture coordinates, and morphs that write a blend of a base and a
// target subset into a destination subset. The helper functions are defined once for both
// adapters: they look up the global P when they are called, so they follow whichever table the
// case has set.
TEST_F(MeshPackageTest, TangentsAndMorphs)
{
    // quad2(h, mirror): an indexed quad in z = 0 with normal +z and u mirrored when asked.
    ASSERT_TRUE(host->RunString(R"(
function quad2(h, mirror)
  quad(h)
  P.lockSubsetVertexBuffer(h, 0, 3)
  local uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}}
  for i = 0, 3 do
    local u = uv[i + 1][1]
    if mirror then u = 1 - u end
    P.setSubsetVertexTexCoord(h, 0, i, 0, u, uv[i + 1][2])
    P.setSubsetVertexNormal(h, 0, i, 0, 0, 1)
  end
  P.unlockSubsetVertexBuffer(h, 0)
end
-- line(h, n, x, nx, ny): a subset of n vertices, all at (x, 0, 0) with normal (nx, ny, 0).
function line(h, n, x, nx, ny)
  P.addSubset(h)
  P.createSubsetVertexBuffer(h, 0, n)
  P.lockSubsetVertexBuffer(h, 0, 2)
  for i = 0, n - 1 do
    P.setSubsetVertexPosition(h, 0, i, x, 0, 0)
    P.setSubsetVertexNormal(h, 0, i, nx or 0, ny or 0, 0)
  end
  P.unlockSubsetVertexBuffer(h, 0)
end
function at(h, v)
  P.lockSubsetVertexBuffer(h, 0, 1)
  local x, y, z = P.getSubsetVertexPosition(h, 0, v)
  P.unlockSubsetVertexBuffer(h, 0)
  return x
end
function nrm(h, v)
  P.lockSubsetVertexBuffer(h, 0, 1)
  local x, y, z = P.getSubsetVertexNormal(h, 0, v)
  P.unlockSubsetVertexBuffer(h, 0)
  return x, y
end
)"));
    // When u grows with x the tangent is +x. Mirrored, it is -x, and the cross product of normal
    // and tangent then points against the direction of v, so w is -1. The first morph gives 0 +
    // 0.25 x (4 - 0) = 1; factors of -1 and 5 act as 0 and 1. The absolute form stops at the
    // target, so a distance of 1 over a gap of 0.5 gives 0.5. The tangents (1, 0, 0, 1) and (-1,
    // 0, 0, -1) meet halfway at zero, w included.
    RunCases({
        {"quad2(m) P.computeSubsetVertexTangents(m, 0) return tangents(m, 0)",
         "\"4 4 | 1 0 0 1 | 1 0 0 1 | 1 0 0 1 | 1 0 0 1\""},
        {"quad2(m, true) P.computeSubsetVertexTangents(m, 0) return tangents(m, 0)",
         "\"4 4 | -1 0 0 -1 | -1 0 0 -1 | -1 0 0 -1 | -1 0 0 -1\""},
        // All coordinates equal: the triangles add nothing (the zero tangent), w +1.
        {"quad(m) P.computeSubsetVertexTangents(m, 0) return tangents(m, 0)", "\"4 4 | 0 0 0 1 | 0 0 0 1 | 0 0 0 1 | 0 0 0 1\""},
        // Relative morphs clamp the factor; the absolute one moves by at most the distance.
        {"line(m, 3, 9) line(other, 3, 0) line(third, 3, 4) P.morphSubsetVertexPositions(m, 0, other, 0, third, 0, 0.25) "
         "local a = at(m, 0) P.morphSubsetVertexPositions(m, 0, other, 0, third, 0, -1) local b = at(m, 0) "
         "P.morphSubsetVertexPositions(m, 0, other, 0, third, 0, 5) local c = at(m, 0) "
         "P.morphSubsetVertexPositionsAbsolute(m, 0, other, 0, third, 0, 1) local d = at(m, 0) "
         "P.morphSubsetVertexPositionsAbsolute(m, 0, other, 0, third, 0, 0) return a, b, c, d, at(m, 0)",
         "1, 0, 4, 1, 0"},
        {"line(m, 1, 9) line(other, 1, 0) line(third, 1, 0.5) P.morphSubsetVertexPositionsAbsolute(m, 0, other, 0, third, 0, 1) "
         "return at(m, 0)",
         "0.5"},
        // Ten destination vertices, eight in the base, twelve in the target: only eight move.
        {"line(m, 10, 9) line(other, 8, 0) line(third, 12, 4) P.morphSubsetVertexPositions(m, 0, other, 0, third, 0, 0.5) "
         "return at(m, 0), at(m, 7), at(m, 8), at(m, 9)",
         "2, 2, 9, 9"},
        // Normals blend without renormalising; tangents only when all three subsets have them.
        {"line(m, 2, 0) line(other, 2, 0, 1, 0) line(third, 2, 0, 0, 1) P.morphSubsetVertexNormals(m, 0, other, 0, third, 0, 0.5) "
         "return nrm(m, 1)",
         "0.5, 0.5"},
        {"quad2(m) quad2(other) quad2(third, true) P.computeSubsetVertexTangents(m, 0) P.computeSubsetVertexTangents(other, 0) "
         "local before = tangents(m, 0) P.morphSubsetVertexTangents(m, 0, other, 0, third, 0, 0.5) local unchanged = tangents(m, 0) == before "
         "P.computeSubsetVertexTangents(third, 0) P.morphSubsetVertexTangents(m, 0, other, 0, third, 0, 0.5) return unchanged, tangents(m, 0)",
         "true, \"4 4 | 0 0 0 0 | 0 0 0 0 | 0 0 0 0 | 0 0 0 0\""},
        // Missing subsets, handles of another kind: nothing happens and nothing is said.
        {"line(m, 3, 9) line(other, 3, 0) line(third, 3, 4) P.morphSubsetVertexPositions(m, 1, other, 0, third, 0, 1) "
         "P.morphSubsetVertexPositions(m, 0, other, 2, third, 0, 1) P.morphSubsetVertexPositions(m, 0, other, 0, third, 5, 1) "
         "P.morphSubsetVertexPositions(m, 0, o, 0, third, 0, 1) P.morphSubsetVertexPositionsAbsolute(o, 0, other, 0, third, 0, 1) "
         "P.morphSubsetVertexNormals(m, 0, other, 0, nil, 0, 1) P.computeSubsetVertexNormals(m, 4, 30) P.computeSubsetVertexTangents(o, 0) "
         "P.setSubsetBoundingBox(m, 3, 1, 1, 1, 1, 1, 1) P.updateBoundingVolumes(nil) return at(m, 0), logged('')",
         "9, false"},
    });
}
} // namespace
