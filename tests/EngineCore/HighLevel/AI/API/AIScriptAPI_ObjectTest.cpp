/*
 * Checks the script functions of the "object" package, and two of "group", by running one call
 * description both as generated Lua source and as a direct C++ call of the native function, then
 * comparing the answers. The fixture starts a kernel on a temporary data directory, makes a Game
 * and owns four slots of test objects. A case names objects by Target; the run helpers turn these
 * into handles just before the call and turn answered handles back into names such as "@A", so
 * wanted values can be plain tables. Tests that name the slots need them filled first, by
 * MakeObjects or by hand. Later tests go beyond tables and look at scenes, reference counts,
 * queued and immediate events, and the stack of running AI instances, on which the lifetime of
 * handles depends.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "support/LogCapture.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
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
// needs them. Bad stands for a handle that names nothing; Got0 and Got1 for the first and the
// second handle that earlier calls of the case answered.
enum Target { A, B, P, Q, Bad, Got0, Got1, kTargetCount = Bad };

// Arguments that are neither numbers nor objects.
enum Literal { kTrueArg, kFalseArg, kNilArg };

// One argument: a number, a boolean, nil, a string or one of the objects.
struct Arg
{
    // The constructors are implicit so that a case can write {A, 1, 0, 0, 2} as its argument list.
    // Numbers are narrowed to float here, once, so the Lua text and the native call start from the
    // same 32-bit value instead of one seeing the double and the other its rounded form.
    Arg(double v) : number(float(v)) {}
    Arg(int v) : number(float(v)) {} // a literal 0 is no string
    Arg(Target t) : target(t), isObject(true) {}
    Arg(Literal l) : literal(l), isLiteral(true) {}
    Arg(const char* t) : text(t), isText(true) {}
    float       number    = 0.0f;
    Target      target    = A;
    Literal     literal   = kNilArg;
    std::string text;
    // The constructors set at most one of these three flags, and none of them means a number. A
    // new kind of argument needs its own flag and a branch in both RunLua and RunNative, otherwise
    // it would be passed as the number 0.
    bool        isObject  = false;
    bool        isLiteral = false;
    bool        isText    = false;
};

// The entry is a bare function name of the "object" package, or "package.function" for another
// one, as in "group.getSubObjectAt". Arguments stand in the order the script would pass them;
// RunNative has room for 12.
struct Call
{
    const char*      entry;
    std::vector<Arg> args;
};

// What a call answers, one value each: a number (nil as kNil), a string, a boolean or a handle,
// the handle shown by what it names ("@A" .. "@Q", "@?" for another object, "@S" for the
// fixture's known scene, "@other scene" and "@no scene" for other scene entries).
const double kNil = 1e30;
// The implicit constructors let one wanted list mix numbers, strings and the results of H. The
// number field also carries booleans, as 1 or 0, and the text field also carries handle names, so
// the kind must be compared before the value: the number 1 and true have the same number but are
// different answers.
struct Answer
{
    enum Kind { kNumber, kText, kBoolean, kHandle };
    Answer(double v) : number(v) {}
    Answer(int v) : number(v) {} // a literal 0 is no string
    Answer(const char* t) : text(t), kind(kText) {}
    static Answer Boolean(bool b) { Answer a(b ? 1.0 : 0.0); a.kind = kBoolean; return a; }
    static Answer Handle(const std::string& name) { Answer a(0.0); a.text = name; a.kind = kHandle; return a; }
    double      number = 0.0;
    std::string text;
    Kind        kind = kNumber;
};
typedef std::vector<Answer> Results;
const Answer kYes = Answer::Boolean(true);
const Answer kNo  = Answer::Boolean(false);
Answer       H(const char* name) { return Answer::Handle(name); }

const ScriptPackage* ObjectPackage() { return FindPackage("object"); }

// Splits at the first dot: "group.getSubObjectCount" looks up "getSubObjectCount" in "group",
// while "rotate" has no dot and is looked up in "object". The result is null for a function that
// exists in Lua alone, so callers must check it before the call.
NativeAPIFunction NativeOf(const char* entry)
{
    const char* dot = std::strchr(entry, '.');
    return dot ? FindNative(std::string(entry, dot).c_str(), dot + 1) : FindNative("object", entry);
}

// Starts and shuts down the kernel around each test. The objects array owns one reference per
// filled slot, whereas host and lua are borrowed from the game and are valid until TearDown
// releases it. Helpers that put objects into the slots themselves must therefore add a reference
// first.
class ObjectPackageTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A fatal failure here keeps gtest from running the test body, which relies on host and
        // lua being set.
        ASSERT_TRUE(kernel.Init(1));
        // The data path is this test's own temporary directory, with the closing slash added. The
        // models that later tests save under Resources/AIModels land there, so one test's files
        // cannot be found by the next.
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        lua  = host->GetLuaState();
    }
    // Kept out of SetUp because AnAIModelTurnsAndMovesItsObjectEveryFrame checks that the package
    // is still absent from the Lua globals until a model that names it is run. Tests that call the
    // entries directly have to call this first.
    void OpenObjectPackage() { ASSERT_TRUE(host->OpenPackage(ObjectPackage())); }
    void TearDown() override
    {
        // Teardown runs against the order of SetUp: the objects go while the game and the kernel
        // still exist, the kernel forgets the game before the game's reference is given up, and
        // the kernel shuts down last.
        DropObjects();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }

    // Fresh objects at the origin, without parents, their caches up to date.
    void MakeObjects()
    {
        // Drops what the former case left, so each case starts without inherited parents, flags or
        // remembered handles. The ASSERT below returns from this helper alone; the test body would
        // go on after a failure.
        DropObjects();
        for (int t = 0; t < kTargetCount; ++t)
        {
            // Bad doubles as the count of real objects, so the loop covers A, B, P and Q and no
            // more. Their identifiers follow the enum: A gets 0x80000100, B 0x80000101, P
            // 0x80000102 and Q 0x80000103, which keeps them distinct in lookups by identifier.
            // Tests that register objects with the game replace some of these.
            objects[t] = kernel.GetObjectFactory()->CreateObject(0, 0x80000100u + uint32_t(t));
            ASSERT_NE(objects[t], nullptr);
        }
        Refresh();
    }
    // Skips empty slots, so it can run twice in a row; tests that drop their objects early are
    // followed by the same call in TearDown.
    void DropObjects()
    {
        // Every link goes first, a group's list with it, so that no object outlives its parent's
        // list or names a released parent.
        for (Object* o : objects)
            if (Object* parent = o ? o->GetParent() : nullptr)
            {
                // Two kinds of link occur in the cases. A child added through group attributes is
                // in the parent's list and is taken out by RemoveChild. A child linked with a
                // plain SetParent, as childOfP does, has a parent without group attributes, or one
                // whose list lacks it, and is then unlinked by hand.
                ObjectGroupAttributes* group = parent->GetGroupAttributes();
                if (!group || !group->RemoveChild(o)) o->SetParent(nullptr, false);
            }
        for (int t = kTargetCount - 1; t >= 0; --t)
            if (objects[t])
            {
                objects[t]->Release();
                objects[t] = nullptr;
            }
        // Got0 and Got1 count from the start of this list, so it has to be empty again before the
        // next case answers its first handle.
        gotHandles.clear();
    }
    // Brings the transform caches up to date by hand. The table cases mostly work on objects
    // outside a scene, where no RefreshTransforms would do it, and setups that move or link
    // objects directly call this last so that global values are right when the first script call
    // reads them.
    void Refresh()
    {
        for (Object* o : objects)
            if (o) o->GetTransform().Update();
    }
    Transform& T(Target t) { return objects[t]->GetTransform(); }

    // Asks for a handle at every use instead of keeping one, because the handle table is emptied
    // when an outermost AI call returns and a kept handle would then name nothing. Bad is handle
    // 0. Got1 reads gotHandles[1], and gives 0 too when the case has answered fewer than two
    // handles. The slot must be filled for A to Q.
    uint32_t HandleOf(Target t)
    {
        if (t == Got0 || t == Got1) return size_t(t - Got0) < gotHandles.size() ? gotHandles[t - Got0] : 0;
        return t == Bad ? 0 : host->RegisterHandle(AIScriptHost::kHandleObject, objects[t], false);
    }

    // A handle answer, remembered for the case's later calls.
    Answer HandleAnswer(uint32_t handle)
    {
        // Stored before it is examined, so that even a handle without an entry takes its place in
        // the list and the numbering of Got0 and Got1 follows the order of answers.
        gotHandles.push_back(handle);
        const AIScriptHost::HandleEntry* entry = host->GetHandleEntry(handle);
        if (!entry) return H("@invalid");
        // Only the low byte of kind tells what sort of thing the entry names, hence the mask. A
        // scene entry may be real and yet have no target, which is the answer for an object
        // outside a scene and is shown apart from an invalid handle.
        if ((entry->kind & 0xff) == AIScriptHost::kHandleScene)
            return H(!entry->target ? "@no scene" : entry->target == knownScene ? "@S" : "@other scene");
        if ((entry->kind & 0xff) == AIScriptHost::kHandleTable) return H("@table");
        static const char* const names[] = {"@A", "@B", "@P", "@Q"};
        // Compares targets and not handle values, so two different handles to one object show the
        // same name. Empty slots are skipped, otherwise an entry with a null target would pass for
        // the first empty one.
        for (int t = 0; t < kTargetCount; ++t)
            if (objects[t] && entry->target == objects[t]) return H(names[t]);
        return H("@?");
    }

    // Writes the call as Lua source, runs it and collects what it returned. For example
    // {"getTranslation", {A, 2}} becomes "return object.getTranslation(o0, 2)", where the global
    // o0 holds the handle of A. The results lie above the starting stack height, and every way out
    // sets the stack back to that height.
    Results RunLua(const Call& call)
    {
        // An entry of another package names it.
        const bool  dotted = std::strchr(call.entry, '.') != nullptr;
        std::string text   = std::string("return ") + (dotted ? "" : "object.") + call.entry + "(";
        for (size_t i = 0; i < call.args.size(); ++i)
        {
            if (i) text += ", ";
            // Text arguments are put between quotes as they are, without escaping, so case strings
            // must contain no quotes, backslashes or line breaks.
            const Arg& arg = call.args[i];
            if (arg.isObject)
            {
                // A handle has no source form, so it travels as light userdata in a global named
                // after the argument's position: the handle at index 1 is o1. The globals are
                // overwritten by later calls and so need no clearing.
                const std::string name = "o" + std::to_string(i);
                lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(HandleOf(arg.target))));
                lua_setglobal(lua, name.c_str());
                text += name;
            }
            else if (arg.isLiteral) text += arg.literal == kTrueArg ? "true" : arg.literal == kFalseArg ? "false" : "nil";
            else if (arg.isText) text += "\"" + arg.text + "\"";
            else
            {
                char number[32];
                // Nine significant digits are enough to write a 32-bit float so that it reads back
                // as the same float. Fewer could make the Lua side compute with a slightly
                // different argument than the native side.
                std::snprintf(number, sizeof number, "%.9g", double(call.args[i].number));
                text += number;
            }
        }
        text += ")";
        // Results are counted from here and not from the bottom of the stack, so whatever already
        // lies on it is neither read as an answer nor removed.
        const int base = lua_gettop(lua);
        Results   out;
        if (luaHandler)
        {
            // The chunk runs inside the handler, which leaves what it answered in gOut.
            if (luaL_loadstring(lua, text.c_str()) != 0)
            {
                ADD_FAILURE() << text << ": " << lua_tostring(lua, -1);
                lua_settop(lua, base);
                return out;
            }
            // This takes the compiled chunk off the stack and leaves it where the caller model's
            // onRun finds it. That handler calls gBody and packs the answers into a table in gOut.
            lua_setglobal(lua, "gBody");
            // Clears the former call's answers. If onRun failed before it stored anything, the old
            // table would otherwise be read as the result of this call.
            lua_pushnil(lua);
            lua_setglobal(lua, "gOut");
            EXPECT_TRUE(luaHandler->CallHandler("onRun", 0, nullptr)) << text;
            lua_getglobal(lua, "gOut");
            if (!lua_istable(lua, -1))
            {
                ADD_FAILURE() << text << ": no results";
                lua_settop(lua, base);
                return out;
            }
            const int results = lua_gettop(lua);
            // The handler stores the count it got from select('#', ...) because the answers may be
            // or contain nil, and the length of a Lua table with nils in it is not reliable. A
            // call that answers one nil has n = 1 and is read as one result.
            lua_getfield(lua, results, "n");
            const int n = int(lua_tonumber(lua, -1));
            lua_pop(lua, 1);
            for (int i = 1; i <= n; ++i) lua_rawgeti(lua, results, i);
            // With the table gone from beneath them, the unpacked answers start at base + 1,
            // exactly where lua_pcall leaves them in the other branch, and the loop below serves
            // both.
            lua_remove(lua, results);
        }
        else if (luaL_loadstring(lua, text.c_str()) != 0 || lua_pcall(lua, 0, LUA_MULTRET, 0) != 0)
        {
            ADD_FAILURE() << text << ": " << lua_tostring(lua, -1);
            lua_settop(lua, base);
            return out;
        }
        for (int i = base + 1; i <= lua_gettop(lua); ++i)
        {
            // The checks go by lua_type where a conversion would blur the kind: lua_isstring
            // accepts numbers too, so it would turn the number 12 into the text "12" and hide a
            // wrong answer type. What is none of the four other kinds is read as a number.
            if (lua_isnil(lua, i)) out.push_back(kNil);
            else if (lua_type(lua, i) == LUA_TBOOLEAN) out.push_back(Answer::Boolean(lua_toboolean(lua, i) != 0));
            else if (lua_type(lua, i) == LUA_TSTRING) out.push_back(lua_tostring(lua, i));
            else if (lua_islightuserdata(lua, i)) out.push_back(HandleAnswer(uint32_t(uintptr_t(lua_touserdata(lua, i)))));
            else out.push_back(lua_tonumber(lua, i));
        }
        // The strings have already been copied into out, so popping the values that owned them is
        // harmless.
        lua_settop(lua, base);
        return out;
    }

    // The native counterpart of RunLua: it fills an array of tagged values, calls the function
    // with the argument count and reads back as many results as it reports. Its answers take the
    // same form as those of RunLua, which is what lets one table of cases serve both.
    Results RunNative(const Call& call)
    {
        const NativeAPIFunction function = NativeOf(call.entry);
        EXPECT_NE(function, nullptr) << call.entry;
        // The fixed arrays set the limits of a case: 12 arguments and 8 results. The longest calls
        // in the tables, such as lookAtWithUp, pass nine.
        Value in[12], out[8];
        for (size_t i = 0; i < call.args.size(); ++i)
        {
            const Arg& arg = call.args[i];
            if (arg.isObject) in[i].SetHandle(HandleOf(arg.target));
            else if (arg.isLiteral && arg.literal == kNilArg) in[i].SetNil();
            else if (arg.isLiteral) in[i].SetBoolean(arg.literal == kTrueArg);
            else if (arg.isText) in[i].SetString(arg.text.c_str());
            else in[i].SetNumber(arg.number);
        }
        Results results;
        // The expectation above has already recorded the failure without stopping, so a missing
        // function must be caught here before it is called. The empty result then also shows up in
        // the comparison.
        if (!function) return results;
        const int count = function(int(call.args.size()), in, out);
        for (int i = 0; i < count; ++i)
        {
            // The tag decides how a value is read, and nil becomes kNil as in RunLua. Handles pass
            // through HandleAnswer, so they are remembered for Got0 and Got1 on this side as well.
            switch (out[i].GetTag())
            {
            case Value::kTagNil: results.push_back(kNil); break;
            case Value::kTagBoolean: results.push_back(Answer::Boolean(out[i].GetBoolean())); break;
            case Value::kTagString: results.push_back(out[i].GetStringText()); break;
            case Value::kTagHandle: results.push_back(HandleAnswer(out[i].GetHandle())); break;
            default: results.push_back(double(out[i].GetNumber()));
            }
        }
        return results;
    }

    Results Run(const Call& call, bool native) { return native ? RunNative(call) : RunLua(call); }

    // Calls made as from one handler of the instance: it stands on the instance stack for all of
    // them, so the handles they make stay valid until the last one returns. On the Lua side each
    // call runs in the instance's own handler onRun.
    Results RunAs(AIInstance* instance, const std::vector<Call>& calls, bool native)
    {
        Results got;
        // A refused push leaves nothing to pop, so the function returns at once with an empty
        // answer and runs none of the calls.
        if (!AIInstanceStack::Push(instance, false)) return got;
        luaHandler = native ? nullptr : instance;
        // Each call overwrites the last answer, so only the final call's results come back. The
        // earlier ones act through what they changed and through the handles they left in
        // gotHandles.
        for (const Call& call : calls) got = Run(call, native);
        // Set back so that later plain Run calls use an ordinary Lua chunk again and do not go
        // through the handler of an instance that is no longer on the stack.
        luaHandler = nullptr;
        AIInstanceStack::Pop();
        return got;
    }

    Kernel&       kernel = Kernel::GetInstance();
    TempDir       dir;
    Game*         game   = nullptr;
    AIScriptHost* host   = nullptr;
    lua_State*    lua    = nullptr;
    // One owned reference per filled slot, indexed by Target from A to Q. DropObjects releases
    // them, so a test that stores a foreign object here adds a reference or makes up for it before
    // teardown.
    Object*       objects[kTargetCount] = {};
    // Gets every handle answered since the objects were last dropped, including those of calls
    // whose results are not checked.
    std::vector<uint32_t> gotHandles;
    const Scene*          knownScene = nullptr; // shown as "@S"
    AIInstance*           luaHandler = nullptr; // whose onRun runs the Lua calls, when set
};

std::string Show(const Results& r)
{
    std::string out;
    for (const Answer& a : r)
    {
        char text[32];
        // For kNil the format is the bare word nil and the extra argument goes unused. The text is
        // worked out for every answer but used just for those of kind number; 32 characters hold
        // any float-sized number at nine digits.
        std::snprintf(text, sizeof text, a.number == kNil ? "nil" : "%.9g", a.number);
        const std::string shown = a.kind == Answer::kText      ? "\"" + a.text + "\""
                                  : a.kind == Answer::kHandle  ? a.text
                                  : a.kind == Answer::kBoolean ? (a.number != 0.0 ? "true" : "false")
                                                               : text;
        out += (out.empty() ? "" : ", ") + shown;
    }
    return out;
}

// Numbers within a small tolerance, as 32-bit floats; an expected -0 also wants the sign.
bool Same(const Results& got, const Results& wanted)
{
    // An empty wanted list therefore demands that the call answers nothing at all, which is how
    // the cases check setters given a bad handle.
    if (got.size() != wanted.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
    {
        // Comes before the value because numbers and booleans share a field: without it the number
        // 0 would pass for false.
        if (got[i].kind != wanted[i].kind) return false;
        if (got[i].kind == Answer::kText || got[i].kind == Answer::kHandle)
        {
            if (got[i].text != wanted[i].text) return false;
            continue;
        }
        const double g = got[i].number, w = wanted[i].number;
        // Nil is a marker number, so it must match nil on the other side before distances are
        // taken. The next line then skips the arithmetic for a pair of nils.
        if ((g == kNil) != (w == kNil)) return false;
        if (g == kNil) continue;
        // Extreme values compare exactly as 32-bit floats.
        if (std::fabs(w) > 1e30) { if (float(g) != float(w)) return false; continue; }
        // Both sides are rounded to float first, since the engine answers in floats. The tolerance
        // covers what is lost in turning degrees into a rotation and back, such as 30, 40, 50
        // degrees read again as Euler angles.
        if (std::fabs(float(g) - float(w)) > 2e-4f) return false;
        // Comparing with 0.0 is true for both zeros, so the sign bit is asked separately. The
        // check runs one way: a wanted N0 refuses +0, while a wanted plain 0 accepts either.
        if (w == 0.0 && std::signbit(w) && !std::signbit(g)) return false;
    }
    return true;
}

const double N0 = -0.0; // a negative zero the answer must carry
// Also the cosine of 30 degrees, which is why it appears in the axes of an object turned by 30:
// its X axis is (0.8660254, 0, -0.5).
const double kSin60 = 0.8660254;
} // namespace

// Runs the whole table first through Lua and then natively, with fresh objects for every case. In
// the calls the space argument 0 means global, 1 parent and 2 local; the cases also pin odd
// values, such as 1.9 being cut to 1, -1 taken as global and 7 as local.
TEST_F(ObjectPackageTest, PlacementEntriesThroughBothAdapters)
{
    OpenObjectPackage();
    typedef std::function<void(ObjectPackageTest&)> Setup;
    const Setup none = [](ObjectPackageTest&) {};
    // A under P at (1, 0, 0) in P's space, P at (10, 0, 0).
    const Setup childOfP = [](ObjectPackageTest& t) {
        // A plain parent link without group attributes is enough for placement. It makes A's
        // global position 10 + 1 = 11 on X while its parent-space value stays 1, so an answer in
        // the wrong space is easy to tell.
        t.objects[A]->SetParent(t.objects[P], false);
        t.T(P).SetTranslation(Vector3(10.0f, 0.0f, 0.0f), Transform::kParentSpace);
        t.T(A).SetTranslation(Vector3(1.0f, 0.0f, 0.0f), Transform::kParentSpace);
        t.Refresh();
    };
    const Setup turnedA = [](ObjectPackageTest& t) {
        Quaternion q;
        // Script angles are degrees with the opposite sign of the radians given to this function:
        // -0.5235988 here reads back from getRotation as 30.
        q.SetFromEulerAngles(0.0f, -0.5235988f, 0.0f); // ry 30
        t.T(A).SetRotation(q, Transform::kParentSpace);
        t.T(A).SetTranslation(Vector3(3.0f, 4.0f, 5.0f), Transform::kParentSpace);
        t.Refresh();
    };
    // A under P, B under Q; the parents turned differently, the children too.
    const Setup turnedParents = [](ObjectPackageTest& t) {
        // In script degrees P is turned by 90 about Y, Q by 30 about X and B by 20 about Z.
        // Because the axes differ, B's rotation in its parent's space and its global rotation are
        // far apart, and matching A to B in one space cannot look right by chance in the other.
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
        // Used where the wanted value is best asked from another object instead of being written
        // out. It runs after the case's calls on the same objects; a null entry means that wanted
        // holds the answer.
        Call              reference = {nullptr, {}};
    };
    // Some rows traced. "translateTo half twice" covers half of what is left each time, 0 to 5 to
    // 7.5. "global set under a parent" wants global 4 under a parent at 10, so the parent-space
    // value is 4 - 10 = -6. The local step (0, 0, -2) of the turned A follows its Z axis (0.5, 0,
    // 0.866) and adds (-1, 0, -1.732) to (3, 4, 5). Yaw and pitch run against ry and rx: yaw 90
    // looks along +X, ry 90 along -X. Factors are held between 0 and 1.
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
            // A fresh set for every case and adapter; a translation or parent left by one row
            // would shift the numbers of the next.
            MakeObjects();
            c.setup(*this);
            Results got;
            for (const Call& call : c.calls) got = Run(call, native);
            // The reference has to run after the case's calls, because it reads the state they
            // leave behind, and through the same adapter, so that both numbers pass through the
            // same conversions.
            Results wanted = c.reference.entry ? Run(c.reference, native) : c.wanted;
            // A quaternion and its negation are one rotation.
            Results negated = wanted;
            // Turns the sign of all four components. The swap below is made for reference cases
            // alone, so a quaternion written out in the table, such as the local (0, 0, 0, -1),
            // must match in sign as well.
            for (Answer& v : negated) v.number = -v.number;
            if (c.reference.entry && Same(got, negated)) wanted = negated;
            EXPECT_TRUE(Same(got, wanted)) << (native ? "native: " : "Lua: ") << c.name << ": got " << Show(got) << ", wanted " << Show(wanted);
        }
    }
    // Global and parent rotations of the matched objects differ from each other.
    MakeObjects();
    turnedParents(*this);
    // If both answers were the same, a matchRotation that ignored its space argument would pass
    // the two cases above unnoticed.
    EXPECT_FALSE(Same(RunLua({"getRotationQuaternion", {B, 0}}), RunLua({"getRotationQuaternion", {B, 1}})));

    // The hidden rotateAroundTo is Lua only and ignores its factor.
    for (double factor : {0.0, 0.3, 5.0})
    {
        MakeObjects();
        RunLua({"setTranslation", {A, 1, 0, 0, 1}});
        // The factors 0, 0.3 and 5 would leave the object, move it part of the way or be cut to 1
        // if they counted. Instead A goes from (1, 0, 0) to (0, 0, 1) for all three, the same
        // quarter turn as rotateAround.
        RunLua({"rotateAroundTo", {A, 0, 0, 0, 0, 90, 0, 1, factor}});
        EXPECT_TRUE(Same(RunLua({"getTranslation", {A, 1}}), {0, 0, 1})) << factor;
    }
    EXPECT_EQ(NativeOf("rotateAroundTo"), nullptr);
}

// Builds a chain of group, middle and leaf inside a scene and calls the setters on the middle one,
// so that one call shows the flag travelling both up to the group and down to the leaf. The second
// half then follows one change from the dirty flag to the refreshed matrix and boxes.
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
    // Clears the out-of-date flags that creating and linking the objects raised, which the loop
    // below relies on and asserts before each setter.
    for (Object* o : {group, middle, leaf}) o->ComputeBoundingVolumes();

    auto flagged = [](const Object* o) { return (o->GetActivityFlags() & Object::kActivityBoundsOutOfDate) != 0; };
    // Many of these calls change nothing: a scale of 1, a translateTo with factor 0, a match of
    // the object with itself. The flag is expected all the same, so a shortcut that skips equal
    // values would fail here.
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
    // The slot releases what it holds, so borrowing middle for it needs a reference of its own.
    // The Release after the loop gives that one back and leaves the creation reference for the end
    // of the test.
    middle->AddRef();
    for (bool native : {false, true})
        for (const Call& call : setters)
        {
            // Back to a state without flags before every setter. Otherwise the flags raised by the
            // former call would still stand and a setter that raises none would pass.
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
    // The group is a root, so its global translation of 7 is also its local one and the expected
    // matrix entry is exactly 7.
    RunNative({"setTranslation", {A, 7, 0, 0, 0}});
    EXPECT_TRUE(group->GetTransform().TestFlag(Transform::kGlobalDirty));
    // The leaf's cached matrix must still hold the old place: the setter marks things dirty and
    // leaves the work to the refresh. Element 12 of the matrix is the X translation.
    EXPECT_NE(leaf->GetTransform().GetGlobalMatrix().m[12], 7.0f + leaf->GetTransform().GetTranslation().x);
    scene.RefreshTransforms();
    EXPECT_FALSE(leaf->GetTransform().TestFlag(Transform::kGlobalDirty));
    const Vector3 at = leaf->GetTransform().GetGlobalTranslation();
    EXPECT_FLOAT_EQ(group->GetTransform().GetGlobalMatrix().m[12], 7.0f);
    // The setters above have moved middle to some place of its own, so its translation is added
    // here instead of being taken as zero.
    EXPECT_FLOAT_EQ(at.x, 7.0f + middle->GetTransform().GetTranslation().x + leaf->GetTransform().GetTranslation().x);
    // No ComputeBoundingVolumes stands between the setter and this line, so it is the scene's
    // refresh that brought the boxes and spheres up to date and cleared the flags.
    EXPECT_FALSE(flagged(group) || flagged(middle) || flagged(leaf));
    EXPECT_NEAR(leaf->GetBoundingSphere().center.x, at.x, 1e-5f);
    // The group's box takes its members' boxes at their new places.
    EXPECT_LE(group->GetBoundingBox().min.x, leaf->GetBoundingBox().min.x + 1e-5f);
    EXPECT_GE(group->GetBoundingBox().max.x, leaf->GetBoundingBox().max.x - 1e-5f);
    // A group box that had only grown, and still enclosed the old place near the origin, would
    // have its minimum far below 6. Together with the two checks above it shows that the box was
    // rebuilt around the new places.
    EXPECT_GT(group->GetBoundingBox().min.x, 6.0f);
    objects[A]->Release();
    objects[A] = nullptr;

    // The scene lets go of the tree first; after that the test gives up the reference that
    // creating each object gave it.
    scene.Clear();
    for (Object* o : {leaf, middle, group}) o->Release();
}

// Repeats five native functions and one Lua chunk with the same kinds of call 10,000 times under
// an allocation watch. Everything that may allocate once, such as handles, looked-up functions,
// the string pool and the compiled chunk, is prepared before the watch starts.
TEST_F(ObjectPackageTest, TranslateGetRotationAndStateQueriesAllocateNothing)
{
    OpenObjectPackage();
    MakeObjects();
    // A is the object that is moved and B the one that is queried. They are apart because moving
    // an object marks its bounds out of date, and the radius query would then measure a
    // recomputation as well.
    const uint32_t h = HandleOf(A);
    // B stays unflagged: its queries read what is there.
    const uint32_t g = HandleOf(B);
    objects[B]->UpdateBoundingVolumes();
    ASSERT_TRUE(Value::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize));
    const NativeAPIFunction translate = NativeOf("translate");
    const NativeAPIFunction rotation  = NativeOf("getRotation");
    const NativeAPIFunction visible   = NativeOf("isVisible");
    const NativeAPIFunction kindOf    = NativeOf("isKindOf");
    const NativeAPIFunction radius    = NativeOf("getBoundingSphereRadius");
    ASSERT_TRUE(translate && rotation && visible && kindOf && radius);
    Value in[5], out[4], query[2];
    // This one array serves two functions. translate reads all five values: the handle, three
    // steps of 0.001 and space 2, local. getRotation gets the first two, so the step 0.001 is its
    // space argument, which is cut to 0 and means global.
    in[0].SetHandle(h);
    for (int i = 1; i < 4; ++i) in[i].SetNumber(0.001f);
    in[4].SetNumber(2.0f);
    query[0].SetHandle(g);
    query[1].SetNumber(0.0f);
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
    lua_setglobal(lua, "h");
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(g)));
    lua_setglobal(lua, "g");
    // The chunk folds its checks into what it returns: nil if the visible, kind or radius query
    // answers wrongly, otherwise the X angle. CallGivesNumber thus reports a wrong query answer as
    // well as a failed call. B is a fresh object, which is not visible yet, and its radius is
    // about 0.866.
    ScriptCallRunner::LuaChunk chunk(lua, "object.translate(h, 0.001, 0.001, 0.001, 2) local x, y, z = object.getRotation(h, 1)\n"
                                          "if object.isVisible(g) or not object.isKindOf(g, 0) or object.getBoundingSphereRadius(g) < 0.8 then return nil end\n"
                                          "return x");
    ASSERT_TRUE(chunk.Loaded());
    // The first calls make what stays.
    ASSERT_TRUE(chunk.CallGivesNumber());
    // Native warm-up call, the counterpart of the chunk's first run, so that work done once falls
    // before the watch.
    ASSERT_EQ(translate(5, in, out), 0);

    ScriptCallRunner::NoAllocationWatch watch;
    // Each round adds six when its checks hold, hence 60000 after 10,000 rounds. Counting keeps
    // reporting out of the watched stretch; the one expectation on the sum comes after the watch
    // has been checked.
    int good = 0;
    for (int i = 0; i < 10000; ++i)
    {
        good += chunk.CallGivesNumber() ? 1 : 0;
        good += translate(5, in, out) == 0 ? 1 : 0;
        good += rotation(2, in, out) == 3 ? 1 : 0;
        good += visible(1, query, out) == 1 && !out[0].GetBoolean() ? 1 : 0;
        good += kindOf(2, query, out) == 1 && out[0].GetBoolean() ? 1 : 0;
        good += radius(1, query, out) == 1 && out[0].GetNumber() > 0.8f ? 1 : 0;
    }
    watch.Check();
    EXPECT_EQ(good, 60000);
    // Every call moved the object along its own axes.
    EXPECT_NEAR(objects[A]->GetTransform().GetTranslation().x, 0.001f * 20001, 0.01f);
}

// Runs the entries as a game would: from an onEnterFrame handler of a saved model, driven by scene
// updates, with no package opened by the test.
TEST_F(ObjectPackageTest, AnAIModelTurnsAndMovesItsObjectEveryFrame)
{
    // The folder has to exist before the model is saved into it.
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
    // Frame 0 only starts the instance, so the expected values are simply proportional to the
    // frame number: nothing at 0, and 0.5 units with 50 degrees at frame 5.
    for (int frame = 0; frame <= frames; ++frame)
    {
        scene.Update(0.016f, frame);
        // The handler's changes reach the cached global values at this refresh; the reads below
        // would otherwise see the place and rotation of the frame before.
        scene.RefreshTransforms();
        const Vector3 at = spinner->GetTransform().GetGlobalTranslation();
        EXPECT_NEAR(at.x, 0.1f * frame, 1e-5f) << frame;
        Vector3 angles;
        spinner->GetTransform().GetCachedGlobalRotation().ToEulerAngles(angles);
        // Radians to degrees with the sign turned, the reverse of the convention used when the
        // tests set angles directly.
        EXPECT_NEAR(-angles.y * 57.29578f, 10.0f * frame, 1e-3f) << frame;
        EXPECT_NEAR(spinner->GetTransform().GetGlobalMatrix().m[12], 0.1f * frame, 1e-5f) << frame;
    }
    scene.Clear();
    spinner->Release();
    model->Release();
}

// The same table scheme as the placement test, for who an object is, where it hangs, its state
// flags and its bounds. A scene that the fixture knows by address is added so that getScene can be
// checked by name.
TEST_F(ObjectPackageTest, IdentityHierarchyStatesAndBoundsThroughBothAdapters)
{
    OpenObjectPackage();
    // The Lua rows written as "group.…" need that package as a global too; the native side finds
    // the functions without it.
    ASSERT_TRUE(host->OpenPackage(FindPackage("group")));
    Scene scene;
    // HandleAnswer compares scene targets with this address and shows a match as "@S".
    knownScene = &scene;
    typedef std::function<void(ObjectPackageTest&)> Setup;
    const Setup none = [](ObjectPackageTest&) {};
    // A: identifier 0x12, only a sound controller, made from model "Crate"; B: identifier
    // 0x80000008, a shape with an AI controller; Q: a light.
    const Setup identities = [](ObjectPackageTest& t) {
        // The identifier is later read as eight hex digits with leading zeros, 0x12 giving
        // "00000012". The sound controller is the only one A has, so it answers yes to type 5 and
        // to the wildcards 0 and -1 but no to type 1, the AI controller that B gets.
        t.objects[A]->SetID(0x12);
        ASSERT_TRUE(t.objects[A]->CreateSoundController());
        ObjectModel* crate = t.kernel.GetObjectModelFactory()->NewModel(0);
        ASSERT_NE(crate, nullptr);
        crate->SetName(String("Crate"));
        t.objects[A]->SetModel(crate);
        // Gives up the creator's reference; from here on the model lives through the object, whose
        // name query still has to find it.
        crate->Release();
        t.objects[B]->SetID(0x80000008u);
        ASSERT_TRUE(t.objects[B]->CreateAttributes(ObjectAttributes::kTypeShape, false));
        ASSERT_TRUE(t.objects[B]->CreateAIController());
        ASSERT_TRUE(t.objects[Q]->CreateAttributes(ObjectAttributes::kTypeLight, false));
    };
    // P at (10, 0, 0) with the children A at (1, 0, 0) and B at its origin, in that order; Q at
    // (0, 5, 0). All of them visible.
    const Setup family = [](ObjectPackageTest& t) {
        // Needed because a new object does not start out visible, and the visibility rows test how
        // a hidden parent affects a child that is itself shown.
        for (Object* o : t.objects) o->SetStateFlag(Object::kStateVisible, true);
        t.T(P).SetTranslation(Vector3(10.0f, 0.0f, 0.0f), Transform::kParentSpace);
        t.T(Q).SetTranslation(Vector3(0.0f, 5.0f, 0.0f), Transform::kParentSpace);
        t.T(A).SetTranslation(Vector3(1.0f, 0.0f, 0.0f), Transform::kParentSpace);
        // The parent must have group attributes before children can be added to it. The position
        // -1 appends, so A becomes child 0 and B child 1. With unit boxes around the origins, A at
        // global 11 reaches to 11.5 and B at 10 starts at 9.5; this is where the group box rows
        // get their numbers.
        ASSERT_TRUE(t.objects[P]->CreateAttributes(ObjectAttributes::kTypeGroup, false));
        ASSERT_TRUE(t.objects[P]->GetGroupAttributes()->AddChild(t.objects[A], false, -1));
        ASSERT_TRUE(t.objects[P]->GetGroupAttributes()->AddChild(t.objects[B], false, -1));
        t.Refresh();
    };
    // The same with A as P's only child.
    const Setup onlyChild = [](ObjectPackageTest& t) {
        // A parent with a single child lets the rows see what happens when the last child leaves:
        // P then has no children and stops being a group.
        t.T(P).SetTranslation(Vector3(10.0f, 0.0f, 0.0f), Transform::kParentSpace);
        t.T(A).SetTranslation(Vector3(1.0f, 0.0f, 0.0f), Transform::kParentSpace);
        ASSERT_TRUE(t.objects[P]->CreateAttributes(ObjectAttributes::kTypeGroup, false));
        ASSERT_TRUE(t.objects[P]->GetGroupAttributes()->AddChild(t.objects[A], false, -1));
        t.Refresh();
    };
    // Q at (0, 5, 0) holds P at (10, 0, 0), which holds A at (1, 0, 0).
    const Setup chain = [](ObjectPackageTest& t) {
        // Gives P the global place (10, 5, 0) with A below it. The rows then try to hang P under
        // its own descendant A, which would close a loop; P is expected to end as a root at the
        // same global place and A to stay its child.
        t.T(Q).SetTranslation(Vector3(0.0f, 5.0f, 0.0f), Transform::kParentSpace);
        t.T(P).SetTranslation(Vector3(10.0f, 0.0f, 0.0f), Transform::kParentSpace);
        t.T(A).SetTranslation(Vector3(1.0f, 0.0f, 0.0f), Transform::kParentSpace);
        ASSERT_TRUE(t.objects[Q]->CreateAttributes(ObjectAttributes::kTypeGroup, false));
        ASSERT_TRUE(t.objects[P]->CreateAttributes(ObjectAttributes::kTypeGroup, false));
        ASSERT_TRUE(t.objects[Q]->GetGroupAttributes()->AddChild(t.objects[P], false, -1));
        ASSERT_TRUE(t.objects[P]->GetGroupAttributes()->AddChild(t.objects[A], false, -1));
        t.Refresh();
    };
    const Setup inScene = [&scene](ObjectPackageTest& t) { ASSERT_TRUE(scene.AddObject(t.objects[A])); };

    // The largest finite float. Bounds of a bad handle are answered as an inside-out box, with the
    // minimum at +kMax and the maximum at -kMax.
    const float kMax = 3.4028235e38f;
    struct Case
    {
        const char*       name;
        Setup             setup;
        std::vector<Call> calls; // the last one's results are checked
        Results           wanted;
    };
    // Re-parenting happens in two steps, and the numbers show it. Leaving P turns A's local (1, 0,
    // 0) into its global (11, 0, 0). With the last argument true, that place is kept under the new
    // parent. With false the values are reused as they stand: under Q at (0, 5, 0) they give (11,
    // 5, 0), and back under P at 10 they give 21. The kind argument is a mask: 20 is 16 for a
    // shape plus 4 for a light, 2 asks for a group, and 0 for none of them.
    const Case cases[] = {
        // ---- identity
        {"hash code", identities, {{"getHashCode", {A}}}, {"00000012"}},
        {"hash code of a run-time object", identities, {{"getHashCode", {B}}}, {"80000008"}},
        {"hash code of a bad handle", none, {{"getHashCode", {Bad}}}, {"00000000"}},
        {"two handles of one parent", family, {{"getParent", {A}}, {"getParent", {B}}, {"isEqualTo", {Got0, Got1}}}, {kYes}},
        {"two bad handles are equal", none, {{"isEqualTo", {Bad, Bad}}}, {kYes}},
        {"one bad handle", none, {{"isEqualTo", {A, Bad}}}, {kNo}},
        {"two objects", none, {{"isEqualTo", {A, B}}}, {kNo}},
        {"dummy is a dummy", identities, {{"isKindOf", {A, 0}}}, {kYes}},
        {"shape is no dummy", identities, {{"isKindOf", {B, 0}}}, {kNo}},
        {"light is a shape or a light", identities, {{"isKindOf", {Q, 20}}}, {kYes}},
        {"shape is no light", identities, {{"isKindOf", {B, 4}}}, {kNo}},
        {"bad handle is no dummy", none, {{"isKindOf", {Bad, 0}}}, {kNo}},
        {"any controller", identities, {{"hasController", {A, 0}}}, {kYes}},
        {"-1 asks for any controller", identities, {{"hasController", {A, -1}}}, {kYes}},
        {"sound controller", identities, {{"hasController", {A, 5}}}, {kYes}},
        {"no AI controller", identities, {{"hasController", {A, 1}}}, {kNo}},
        {"AI controller", identities, {{"hasController", {B, 1}}}, {kYes}},
        {"controller type 6", identities, {{"hasController", {B, 6}}}, {kNo}},
        {"no controller at all", identities, {{"hasController", {P, 0}}}, {kNo}},
        {"model name", identities, {{"getModelName", {A}}}, {"Crate"}},
        {"no model", identities, {{"getModelName", {P}}}, {""}},
        {"model name of a bad handle", none, {{"getModelName", {Bad}}}, {""}},
        // ---- hierarchy
        {"scene of an object in a scene", inScene, {{"getScene", {A}}}, {H("@S")}},
        {"scene of an object outside", none, {{"getScene", {A}}}, {H("@no scene")}},
        {"scene of a bad handle", none, {{"getScene", {Bad}}}, {kNil}},
        {"parent of a root", family, {{"getParent", {P}}}, {kNil}},
        {"parent of a child", family, {{"getParent", {B}}}, {H("@P")}},
        {"child count", family, {{"getChildCount", {P}}}, {2}},
        {"child count of a non-group", family, {{"getChildCount", {A}}}, {0}},
        {"child -1 is the first", family, {{"getChildAt", {P, -1}}}, {H("@A")}},
        {"second child", family, {{"getChildAt", {P, 1}}}, {H("@B")}},
        {"child at the count", family, {{"getChildAt", {P, 2}}}, {kNil}},
        {"child of a non-group", family, {{"getChildAt", {A, 0}}}, {kNil}},
        {"group: count", family, {{"group.getSubObjectCount", {P}}}, {2}},
        {"group: count of a non-group", family, {{"group.getSubObjectCount", {A}}}, {0}},
        {"group: count of a bad handle", family, {{"group.getSubObjectCount", {Bad}}}, {0}},
        {"group: first", family, {{"group.getSubObjectAt", {P, 0}}}, {H("@A")}},
        {"group: second", family, {{"group.getSubObjectAt", {P, 1}}}, {H("@B")}},
        {"group: at the count", family, {{"group.getSubObjectAt", {P, 2}}}, {kNil}},
        {"root: placement kept", onlyChild, {{"setParent", {A, kNilArg, kFalseArg}}, {"getTranslation", {A, 0}}}, {11, 0, 0}},
        {"root: local values are the global ones", onlyChild, {{"setParent", {A, kNilArg, kFalseArg}}, {"getTranslation", {A, 1}}}, {11, 0, 0}},
        {"root: no parent", onlyChild, {{"setParent", {A, kNilArg, kFalseArg}}, {"getParent", {A}}}, {kNil}},
        {"root: old parent empty", onlyChild, {{"setParent", {A, kNilArg, kFalseArg}}, {"getChildCount", {P}}}, {0}},
        {"root: old parent no group", onlyChild, {{"setParent", {A, kNilArg, kFalseArg}}, {"isKindOf", {P, 2}}}, {kNo}},
        {"root: a bad parent handle", family, {{"setParent", {A, Bad, kTrueArg}}, {"getTranslation", {A, 0}}}, {11, 0, 0}},
        {"root: the other child stays", family, {{"setParent", {A, Bad, kTrueArg}}, {"getChildAt", {P, 0}}}, {H("@B")}},
        {"keep global under another", family, {{"setParent", {A, Q, kTrueArg}}, {"getTranslation", {A, 0}}}, {11, 0, 0}},
        {"keep global: new parent", family, {{"setParent", {A, Q, kTrueArg}}, {"getParent", {A}}}, {H("@Q")}},
        {"keep global: new group", family, {{"setParent", {A, Q, kTrueArg}}, {"getChildAt", {Q, 0}}}, {H("@A")}},
        {"keep local values of a root", none,
         {{"setTranslation", {Q, 0, 5, 0, 1}}, {"setTranslation", {A, 1, 0, 0, 1}}, {"setParent", {A, Q, kFalseArg}}, {"getTranslation", {A, 0}}},
         {1, 5, 0}},
        {"keep local values: the old parent's removal kept the global ones", family,
         {{"setParent", {A, Q, kFalseArg}}, {"getTranslation", {A, 0}}}, {11, 5, 0}},
        {"own parent", family, {{"setParent", {A, A, kFalseArg}}, {"getParent", {A}}}, {kNil}},
        {"own parent: placement kept", family, {{"setParent", {A, A, kFalseArg}}, {"getTranslation", {A, 0}}}, {11, 0, 0}},
        {"own parent: no group made", none, {{"setParent", {A, A, kFalseArg}}, {"isKindOf", {A, 2}}}, {kNo}},
        {"descendant parent", chain, {{"setParent", {P, A, kTrueArg}}, {"getParent", {P}}}, {kNil}},
        {"descendant parent: placement kept", chain, {{"setParent", {P, A, kTrueArg}}, {"getTranslation", {P, 0}}}, {10, 5, 0}},
        {"descendant parent: child stays", chain, {{"setParent", {P, A, kTrueArg}}, {"getParent", {A}}}, {H("@P")}},
        {"descendant parent: no group made", chain, {{"setParent", {P, A, kTrueArg}}, {"isKindOf", {A, 2}}}, {kNo}},
        {"current parent: last child", family, {{"setParent", {A, P, kTrueArg}}, {"getChildAt", {P, 1}}}, {H("@A")}},
        {"current parent kept global", family, {{"setParent", {A, P, kTrueArg}}, {"getTranslation", {A, 0}}}, {11, 0, 0}},
        {"current parent on the former global values", family, {{"setParent", {A, P, kFalseArg}}, {"getTranslation", {A, 0}}}, {21, 0, 0}},
        {"bad object", family, {{"setParent", {Bad, Q, kTrueArg}}, {"getChildCount", {P}}}, {2}},
        // ---- states
        {"reflection off on a parent", family, {{"setCanBeReflected", {P, kFalseArg}}, {"canBeReflected", {A}}}, {kNo}},
        {"reflection back on", family, {{"setCanBeReflected", {P, kFalseArg}}, {"setCanBeReflected", {P, kTrueArg}}, {"canBeReflected", {A}}}, {kYes}},
        {"refraction off on a parent", family, {{"setCanBeRefracted", {P, kFalseArg}}, {"canBeRefracted", {B}}}, {kNo}},
        {"refraction off on the child only", family, {{"setCanBeRefracted", {A, kFalseArg}}, {"canBeRefracted", {P}}}, {kYes}},
        {"occlusion off on a parent leaves the child", family, {{"setCanBeOccluded", {P, kFalseArg}}, {"canBeOccluded", {A}}}, {kYes}},
        {"occlusion off on the object", family, {{"setCanBeOccluded", {P, kFalseArg}}, {"canBeOccluded", {P}}}, {kNo}},
        {"hidden parent hides the child", family, {{"setVisible", {P, kFalseArg}}, {"isVisible", {B}}}, {kNo}},
        {"shown again", family, {{"setVisible", {P, kFalseArg}}, {"setVisible", {P, kTrueArg}}, {"isVisible", {A}}}, {kYes}},
        {"hidden child leaves the parent", family, {{"setVisible", {A, kFalseArg}}, {"isVisible", {P}}}, {kYes}},
        {"a new object is active", none, {{"isActive", {A}}}, {kYes}},
        {"states of a bad handle", none, {{"canBeReflected", {Bad}}}, {kNo}},
        {"visibility of a bad handle", none, {{"isVisible", {Bad}}}, {kNo}},
        {"occlusion of a bad handle", none, {{"canBeOccluded", {Bad}}}, {kNo}},
        {"activity of a bad handle", none, {{"isActive", {Bad}}}, {kNo}},
        // ---- bounds
        {"box minimum", none, {{"setTranslation", {A, 1, 2, 3, 0}}, {"getBoundingBoxMin", {A}}}, {0.5, 1.5, 2.5}},
        {"box maximum", none, {{"setTranslation", {A, 1, 2, 3, 0}}, {"getBoundingBoxMax", {A}}}, {1.5, 2.5, 3.5}},
        {"sphere centre", none, {{"setTranslation", {A, 1, 2, 3, 0}}, {"getBoundingSphereCenter", {A}}}, {1, 2, 3}},
        {"sphere radius", none, {{"setTranslation", {A, 1, 2, 3, 0}}, {"getBoundingSphereRadius", {A}}}, {0.8660254}},
        {"group box", family, {{"getBoundingBoxMax", {P}}}, {11.5, 0.5, 0.5}},
        {"group box after a child moved", family, {{"getBoundingBoxMax", {P}}, {"translate", {A, 0, 3, 0, 0}}, {"getBoundingBoxMax", {P}}}, {11.5, 3.5, 0.5}},
        {"group box after a re-parenting", family, {{"getBoundingBoxMin", {P}}, {"setParent", {B, Q, kTrueArg}}, {"getBoundingBoxMin", {P}}}, {10.5, -0.5, -0.5}},
        {"centre of a bad handle", none, {{"getBoundingSphereCenter", {Bad}}}, {kMax, kMax, kMax}},
        {"minimum of a bad handle", none, {{"getBoundingBoxMin", {Bad}}}, {kMax, kMax, kMax}},
        {"maximum of a bad handle", none, {{"getBoundingBoxMax", {Bad}}}, {-kMax, -kMax, -kMax}},
        {"radius of a bad handle", none, {{"getBoundingSphereRadius", {Bad}}}, {0}},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            MakeObjects();
            c.setup(*this);
            Results got;
            for (const Call& call : c.calls) got = Run(call, native);
            EXPECT_TRUE(Same(got, c.wanted)) << (native ? "native: " : "Lua: ") << c.name << ": got " << Show(got) << ", wanted " << Show(c.wanted);
            // One scene serves the whole table, so it is emptied before the next case drops and
            // remakes the objects it may hold.
            scene.Clear();
        }
    // The scene handle of an object outside every scene is a real entry of kind 4 that resolves
    // to no scene, so every scene function given it answers its neutral result.
    MakeObjects();
    const Results outside = RunNative({"getScene", {A}});
    ASSERT_EQ(outside.size(), 1u);
    // MakeObjects cleared the list and getScene answered one handle, so index 0 is that handle.
    const AIScriptHost::HandleEntry* entry = host->GetHandleEntry(gotHandles[0]);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind & 0xffu, uint32_t(AIScriptHost::kHandleScene));
    // Shows the difference between the entry and its target: the handle is in the table with the
    // right kind, yet resolving it gives null just as an invalid handle would.
    EXPECT_EQ(AIScriptAPI::ResolveHandle(gotHandles[0], AIScriptHost::kHandleScene), nullptr);
    DropObjects();
}

// Looks past the script answers at the object's own fields: which bit each switch touches, that
// the other bits stay as they were, and that distances and times are stored without sorting or
// clamping.
TEST_F(ObjectPackageTest, StateSwitchesSetTheirBitsAndThresholdsAreStoredAsGiven)
{
    OpenObjectPackage();
    struct Switch
    {
        const char* entry;
        uint32_t    bit;
        // True where the flag says "cannot" while the function says "can": setCanBeReflected(true)
        // has to clear its bit.
        bool        inverted;
    };
    const Switch switches[] = {
        {"enableDistanceClipping", Object::kStateDistanceClipping, false}, {"enableDistanceActivation", Object::kStateDistanceActivation, false},
        {"enableFrustumActivation", Object::kStateFrustumActivation, false}, {"setVisible", Object::kStateVisible, false},
        {"setCanBeReflected", Object::kStateCannotBeReflected, true}, {"setCanBeRefracted", Object::kStateCannotBeRefracted, true},
        {"setCanBeOccluded", Object::kStateCannotBeOccluded, true},
    };
    // Holds the four flags to fixed numbers, 0x400b together, so a renumbering of the enum does
    // not slip by the tests that use the names.
    EXPECT_EQ(Object::kStateDistanceClipping | Object::kStateDistanceActivation | Object::kStateFrustumActivation | Object::kStateVisible,
              0x8u | 0x2u | 0x4000u | 0x1u);
    for (bool native : {false, true})
    {
        MakeObjects();
        for (const Switch& s : switches)
            for (bool on : {true, false, true, false})
            {
                // Taken afresh before each call and compared afterwards. The sequence true, false,
                // true, false makes each switch change its bit in both directions whatever the
                // object started with.
                const uint32_t others = objects[A]->GetStateFlags() & ~s.bit;
                Run({s.entry, {A, on ? kTrueArg : kFalseArg}}, native);
                // Equal truth values cancel: on with an inverted switch wants the bit clear, off
                // with an inverted switch wants it set.
                EXPECT_EQ(objects[A]->TestStateFlag(s.bit), on != s.inverted) << s.entry << " " << on << (native ? " (native)" : "");
                EXPECT_EQ(objects[A]->GetStateFlags() & ~s.bit, others) << s.entry;
            }
        // Stored as given: negative, reversed, huge.
        const float values[][2] = {{-5.0f, -10.0f}, {300.0f, 2.0f}, {1e30f, 0.1f}};
        for (const auto& v : values)
        {
            Run({"setDistanceClippingThresholds", {A, v[0], v[1]}}, native);
            // Compared exactly, without tolerance, as the values should pass through without
            // arithmetic. The pairs include an out distance smaller than the in distance, which
            // must not be swapped.
            EXPECT_EQ(objects[A]->GetClippingInDistance(), v[0]);
            EXPECT_EQ(objects[A]->GetClippingOutDistance(), v[1]);
            // The pair goes in the other way round, so the clipping and activation distances of
            // the object differ and a setter that wrote to the wrong pair would show.
            Run({"setDistanceActivationThresholds", {A, v[1], v[0]}}, native);
            EXPECT_EQ(objects[A]->GetActivationInDistance(), v[1]);
            EXPECT_EQ(objects[A]->GetActivationOutDistance(), v[0]);
            Run({"setDistanceClippingFadeTime", {A, v[0]}}, native);
            EXPECT_EQ(objects[A]->GetClippingFadeTime(), v[0]);
        }
        // A hidden parent leaves its children's own bits alone.
        ASSERT_TRUE(objects[P]->CreateAttributes(ObjectAttributes::kTypeGroup, false));
        ASSERT_TRUE(objects[P]->GetGroupAttributes()->AddChild(objects[B], false, -1));
        objects[B]->SetStateFlag(Object::kStateVisible, true);
        Run({"setVisible", {P, kFalseArg}}, native);
        // The bit and the answer part ways here: B keeps its own visible bit, but IsVisible also
        // takes the parent into account. Showing P again needs no repair of the children.
        EXPECT_TRUE(objects[B]->TestStateFlag(Object::kStateVisible));
        EXPECT_FALSE(objects[B]->IsVisible());
    }
}

// Moves A between parents that live in different scenes and checks three things along the way:
// which scene finds it, whether the old and new parents are groups, and that the reference counts
// are the starting ones once it is back where it began.
TEST_F(ObjectPackageTest, ReParentingMovesScenesAndGivesBackEveryReference)
{
    OpenObjectPackage();
    for (bool native : {false, true})
    {
        Scene first, second;
        MakeObjects();
        // P a group in the first scene holding A; Q a root of the second scene.
        ASSERT_TRUE(objects[P]->CreateAttributes(ObjectAttributes::kTypeGroup, false));
        ASSERT_TRUE(objects[P]->GetGroupAttributes()->AddChild(objects[A], false, -1));
        ASSERT_TRUE(first.AddObject(objects[P]));
        ASSERT_TRUE(second.AddObject(objects[Q]));
        ASSERT_EQ(objects[A]->GetScene(), &first);
        // Counted after the tree is built and both scenes hold their roots, so that the same
        // arrangement later can be compared with it.
        const uint32_t refA = objects[A]->GetRefCount(), refP = objects[P]->GetRefCount(), refQ = objects[Q]->GetRefCount();

        Run({"setParent", {A, Q, kTrueArg}}, native);
        EXPECT_EQ(objects[A]->GetParent(), objects[Q]);
        EXPECT_EQ(objects[A]->GetScene(), &second) << native;
        // Being gone from the old scene is checked by lookup as well as through GetScene, because
        // the object's own pointer could be right while the scene still lists it.
        EXPECT_EQ(first.GetObjectByID(objects[A]->GetID()), nullptr);
        EXPECT_EQ(second.GetObjectByID(objects[A]->GetID()), objects[A]);
        // P lost its only child and with it the group attributes, while Q, which was no group
        // before, got them from setParent. Code that holds a pointer to a parent's group
        // attributes must expect it to go stale over such a call.
        EXPECT_FALSE(objects[P]->HasKind(ObjectAttributes::kTypeGroup));
        EXPECT_TRUE(objects[Q]->HasKind(ObjectAttributes::kTypeGroup));
        // A root keeps its scene.
        Run({"setParent", {A, kNilArg, kTrueArg}}, native);
        EXPECT_EQ(objects[A]->GetScene(), &second);
        EXPECT_FALSE(objects[Q]->HasKind(ObjectAttributes::kTypeGroup));
        Run({"setParent", {A, P, kTrueArg}}, native);
        EXPECT_EQ(objects[A]->GetScene(), &first);
        EXPECT_EQ(objects[P]->GetGroupAttributes()->GetChildAt(0), objects[A]);
        // Re-parenting under the current parent changes no count either.
        Run({"setParent", {A, P, kFalseArg}}, native);
        // By now A is back under P and Q is a plain object again, as when the counts were taken. A
        // difference would mean that one of the moves kept or dropped a reference too many.
        EXPECT_EQ(objects[A]->GetRefCount(), refA) << native;
        EXPECT_EQ(objects[P]->GetRefCount(), refP) << native;
        EXPECT_EQ(objects[Q]->GetRefCount(), refQ) << native;

        // A parent outside every scene takes its new child out of its scene.
        Object* loose = kernel.GetObjectFactory()->CreateObject(0, 0x80000400u);
        // This object is in none of the four slots, so a Call cannot name it. The handle is made
        // by hand and the two adapters are driven directly below.
        const uint32_t looseHandle = host->RegisterHandle(AIScriptHost::kHandleObject, loose, false);
        if (native)
        {
            Value in[3], out[1];
            in[0].SetHandle(HandleOf(A));
            in[1].SetHandle(looseHandle);
            in[2].SetBoolean(true);
            NativeOf("setParent")(3, in, out);
        }
        else
        {
            lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(looseHandle)));
            lua_setglobal(lua, "loose");
            lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(HandleOf(A))));
            lua_setglobal(lua, "a");
            ASSERT_TRUE(host->RunString("object.setParent(a, loose, true)"));
        }
        EXPECT_EQ(objects[A]->GetParent(), loose);
        EXPECT_EQ(objects[A]->GetScene(), nullptr);
        EXPECT_EQ(first.GetObjectByID(objects[A]->GetID()), nullptr);
        // The link must go before loose is released, as DropObjects walks the four slots and would
        // meet a parent that is already gone.
        loose->GetGroupAttributes()->RemoveChild(objects[A]);
        loose->Release();
        // Unlinks and gives up the test's references while both scenes still exist; the scenes
        // then let go of P and Q.
        DropObjects();
        first.Clear();
        second.Clear();
    }
}

// Follows forceInactive on a tree two levels deep. The call sets a state flag at once, but the
// answer of isActive changes when the scene next updates.
TEST_F(ObjectPackageTest, ForcedInactivityReachesTheDescendantsAtTheNextSceneUpdate)
{
    OpenObjectPackage();
    for (bool native : {false, true})
    {
        Scene scene;
        MakeObjects();
        // P holds A and B; B holds Q.
        ASSERT_TRUE(objects[P]->CreateAttributes(ObjectAttributes::kTypeGroup, false));
        ASSERT_TRUE(objects[B]->CreateAttributes(ObjectAttributes::kTypeGroup, false));
        ASSERT_TRUE(objects[P]->GetGroupAttributes()->AddChild(objects[A], false, -1));
        ASSERT_TRUE(objects[P]->GetGroupAttributes()->AddChild(objects[B], false, -1));
        ASSERT_TRUE(objects[B]->GetGroupAttributes()->AddChild(objects[Q], false, -1));
        ASSERT_TRUE(scene.AddObject(objects[P]));
        int frame = 0;
        // Gives the objects their first activity; the checks that they turn inactive later would
        // mean little if they had not been active.
        scene.Update(0.016f, ++frame);
        // Asks both adapters and wants both to say yes. For the inactive checks this means that at
        // least one of them has to report it.
        auto active = [&](Target t) { return RunNative({"isActive", {t}})[0].number != 0.0 && RunLua({"isActive", {t}})[0].number != 0.0; };
        for (Target t : {P, A, B, Q}) EXPECT_TRUE(active(t));

        Run({"forceInactive", {P, kTrueArg, kTrueArg}}, native);
        // The last argument asks for the descendants too, and the flag reaches Q, the grandchild,
        // within the call itself.
        for (Target t : {P, A, B, Q}) EXPECT_TRUE(objects[t]->TestStateFlag(Object::kStateForcedInactive)) << t;
        // The activity changes at the update, not before.
        EXPECT_TRUE(active(Q));
        scene.Update(0.016f, ++frame);
        for (Target t : {P, A, B, Q}) EXPECT_FALSE(active(t)) << t << (native ? " (native)" : "");

        Run({"forceInactive", {P, kFalseArg, kTrueArg}}, native);
        scene.Update(0.016f, ++frame);
        for (Target t : {P, A, B, Q}) EXPECT_TRUE(active(t)) << t;

        // Without recursion only the object.
        Run({"forceInactive", {B, kTrueArg, kFalseArg}}, native);
        // Here the recursive argument is false, so the flag has to stay off on Q although Q is B's
        // child.
        EXPECT_TRUE(objects[B]->TestStateFlag(Object::kStateForcedInactive));
        for (Target t : {P, A, Q}) EXPECT_FALSE(objects[t]->TestStateFlag(Object::kStateForcedInactive)) << t;
        scene.Update(0.016f, ++frame);
        EXPECT_FALSE(active(B));
        // An inactive parent alone does not make its child inactive: Q carries no flag of its own
        // and stays active after the update.
        EXPECT_TRUE(active(Q));
        DropObjects();
        scene.Clear();
    }
}

// Checks that a handler can change the tree and read the result within the same call, even though
// this happens while the scene is in the middle of its update.
TEST_F(ObjectPackageTest, AHandlerSeesItsReParentingInTheSameCall)
{
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    // The handler leaves its findings in globals: the count must already include the new child,
    // and comparing child 0 with itself goes through isEqualTo because two handles of one object
    // need not be the same value.
    const std::string onInit =
        "function Joiner.onInit()\n"
        "  object.setParent(this.getObject(), hGroup, true)\n"
        "  nSeen = object.getChildCount(hGroup)\n"
        "  bSeen = object.isEqualTo(object.getChildAt(hGroup, 0), this.getObject())\n"
        "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Joiner", {}, {}, {}, {{"onInit", onInit}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());

    Scene   scene;
    Object* group  = kernel.GetObjectFactory()->CreateObject(0, 0x80000500u);
    Object* joiner = kernel.GetObjectFactory()->CreateObject(0, 0x80000501u);
    ASSERT_TRUE(joiner->CreateAIController());
    ASSERT_NE(joiner->GetAIController()->AddInstance(model), nullptr);
    ASSERT_TRUE(scene.AddObject(group));
    ASSERT_TRUE(scene.AddObject(joiner));
    // The group is passed as a global handle that the test registers, since the model has no
    // variable for it. Both objects are roots of the scene when onInit starts.
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleObject, group, false))));
    lua_setglobal(lua, "hGroup");

    scene.Update(0.016f, 1);
    lua_getglobal(lua, "nSeen");
    EXPECT_EQ(lua_tonumber(lua, -1), 1.0);
    lua_getglobal(lua, "bSeen");
    EXPECT_TRUE(lua_toboolean(lua, -1));
    lua_pop(lua, 2);
    EXPECT_EQ(joiner->GetParent(), group);
    // The scene lets go first; then the test gives up its references to the child, the parent and
    // the model.
    scene.Clear();
    joiner->Release();
    group->Release();
    model->Release();
}

namespace
{
// "AI/Walker": initial state Idle, handlers that record what they get, variables of every kind
// the entries convert; "AI/Plain": nothing; "AI/Caller": the model whose handlers call.
struct WalkerModels
{
    // Builds the three models in memory, adds the variables that the recipe does not cover, saves
    // them and copies the files to where lookup by name finds them. Success is reported through
    // saved, which tests must check along with the pointers before use.
    explicit WalkerModels(const TempDir& dir)
    {
        using namespace AIScriptKit;
        std::filesystem::create_directories(dir.File("Resources/AIModels/AI"));
        // Makes the recorded arguments comparable. select('#', ...) keeps the count right when
        // nils are among them, and each handle is replaced by "object " and the hash code, as
        // handle values differ from run to run while identifiers are fixed by the tests. The
        // function rec comes from the recorder script, which a test must run before events arrive.
        const std::string record =
            "function Walker.onHit(...)\n"
            "  local n, t = select('#', ...), {...}\n"
            "  for i = 1, n do if type(t[i]) == 'userdata' then t[i] = 'object ' .. object.getHashCode(t[i]) end end\n"
            "  rec('onHit', unpack(t, 1, n))\n"
            "end";
        // "n" is the number variable and Idle the initial state. Beside the recording handlers
        // stand special ones: onLoop sends itself the next event without end, onRemoveSelf tries
        // to remove the running model, and onAsk has another object try the same.
        walker = BuildModel(dir, ModelRecipe("AI/Walker", {"n"}, {}, {{"Idle", "function Walker.Idle_onEnter() rec('Idle') end"}},
                                             {{"onHit", record},
                                              {"onInit", "function Walker.onInit() rec('onInit') end"},
                                              {"onActivate", "function Walker.onActivate() rec('onActivate') end"},
                                              {"onSet", "function Walker.onSet(v) gSet = v end"},
                                              {"onLoop", "function Walker.onLoop(n) gDepth = n object.sendEventImmediate(this.getObject(), 'Walker', 'onLoop', n + 1) gReturned = (gReturned or 0) + 1 end"},
                                              {"onRemoveSelf", "function Walker.onRemoveSelf() object.removeAIModel(this.getObject(), 'AI/Walker') gCount = object.getAIModelCount(this.getObject()) end"},
                                              {"onAsk", "function Walker.onAsk(h) object.sendEventImmediate(h, 'Caller', 'onRemoveWalker', this.getObject()) end"}},
                                             "Idle"));
        AIModelVariable text, link, table, other;
        text.value.SetString("");
        // Storing a null object gives the variable the object type, so that later conversions are
        // made towards an object although it names nothing yet.
        AIVariable::SetObject(link.value, nullptr);
        AIVariable::SetType(table.value, AIVariable::kTypeTable);
        AIVariable::SetType(other.value, AIVariable::kTypeTable);
        walker->GetVariables().Add(String("s"), text);
        walker->GetVariables().Add(String("o"), link);
        walker->GetVariables().Add(String("t"), table);
        walker->GetVariables().Add(String("u"), other);
        plain  = BuildModel(dir, ModelRecipe("AI/Plain"));
        // onCall makes handles, sends an immediate event and uses the handles after it.
        const std::string call =
            "function Caller.onCall(h)\n"
            "  local t = object.getAIVariable(h, 'Walker', 't')\n"
            "  local before = object.getHashCode(h)\n"
            "  object.sendEventImmediate(h, 'Walker', 'onHit', h)\n"
            "  gSame = object.getHashCode(h) == before\n"
            "  gCopied = object.setAIVariable(h, 'Walker', 'u', t)\n"
            "end";
        // onRun is the handler through which RunLua runs its chunks. Packing with select('#', ...)
        // keeps nil answers, which a plain table constructor would lose count of.
        callerModel = BuildModel(dir, ModelRecipe("AI/Caller", {}, {}, {},
                                                  {{"onCall", call},
                                                   {"onRun", "function Caller.onRun() local function pack(...) return {n = select('#', ...), ...} end gOut = pack(gBody()) end"},
                                                   {"onRemoveWalker", "function Caller.onRemoveWalker(h) object.removeAIModel(h, 'AI/Walker') gWalkers = object.getAIModelCount(h) end"}}));
        // The factory finds them by name from their files, which it reads with their folders
        // in front of the resource folders.
        std::filesystem::create_directories(dir.File("AI/Resources/AIModels"));
        // Once saved is false the chain stops at it, so a model that is null or was not written
        // keeps the result false and later ones are not saved.
        for (AIModel* m : {walker, plain, callerModel}) saved = saved && m && m->Save();
        for (const char* name : {"Walker", "Plain", "Caller"})
            std::filesystem::copy_file(dir.File(std::string("Resources/AIModels/AI/") + name + ".aim"),
                                       dir.File(std::string("AI/Resources/AIModels/") + name + ".aim"));
    }
    bool saved = true;
    ~WalkerModels()
    {
        for (AIModel* m : {walker, plain, callerModel})
            if (m) m->Release();
    }
    AIModel* walker      = nullptr;
    AIModel* plain       = nullptr;
    AIModel* callerModel = nullptr;
};
} // namespace

// Tries the model and variable functions as from a handler of a model in folder "AI", because
// names are resolved against the folder of the calling model. The parts after the table cover what
// a list of answers cannot show: object links, log lines, table copies and refused removals.
TEST_F(ObjectPackageTest, AIModelsAndVariablesThroughBothAdapters)
{
    OpenObjectPackage();
    WalkerModels models(dir);
    ASSERT_TRUE(models.walker && models.plain && models.callerModel && models.saved);
    // The calls run as from a handler of "AI/Caller", whose folder names resolve against.
    Object* callerObject = kernel.GetObjectFactory()->CreateObject(0, 0x80000600u);
    ASSERT_TRUE(callerObject->CreateAIController());
    // This instance stands on the stack during the calls. It belongs to an object outside the
    // fixture's slots, so remaking those does not remove it.
    AIInstance* caller = callerObject->GetAIController()->AddInstance(models.callerModel);
    ASSERT_NE(caller, nullptr);

    typedef std::function<void(ObjectPackageTest&)> Setup;
    const Setup none = [](ObjectPackageTest&) {};
    AIModel* walker = models.walker;
    // Attaches the model directly by pointer, without the lookup by name that the addAIModel rows
    // test.
    const Setup walking = [walker](ObjectPackageTest& t) {
        ASSERT_TRUE(t.objects[A]->CreateAIController());
        ASSERT_NE(t.objects[A]->GetAIController()->AddInstance(walker), nullptr);
    };
    struct Case
    {
        const char*       name;
        Setup             setup;
        std::vector<Call> calls; // the last one's results are checked
        Results           wanted;
    };
    // Two kinds of name are in play. addAIModel and removeAIModel go by the resource name,
    // "AI/Walker", and adding may leave out the caller's folder; removing "Walker" changes
    // nothing. The has, state and variable functions go by the bare model name, and refuse the
    // resource name. Values are converted to the variable's own type or refused: "12" becomes 12,
    // 2.5 becomes "2.5", but true into a number answers no and leaves 0.
    const Case cases[] = {
        // ---- models
        {"add by the caller's folder", none, {{"addAIModel", {A, "Walker"}}}, {kYes}},
        {"added under its resource name", none, {{"addAIModel", {A, "Walker"}}, {"getAIModelNameAt", {A, 0}}}, {"AI/Walker"}},
        {"name at the count", none, {{"addAIModel", {A, "Walker"}}, {"getAIModelNameAt", {A, 1}}}, {""}},
        {"added twice is true", none, {{"addAIModel", {A, "Walker"}}, {"addAIModel", {A, "Walker"}}}, {kYes}},
        {"added twice is there once", none, {{"addAIModel", {A, "Walker"}}, {"addAIModel", {A, "Walker"}}, {"getAIModelCount", {A}}}, {1}},
        {"a second model follows", walking, {{"addAIModel", {A, "Plain"}}, {"getAIModelNameAt", {A, 1}}}, {"AI/Plain"}},
        {"unknown model", none, {{"addAIModel", {A, "Nothing"}}}, {kNo}},
        {"unknown model attaches nothing", none, {{"addAIModel", {A, "Nothing"}}, {"getAIModelCount", {A}}}, {0}},
        {"a name out of the data directory", none, {{"addAIModel", {A, "../../x"}}}, {kNo}},
        {"resource name is no model name", walking, {{"hasAIModel", {A, "AI/Walker"}}}, {kNo}},
        {"model name", walking, {{"hasAIModel", {A, "Walker"}}}, {kYes}},
        {"model name of another", walking, {{"hasAIModel", {A, "Plain"}}}, {kNo}},
        {"handler of the model", walking, {{"hasAIEventHandler", {A, "Walker", "onHit"}}}, {kYes}},
        {"handler it lacks", walking, {{"hasAIEventHandler", {A, "Walker", "onMiss"}}}, {kNo}},
        {"handler by the resource name", walking, {{"hasAIEventHandler", {A, "AI/Walker", "onHit"}}}, {kNo}},
        {"removal by the model name", walking, {{"removeAIModel", {A, "Walker"}}, {"getAIModelCount", {A}}}, {1}},
        {"removal by the resource name", walking, {{"removeAIModel", {A, "AI/Walker"}}, {"getAIModelCount", {A}}}, {0}},
        {"the last removal drops the controller", walking, {{"removeAIModel", {A, "AI/Walker"}}, {"hasController", {A, 1}}}, {kNo}},
        {"state before any update", walking, {{"getAIState", {A, "Walker"}}}, {"Idle"}},
        {"state right after adding", none, {{"addAIModel", {A, "Walker"}}, {"getAIState", {A, "Walker"}}}, {"Idle"}},
        {"no initial state", none, {{"addAIModel", {A, "Plain"}}, {"getAIState", {A, "Plain"}}}, {""}},
        {"state of no instance", walking, {{"getAIState", {A, "Plain"}}}, {""}},
        // ---- variables
        {"number from digits", walking, {{"setAIVariable", {A, "Walker", "n", "12"}}}, {kYes}},
        {"number stored", walking, {{"setAIVariable", {A, "Walker", "n", "12"}}, {"getAIVariable", {A, "Walker", "n"}}}, {12}},
        {"number from a boolean", walking, {{"setAIVariable", {A, "Walker", "n", kTrueArg}}}, {kNo}},
        {"number kept", walking, {{"setAIVariable", {A, "Walker", "n", kTrueArg}}, {"getAIVariable", {A, "Walker", "n"}}}, {0}},
        {"string from a number", walking, {{"setAIVariable", {A, "Walker", "s", 2.5}}, {"getAIVariable", {A, "Walker", "s"}}}, {"2.5"}},
        {"object from nil", walking, {{"setAIVariable", {A, "Walker", "o", kNilArg}}}, {kYes}},
        {"no object", walking, {{"setAIVariable", {A, "Walker", "o", kNilArg}}, {"getAIVariable", {A, "Walker", "o"}}}, {kNil}},
        {"table variable", walking, {{"getAIVariable", {A, "Walker", "t"}}}, {H("@table")}},
        {"table from its handle", walking, {{"getAIVariable", {A, "Walker", "t"}}, {"setAIVariable", {A, "Walker", "u", Got0}}}, {kYes}},
        {"table from an object handle", walking, {{"setAIVariable", {A, "Walker", "u", B}}}, {kNo}},
        {"unknown model variable", walking, {{"getAIVariable", {A, "Nope", "n"}}}, {kNil}},
        {"unknown model set", walking, {{"setAIVariable", {A, "Nope", "n", 1}}}, {kNo}},
        {"unknown variable", walking, {{"getAIVariable", {A, "Walker", "zz"}}}, {kNil}},
        {"unknown variable set", walking, {{"setAIVariable", {A, "Walker", "zz", 1}}}, {kNo}},
        {"variable by the resource name", walking, {{"getAIVariable", {A, "AI/Walker", "n"}}}, {kNil}},
        {"no controller", none, {{"getAIVariable", {A, "Walker", "n"}}}, {kNil}},
        {"no controller set", none, {{"setAIVariable", {A, "Walker", "n", 1}}}, {kNo}},
        // ---- the inactive-event switch
        {"receives when inactive", none, {{"setReceivesCustomAIEventsWhenInactive", {A, kTrueArg}}, {"getReceivesCustomAIEventsWhenInactive", {A}}}, {kYes}},
        {"receives no more", none,
         {{"setReceivesCustomAIEventsWhenInactive", {A, kTrueArg}}, {"setReceivesCustomAIEventsWhenInactive", {A, kFalseArg}},
          {"getReceivesCustomAIEventsWhenInactive", {A}}},
         {kNo}},
        {"receives by default", none, {{"getReceivesCustomAIEventsWhenInactive", {A}}}, {kNo}},
        // ---- invalid handles
        {"bad: add", none, {{"addAIModel", {Bad, "Walker"}}}, {kNo}},
        {"bad: count", none, {{"getAIModelCount", {Bad}}}, {0}},
        {"bad: name", none, {{"getAIModelNameAt", {Bad, 0}}}, {""}},
        {"bad: has", none, {{"hasAIModel", {Bad, "Walker"}}}, {kNo}},
        {"bad: handler", none, {{"hasAIEventHandler", {Bad, "Walker", "onHit"}}}, {kNo}},
        {"bad: get", none, {{"getAIVariable", {Bad, "Walker", "n"}}}, {kNil}},
        {"bad: set", none, {{"setAIVariable", {Bad, "Walker", "n", 1}}}, {kNo}},
        {"bad: state", none, {{"getAIState", {Bad, "Walker"}}}, {""}},
        {"bad: receives", none, {{"getReceivesCustomAIEventsWhenInactive", {Bad}}}, {kNo}},
        {"bad: remove", walking, {{"removeAIModel", {Bad, "AI/Walker"}}}, {}},
        {"bad: set receives", none, {{"setReceivesCustomAIEventsWhenInactive", {Bad, kTrueArg}}}, {}},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            MakeObjects();
            c.setup(*this);
            // Run as one handler, because rows such as "table from its handle" use in the second
            // call a handle that the first one answered. The Lua side also needs the handler to
            // have a calling model at all.
            const Results got = RunAs(caller, c.calls, native);
            EXPECT_TRUE(Same(got, c.wanted)) << (native ? "native: " : "Lua: ") << c.name << ": got " << Show(got) << ", wanted " << Show(c.wanted);
        }

    // An object variable names a run-time object of the game by its identifiers.
    Object* linked = kernel.GetObjectFactory()->CreateObject(0, 0x80000601u);
    // Registered with the game so that the variable can find it again by its identifier; an object
    // known to nobody could not be looked up.
    ASSERT_TRUE(game->AddRuntimeObject(linked->GetID(), linked));
    for (bool native : {false, true})
    {
        MakeObjects();
        walking(*this);
        const uint32_t handle = host->RegisterHandle(AIScriptHost::kHandleObject, linked, false);
        // With the caller on the stack, the two handles stay valid through the setting and the
        // reading below.
        AIInstanceStack::Push(caller, false);
        Value in[4], out[1];
        in[0].SetHandle(HandleOf(A));
        in[1].SetString("Walker");
        in[2].SetString("o");
        in[3].SetHandle(handle);
        if (native) NativeOf("setAIVariable")(4, in, out);
        else
        {
            lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(handle)));
            lua_setglobal(lua, "hLinked");
            lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(HandleOf(A))));
            lua_setglobal(lua, "hA");
            ASSERT_TRUE(host->RunString("object.setAIVariable(hA, 'Walker', 'o', hLinked)"));
        }
        const Results got = Run({"getAIVariable", {A, "Walker", "o"}}, native);
        AIInstanceStack::Pop();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, Answer::kHandle);
        // The handle kind alone would fit any object, and linked is in no slot, so its answer
        // shows as "@?". Reading the variable from C++ settles that it names this very object.
        EXPECT_EQ(AIVariable::GetObject(*objects[A]->GetAIController()->GetInstanceAt(0)->FindVariable("o")), linked);
    }

    for (bool native : {false, true})
    {
        // An unknown name is logged by the factory and leaves an empty controller; a name that
        // leads outside the data directory is refused before any file is opened.
        MakeObjects();
        LogCapture log;
        AIInstanceStack::Push(caller, false);
        Run({"addAIModel", {A, "Nothing"}}, native);
        Run({"addAIModel", {B, "../../x"}}, native);
        AIInstanceStack::Pop();
        // The name in the line is the resolved one: "Nothing" was looked up as "AI/Nothing", in
        // the caller's folder.
        EXPECT_TRUE(log.ContainsSubstring("Could not load resource 'AI/Nothing'"));
        // A failed add still leaves a controller behind, with no instances. Code must not take the
        // presence of a controller as proof that a model runs.
        ASSERT_NE(objects[A]->GetAIController(), nullptr);
        EXPECT_EQ(objects[A]->GetAIController()->GetInstanceCount(), 0u);
        EXPECT_TRUE(log.ContainsSubstring("it leads outside the data directory"));
        ASSERT_NE(objects[B]->GetAIController(), nullptr);
        EXPECT_EQ(objects[B]->GetAIController()->GetInstanceCount(), 0u);

        // A table variable's handle reaches the variable's own table; a copy made from it does
        // not follow later changes of the source.
        MakeObjects();
        walking(*this);
        AIInstance* instance = objects[A]->GetAIController()->GetInstanceAt(0);
        AIVariable* t        = instance->FindVariable("t");
        AIVariable* u        = instance->FindVariable("u");
        ASSERT_TRUE(t && u && t->GetTable() && u->GetTable());
        AIVariable item;
        item.SetNumber(7.0f);
        ASSERT_NE(t->GetTable()->Add(item), t->GetTable()->kInvalidIndex);
        ASSERT_TRUE(AIInstanceStack::Push(caller, false));
        Run({"getAIVariable", {A, "Walker", "t"}}, native);
        ASSERT_EQ(gotHandles.size(), 1u);
        // The handle leads to the variable's table itself and not to a copy, so changes made
        // through it would be seen by the instance.
        EXPECT_EQ(AIScriptAPI::ResolveHandle(gotHandles[0], AIScriptHost::kHandleTable), t->GetTable());
        // Storing through the table handle copies the contents. After it u has one item, 7;
        // changing t's item to 8 below leaves u's at 7, and the two variables keep separate
        // tables.
        EXPECT_TRUE(Same(Run({"setAIVariable", {A, "Walker", "u", Got0}}, native), {kYes}));
        AIInstanceStack::Pop();
        ASSERT_EQ(u->GetTable()->GetCount(), 1u);
        EXPECT_EQ((*u->GetTable())[0].GetNumber(), 7.0f);
        item.SetNumber(8.0f);
        ASSERT_TRUE(AIVariable::SetArrayItem(*t->GetTable(), 0, item));
        EXPECT_EQ((*u->GetTable())[0].GetNumber(), 7.0f);
        EXPECT_NE(u->GetTable(), t->GetTable());
        AIVariable::SetType(item, AIVariable::kTypeNil);

        // An instance on the stack, the calling one or another, is never removed.
        MakeObjects();
        walking(*this);
        AIInstance* own = objects[A]->GetAIController()->GetInstanceAt(0);
        // Standing on the stack is what marks an instance as running. The removal is then skipped
        // without an answer, so the script can tell only by asking for the count afterwards.
        ASSERT_TRUE(AIInstanceStack::Push(own, false));
        Run({"removeAIModel", {A, "AI/Walker"}}, native);
        AIInstanceStack::Pop();
        EXPECT_EQ(objects[A]->GetAIController()->GetInstanceCount(), 1u);
        EXPECT_TRUE(objects[A]->TestStateFlag(Object::kStateHasAIController));
        // The same call succeeds once the instance is off the stack. It was the last one, so the
        // controller and the state flag that announces it go as well.
        Run({"removeAIModel", {A, "AI/Walker"}}, native);
        EXPECT_FALSE(objects[A]->TestStateFlag(Object::kStateHasAIController));
        EXPECT_EQ(objects[A]->GetAIController(), nullptr);
    }
    DropObjects();
    linked->Release();
    callerObject->Release();
}

// Follows one set of arguments through sendEvent, postEvent and sendEventImmediate, on an active
// object, an inactive one and a disabled instance. The recorder's log shows what arrived and the
// captured log shows what was left out.
TEST_F(ObjectPackageTest, EventsReachTheWalkerQueuedDelayedAndAtOnce)
{
    OpenObjectPackage();
    WalkerModels models(dir);
    ASSERT_TRUE(models.walker && models.saved);
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    MessageManager& messages = game->GetMessageManager();
    // Reads the record and empties it in one step, so each check sees just what has arrived since
    // the one before.
    auto delivered = [&] {
        auto entries = AIScriptKit::ReadLog(lua);
        host->RunString("log = {}");
        return entries;
    };
    typedef std::vector<std::vector<std::string>> Log_;
    for (bool native : {false, true})
    {
        MakeObjects();
        Object* walker = objects[A];
        // Each pass uses identifiers of its own, as the objects are registered with the game under
        // them and the second pass must not meet the first one's entries.
        walker->SetID(native ? 0x80000701u : 0x80000700u);
        objects[B]->SetID(native ? 0x80000703u : 0x80000702u);
        ASSERT_TRUE(game->AddRuntimeObject(walker->GetID(), walker));
        ASSERT_TRUE(game->AddRuntimeObject(objects[B]->GetID(), objects[B]));
        // Set by hand because no scene updates this object, and queued events are dropped for an
        // object that is not active.
        walker->SetActivityFlag(Object::kActivityActive, true);
        ASSERT_TRUE(walker->CreateAIController());
        ASSERT_NE(walker->GetAIController()->AddInstance(models.walker), nullptr);
        Scene scene;
        const std::string other = native ? "object 80000703" : "object 80000702";

        // Queued: delivered at the next flush, not before; a scene handle and a table are left
        // out after their error lines, the later arguments moving up.
        LogCapture log;
        // Builds the same argument list for either adapter. A negative delay means that the
        // function takes none and the argument is left out; 0.5 is written into the Lua text as
        // "0.500000, ".
        auto send = [&](const char* entry, float delay) {
            // Handles live until the outermost call returns: each send makes its own.
            const uint32_t hA = HandleOf(A), hOther = HandleOf(B);
            const uint32_t sceneHandle = host->RegisterHandle(AIScriptHost::kHandleScene, &scene, false);
            if (native)
            {
                Value in[10], out[1];
                int   n = 0;
                in[n++].SetHandle(hA);
                if (delay >= 0.0f) in[n++].SetNumber(delay);
                in[n++].SetString("AI/Walker");
                in[n++].SetString("onHit");
                in[n++].SetNumber(1.0f);
                in[n++].SetString("a");
                // A scene handle cannot travel in an event. It stands in the middle so that the
                // record shows the arguments behind it moving up. The Lua text has an empty table
                // in front of it as a second such value, which the native list lacks.
                in[n++].SetHandle(sceneHandle);
                in[n++].SetBoolean(true);
                in[n++].SetNil();
                in[n++].SetHandle(hOther);
                NativeOf(entry)(n, in, out);
            }
            else
            {
                lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(hA)));
                lua_setglobal(lua, "hA");
                lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(hOther)));
                lua_setglobal(lua, "hOther");
                lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(sceneHandle)));
                lua_setglobal(lua, "hScene");
                const std::string delayText = delay >= 0.0f ? std::to_string(delay) + ", " : "";
                ASSERT_TRUE(host->RunString(("object." + std::string(entry) + "(hA, " + delayText +
                                             "'AI/Walker', 'onHit', 1, 'a', {}, hScene, true, nil, hOther)").c_str()));
            }
        };
        send("sendEvent", -1.0f);
        EXPECT_TRUE(delivered().empty());
        messages.Flush();
        // The first event finds an instance that has never run, so its start comes first: onInit,
        // onActivate and the entry of state Idle. The recorder writes the number 1 as "#1". The
        // nil keeps its place, unlike the table and the scene.
        const Log_ wanted = {{"onInit"}, {"onActivate"}, {"Idle"}, {"onHit", "#1", "a", "true", "nil", other}};
        EXPECT_EQ(delivered(), wanted) << native;
        EXPECT_TRUE(log.Contains("object.sendEvent: Unsupported handle argument type : only use object handles"));
        // Expected on the Lua side alone, as that is where the table argument was passed.
        EXPECT_EQ(log.Contains("object.sendEvent: Unsupported argument : please contact support (because it should be)"), !native);

        // Delayed: in call order, once more than the delay has passed.
        send("postEvent", 0.5f);
        send("postEvent", 0.5f);
        EXPECT_TRUE(log.Contains("Unsupported handle argument type : only use object handles"));
        // 0.3 seconds are short of the 0.5 asked for, and the second step makes 0.6. A Flush
        // follows each Update because the update only moves time on; delivery happens at the
        // flush.
        messages.Update(0.3f);
        messages.Flush();
        EXPECT_TRUE(delivered().empty());
        messages.Update(0.3f);
        messages.Flush();
        EXPECT_EQ(delivered().size(), 2u);

        // An inactive object drops queued events unless it asked for them.
        walker->SetActivityFlag(Object::kActivityActive, false);
        send("sendEvent", -1.0f);
        messages.Flush();
        EXPECT_TRUE(delivered().empty());
        // The switch belongs to the object, which is still inactive here; the same event that was
        // just dropped now arrives.
        Run({"setReceivesCustomAIEventsWhenInactive", {A, kTrueArg}}, native);
        send("sendEvent", -1.0f);
        messages.Flush();
        EXPECT_EQ(delivered().size(), 1u);

        // At once: inside the call, inactive object and disabled instance included.
        walker->GetAIController()->GetInstanceAt(0)->SetEnabled(false);
        // No Flush stands between this call and the check, so the handler must have run inside the
        // call. The object is still inactive and its instance has just been disabled, and neither
        // holds an immediate event back.
        send("sendEventImmediate", -1.0f);
        EXPECT_EQ(delivered(), Log_({{"onHit", "#1", "a", "true", "nil", other}}));
        EXPECT_TRUE(log.Contains("object.sendEventImmediate: Unsupported handle argument type : only use object handles"));
        walker->GetAIController()->GetInstanceAt(0)->SetEnabled(true);

        // A bad handle queues nothing.
        Run({"sendEvent", {Bad, "AI/Walker", "onHit"}}, native);
        Run({"postEvent", {Bad, 0, "AI/Walker", "onHit"}}, native);
        // One second is more than the delay of 0, so a posted event would be due by the flush if
        // it had been queued.
        messages.Update(1.0f);
        messages.Flush();
        EXPECT_TRUE(delivered().empty());
        // Empties the message manager before the objects go, so nothing meant for this pass's
        // objects is left for the next.
        messages.Reset();
        DropObjects();
    }
}

// Sends an immediate event to an instance that no update has started yet and reads the handler's
// effect within the same Lua chunk.
TEST_F(ObjectPackageTest, AnImmediateEventInitialisesANeverRunInstanceFirst)
{
    OpenObjectPackage();
    WalkerModels models(dir);
    ASSERT_TRUE(models.walker && models.saved);
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    MakeObjects();
    ASSERT_TRUE(objects[A]->CreateAIController());
    ASSERT_NE(objects[A]->GetAIController()->AddInstance(models.walker), nullptr);
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(HandleOf(A))));
    lua_setglobal(lua, "hA");
    // A never-run instance is initialised first; the handler's global is there right after.
    ASSERT_TRUE(host->RunString("object.sendEventImmediate(hA, 'Walker', 'onSet', 5) gSeen = gSet"));
    // gSeen is copied from gSet in the statement after the send. It would be nil if the event were
    // delivered only after the chunk had ended.
    lua_getglobal(lua, "gSeen");
    EXPECT_EQ(lua_tonumber(lua, -1), 5.0);
    lua_pop(lua, 1);
    EXPECT_EQ(AIScriptKit::ReadLog(lua), (std::vector<std::vector<std::string>>{{"onInit"}, {"onActivate"}, {"Idle"}}));

}

namespace
{
// The entries' own log lines of one level on the scripting channel.
size_t CountLines(const LogCapture& log, char level, const std::string& text = "")
{
    // An empty text counts all lines of the level on that channel, which lets a test show that
    // there are no other messages besides the expected one.
    size_t n = 0;
    for (const LogCapture::Entry& e : log.Entries())
        if (e.level == level && e.channel == 5 && (text.empty() || e.text == text)) ++n;
    return n;
}
} // namespace

// Sends 300 numbered arguments by the queued and the immediate way through both adapters and looks
// at where the list is cut. The numbers let the last one received tell how many got through.
TEST_F(ObjectPackageTest, AMessageHoldsTheEventNameAnd254ArgumentsAnImmediateCall64)
{
    OpenObjectPackage();
    WalkerModels models(dir);
    ASSERT_TRUE(models.walker && models.saved);
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    MessageManager& messages = game->GetMessageManager();
    for (bool native : {false, true})
        for (bool immediate : {false, true})
        {
            MakeObjects();
            Object* walker = objects[A];
            // Four combinations are run, and each takes its own identifier from 0x80000720 to
            // 0x80000723, because the objects are registered with the game.
            walker->SetID(0x80000720u + (native ? 2u : 0u) + (immediate ? 1u : 0u));
            ASSERT_TRUE(game->AddRuntimeObject(walker->GetID(), walker));
            walker->SetActivityFlag(Object::kActivityActive, true);
            ASSERT_TRUE(walker->CreateAIController());
            ASSERT_NE(walker->GetAIController()->AddInstance(models.walker), nullptr);
            const char* entry = immediate ? "sendEventImmediate" : "sendEvent";

            // The model and event names, then 300 numbers 1 to 300.
            LogCapture     log;
            const uint32_t hA = HandleOf(A);
            if (native)
            {
                // One handle, two names and 300 numbers make 303.
                Value in[303], out[1];
                in[0].SetHandle(hA);
                in[1].SetString("AI/Walker");
                in[2].SetString("onHit");
                for (int i = 0; i < 300; ++i) in[3 + i].SetNumber(float(i + 1));
                NativeOf(entry)(303, in, out);
            }
            else
            {
                lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(hA)));
                lua_setglobal(lua, "hA");
                const std::string text = std::string("local a = {} for i = 1, 300 do a[i] = i end object.") + entry +
                                         "(hA, 'AI/Walker', 'onHit', unpack(a))";
                ASSERT_TRUE(host->RunString(text.c_str()));
            }
            // Delivers the queued event; for the immediate one the handler has already run and
            // there is nothing to deliver.
            messages.Flush();
            const auto got = AIScriptKit::ReadLog(lua);
            ASSERT_TRUE(host->RunString("log = {}"));
            ASSERT_FALSE(got.empty());
            // A message holds 255 arguments, the event name first; an immediate handler gets 64,
            // the others left out without a line.
            const size_t kept = immediate ? 64 : 254;
            // The record starts with the lines of the instance's start, so the event is its last
            // entry.
            const auto&  hit  = got.back();
            // The recorded entry begins with the handler's name, hence one more than the
            // arguments: 255 for a queued event and 65 for an immediate one. The last element must
            // be "#254" or "#64", which shows that the surplus is cut from the end.
            ASSERT_EQ(hit.size(), kept + 1) << entry << (native ? " native" : " Lua");
            EXPECT_EQ(hit[0], "onHit");
            EXPECT_EQ(hit[1], "#1");
            EXPECT_EQ(hit[kept], "#" + std::to_string(kept));
            // One warning is written for each argument left out, 300 - 254 = 46 of them, while the
            // immediate way writes none. The next check shows that these are the only warnings and
            // errors.
            EXPECT_EQ(CountLines(log, 'W', "Too many message arguments (max 255)"), immediate ? 0u : 300u - 254u) << entry;
            EXPECT_EQ(CountLines(log, 'W') + CountLines(log, 'E'), immediate ? 0u : 300u - 254u) << entry;
            messages.Reset();
            DropObjects();
        }
}

// Checks the order of delayed events against both their delays and the order of the calls, and
// that a bad handle leaves the queue empty.
TEST_F(ObjectPackageTest, PostedEventsOfOneFrameArriveInCallOrderAndABadHandleReachesNothing)
{
    OpenObjectPackage();
    WalkerModels models(dir);
    ASSERT_TRUE(models.walker && models.saved);
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    MessageManager& messages = game->GetMessageManager();
    typedef std::vector<std::vector<std::string>> Log_;
    for (bool native : {false, true})
    {
        MakeObjects();
        Object* walker = objects[A];
        walker->SetID(native ? 0x80000731u : 0x80000730u);
        ASSERT_TRUE(game->AddRuntimeObject(walker->GetID(), walker));
        walker->SetActivityFlag(Object::kActivityActive, true);
        ASSERT_TRUE(walker->CreateAIController());
        ASSERT_NE(walker->GetAIController()->AddInstance(models.walker), nullptr);
        // Started by hand so that the lines of onInit, onActivate and Idle can be cleared now and
        // do not mix with the events below.
        ASSERT_TRUE(walker->GetAIController()->GetInstanceAt(0)->Initialize());
        ASSERT_TRUE(host->RunString("log = {}"));

        Run({"postEvent", {A, 0.5, "Walker", "onHit", "first"}}, native);
        Run({"postEvent", {A, 0.5, "Walker", "onHit", "second"}}, native);
        // Sent last but due first: the time asked for comes before the order of the calls, which
        // decides between events with the same delay.
        Run({"postEvent", {A, 0.25, "Walker", "onHit", "sooner"}}, native);
        messages.Update(0.3f);
        messages.Flush();
        EXPECT_EQ(AIScriptKit::ReadLog(lua), Log_({{"onHit", "sooner"}}));
        ASSERT_TRUE(host->RunString("log = {}"));
        // The clock reaches 0.3 + 0.19 = 0.49, just short of the half second. The step of 0.02
        // below takes it to 0.51, and both events are due in the same flush.
        messages.Update(0.19f);
        messages.Flush();
        EXPECT_TRUE(AIScriptKit::ReadLog(lua).empty()) << "before 0.5 s";
        messages.Update(0.02f);
        messages.Flush();
        EXPECT_EQ(AIScriptKit::ReadLog(lua), Log_({{"onHit", "first"}, {"onHit", "second"}}));
        ASSERT_TRUE(host->RunString("log = {}"));

        // A handle naming nothing: no handler runs, nothing is queued.
        Run({"sendEventImmediate", {Bad, "Walker", "onHit", 1}}, native);
        Run({"sendEvent", {Bad, "Walker", "onHit", 1}}, native);
        // Looks at the queue before the flush. Afterwards it would be empty even if a message
        // without a receiver had been put in and thrown away.
        EXPECT_EQ(messages.GetQueue().GetSize(), 0u);
        messages.Flush();
        EXPECT_TRUE(AIScriptKit::ReadLog(lua).empty());
        messages.Reset();
        DropObjects();
    }
}

// Tests how long handles live around a nested call: they survive an immediate event sent from
// inside an AI call, and are dropped when the immediate event is itself the outermost call.
TEST_F(ObjectPackageTest, HandlesMadeBeforeAnImmediateCallStayValidAfterIt)
{
    OpenObjectPackage();
    WalkerModels models(dir);
    ASSERT_TRUE(models.walker && models.callerModel && models.saved);
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    MessageManager& messages = game->GetMessageManager();
    MakeObjects();
    for (Target t : {A, B})
    {
        objects[t]->SetActivityFlag(Object::kActivityActive, true);
        ASSERT_TRUE(game->AddRuntimeObject(objects[t]->GetID(), objects[t]));
        ASSERT_TRUE(objects[t]->CreateAIController());
    }
    AIInstance* walker = objects[A]->GetAIController()->AddInstance(models.walker);
    AIInstance* caller = objects[B]->GetAIController()->AddInstance(models.callerModel);
    ASSERT_TRUE(walker && caller);
    AIVariable item;
    item.SetNumber(3.0f);
    // Puts one item into the walker's table, so the copy that the caller's handler makes later can
    // be told from an empty table.
    ASSERT_NE(walker->FindVariable("t")->GetTable()->Add(item), walker->FindVariable("t")->GetTable()->kInvalidIndex);

    // Lua: the caller's handler, reached by a queued event, makes a handle on the walker's
    // table and on its object, sends the walker an immediate event and uses both afterwards.
    messages.PushStringArgument("onCall");
    // A message is put together by pushing: first the event name, here "onCall", then its
    // arguments in order. SendMessage sends what has been pushed to the model named.
    messages.PushObjectArgument(objects[A]);
    messages.SendMessage(objects[B], String("Caller"), MessageManager::kObjectEvent);
    messages.Flush();
    char hash[32];
    std::snprintf(hash, sizeof hash, "object %08x", objects[A]->GetID());
    // The walker recorded the object handle as a hash code, so the wanted text is built in the
    // same form, eight lower-case hex digits after "object ".
    EXPECT_EQ(AIScriptKit::ReadLog(lua).back(), std::vector<std::string>({"onHit", hash}));
    // Eval gives its results as text, so a Lua true is compared with the word.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return gSame"), "true");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return gCopied"), "true");
    ASSERT_EQ(walker->FindVariable("u")->GetTable()->GetCount(), 1u);
    EXPECT_EQ((*walker->FindVariable("u")->GetTable())[0].GetNumber(), 3.0f);
    // After the flush no instance may be left on the stack; the second part below pushes its own
    // and depends on starting from an empty one.
    EXPECT_EQ(AIInstanceStack::GetCount(), 0u);

    // Native, inside an AI call: the call's handles outlive the immediate call.
    ASSERT_TRUE(AIInstanceStack::Push(caller, false));
    const uint32_t hA = HandleOf(A), hB = HandleOf(B);
    Value in[3], out[1];
    in[0].SetHandle(hA);
    in[1].SetString("Walker");
    in[2].SetString("onHit");
    NativeOf("sendEventImmediate")(3, in, out);
    // The nested call has returned, but the caller pushed above is still on the stack, so both
    // handles have to resolve: hA, which took part in the event, and hB, which did not.
    EXPECT_EQ(AIScriptAPI::ResolveObject(hA, 0), objects[A]);
    EXPECT_EQ(AIScriptAPI::ResolveObject(hB, 0), objects[B]);
    AIInstanceStack::Pop();
    // Outside any AI call the immediate call is the outermost one: the table is emptied as it
    // returns.
    const uint32_t hOutside = HandleOf(A);
    in[0].SetHandle(hOutside);
    NativeOf("sendEventImmediate")(3, in, out);
    // With nothing on the stack the same call empties the handle table on its way out. C++ code
    // that calls an entry from outside an AI call must make its handles anew after an immediate
    // event.
    EXPECT_EQ(AIScriptAPI::ResolveObject(hOutside, 0), nullptr);
    // onInit, onActivate, Idle, then the three events.
    EXPECT_EQ(AIScriptKit::ReadLog(lua).size(), 6u);
    AIVariable::SetType(item, AIVariable::kTypeNil);
    messages.Reset();
    DropObjects();
}

// Run under the address sanitizer: an instance removed while its handler runs would be used
// after it is freed.
TEST_F(ObjectPackageTest, AHandlerCannotRemoveItsOwnModelNorOneOnTheStack)
{
    OpenObjectPackage();
    WalkerModels models(dir);
    ASSERT_TRUE(models.walker && models.callerModel && models.saved);
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    MessageManager& messages = game->GetMessageManager();
    MakeObjects();
    for (Target t : {A, B})
    {
        objects[t]->SetActivityFlag(Object::kActivityActive, true);
        ASSERT_TRUE(game->AddRuntimeObject(objects[t]->GetID(), objects[t]));
        ASSERT_TRUE(objects[t]->CreateAIController());
    }
    ASSERT_NE(objects[A]->GetAIController()->AddInstance(models.walker), nullptr);
    ASSERT_NE(objects[B]->GetAIController()->AddInstance(models.callerModel), nullptr);

    // Its own model, from a queued event and from an immediate one.
    messages.PushStringArgument("onRemoveSelf");
    // The event reaches onRemoveSelf through the queue. That handler asks for its own removal and
    // then counts the models, so it must still be running on a live instance when it does.
    messages.SendMessage(objects[A], String("Walker"), MessageManager::kObjectEvent);
    messages.Flush();
    // Numbers come back from Eval with a leading '#', so this is a count of one: the model is
    // still there.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return gCount"), "#1");
    // Forgets the first answer, as the second attempt expects the same value and would pass on the
    // old one if its handler did not run.
    ASSERT_TRUE(host->RunString("gCount = nil"));
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(HandleOf(A))));
    lua_setglobal(lua, "hA");
    ASSERT_TRUE(host->RunString("object.sendEventImmediate(hA, 'Walker', 'onRemoveSelf')"));
    EXPECT_EQ(AIScriptKit::Eval(lua, "return gCount"), "#1");

    // The walker asks the caller, at once, to remove the walker's model: the walker's
    // instance is on the stack below.
    messages.PushStringArgument("onAsk");
    // onAsk gets the caller's object and sends it an immediate event. During the removal the stack
    // then holds the walker below and the caller on top, so comparing with the current instance
    // alone would not protect the walker.
    messages.PushObjectArgument(objects[B]);
    messages.SendMessage(objects[A], String("Walker"), MessageManager::kObjectEvent);
    messages.Flush();
    EXPECT_EQ(AIScriptKit::Eval(lua, "return gWalkers"), "#1");
    ASSERT_NE(objects[A]->GetAIController(), nullptr);
    EXPECT_EQ(objects[A]->GetAIController()->GetInstanceCount(), 1u);

    // Once nothing of it runs, the same call removes it.
    messages.PushStringArgument("onRemoveWalker");
    // Sent to the caller directly this time. The walker is on no level of the stack, the removal
    // goes through, and the controller leaves with its last instance.
    messages.PushObjectArgument(objects[A]);
    messages.SendMessage(objects[B], String("Caller"), MessageManager::kObjectEvent);
    messages.Flush();
    EXPECT_EQ(AIScriptKit::Eval(lua, "return gWalkers"), "#0");
    EXPECT_EQ(objects[A]->GetAIController(), nullptr);
    EXPECT_FALSE(objects[A]->TestStateFlag(Object::kStateHasAIController));
    messages.Reset();
    DropObjects();
}

// An immediate event nested below 64 others is dropped, with one error line for the whole
// chain, before Lua's own limit (whose error would end the deepest handler unseen): every
// handler below returns normally from its send.
TEST_F(ObjectPackageTest, ImmediateEventsSentWithoutEndStopWithOneError)
{
    OpenObjectPackage();
    WalkerModels models(dir);
    ASSERT_TRUE(models.walker && models.callerModel && models.saved);
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    MessageManager& messages = game->GetMessageManager();
    MakeObjects();
    for (Target t : {A, B})
    {
        objects[t]->SetActivityFlag(Object::kActivityActive, true);
        ASSERT_TRUE(game->AddRuntimeObject(objects[t]->GetID(), objects[t]));
        ASSERT_TRUE(objects[t]->CreateAIController());
    }
    ASSERT_NE(objects[A]->GetAIController()->AddInstance(models.walker), nullptr);
    AIInstance* caller = objects[B]->GetAIController()->AddInstance(models.callerModel);
    ASSERT_NE(caller, nullptr);
    // Turns Eval's "#65" into 65 and gives -1 for anything that is not a number, such as a global
    // that was never set.
    auto number = [&](const char* global) {
        const std::string text = AIScriptKit::Eval(lua, std::string("return ") + global);
        return text[0] == '#' ? std::atoi(text.c_str() + 1) : -1;
    };

    // Delivered by a flush: onLoop(n) sends itself onLoop(n + 1) at once. The queued event
    // behind it shows the flush going on, and a second flush the frames after it.
    LogCapture log;
    Run({"sendEvent", {A, "Walker", "onLoop", 1}}, false);
    // Queued behind the endless chain. If the dropped event had broken off the flush, this one
    // would not arrive.
    Run({"sendEvent", {A, "Walker", "onHit", "after"}}, false);
    messages.Flush();
    const int reached = number("gDepth");
    // The flush itself delivers onLoop(1), which is not an immediate event, and 64 nested sends
    // follow it. The deepest handler that runs therefore has n = 65; its own send is the one that
    // is dropped.
    EXPECT_EQ(reached, int(AIScriptAPI::kMaxImmediateDepth) + 1) << "the flush delivered the first";
    // The handler adds to gReturned after its send has returned. An equal count shows that all 65
    // came back in the normal way and none was ended by a Lua error.
    EXPECT_EQ(number("gReturned"), reached);
    const std::string dropped = "Too many nested immediate events (max 64): 'onLoop' and the events it would send are dropped";
    // The handlers unwinding above the dropped event write nothing more, so one chain gives one
    // line.
    EXPECT_EQ(CountLines(log, 'E'), 1u);
    EXPECT_TRUE(log.Contains(dropped));
    EXPECT_EQ(AIInstanceStack::GetCount(), 0u);
    EXPECT_EQ(AIScriptKit::ReadLog(lua).back(), std::vector<std::string>({"onHit", "after"}));
    ASSERT_TRUE(host->RunString("log = {}"));
    Run({"sendEvent", {A, "Walker", "onHit", "next"}}, false);
    messages.Flush();
    EXPECT_EQ(AIScriptKit::ReadLog(lua), std::vector<std::vector<std::string>>({{"onHit", "next"}}));
    // The Lua stack must be empty again after 65 nested handlers; leftovers here would pile up
    // frame by frame.
    EXPECT_EQ(lua_gettop(lua), 0);

    // From a running handler: one level fewer is left, and the stack is back at the caller.
    ASSERT_TRUE(host->RunString("gDepth, gReturned = 0, 0"));
    // Puts a handler on the stack first, so that the send below counts as made from running AI
    // code.
    ASSERT_TRUE(AIInstanceStack::Push(caller, false));
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(HandleOf(A))));
    lua_setglobal(lua, "hA");
    // The hash code is asked for after the chain has unwound, with the handle made before it. This
    // shows in one go that the chunk went on and that the handle is still valid.
    EXPECT_TRUE(host->RunString("object.sendEventImmediate(hA, 'Walker', 'onLoop', 1) gAfter = object.getHashCode(hA)"));
    EXPECT_EQ(AIInstanceStack::GetCount(), 1u);
    // The nested pushes and pops must balance, leaving the caller both the only entry and the
    // current one.
    EXPECT_EQ(AIInstanceStack::GetCurrent(), caller);
    AIInstanceStack::Pop();
    // Here onLoop(1) is itself an immediate event and uses up one of the 64 levels, so the deepest
    // handler has n = 64 instead of 65.
    EXPECT_EQ(number("gDepth"), reached - 1);
    EXPECT_EQ(number("gReturned"), reached - 1);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", objects[A]->GetID());
    EXPECT_EQ(AIScriptKit::Eval(lua, "return gAfter"), hash);
    // The capture has run since before the first chain, so this counts both: the limit reports
    // anew for a new chain.
    EXPECT_EQ(CountLines(log, 'E'), 2u) << "one for each chain";
    EXPECT_EQ(CountLines(log, 'W'), 0u);
    messages.Reset();
    DropObjects();
}
