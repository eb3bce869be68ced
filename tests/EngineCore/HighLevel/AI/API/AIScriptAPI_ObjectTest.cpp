#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NativeFunctionIds.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/AIScriptKit.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;

// The objects a case works on: A and B, and their parents P and Q, which a case links when it
// needs them. Bad stands for a handle that names nothing.
enum Target { A, B, P, Q, Bad, kTargetCount = Bad };

// One argument: a number, or one of the objects.
struct Arg
{
    Arg(double v) : number(float(v)) {}
    Arg(Target t) : target(t), isObject(true) {}
    float  number   = 0.0f;
    Target target   = A;
    bool   isObject = false;
};

struct Call
{
    const char*      entry;
    std::vector<Arg> args;
};

// What a call answers: numbers, or nil.
const double kNil = 1e30;
typedef std::vector<double> Results;

const ScriptPackage* ObjectPackage() { return FindPackage("object"); }

NativeAPIFunction NativeOf(const char* entry) { return FindNative("object", entry); }

class ObjectPackageTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        lua  = host->GetLuaState();
    }
    void OpenObjectPackage() { ASSERT_TRUE(host->OpenPackage(ObjectPackage())); }
    void TearDown() override
    {
        DropObjects();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }

    // Fresh objects at the origin, without parents, their caches up to date.
    void MakeObjects()
    {
        DropObjects();
        for (int t = 0; t < kTargetCount; ++t)
        {
            objects[t] = kernel.GetObjectFactory()->CreateObject(0, 0x80000100u + uint32_t(t));
            ASSERT_NE(objects[t], nullptr);
        }
        Refresh();
    }
    void DropObjects()
    {
        for (int t = kTargetCount - 1; t >= 0; --t)
            if (objects[t])
            {
                objects[t]->SetParent(nullptr, false);
                objects[t]->Release();
                objects[t] = nullptr;
            }
    }
    void Refresh()
    {
        for (Object* o : objects)
            if (o) o->GetTransform().Update();
    }
    Transform& T(Target t) { return objects[t]->GetTransform(); }

    uint32_t HandleOf(Target t)
    {
        return t == Bad ? 0 : host->RegisterHandle(AIScriptHost::kHandleObject, objects[t], false);
    }

    Results Run(const Call& call, bool native)
    {
        ScriptCallRunner::Call run{call.entry, {}};
        for (const Arg& a : call.args)
            run.args.push_back(a.isObject ? ScriptCallRunner::Arg::Handle(AIScriptHost::kHandleObject, a.target == Bad ? nullptr : objects[a.target])
                                          : ScriptCallRunner::Arg(double(a.number)));
        Results out;
        for (const ScriptCallRunner::Result& r : ScriptCallRunner::Run(*host, "object", run, native))
            out.push_back(r.type == ScriptCallRunner::Result::kNil ? kNil : r.number);
        return out;
    }
    Results RunLua(const Call& call) { return Run(call, false); }
    Results RunNative(const Call& call) { return Run(call, true); }

    Kernel&       kernel = Kernel::GetInstance();
    TempDir       dir;
    Game*         game   = nullptr;
    AIScriptHost* host   = nullptr;
    lua_State*    lua    = nullptr;
    Object*       objects[kTargetCount] = {};
};

std::string Show(const Results& r)
{
    std::string out;
    for (double v : r)
    {
        char text[32];
        std::snprintf(text, sizeof text, v == kNil ? "nil" : "%.6g", v);
        out += (out.empty() ? "" : ", ") + std::string(text);
    }
    return out;
}

// Numbers within a small tolerance, as 32-bit floats; an expected -0 also wants the sign.
bool Same(const Results& got, const Results& wanted)
{
    if (got.size() != wanted.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
    {
        if ((got[i] == kNil) != (wanted[i] == kNil)) return false;
        if (got[i] == kNil) continue;
        if (std::fabs(float(got[i]) - float(wanted[i])) > 2e-4f) return false;
        if (wanted[i] == 0.0 && std::signbit(wanted[i]) && !std::signbit(got[i])) return false;
    }
    return true;
}

const double N0 = -0.0; // a negative zero the answer must carry
const double kSin60 = 0.8660254;
} // namespace

TEST_F(ObjectPackageTest, PlacementEntriesThroughBothAdapters)
{
    OpenObjectPackage();
    typedef std::function<void(ObjectPackageTest&)> Setup;
    const Setup none = [](ObjectPackageTest&) {};
    // A under P at (1, 0, 0) in P's space, P at (10, 0, 0).
    const Setup childOfP = [](ObjectPackageTest& t) {
        t.objects[A]->SetParent(t.objects[P], false);
        t.T(P).SetTranslation(Vector3(10.0f, 0.0f, 0.0f), Transform::kParentSpace);
        t.T(A).SetTranslation(Vector3(1.0f, 0.0f, 0.0f), Transform::kParentSpace);
        t.Refresh();
    };
    const Setup turnedA = [](ObjectPackageTest& t) {
        Quaternion q;
        q.SetFromEulerAngles(0.0f, -0.5235988f, 0.0f); // ry 30
        t.T(A).SetRotation(q, Transform::kParentSpace);
        t.T(A).SetTranslation(Vector3(3.0f, 4.0f, 5.0f), Transform::kParentSpace);
        t.Refresh();
    };
    // A under P, B under Q; the parents turned differently, the children too.
    const Setup turnedParents = [](ObjectPackageTest& t) {
        t.objects[A]->SetParent(t.objects[P], false);
        t.objects[B]->SetParent(t.objects[Q], false);
        Quaternion q;
        q.SetFromEulerAngles(0.0f, -1.5707964f, 0.0f);
        t.T(P).SetRotation(q, Transform::kParentSpace);
        q.SetFromEulerAngles(-0.5235988f, 0.0f, 0.0f);
        t.T(Q).SetRotation(q, Transform::kParentSpace);
        q.SetFromEulerAngles(0.0f, 0.0f, -0.3490659f);
        t.T(B).SetRotation(q, Transform::kParentSpace);
        t.Refresh();
    };

    struct Case
    {
        const char*       name;
        Setup             setup;
        std::vector<Call> calls;  // the last one's results are checked
        Results           wanted; // or, when empty, the results of the reference call
        Call              reference = {nullptr, {}};
    };
    const Case cases[] = {
        // ---- spaces
        {"local translation", turnedA, {{"getTranslation", {A, 2}}}, {0, 0, 0}},
        {"local X axis", turnedA, {{"getXAxis", {A, 2}}}, {1, 0, 0}},
        {"local direction", turnedA, {{"getDirection", {A, 2}}}, {N0, N0, -1}},
        {"space 7 is local", turnedA, {{"getTranslation", {A, 7}}}, {0, 0, 0}},
        {"space 1.9 is parent", childOfP, {{"getTranslation", {A, 1.9}}}, {1, 0, 0}},
        {"space -1 is global", childOfP, {{"getTranslation", {A, -1}}}, {11, 0, 0}},
        {"no parent: global translation", turnedA, {{"getTranslation", {A, 0}}}, {3, 4, 5}},
        {"no parent: parent translation", turnedA, {{"getTranslation", {A, 1}}}, {3, 4, 5}},
        {"no parent: global X axis", turnedA, {{"getXAxis", {A, 0}}}, {kSin60, 0, -0.5}},
        {"no parent: parent X axis", turnedA, {{"getXAxis", {A, 1}}}, {kSin60, 0, -0.5}},
        {"no parent: global Y axis", turnedA, {{"getYAxis", {A, 0}}}, {0, 1, 0}},
        {"no parent: parent Z axis", turnedA, {{"getZAxis", {A, 1}}}, {0.5, 0, kSin60}},
        // ---- translation
        {"local set is a move", none, {{"setTranslation", {A, 1, 0, 0, 2}}, {"setTranslation", {A, 1, 0, 0, 2}}, {"getTranslation", {A, 1}}}, {2, 0, 0}},
        {"parent set is absolute", none, {{"setTranslation", {A, 1, 0, 0, 1}}, {"setTranslation", {A, 1, 0, 0, 1}}, {"getTranslation", {A, 1}}}, {1, 0, 0}},
        {"global set read at once", none, {{"setTranslation", {A, 5, 6, 7, 0}}, {"getTranslation", {A, 0}}}, {5, 6, 7}},
        {"global set under a parent", childOfP, {{"setTranslation", {A, 4, 0, 0, 0}}, {"getTranslation", {A, 1}}}, {-6, 0, 0}},
        {"reset in parent space", childOfP, {{"resetTranslation", {A, 1}}, {"getTranslation", {A, 0}}}, {10, 0, 0}},
        {"translate in local space follows the turn", turnedA, {{"translate", {A, 0, 0, -2, 2}}, {"getTranslation", {A, 1}}}, {2, 4, 5 - 2 * kSin60}},
        {"translate in global space under a parent", childOfP, {{"translate", {A, 0, 3, 0, 0}}, {"getTranslation", {A, 0}}}, {11, 3, 0}},
        {"translateTo half once", none, {{"translateTo", {A, 10, 0, 0, 1, 0.5}}, {"getTranslation", {A, 1}}}, {5, 0, 0}},
        {"translateTo half twice", none, {{"translateTo", {A, 10, 0, 0, 1, 0.5}}, {"translateTo", {A, 10, 0, 0, 1, 0.5}}, {"getTranslation", {A, 1}}}, {7.5, 0, 0}},
        {"translateTo half thrice", none,
         {{"translateTo", {A, 10, 0, 0, 1, 0.5}}, {"translateTo", {A, 10, 0, 0, 1, 0.5}}, {"translateTo", {A, 10, 0, 0, 1, 0.5}}, {"getTranslation", {A, 1}}},
         {8.75, 0, 0}},
        {"translateTo factor 2 is 1", none, {{"translateTo", {A, 10, 0, 0, 1, 2}}, {"getTranslation", {A, 1}}}, {10, 0, 0}},
        {"translateTo factor -1 is 0", none, {{"translateTo", {A, 10, 0, 0, 1, -1}}, {"getTranslation", {A, 1}}}, {0, 0, 0}},
        {"matchTranslation in local space stays", turnedA, {{"setTranslation", {B, 9, 9, 9, 1}}, {"matchTranslation", {A, B, 2}}, {"getTranslation", {A, 1}}}, {3, 4, 5}},
        {"matchTranslation with a bad handle", turnedA, {{"matchTranslation", {A, Bad, 0}}, {"getTranslation", {A, 1}}}, {3, 4, 5}},
        {"matchTranslation in global space", childOfP, {{"setTranslation", {B, 2, 3, 4, 1}}, {"matchTranslation", {A, B, 0}}, {"getTranslation", {A, 1}}}, {-8, 3, 4}},
        {"a child right after its parent moved", childOfP, {{"translate", {P, 5, 0, 0, 1}}, {"getTranslation", {A, 0}}}, {16, 0, 0}},
        // ---- scale and distances
        {"zero scale kept", none, {{"setScale", {A, 0, 0, 0}}, {"getScale", {A}}}, {0, 0, 0}},
        {"negative scale kept", none, {{"setScale", {A, -1, -2, -3}}, {"getScale", {A}}}, {-1, -2, -3}},
        {"uniform scale", none, {{"setUniformScale", {A, 2.5}}, {"getScale", {A}}}, {2.5, 2.5, 2.5}},
        {"scale of a bad handle", none, {{"getScale", {Bad}}}, {1, 1, 1}},
        {"distance with a bad handle", none, {{"getDistanceToObject", {A, Bad}}}, {kNil}},
        {"distance to itself", turnedA, {{"getDistanceToObject", {A, A}}}, {0}},
        {"distance between origins", none, {{"setTranslation", {B, 3, 4, 0, 0}}, {"getDistanceToObject", {A, B}}}, {5}},
        {"vector local to global keeps its length", none,
         {{"setUniformScale", {A, 2}}, {"setTranslation", {A, 10, 0, 0, 1}}, {"transformVector", {A, 0, 3, 4, 2, 0}}}, {0, 3, 4}},
        {"point local to global doubles the distance", none,
         {{"setUniformScale", {A, 2}}, {"setTranslation", {A, 10, 0, 0, 1}}, {"transformPoint", {A, 0, 3, 4, 2, 0}}}, {10, 6, 8}},
        {"point global to local", none,
         {{"setUniformScale", {A, 2}}, {"setTranslation", {A, 10, 0, 0, 1}}, {"transformPoint", {A, 10, 6, 8, 0, 2}}}, {0, 3, 4}},
        {"point parent to global through the parent", childOfP, {{"transformPoint", {A, 1, 2, 3, 1, 0}}}, {11, 2, 3}},
        {"vector parent to global keeps it", childOfP, {{"transformVector", {A, 1, 2, 3, 1, 0}}}, {1, 2, 3}},
        {"point local to parent", turnedA, {{"transformPoint", {A, 0, 0, -1, 2, 1}}}, {3 - 0.5, 4, 5 - kSin60}},
        {"equal spaces give the input", turnedA, {{"transformPoint", {A, 1, 2, 3, 2, 2}}}, {1, 2, 3}},
        {"space 3 gives the input", turnedA, {{"transformPoint", {A, 1, 2, 3, 3, 0}}}, {1, 2, 3}},
        {"bad handle gives the input", none, {{"transformVector", {Bad, 1, 2, 3, 2, 0}}}, {1, 2, 3}},
        // ---- rotations
        {"Euler angles read back", none, {{"setRotation", {A, 30, 40, 50, 1}}, {"getRotation", {A, 1}}}, {30, 40, 50}},
        {"ry 90 direction", none, {{"setRotation", {A, 0, 90, 0, 1}}, {"getDirection", {A, 1}}}, {-1, 0, 0}},
        {"ry 90 X axis", none, {{"setRotation", {A, 0, 90, 0, 1}}, {"getXAxis", {A, 1}}}, {0, 0, -1}},
        {"yaw 90 direction", none, {{"setRotationYPR", {A, 90, 0, 0, 1}}, {"getDirection", {A, 1}}}, {1, 0, 0}},
        {"axis Y angle 90 direction", none, {{"setRotationAxisAngle", {A, 0, 1, 0, 90, 1}}, {"getDirection", {A, 1}}}, {-1, 0, 0}},
        {"pitch 30 looks down", none, {{"setRotationYPR", {A, 0, 30, 0, 1}}, {"getDirection", {A, 1}}}, {0, -0.5, -kSin60}},
        {"rx 30 looks up", none, {{"setRotation", {A, 30, 0, 0, 1}}, {"getDirection", {A, 1}}}, {0, 0.5, -kSin60}},
        {"quaternion of length 2 is no rotation", none, {{"setRotationQuaternion", {A, 0, 0, 0, 2, 1}}, {"getRotationQuaternion", {A, 1}}}, {0, 0, 0, 1}},
        {"zero quaternion stored", none, {{"setRotationQuaternion", {A, 0, 0, 0, 0, 1}}, {"getRotationQuaternion", {A, 1}}}, {0, 0, 0, 0}},
        {"quaternion read back", none, {{"setRotationQuaternion", {A, 0, 0.6, 0, 0.8, 1}}, {"getRotationQuaternion", {A, 1}}}, {0, 0.6, 0, 0.8}},
        {"local quaternion", turnedA, {{"getRotationQuaternion", {A, 2}}}, {0, 0, 0, -1}},
        {"local Euler angles", turnedA, {{"getRotation", {A, 2}}}, {N0, N0, N0}},
        {"two local turns add up", none, {{"setRotation", {A, 0, 45, 0, 2}}, {"setRotation", {A, 0, 45, 0, 2}}, {"getRotation", {A, 1}}}, {0, 90, 0}},
        {"two parent settings do not", none, {{"setRotation", {A, 0, 45, 0, 1}}, {"setRotation", {A, 0, 45, 0, 1}}, {"getRotation", {A, 1}}}, {0, 45, 0}},
        {"reset in parent space", turnedA, {{"resetRotation", {A, 1}}, {"getRotation", {A, 1}}}, {0, 0, 0}},
        {"global setting under a turned parent", turnedParents, {{"setRotation", {A, 0, 30, 0, 0}}, {"getRotation", {A, 0}}}, {0, 30, 0}},
        {"rotate in parent space", turnedA, {{"rotate", {A, 0, 15, 0, 1}}, {"getRotation", {A, 1}}}, {0, 45, 0}},
        {"rotateYPR", none, {{"rotateYPR", {A, -20, 0, 0, 2}}, {"getRotation", {A, 1}}}, {0, 20, 0}},
        {"rotateAxisAngle", turnedA, {{"rotateAxisAngle", {A, 0, 2, 0, 60, 2}}, {"getRotation", {A, 1}}}, {0, 90, 0}},
        {"rotateQuaternion", none, {{"rotateQuaternion", {A, 0, 0, 0, 1, 1}}, {"getRotationQuaternion", {A, 1}}}, {0, 0, 0, 1}},
        {"rotation of a bad handle", none, {{"getRotation", {Bad, 1}}}, {0, 0, 0}},
        {"quaternion of a bad handle", none, {{"getRotationQuaternion", {Bad, 1}}}, {0, 0, 0, 1}},
        // ---- step by step
        {"rotateTo half once", none, {{"rotateTo", {A, 0, 90, 0, 1, 0.5}}, {"getRotation", {A, 1}}}, {0, 45, 0}},
        {"rotateTo half twice", none, {{"rotateTo", {A, 0, 90, 0, 1, 0.5}}, {"rotateTo", {A, 0, 90, 0, 1, 0.5}}, {"getRotation", {A, 1}}}, {0, 67.5, 0}},
        {"rotateTo factor 3 is 1", none, {{"rotateTo", {A, 0, 90, 0, 1, 3}}, {"getRotation", {A, 1}}}, {0, 90, 0}},
        {"rotateTo factor -1 is 0", turnedA, {{"rotateTo", {A, 0, 90, 0, 1, -1}}, {"getRotation", {A, 1}}}, {0, 30, 0}},
        {"rotateToYPR", none, {{"rotateToYPR", {A, -90, 0, 0, 1, 1}}, {"getRotation", {A, 1}}}, {0, 90, 0}},
        {"rotateToAxisAngle", none, {{"rotateToAxisAngle", {A, 0, 1, 0, 90, 1, 0.5}}, {"getRotation", {A, 1}}}, {0, 45, 0}},
        {"rotateToQuaternion", none, {{"rotateToQuaternion", {A, 0, 0.7071068, 0, 0.7071068, 1, 1}}, {"getRotation", {A, 1}}}, {0, 90, 0}},
        {"rotateAround moves", none, {{"setTranslation", {A, 1, 0, 0, 1}}, {"rotateAround", {A, 0, 0, 0, 0, 90, 0, 1}}, {"getTranslation", {A, 1}}}, {0, 0, 1}},
        {"rotateAround keeps the rotation", none, {{"setTranslation", {A, 1, 0, 0, 1}}, {"rotateAround", {A, 0, 0, 0, 0, 90, 0, 1}}, {"getRotation", {A, 1}}}, {0, 0, 0}},
        // ---- look-at
        {"straight up falls back on the X axis: direction", none, {{"lookAt", {A, 0, 10, 0, 0, 1}}, {"getDirection", {A, 0}}}, {0, 1, 0}},
        {"straight up falls back on the X axis: up", none, {{"lookAt", {A, 0, 10, 0, 0, 1}}, {"getYAxis", {A, 0}}}, {0, 0, 1}},
        {"look at its own position", turnedA, {{"lookAt", {A, 3, 4, 5, 0, 1}}, {"getRotation", {A, 1}}}, {0, 30, 0}},
        {"look with factor -0.1", turnedA, {{"lookAt", {A, 0, 0, 0, 0, -0.1}}, {"getRotation", {A, 1}}}, {0, 30, 0}},
        {"look with a zero up vector", turnedA, {{"lookAtWithUp", {A, 0, 0, 0, 0, 0, 0, 0, 1}}, {"getRotation", {A, 1}}}, {0, 30, 0}},
        {"look with factor 2 snaps", none, {{"lookAt", {A, 10, 0, 0, 0, 2}}, {"getDirection", {A, 0}}}, {1, 0, 0}},
        {"look half way", none, {{"lookAt", {A, -10, 0, 0, 0, 0.5}}, {"getRotation", {A, 1}}}, {0, 45, 0}},
        {"look with another up", none, {{"lookAtWithUp", {A, 0, 0, -10, 1, 0, 0, 0, 1}}, {"getYAxis", {A, 0}}}, {1, 0, 0}},
        {"matchRotation in global space", turnedParents, {{"matchRotation", {A, B, 0}}, {"getRotationQuaternion", {A, 0}}}, {},
         {"getRotationQuaternion", {B, 0}}},
        {"matchRotation in parent space", turnedParents, {{"matchRotation", {A, B, 1}}, {"getRotationQuaternion", {A, 1}}}, {},
         {"getRotationQuaternion", {B, 1}}},
        {"matchRotation with a bad handle", turnedA, {{"matchRotation", {A, Bad, 0}}, {"getRotation", {A, 1}}}, {0, 30, 0}},
    };
    for (bool native : {false, true})
    {
        for (const Case& c : cases)
        {
            MakeObjects();
            c.setup(*this);
            Results got;
            for (const Call& call : c.calls) got = Run(call, native);
            Results wanted = c.reference.entry ? Run(c.reference, native) : c.wanted;
            // A quaternion and its negation are one rotation.
            Results negated = wanted;
            for (double& v : negated) v = -v;
            if (c.reference.entry && Same(got, negated)) wanted = negated;
            EXPECT_TRUE(Same(got, wanted)) << (native ? "native: " : "Lua: ") << c.name << ": got " << Show(got) << ", wanted " << Show(wanted);
        }
    }
    // Global and parent rotations of the matched objects differ from each other.
    MakeObjects();
    turnedParents(*this);
    EXPECT_FALSE(Same(RunLua({"getRotationQuaternion", {B, 0}}), RunLua({"getRotationQuaternion", {B, 1}})));

    // The hidden rotateAroundTo is Lua only and ignores its factor.
    for (double factor : {0.0, 0.3, 5.0})
    {
        MakeObjects();
        RunLua({"setTranslation", {A, 1, 0, 0, 1}});
        RunLua({"rotateAroundTo", {A, 0, 0, 0, 0, 90, 0, 1, factor}});
        EXPECT_TRUE(Same(RunLua({"getTranslation", {A, 1}}), {0, 0, 1})) << factor;
    }
    EXPECT_EQ(NativeOf("rotateAroundTo"), nullptr);
}

TEST_F(ObjectPackageTest, SettersFlagTheBoundsUpAndDownAndTheRefreshPlacesTheObject)
{
    OpenObjectPackage();
    Scene scene;
    Object* group  = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeGroup, 0x80000200u);
    Object* middle = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeGroup, 0x80000201u);
    Object* leaf   = kernel.GetObjectFactory()->CreateObject(0, 0x80000202u);
    ASSERT_TRUE(group && middle && leaf);
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(middle, false, -1));
    ASSERT_TRUE(middle->GetGroupAttributes()->AddChild(leaf, false, -1));
    ASSERT_TRUE(scene.AddObject(group));
    scene.RefreshTransforms();
    for (Object* o : {group, middle, leaf}) o->ComputeBoundingVolumes();

    auto flagged = [](const Object* o) { return (o->GetActivityFlags() & Object::kActivityBoundsOutOfDate) != 0; };
    const std::vector<Call> setters = {
        {"setTranslation", {A, 1, 2, 3, 0}}, {"resetTranslation", {A, 1}}, {"translate", {A, 1, 0, 0, 0}},
        {"translateTo", {A, 1, 0, 0, 0, 0}}, {"matchTranslation", {A, A, 1}}, {"setUniformScale", {A, 1}},
        {"setScale", {A, 1, 1, 1}}, {"setRotation", {A, 0, 10, 0, 1}}, {"setRotationYPR", {A, 0, 0, 0, 1}},
        {"setRotationAxisAngle", {A, 0, 1, 0, 5, 1}}, {"setRotationQuaternion", {A, 0, 0, 0, 1, 1}}, {"resetRotation", {A, 1}},
        {"matchRotation", {A, A, 0}}, {"rotate", {A, 0, 1, 0, 2}}, {"rotateYPR", {A, 1, 0, 0, 2}},
        {"rotateAxisAngle", {A, 1, 0, 0, 1, 2}}, {"rotateQuaternion", {A, 0, 0, 0, 1, 2}}, {"rotateTo", {A, 0, 0, 0, 1, -1}},
        {"rotateToYPR", {A, 0, 0, 0, 1, 1}}, {"rotateToAxisAngle", {A, 0, 1, 0, 0, 1, 1}}, {"rotateToQuaternion", {A, 0, 0, 0, 1, 1, 1}},
        {"rotateAround", {A, 0, 0, 0, 0, 5, 0, 1}}, {"lookAt", {A, 5, 5, 5, 0, 1}}, {"lookAtWithUp", {A, 5, 0, 0, 0, 1, 0, 0, 1}},
    };
    // The calls name the middle object as A.
    objects[A] = middle;
    middle->AddRef();
    for (bool native : {false, true})
        for (const Call& call : setters)
        {
            scene.RefreshTransforms();
            for (Object* o : {group, middle, leaf}) o->ComputeBoundingVolumes();
            ASSERT_FALSE(flagged(group) || flagged(middle) || flagged(leaf));
            Run(call, native);
            EXPECT_TRUE(flagged(group) && flagged(middle) && flagged(leaf)) << call.entry << (native ? " (native)" : "");
        }
    objects[A]->Release();
    objects[A] = nullptr;

    // The change reaches the global matrix and the bounds at the refresh, not before.
    scene.RefreshTransforms();
    for (Object* o : {group, middle, leaf}) o->ComputeBoundingVolumes();
    objects[A] = group;
    group->AddRef();
    RunNative({"setTranslation", {A, 7, 0, 0, 0}});
    EXPECT_TRUE(group->GetTransform().TestFlag(Transform::kGlobalDirty));
    EXPECT_NE(leaf->GetTransform().GetGlobalMatrix().m[12], 7.0f + leaf->GetTransform().GetTranslation().x);
    scene.RefreshTransforms();
    EXPECT_FALSE(leaf->GetTransform().TestFlag(Transform::kGlobalDirty));
    const Vector3 at = leaf->GetTransform().GetGlobalTranslation();
    EXPECT_FLOAT_EQ(group->GetTransform().GetGlobalMatrix().m[12], 7.0f);
    EXPECT_FLOAT_EQ(at.x, 7.0f + middle->GetTransform().GetTranslation().x + leaf->GetTransform().GetTranslation().x);
    EXPECT_FALSE(flagged(group) || flagged(middle) || flagged(leaf));
    EXPECT_NEAR(leaf->GetBoundingSphere().center.x, at.x, 1e-5f);
    // The group's box takes its members' boxes at their new places.
    EXPECT_LE(group->GetBoundingBox().min.x, leaf->GetBoundingBox().min.x + 1e-5f);
    EXPECT_GE(group->GetBoundingBox().max.x, leaf->GetBoundingBox().max.x - 1e-5f);
    EXPECT_GT(group->GetBoundingBox().min.x, 6.0f);
    objects[A]->Release();
    objects[A] = nullptr;

    scene.Clear();
    for (Object* o : {leaf, middle, group}) o->Release();
}

TEST_F(ObjectPackageTest, TranslateAndGetRotationAllocateNothing)
{
    OpenObjectPackage();
    MakeObjects();
    const uint32_t h = HandleOf(A);
    ASSERT_TRUE(Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize));
    const NativeAPIFunction translate = NativeOf("translate");
    const NativeAPIFunction rotation  = NativeOf("getRotation");
    ASSERT_TRUE(translate && rotation);
    Value in[5], out[4];
    in[0].SetHandle(h);
    for (int i = 1; i < 4; ++i) in[i].SetNumber(0.001f);
    in[4].SetNumber(2.0f);
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
    lua_setglobal(lua, "h");
    ASSERT_EQ(luaL_loadstring(lua, "object.translate(h, 0.001, 0.001, 0.001, 2) local x, y, z = object.getRotation(h, 1) return x"), 0);
    const int chunk = luaL_ref(lua, LUA_REGISTRYINDEX);
    auto luaCall = [&] {
        lua_rawgeti(lua, LUA_REGISTRYINDEX, chunk);
        const bool ok = lua_pcall(lua, 0, 1, 0) == 0 && lua_isnumber(lua, -1);
        lua_pop(lua, 1);
        return ok;
    };
    // The first calls make what stays.
    ASSERT_TRUE(luaCall());
    ASSERT_EQ(translate(5, in, out), 0);

    const uint32_t blocks = Memory::GetAllocationCount();
    Memory::FailNextAllocations(1);
    int good = 0;
    for (int i = 0; i < 10000; ++i)
    {
        good += luaCall() ? 1 : 0;
        good += translate(5, in, out) == 0 ? 1 : 0;
        good += rotation(2, in, out) == 3 ? 1 : 0;
    }
    void* probe = Memory::Alloc(16, kMemoryTagNone, __FILE__, __LINE__);
    Memory::FailNextAllocations(0);
    EXPECT_EQ(probe, nullptr);
    if (probe) Memory::Free(probe, 16);
    EXPECT_EQ(good, 30000);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    luaL_unref(lua, LUA_REGISTRYINDEX, chunk);
    // Every call moved the object along its own axes.
    EXPECT_NEAR(objects[A]->GetTransform().GetTranslation().x, 0.001f * 20001, 0.01f);
}

TEST_F(ObjectPackageTest, AnAIModelTurnsAndMovesItsObjectEveryFrame)
{
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    const std::string onEnterFrame =
        "function Spinner.onEnterFrame()\n"
        "  object.rotate(this.getObject(), 0, 10, 0, object.kLocalSpace)\n"
        "  object.translate(this.getObject(), 0.1, 0, 0, object.kGlobalSpace)\n"
        "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Spinner", {}, {}, {}, {{"onEnterFrame", onEnterFrame}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());

    Scene   scene;
    Object* spinner = kernel.GetObjectFactory()->CreateObject(0, 0x80000300u);
    ASSERT_TRUE(spinner->CreateAIController());
    ASSERT_NE(spinner->GetAIController()->AddInstance(model), nullptr);
    ASSERT_TRUE(scene.AddObject(spinner));
    // Nothing opened the package: the model's chunks name it, so its registration does.
    lua_getglobal(lua, "object");
    EXPECT_TRUE(lua_isnil(lua, -1));
    lua_pop(lua, 1);

    // The first frame starts the instance; every frame after it runs onEnterFrame.
    const int frames = 5;
    for (int frame = 0; frame <= frames; ++frame)
    {
        scene.Update(0.016f, frame);
        scene.RefreshTransforms();
        const Vector3 at = spinner->GetTransform().GetGlobalTranslation();
        EXPECT_NEAR(at.x, 0.1f * frame, 1e-5f) << frame;
        Vector3 angles;
        spinner->GetTransform().GetCachedGlobalRotation().ToEulerAngles(angles);
        EXPECT_NEAR(-angles.y * 57.29578f, 10.0f * frame, 1e-3f) << frame;
        EXPECT_NEAR(spinner->GetTransform().GetGlobalMatrix().m[12], 0.1f * frame, 1e-5f) << frame;
    }
    scene.Clear();
    spinner->Release();
    model->Release();
}
