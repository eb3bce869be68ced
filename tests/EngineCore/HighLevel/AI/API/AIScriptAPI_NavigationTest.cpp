#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "support/AIScriptKit.h"
#include "support/ScriptCallRunner.h"
#include "NativeEntryProbe.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;
using NativeEntryProbe::ObjectAt;

const char* const kEntries[] = {"setTargetNode",      "setAcceleration",      "getAcceleration",    "setSpeedLimit",
                                "getSpeedLimit",      "setHeightOffset",      "getHeightOffset",    "getNode",
                                "getTargetNode",      "getTargetNodeDistance", "getSpeed",          "getVelocity",
                                "setRandomTargetNode", "setNearestTargetNode", "setNearestNode",    "setPathMaxLength",
                                "getPathMaxLength",   "getPathNodeCount",     "getPathNodeAt",      "enableNodesInBox",
                                "enableNode",         "getNodeTranslation",   "isNodeOnBorder",     "isNodeEnabled",
                                "isNodeInUse",        "setWaitTimeout",       "getWaitTimeout"};

void Quiet(uint32_t, const char*, int) {}

// The mesh's nodes as rows of a grid of spacing 1: each point (x, z) at height 0.
void BuildMesh(SceneNavigationMesh& mesh, const std::vector<std::pair<int, int>>& points)
{
    mesh.Clear();
    for (const auto& p : points) ASSERT_TRUE(mesh.AddNode(Vector3(float(p.first), 0.0f, float(p.second))));
    mesh.Build();
}

class NavigationPackageTest;
NavigationPackageTest* s_test = nullptr;

// path(h): the path's nodes from the target to the next node, as one text. enabled(): each
// node's isNodeEnabled as 1 or 0. object(h): every getter of the object as one text (whether
// the path's length has no limit, the largest float), the velocity last. nodes(): the mesh's
// node count.
const char* const kPrelude = R"(
function path(h)
  local s = ''
  for i = 0, A.getPathNodeCount(h) - 1 do s = s .. tostring(A.getPathNodeAt(h, i)) .. ' ' end
  return s
end
function enabled()
  local s = ''
  for n = 0, nodes() - 1 do s = s .. (A.isNodeEnabled(S, n) and '1' or '0') end
  return s
end
function object(h)
  return show(A.getNode(h), A.getTargetNode(h), A.getPathMaxLength(h) >= 3.4028234e38, A.getSpeedLimit(h), A.getAcceleration(h),
              A.getWaitTimeout(h), A.getHeightOffset(h), A.getSpeed(h), A.getTargetNodeDistance(h),
              A.getPathNodeCount(h), A.getPathNodeAt(h, 0)) .. ' / ' .. show(A.getVelocity(h))
end
)";

// A scene whose navigation mesh holds two clusters: a grid of 4 x 3 nodes from (0, 0) to
// (3, 2) and a single node at (10, 0). O has a navigation controller, P none, M is a marker;
// Out has a controller and lies in no scene. All stand at the origin, made again for every
// case.
class NavigationPackageTest : public NativeEntryProbe::Fixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        s_test = this;
        Log::SetMessageHook(&Quiet); // the mesh's build lines
        scene = VEK_NEW(Scene, kMemoryTagNone);
        ASSERT_NE(scene, nullptr);
        ASSERT_NO_FATAL_FAILURE(Open({"navigation"}));
        ASSERT_NO_FATAL_FAILURE(AddUser());
        ASSERT_NO_FATAL_FAILURE(Install("navigation", kEntries, sizeof kEntries / sizeof *kEntries,
                                        {{"at", &At},
                                         {"nodes", &Count},
                                         {"update", &UpdateFrames},
                                         {"pos", &Position},
                                         {"place", &Place},
                                         {"ctrl", &HasController},
                                         {"clear", &ClearMesh}},
                                        kPrelude));
    }

    void TearDown() override
    {
        ReleaseObjects();
        if (scene)
        {
            scene->Clear();
            scene->Release();
        }
        Log::SetMessageHook(nullptr);
        Fixture::TearDown();
        s_test = nullptr;
    }

    void ReleaseObjects()
    {
        if (scene) scene->RemoveAllObjects();
        if (outside) outside->Release();
        outside = nullptr;
    }

    Object* NewObject(bool controller, bool inScene)
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(0, 0);
        EXPECT_NE(o, nullptr);
        if (!o) return nullptr;
        if (controller) { EXPECT_TRUE(o->CreateNavigationController()); }
        if (!inScene) return o;
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        return o;
    }

    void SetCaseGlobals(bool native) override
    {
        ReleaseObjects();
        std::vector<std::pair<int, int>> points;
        for (int x = 0; x < 4; ++x)
            for (int z = 0; z < 3; ++z) points.push_back({x, z});
        points.push_back({10, 0});
        BuildMesh(*scene->GetNavigationMesh(), points);
        ASSERT_EQ(scene->GetNavigationMesh()->GetClusterCount(), 2u);
        navigator = NewObject(true, true);
        Object* plain = NewObject(false, true);
        Object* marker = NewObject(false, true);
        outside = NewObject(true, false);
        host->RunString(native ? "A = nnavigation" : "A = navigation");
        SetHandle("O", host->RegisterHandle(AIScriptHost::kHandleObject, navigator, false));
        SetHandle("P", host->RegisterHandle(AIScriptHost::kHandleObject, plain, false));
        SetHandle("M", host->RegisterHandle(AIScriptHost::kHandleObject, marker, false));
        SetHandle("Out", host->RegisterHandle(AIScriptHost::kHandleObject, outside, false));
        SetHandle("S", host->RegisterHandle(AIScriptHost::kHandleScene, scene, false));
        // The scene handle of an object outside every scene.
        SetHandle("SOut", host->RegisterHandle(AIScriptHost::kHandleScene, nullptr, false));
        SetHandle("Bad", host->GetHandleCount() + 1);
    }

    // ---- probes the cases call

    static SceneNavigationMesh& Mesh() { return *s_test->scene->GetNavigationMesh(); }

    // at(x, z): the number of the node at the grid point.
    static int At(lua_State* lua)
    {
        const float x = float(lua_tonumber(lua, 1)), z = float(lua_tonumber(lua, 2));
        for (uint32_t i = 0; i < Mesh().GetNodeCount(); ++i)
            if (Mesh().GetNode(int32_t(i))->position.x == x && Mesh().GetNode(int32_t(i))->position.z == z)
            {
                lua_pushnumber(lua, i);
                return 1;
            }
        return luaL_error(lua, "no node at %f, %f", x, z);
    }

    static int Count(lua_State* lua)
    {
        lua_pushnumber(lua, Mesh().GetNodeCount());
        return 1;
    }

    // update(n): n frames of 1/60 s of the scene.
    static int UpdateFrames(lua_State* lua)
    {
        const int frames = int(lua_tonumber(lua, 1));
        for (int i = 0; i < frames; ++i) s_test->scene->Update(1.0f / 60.0f, -1);
        return 0;
    }

    // pos(h): the object's global position, each coordinate to a thousandth.
    static int Position(lua_State* lua)
    {
        Object* o = ObjectAt(lua, 1);
        if (!o) return 0;
        const Vector3 p = o->GetTransform().ComputeGlobalTranslation();
        for (float c : {p.x, p.y, p.z}) lua_pushnumber(lua, std::round(double(c) * 1000.0) / 1000.0);
        return 3;
    }

    // place(h, x, y, z): the object's global position.
    static int Place(lua_State* lua)
    {
        if (Object* o = ObjectAt(lua, 1))
            o->GetTransform().SetTranslation(Vector3(float(lua_tonumber(lua, 2)), float(lua_tonumber(lua, 3)), float(lua_tonumber(lua, 4))),
                                             Transform::kGlobalSpace);
        return 0;
    }

    static int HasController(lua_State* lua)
    {
        Object* o = ObjectAt(lua, 1);
        lua_pushboolean(lua, o && o->GetNAVController() && o->TestStateFlag(Object::kStateHasNAVController));
        return 1;
    }

    // clear(): the scene's mesh loses every node, as when a new one is loaded.
    static int ClearMesh(lua_State*)
    {
        Mesh().Clear();
        return 0;
    }

    Scene*  scene     = nullptr;
    Object* navigator = nullptr;
    Object* outside   = nullptr;
};

// What object() shows for a controller nothing has changed, and for a handle without one.
const std::string kNewObject = "\"nil, nil, true, 10, 1, 1, 0, 0, 0, 0, nil / 0, 0, 0\"";
const std::string kNoObject  = "\"nil, nil, true, 0, 0, 0, 0, 0, 0, 0, nil / 0, 0, 0\"";
} // namespace

TEST(NavigationPackageDescriptor, TwentySevenEntriesWithTheirNatives)
{
    const ScriptPackage* package = FindPackage("navigation");
    ASSERT_NE(package, nullptr);
    ASSERT_EQ(package->GetFunctionCount(), 27u);
    EXPECT_EQ(package->GetConstantCount(), 0u);
    for (const char* entry : kEntries) EXPECT_NE(FindNative("navigation", entry), nullptr) << entry;
}

TEST_F(NavigationPackageTest, DefaultsOfANewController)
{
    RunCases({{"return object(O)", kNewObject}, {"return object(Out)", kNewObject}}, "defaults");
}

TEST_F(NavigationPackageTest, PlacingOnTheMesh)
{
    RunCases({
                 {"return A.setNearestNode(O, nil), A.getNode(O), A.setNearestNode(P, nil), ctrl(P), A.setNearestNode(O), "
                  "A.setNearestNode(P, Bad)",
                  "true, nil, true, false, true, true"},
                 // Placed, then taken off the mesh: the node is free again.
                 {"place(O, 2, 0, 1) local a = A.setNearestNode(O, O) local n = A.getNode(O) local u = A.isNodeInUse(S, n) "
                  "A.setNearestNode(O, nil) return a, n == at(2, 1), u, A.getNode(O), A.isNodeInUse(S, n)",
                  "true, true, false, nil, true"},
                 // Without a controller the object gets one, placed on the node under its own position.
                 {"place(P, 1.2, 3, 1.9) return A.setNearestNode(P, P), ctrl(P), A.getNode(P) == at(1, 2), pos(P)",
                  "true, true, true, 1, 0, 2"},
                 // Raised by the height offset; placed under another object.
                 {"A.setHeightOffset(O, 0.5) place(M, 3.1, 0, 0.2) return A.setNearestNode(O, M), A.getNode(O) == at(3, 0), pos(O)",
                  "true, true, 3, 0.5, 0"},
                 {"A.enableNode(S, at(1, 1), false) place(O, 1, 0, 1.2) return A.setNearestNode(O, O), A.getNode(O) == at(1, 2)",
                  "true, true"},
                 {"return A.setNearestNode(Out, Out), A.setNearestNode(Out, O), A.getNode(Out), A.setNearestNode(Out, nil)",
                  "false, false, nil, true"},
                 {"A.setNearestNode(O, O) local a = select(2, pos(O)) A.setHeightOffset(O, 2) local b = select(2, pos(O)) "
                  "A.setHeightOffset(O, 2) return a, b, select(2, pos(O)), A.getHeightOffset(O)",
                  "0, 2, 2, 2"},
             },
             "placing");
}

TEST_F(NavigationPackageTest, ChoosingTargets)
{
    RunCases({
                 {"return A.setTargetNode(O, at(1, 1)), A.getTargetNode(O)", "false, nil"},
                 {"A.setNearestNode(O, O) return A.setTargetNode(O, at(3, 2)), A.getTargetNode(O) == at(3, 2)", "true, true"},
                 // The same target again keeps the path the update found.
                 {"A.setNearestNode(O, O) A.setTargetNode(O, at(3, 0)) update(1) local p = path(O) "
                  "return A.setTargetNode(O, at(3, 0)), path(O) == p, A.getPathNodeCount(O)",
                  "true, true, 3"},
                 {"A.setNearestNode(O, O) A.setTargetNode(O, at(3, 2)) return A.setTargetNode(O, at(10, 0)), A.getTargetNode(O)",
                  "false, nil"},
                 // Numbers at or past the node count name no node: nothing changes, the target stays.
                 {"A.setNearestNode(O, O) local r = {} for _, n in ipairs({nodes(), 4294967295, 5e9}) do "
                  "r[#r + 1] = A.setTargetNode(O, n) end local none = A.getTargetNode(O) A.setTargetNode(O, at(3, 2)) "
                  "for _, n in ipairs({nodes(), 4294967295, 5e9}) do r[#r + 1] = A.setTargetNode(O, n) end "
                  "r[#r + 1] = A.getTargetNode(O) == at(3, 2) return none, unpack(r)",
                  "nil, false, false, false, false, false, false, true"},
                 {"place(O, 3, 0, 2) A.setNearestNode(O, O) return A.setTargetNode(O, -1), A.getTargetNode(O)", "true, 0"},
                 // The single node of its cluster is the object's own: the target until the next update.
                 {"place(O, 10, 0, 0) A.setNearestNode(O, O) local a = A.setRandomTargetNode(O) local t = A.getTargetNode(O) "
                  "update(1) return a, t == at(10, 0), A.getTargetNode(O), A.setRandomTargetNode(Out), A.setRandomTargetNode(P)",
                  "true, true, nil, false, false"},
                 {"return A.setRandomTargetNode(O), A.getTargetNode(O)", "false, nil"},
                 // The enabled node of the own cluster nearest to the other object.
                 {"A.setNearestNode(O, O) A.enableNode(S, at(3, 1), false) place(M, 2.9, 0, 1.2) local a = A.setNearestTargetNode(O, M) "
                  "local t = A.getTargetNode(O) place(M, 9, 0, 0) local b = A.setNearestTargetNode(O, M) "
                  "return a, t == at(3, 2), b, A.getTargetNode(O) == at(3, 0), A.setNearestTargetNode(O, Bad), "
                  "A.setNearestTargetNode(O, nil), A.setNearestTargetNode(Out, M)",
                  "true, true, true, true, false, false, false"},
             },
             "targets");
}

TEST_F(NavigationPackageTest, MovementValues)
{
    RunCases({
                 {"A.setNearestNode(O, O) A.setSpeedLimit(O, -5) A.setTargetNode(O, at(3, 0)) update(30) "
                  "return A.getSpeedLimit(O), A.getSpeed(O), pos(O)",
                  "0, 0, 0, 0, 0"},
                 {"A.setAcceleration(O, -3) A.setWaitTimeout(O, -1.5) local a, w = A.getAcceleration(O), A.getWaitTimeout(O) "
                  "A.setAcceleration(O, 250) A.setWaitTimeout(O, 0) return a, w, A.getAcceleration(O), A.getWaitTimeout(O)",
                  "-3, -1.5, 250, 0"},
                 // A moving object: the path runs from the target to the next node.
                 {"A.setNearestNode(O, O) A.setAcceleration(O, 100) A.setTargetNode(O, at(3, 0)) update(3) "
                  "local n = A.getPathNodeCount(O) local first, last = A.getPathNodeAt(O, 0), A.getPathNodeAt(O, n - 1) "
                  "local moving = A.getSpeed(O) > 0 and select(1, pos(O)) > 0 "
                  "A.setPathMaxLength(O, 0) "
                  "return n, first == at(3, 0), last == at(1, 0), A.getPathNodeAt(O, n), A.getPathNodeAt(O, 4294967295), moving, "
                  "A.getPathMaxLength(O), A.getPathNodeCount(O), A.getTargetNode(O) == at(1, 0), A.getPathNodeAt(O, 0) == at(1, 0)",
                  "3, true, true, nil, nil, true, 0, 1, true, true"},
             },
             "movement values");
}

TEST_F(NavigationPackageTest, Nodes)
{
    RunCases({
                 {"local n = at(3, 1) return show(A.getNodeTranslation(S, n)), show(A.getNodeTranslation(S, nodes())), "
                  "show(A.getNodeTranslation(Bad, n)), show(A.getNodeTranslation(O, n)), show(A.getNodeTranslation(SOut, n))",
                  "\"3, 0, 1\", \"nil, nil, nil\", \"nil, nil, nil\", \"nil, nil, nil\", \"nil, nil, nil\""},
                 {"return A.isNodeOnBorder(S, at(0, 0)), A.isNodeOnBorder(S, at(3, 1)), A.isNodeOnBorder(S, at(1, 1)), "
                  "A.isNodeOnBorder(S, -1)",
                  "true, true, false, true"},
                 // A path around a disabled node.
                 {"A.enableNode(S, at(1, 1), false) local e = A.isNodeEnabled(S, at(1, 1)) place(O, 0, 0, 1) A.setNearestNode(O, O) "
                  "A.setTargetNode(O, at(2, 1)) update(1) local through = false "
                  "for i = 0, A.getPathNodeCount(O) - 1 do through = through or A.getPathNodeAt(O, i) == at(1, 1) end "
                  "return e, through, A.getPathNodeAt(O, 0) == at(2, 1)",
                  "false, false, true"},
                 // The box from its smaller to its larger corner on each axis, bounds included.
                 {"A.enableNodesInBox(S, 2, 1, 2, 1, -1, 0, false) local swapped = enabled() "
                  "A.enableNodesInBox(S, -100, -100, -100, 100, 100, 100, true) local all = enabled() "
                  "A.enableNodesInBox(S, 1, -1, 0, 2, 1, 2, false) return swapped, all, enabled() == swapped",
                  "\"1110000001111\", \"1111111111111\", true"},
                 {"return A.isNodeInUse(S, nodes()), A.isNodeEnabled(S, nodes()), A.isNodeOnBorder(S, nodes())",
                  "false, false, false"},
                 {"local e = enabled() A.enableNode(S, nodes(), false) A.enableNode(S, 4294967295, false) "
                  "A.enableNode(Bad, 0, false) A.enableNode(O, 0, false) A.enableNodesInBox(SOut, -9, -9, -9, 9, 9, 9, false) "
                  "return enabled() == e",
                  "true"},
             },
             "nodes");
}

// Games rely on the answer as it has always been: true while no navigator holds the node, the
// negation of the in-use flag.
TEST_F(NavigationPackageTest, IsNodeInUseAnswersTrueForAFreeNodeAndFalseForAHeldOne)
{
    RunCases({{"local before = A.isNodeInUse(S, at(0, 0)) A.setNearestNode(O, O) "
               "return before, A.isNodeInUse(S, at(0, 0)), A.isNodeInUse(S, at(1, 0))",
               "true, false, true"},
              // A navigator past its first node holds the node it stands on and the one it moves
              // into, and has freed the one it left.
              {"A.setNearestNode(O, O) A.setAcceleration(O, 600) A.setTargetNode(O, at(3, 0)) update(8) "
               "return A.getNode(O) == at(1, 0), A.isNodeInUse(S, at(0, 0)), A.isNodeInUse(S, at(1, 0)), A.isNodeInUse(S, at(2, 0)), "
               "A.isNodeInUse(S, at(3, 0))",
               "true, true, false, false, true"}},
             "node in use");
}

TEST_F(NavigationPackageTest, HandlesNamingNoControllerOrSceneGiveTheNeutralResults)
{
    const std::string neutralTargets = "false, false, false, false";
    Cases cases;
    for (const char* h : {"Bad", "S", "P", "SOut", "nil"})
    {
        const std::string handle = h;
        cases.push_back({"return object(" + handle + "), A.setTargetNode(" + handle + ", 0), A.setRandomTargetNode(" + handle +
                             "), A.setNearestTargetNode(" + handle + ", M), A.setTargetNode(" + handle + ", at(3, 2))",
                         kNoObject + ", " + neutralTargets});
        // No setter given it changes the placed navigator or the object without a controller; a
        // handle naming no scene changes no node.
        const std::string scene = handle == "S" ? "O" : handle;
        cases.push_back({"A.setNearestNode(O, O) A.setTargetNode(O, at(3, 2)) local before = object(O) .. enabled() "
                         "A.setAcceleration(" + handle + ", 5) A.setSpeedLimit(" + handle + ", 5) A.setHeightOffset(" + handle +
                             ", 5) A.setWaitTimeout(" + handle + ", 5) A.setPathMaxLength(" + handle + ", 0) A.enableNode(" +
                             scene + ", 0, false) A.enableNodesInBox(" + scene + ", -9, -9, -9, 9, 9, 9, false) "
                             "return object(O) .. enabled() == before, object(P), ctrl(P), pos(P)",
                         "true, " + kNoObject + ", false, 0, 0, 0"});
    }
    // Handles of the other kind: an object handle as the scene, a scene handle as the object.
    cases.push_back({"return show(A.getNodeTranslation(O, 0)), A.isNodeOnBorder(O, 0), A.isNodeEnabled(O, 0), A.isNodeInUse(M, 1), "
                     "A.setNearestNode(S, M), A.setNearestNode(Bad, M), A.setNearestNode(SOut, nil)",
                     "\"nil, nil, nil\", false, false, false, false, false, false"});
    RunCases(cases, "neutral results");
}

// Node numbers kept across a mesh that is cleared under a moving navigator name no node any
// more: the getters give nil before the controller's next update forgets them.
TEST_F(NavigationPackageTest, NodesOfAClearedMeshAreNil)
{
    RunCases({{"A.setNearestNode(O, O) A.setAcceleration(O, 100) A.setTargetNode(O, at(3, 2)) update(5) "
               "local before = show(A.getNode(O) ~= nil, A.getTargetNode(O) ~= nil, A.getPathNodeAt(O, 0) ~= nil) "
               "clear() local after = show(A.getNode(O), A.getTargetNode(O), A.getPathNodeAt(O, 0), A.setTargetNode(O, 0), "
               "A.getNodeTranslation(S, 0)) "
               "update(1) return before, after, A.getNode(O), A.getPathNodeCount(O)",
               "\"true, true, true\", \"nil, nil, nil, false, nil, nil, nil\", nil, 0"}},
             "cleared mesh");
}

TEST_F(NavigationPackageTest, EntriesAllocateNothing)
{
    SetCaseGlobals(false);
    ASSERT_TRUE(host->RunString(
        "A.setNearestNode(O, O) A.setTargetNode(O, at(3, 2)) update(2) "
        "function loop() local n = 0 for i = 1, 10000 do "
        "A.setAcceleration(O, 1) A.setSpeedLimit(O, 10) A.setHeightOffset(O, 0) A.setWaitTimeout(O, 1) A.setPathMaxLength(O, 1e30) "
        "A.setTargetNode(O, at(3, 2)) A.enableNode(S, 5, true) A.enableNodesInBox(S, 9, 9, 9, 8, 8, 8, true) "
        "n = n + A.getAcceleration(O) + A.getSpeedLimit(O) + A.getHeightOffset(O) + A.getWaitTimeout(O) + A.getPathMaxLength(O) "
        "+ A.getNode(O) + A.getTargetNode(O) + A.getTargetNodeDistance(O) + A.getSpeed(O) + A.getVelocity(O) "
        "+ A.getPathNodeCount(O) + A.getPathNodeAt(O, 0) + A.getNodeTranslation(S, 1) "
        "if A.isNodeOnBorder(S, 0) and A.isNodeEnabled(S, 0) and A.isNodeInUse(S, 1) then n = n + 1 end end return n end"));
    for (const char* adapter : {"A = navigation", "A = nnavigation"})
    {
        ASSERT_TRUE(host->RunString(adapter));
        ASSERT_NO_FATAL_FAILURE(RunLoopAllocatingNothing(adapter, 1));
    }
}

namespace
{
// A row of 11 nodes 1 apart along x, a navigator at its start and a marker tagged "Marker"
// over its far end. A model on the navigator puts it on the mesh and sends it to the marker.
class NavigationRun : public NavigationPackageTest
{
};
} // namespace

TEST_F(NavigationRun, AModelSendsItsObjectAlongTheRow)
{
    std::vector<std::pair<int, int>> row;
    for (int x = 0; x <= 10; ++x) row.push_back({x, 0});
    ASSERT_NO_FATAL_FAILURE(BuildMesh(*scene->GetNavigationMesh(), row));
    ASSERT_NO_FATAL_FAILURE(Open({"object", "scene"}));
    Object* walker = NewObject(false, true);
    Object* marker = NewObject(false, true);
    walker->GetTransform().SetTranslation(Vector3(0.1f, 0.0f, 0.2f), Transform::kGlobalSpace);
    marker->GetTransform().SetTranslation(Vector3(10.2f, 1.0f, 0.0f), Transform::kGlobalSpace);
    ASSERT_TRUE(scene->SetObjectTag(String("Marker"), marker->GetID()));

    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    const std::string onInit = "function Walk.onInit()\n"
                               "  local o = this.getObject()\n"
                               "  local m = scene.getTaggedObject(object.getScene(o), 'Marker')\n"
                               "  navigation.setNearestNode(o, o)\n"
                               "  navigation.setHeightOffset(o, 0.5)\n"
                               "  navigation.setSpeedLimit(o, 5)\n"
                               "  navigation.setAcceleration(o, 20)\n"
                               "  navigation.setNearestTargetNode(o, m)\n"
                               "end";
    const std::string onCheck = "function Walk.onCheck()\n"
                                "  local o = this.getObject()\n"
                                "  local s = object.getScene(o)\n"
                                "  local n = navigation.getNode(o)\n"
                                "  result = tostring(n) .. ' ' .. tostring(navigation.getTargetNode(o)) .. ' ' ..\n"
                                "           tostring(navigation.getSpeed(o)) .. ' ' .. tostring(navigation.isNodeInUse(s, n)) .. ' ' ..\n"
                                "           tostring(navigation.isNodeInUse(s, 0))\n"
                                "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Walk", {}, {}, {}, {{"onInit", onInit}, {"onCheck", onCheck}}));
    ASSERT_NE(model, nullptr);
    models.push_back(model);
    ASSERT_TRUE(walker->CreateAIController());
    AIInstance* instance = walker->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);

    const SceneNavigationMesh& mesh = *scene->GetNavigationMesh();
    int                        frames = 0;
    for (; frames < 180; ++frames)
    {
        scene->Update(1.0f / 60.0f, -1);
        const NAVController* nav = walker->GetNAVController();
        if (frames > 0 && nav && nav->GetCurrentNode() == 10 && nav->GetTargetNode() == -1) break;
    }
    ASSERT_LT(frames, 180) << "the walker arrived";
    ASSERT_TRUE(mesh.GetNode(10)->position == Vector3(10, 0, 0));
    ASSERT_TRUE(instance->CallHandler("onCheck", 0, nullptr));
    EXPECT_EQ(AIScriptKit::Eval(lua, "return result"), "10 nil 0 false true");
    // The update that reached the node leaves the object where the step before put it: at most
    // one step of 5 / 60 short of the node, raised by the height offset.
    const Vector3 p = walker->GetTransform().ComputeGlobalTranslation();
    EXPECT_NEAR(p.x, 10.0f, 5.0f / 60.0f);
    EXPECT_NEAR(p.y, 0.5f, 1e-5f);
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);
}
