/*
 * Compares the script packages' static records with fixed expectations: how many functions and
 * constants a package has, which are hidden, and what their texts and values are. A second layer
 * ties those records to the native function tables through names of the form "package.function",
 * and tells apart the entries that exist for Lua alone. The plain tests read static data and need
 * no running engine. The fixture tests start the kernel and a game first, because they open
 * packages on the game's Lua state and read the kernel's own function table.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <lua.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NativeFunctionIds.h"
#include "EngineCore/Kernel/NativeFunctionTable.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

namespace
{

// The separator depends on whether anything has been written yet, so there is no leading or
// trailing space: {"a", "b"} gives "a b". Empty values at the front leave no trace: {"", "a"}
// gives "a".
std::string Join(const std::vector<std::string>& values)
{
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "" : " ") + v;
    return out;
}

// The prefix keeps types apart: the number 1 becomes "#1" and the string "1" becomes "s:1".
// Numbers are cut to int, so 3.7 shows as "#3". The type is tested before lua_tostring is called,
// because that call turns a number on the stack into a string in place.
std::string ShowLua(lua_State* lua, int index)
{
    switch (lua_type(lua, index))
    {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(lua, index) ? "true" : "false";
    case LUA_TNUMBER: return "#" + std::to_string(int(lua_tonumber(lua, index)));
    case LUA_TSTRING: return std::string("s:") + lua_tostring(lua, index);
    default: return "?";
    }
}
} // namespace

// Totals and hidden counts are checked first for the whole table of packages, then selected
// records are compared field by field. The later part indexes records without null checks and
// relies on those totals.
TEST(ScriptPackageRecords, CountsOfEveryDescribedPackage)
{
    struct Case
    {
        const char* name;
        // Hidden entries are part of the totals, not an addition to them: "string" has 33
        // functions of which 9 are hidden, so 24 are visible.
        uint32_t    functions, hiddenFunctions, constants, hiddenConstants;
    } cases[] = {
        {"camera", 47, 0, 5, 0},
        {"light", 9, 0, 2, 0},
        {"projector", 16, 0, 5, 0},
        {"table", 21, 0, 0, 0},
        {"hashtable", 13, 0, 0, 0},
        {"xml", 38, 0, 0, 0},
        {"pixelmap", 26, 0, 8, 0},
        {"string", 33, 9, 0, 0},
        {"math", 41, 0, 3, 0},
        {"cache", 12, 0, 3, 0},
        {"sound", 18, 1, 0, 0},
        {"music", 9, 2, 0, 0},
        {"microphone", 18, 0, 0, 0},
        {"video", 12, 0, 0, 0},
        {"network", 9, 0, 6, 0},
        {"server", 10, 1, 3, 0},
        {"session", 2, 0, 3, 0},
        {"log", 5, 0, 0, 0},
        {"debug", 18, 2, 1, 0},
        {"animation", 40, 1, 10, 0},
        {"collider", 6, 0, 0, 0},
        {"dynamics", 113, 10, 6, 0},
        {"group", 2, 0, 0, 0},
        {"navigation", 27, 0, 0, 0},
        {"object", 88, 3, 25, 1},
        {"scene", 168, 2, 11, 0},
        {"sensor", 22, 0, 2, 0},
        {"user", 60, 8, 18, 0},
        {"mesh", 36, 0, 4, 1},
        {"sfx", 67, 3, 1, 0},
        {"application", 85, 4, 80, 1},
        {"input", 12, 1, 146, 12},
        {"system", 49, 2, 80, 0},
        {"shape", 126, 10, 17, 0},
        {"hud", 362, 22, 181, 20},
    };
    for (const Case& c : cases)
    {
        const ScriptPackage* package = FindPackage(c.name);
        ASSERT_NE(package, nullptr) << c.name;
        // The counts are asserted, not merely expected: the loops below run up to the expected
        // count, and a shorter package would hand them null records.
        ASSERT_EQ(package->GetFunctionCount(), c.functions) << c.name;
        ASSERT_EQ(package->GetConstantCount(), c.constants) << c.name;
        uint32_t hidden = 0;
        for (uint32_t i = 0; i < c.functions; ++i)
        {
            const ScriptPackageFunction* f = package->GetFunctionAt(i);
            ASSERT_NE(f, nullptr);
            // Hidden records are held to this as well: hiding an entry does not excuse it from
            // having a Lua function.
            EXPECT_NE(f->function, nullptr) << c.name << "." << f->name;
            // The flag is summed as a number, which works as a count because a record stores 0 or
            // 1.
            hidden += f->hidden;
        }
        EXPECT_EQ(hidden, c.hiddenFunctions) << c.name;
        hidden = 0;
        // Constants are dereferenced directly here, so this line depends on the constant count
        // asserted above.
        for (uint32_t i = 0; i < c.constants; ++i) hidden += package->GetConstantAt(i)->hidden;
        EXPECT_EQ(hidden, c.hiddenConstants) << c.name;
        // Past the count there is no record.
        EXPECT_EQ(package->GetFunctionAt(c.functions), nullptr) << c.name;
        // Together with the count, this fixes the end of the table: for "light", index 1 is the
        // last constant and index 2 gives null.
        EXPECT_EQ(package->GetConstantAt(c.constants), nullptr) << c.name;
    }

    // Records keep their texts and constants their values.
    const ScriptPackage* camera = FindPackage("camera");
    EXPECT_STREQ(camera->GetFunctionAt(0)->name, "setFieldOfView");
    EXPECT_STREQ(camera->GetFunctionAt(0)->params, "hObject, nAngle");
    EXPECT_STREQ(camera->GetFunctionAt(0)->returns, "");
    const ScriptPackage* light = FindPackage("light");
    EXPECT_STREQ(light->GetFunctionAt(6)->name, "getColor");
    EXPECT_STREQ(light->GetFunctionAt(6)->returns, "r, g, b");
    const ScriptPackageConstant* directional = light->GetConstantAt(1);
    EXPECT_STREQ(directional->name, "kTypeDirectional");
    EXPECT_EQ(directional->type, uint32_t(ScriptPackageConstant::kTypeNumber));
    float value = 0;
    const uint32_t bits = uint32_t(directional->value);
    // A number constant is stored as the bit pattern of a float, so the bits are copied and not
    // converted. Here they are 0x40000000, which reads as 2.0; a plain cast to float would give
    // 1073741824.
    std::memcpy(&value, &bits, sizeof value);
    EXPECT_EQ(value, 2.0f);
    const ScriptPackageConstant* infinity = FindPackage("math")->GetConstantAt(0);
    EXPECT_STREQ(infinity->name, "kInfinity");
    // This is the largest finite float, about 3.4e38, and not the IEEE infinity, whose pattern is
    // 0x7F800000. Arithmetic and comparisons in scripts therefore see an ordinary number.
    EXPECT_EQ(uint32_t(infinity->value), 0x7F7FFFFFu);
    EXPECT_EQ(uint32_t(FindPackage("math")->GetConstantAt(1)->value), 0x358637BDu);
    EXPECT_EQ(uint32_t(FindPackage("math")->GetConstantAt(2)->value), 0x40490FDBu);
    EXPECT_STREQ(FindPackage("sound")->GetFunctionAt(17)->description, "Deprecated...");
    EXPECT_STREQ(FindPackage("mesh")->GetFunctionAt(3)->name, "getSubsetLODCount");
    // Hidden functions close these packages. "sfx" has 67 functions with 3 hidden, so indices 64
    // to 66 account for all of them, and no earlier one can be hidden without breaking the total
    // above. The same sum gives 116 to 125 for "shape" and 81 to 84 for "application".
    for (uint32_t i = 64; i < 67; ++i) EXPECT_EQ(FindPackage("sfx")->GetFunctionAt(i)->hidden, 1u) << i;
    for (uint32_t i = 116; i < 126; ++i) EXPECT_EQ(FindPackage("shape")->GetFunctionAt(i)->hidden, 1u) << i;
    const ScriptPackage* application = FindPackage("application");
    for (uint32_t i = 81; i < 85; ++i) EXPECT_EQ(application->GetFunctionAt(i)->hidden, 1u) << i;
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(std::strncmp(application->GetConstantAt(i)->name, "kStatus", 7), 0) << i;
    const ScriptPackageConstant* occluder = FindPackage("object")->GetConstantAt(10);
    EXPECT_STREQ(occluder->name, "kTypeOccluder");
    EXPECT_EQ(uint32_t(occluder->value), 0x42800000u); // 64
    // This is the single hidden constant that the table above counts for "object".
    EXPECT_EQ(occluder->hidden, 1u);

    // The HUD's records stand at the package's entry indices.
    const ScriptPackage* hud = FindPackage("hud");
    // A sample of the 362 functions, including the first and the last. Because indices are
    // compared, a record inserted at 200 would push "setMovieOnStopAction" from 221 to 222 and
    // make that row and the later ones fail. The order of the fields matters when adding rows:
    // results come before parameters.
    struct HUDRecord
    {
        uint32_t    index;
        const char* name;
        const char* returns;
        const char* params;
        const char* description;
        uint32_t    hidden;
    } const hudRecords[] = {
        {0, "checkValidity", "bOK", "hUser", "", 1},
        {3, "newComponent", "hComponent", "hUser, kType, sOptionalTag", "", 0},
        {106, "getComponentTag", "sTag", "hComponent", "", 0},
        {107, "getActionTag", "sTag", "hAction", "", 0},
        {221, "setMovieOnStopAction", "", "hComponent, hAction", "", 1},
        {247, "getListItemChildAt", "hChild", "hComponent, nItem, nColumn", "", 1},
        {253, "setListItemsBackgroundImage", "bOK", "hComponent, sImage", "", 0},
        {330, "callAction", "bOK", "hUser, sActionTag, ...", "", 0},
        {346, "getComponentAtPoint", "hComponent", "hUser, nPointX, nPointY", "", 0},
        {347, "setDefaultOnClickAction", "", "", "Deprecated", 1},
        {348, "setDefaultOnClickedAction", "", "", "Deprecated", 1},
        {349, "setDefaultOnKeyUpAction", "", "", "Deprecated", 1},
        {350, "setDefaultOnKeyDownAction", "", "", "Deprecated", 1},
        {351, "setDefaultHilightedBackgroundColor", "", "hUser, nRed, nGreen, nBlue, nAlpha", "", 1},
        {360, "setComponentPositionUnits", "", "", "Not already available", 1},
        {361, "setComponentSizeUnits", "", "", "Not already available", 1},
    };
    for (const HUDRecord& r : hudRecords)
    {
        // The record is used without a null check, so sampled indices must stay below the
        // package's function count.
        const ScriptPackageFunction* f = hud->GetFunctionAt(r.index);
        EXPECT_STREQ(f->name, r.name) << r.index;
        EXPECT_STREQ(f->returns, r.returns) << r.name;
        EXPECT_STREQ(f->params, r.params) << r.name;
        EXPECT_STREQ(f->description, r.description) << r.name;
        EXPECT_EQ(f->hidden, r.hidden) << r.name;
    }
    // Only the six deprecated or unavailable entries carry a description.
    uint32_t described = 0;
    // Adds one for a description whose first character is not the terminator. The text is
    // dereferenced, so a record without a description must hold an empty string and not null. The
    // six are indices 347 to 350, 360 and 361 of the sample above.
    for (uint32_t i = 0; i < hud->GetFunctionCount(); ++i) described += *hud->GetFunctionAt(i)->description != 0;
    EXPECT_EQ(described, 6u);
    // Values do not identify a constant: indices 26, 27 and 28 all hold 3, and 48 and 49 both hold
    // 23 although one is hidden and the other is not. Index and name are therefore compared along
    // with the value.
    struct HUDConstant
    {
        uint32_t    index;
        const char* name;
        float       value;
        uint32_t    hidden;
    } const hudConstants[] = {
        {0, "kComponentTypeContainer", 1, 0},       {11, "kComponentTypeCheck", 15, 0},
        {12, "kAddressingModeClamp", 1, 0},         {13, "kAddressingModeRepeat", 0, 0},
        {16, "kEventTypeKeyUp", 1, 1},              {26, "kCommandTypeSendMetaEvent", 3, 1},
        {27, "kCommandTypeSendMetaEventToObject", 3, 1}, {28, "kCommandTypeSendEventToObject", 3, 1},
        {48, "kCommandTypeSendMetaEventToUser", 23, 1}, {49, "kCommandTypeSendEventToUser", 23, 0},
        {94, "kCommandTypeFinishAction", 68, 0},    {135, "kUnitTypePixels", 1, 1},
        {175, "kCursorShapeNone", 1, 0},            {176, "kCursorShapeDefault", 0, 0},
        {180, "kCursorShapeIBeam", 7, 0},
    };
    for (const HUDConstant& c : hudConstants)
    {
        const ScriptPackageConstant* constant = hud->GetConstantAt(c.index);
        EXPECT_STREQ(constant->name, c.name) << c.index;
        EXPECT_EQ(constant->type, uint32_t(ScriptPackageConstant::kTypeNumber)) << c.name;
        float stored = -1;
        const uint32_t storedBits = uint32_t(constant->value);
        // Same bit copy as for the light constant: 68 is stored as 0x42880000. Exact comparison is
        // sound because small whole numbers have an exact float form.
        std::memcpy(&stored, &storedBits, sizeof stored);
        EXPECT_EQ(stored, c.value) << c.name;
        EXPECT_EQ(constant->hidden, c.hidden) << c.name;
    }

    // The string package's hidden records stand last, with empty texts.
    const ScriptPackageFunction* gsub = FindPackage("string")->GetFunctionAt(32);
    EXPECT_STREQ(gsub->name, "gsub");
    EXPECT_EQ(gsub->hidden, 1u);
    EXPECT_STREQ(gsub->params, "");

    // The dynamics package's four hidden aliases list neither results nor parameters: only the
    // functions they share are documented.
    uint32_t aliases = 0;
    for (uint32_t i = 0; i < FindPackage("dynamics")->GetFunctionCount(); ++i)
    {
        const ScriptPackageFunction* f = FindPackage("dynamics")->GetFunctionAt(i);
        const std::string            name(f->name);
        // rfind with position 0 can match at the start alone, which makes it a prefix test. A name
        // is skipped when it has neither prefix; "addForce" is skipped, "addConstantForce" is
        // checked.
        if (name.rfind("addConstant", 0) != 0 && name.rfind("addPonctual", 0) != 0) continue;
        EXPECT_EQ(f->hidden, 1u) << name;
        EXPECT_STREQ(f->returns, "") << name;
        EXPECT_STREQ(f->params, "") << name;
        EXPECT_STREQ(f->description, "") << name;
        ++aliases;
    }
    // Guards the loop itself: if the aliases were renamed, nothing would match and the checks
    // inside would pass without having run.
    EXPECT_EQ(aliases, 4u);
}

// Gives each test a started kernel, a temporary data folder and a current game. The game matters
// most, since its script host owns the way to the Lua state used by the tests.
class ScriptPackageSweep : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here leaves SetUp at once, and the test body is then not run.
        ASSERT_TRUE(kernel.Init(1));
        // The slash is added because the folder's path is passed on as a prefix for file names.
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        // The fixture keeps this pointer itself and gives up its reference in TearDown; the kernel
        // is told about the game separately.
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse. The kernel stops pointing at the game before the game's
        // reference is dropped, and it shuts down last so that it is still running while the game
        // is released.
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }
    // One instance serves the whole process, so what a test leaves in it would reach the next one;
    // hence the Init and Shutdown around each test.
    Kernel& kernel = Kernel::GetInstance();
    // Members are destroyed after TearDown has run, so the folder still exists while the kernel
    // shuts down.
    TempDir dir;
    Game*   game = nullptr;
};

namespace
{
// Linear search by exact name. Null covers both an unknown package, where the loop condition fails
// at once, and an unknown function in a known package.
const ScriptPackageFunction* FindFunction(const char* package, const char* name)
{
    const ScriptPackage* p = FindPackage(package);
    for (uint32_t i = 0; p && i < p->GetFunctionCount(); ++i)
        if (std::strcmp(p->GetFunctionAt(i)->name, name) == 0) return p->GetFunctionAt(i);
    return nullptr;
}

// Expects the full dotted name, such as "scene.setObjectTag", and returns the first match. Rows
// without a name are passed over because strcmp must not receive null.
const NativeFunctionId* FindRow(const char* name)
{
    for (const NativeFunctionId& row : kNativeFunctionIds)
        if (row.name && std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}
} // namespace

// Covers the cases where names and functions do not pair one to one: two script names on one Lua
// function, two rows on one native binding, and script functions that have no native row.
TEST(ScriptPackageRecords, SharedLuaFunctionsAndLuaOnlyEntries)
{
    EXPECT_STREQ(FindPackage("animation")->GetFunctionAt(0)->name, "changeClip");
    // Each triple holds the package, the visible name and the hidden alias, in that order; the
    // checks below depend on it.
    const char* const pairs[][3] = {
        {"animation", "setCurrentClip", "changeClip"},
        {"dynamics", "addForce", "addConstantForce"},
        {"dynamics", "addTorque", "addConstantTorque"},
        {"dynamics", "addLinearImpulse", "addPonctualForce"},
        {"dynamics", "addAngularImpulse", "addPonctualTorque"},
        {"dynamics", "setHinge2JointAxis1AngleLimitMin", "setHinge2JointAxis1AngleMin"},
        {"dynamics", "setHinge2JointAxis1AngleLimitMax", "setHinge2JointAxis1AngleMax"},
        {"scene", "setObjectTag", "setRuntimeObjectTag"},
        {"application", "unsetCurrentUserEnvironmentVariable", "removeCurrentUserEnvironmentVariable"},
        {"system", "getOSLanguage", "getLanguage"},
    };
    for (const auto& pair : pairs)
    {
        const ScriptPackageFunction* first  = FindFunction(pair[0], pair[1]);
        const ScriptPackageFunction* second = FindFunction(pair[0], pair[2]);
        ASSERT_TRUE(first && second) << pair[0] << "." << pair[2];
        // Equal pointers mean both names run the same code, so a change to one behaves the same
        // under the other.
        EXPECT_EQ(first->function, second->function) << pair[2];
        EXPECT_EQ(second->hidden, 1u) << pair[2];
        EXPECT_EQ(first->hidden, 0u) << pair[1];
    }
    // One native function under two identifiers.
    ASSERT_TRUE(FindRow("scene.setObjectTag") && FindRow("scene.setRuntimeObjectTag"));
    EXPECT_EQ(FindRow("scene.setObjectTag")->identifier, 0x0C251F55u);
    // The binding names are compared as text. The two rows remain separate entries, each with its
    // own identifier.
    EXPECT_STREQ(FindRow("scene.setObjectTag")->binding, FindRow("scene.setRuntimeObjectTag")->binding);

    // Eighteen world entries are Lua-only: no row.
    const char* const luaOnly[] = {
        "animation.changeClip", "dynamics.getAngularSpeedLimit", "dynamics.getLinearSpeedLimit", "dynamics.setCenterOfGravityOffset",
        "dynamics.getCenterOfGravityOffset", "dynamics.addPonctualForce", "dynamics.addConstantForce", "dynamics.addPonctualTorque",
        "dynamics.addConstantTorque", "dynamics.setSoftness", "dynamics.getSoftness", "dynamics.setHinge2JointAxis1AngleMin",
        "dynamics.setHinge2JointAxis1AngleMax", "object.rotateAroundTo", "object.interpolateTranslation", "object.interpolateRotation",
        "scene.setSoundReverbLevel", "scene.launchRay"};
    for (const char* name : luaOnly)
    {
        EXPECT_EQ(FindRow(name), nullptr) << name;
        const std::string full = name;
        // A misspelt name would also have no row, so the function must be found in its package
        // too. "scene.launchRay" is split at the dot into "scene" and "launchRay". The temporary
        // strings live until the whole expression ends, which keeps their c_str pointers valid
        // during the call.
        EXPECT_NE(FindFunction(full.substr(0, full.find('.')).c_str(), full.substr(full.find('.') + 1).c_str()), nullptr) << name;
    }
    EXPECT_STREQ(FindFunction("object", "interpolateTranslation")->description, "Deprecated : do not use");
    EXPECT_STREQ(FindFunction("object", "interpolateRotation")->description, "Deprecated : do not use");

    // The HUD: 21 entries without a native, every other one with exactly one row.
    const ScriptPackage* hud = FindPackage("hud");
    const std::set<std::string> hudLuaOnly = {
        "setLabelIcon", "setMovieOnStopAction", "getListItemIconAt", "getListItemChildAt", "setListIconsHeight",
        "removeListColumnAt", "setDefaultOnClickAction", "setDefaultOnClickedAction", "setDefaultOnKeyUpAction",
        "setDefaultOnKeyDownAction", "setDefaultHilightedBackgroundColor", "setDefaultHilightedForegroundColor",
        "setDefaultHilightedBorderColor", "setDefaultFocusedBackgroundColor", "setDefaultFocusedForegroundColor",
        "setDefaultFocusedBorderColor", "setDefaultClickedBackgroundColor", "setDefaultClickedForegroundColor",
        "setDefaultClickedBorderColor", "setComponentPositionUnits", "setComponentSizeUnits"};
    uint32_t hudRows = 0;
    for (uint32_t i = 0; i < hud->GetFunctionCount(); ++i)
    {
        const std::string name = hud->GetFunctionAt(i)->name;
        const bool        row  = FindRow(("hud." + name).c_str()) != nullptr;
        // Works in both directions: a listed name that gains a row fails, and so does an unlisted
        // name that loses its row. The 21 listed names and 341 rows add up to the 362 functions.
        EXPECT_EQ(row, !hudLuaOnly.count(name)) << name;
        hudRows += row;
    }
    uint32_t rowsNamingHUD = 0;
    // Counts from the table's side. The loop above cannot see a second row for the same function
    // or a row naming an unknown one; either would raise this count to 342 while hudRows stayed at
    // 341.
    for (uint32_t i = 0; i < kNativeAPIFunctionCount; ++i) rowsNamingHUD += std::strncmp(kNativeFunctionIds[i].name, "hud.", 4) == 0;
    EXPECT_EQ(hudRows, 341u);
    EXPECT_EQ(rowsNamingHUD, 341u);
    // The eleven default setters without effect share one Lua function; the two unit setters
    // have their own.
    const lua_CFunction noEffect = FindFunction("hud", "setDefaultOnKeyUpAction")->function;
    for (uint32_t i = 350; i < 360; ++i) EXPECT_EQ(hud->GetFunctionAt(i)->function, noEffect) << hud->GetFunctionAt(i)->name;
    EXPECT_NE(FindFunction("hud", "setDefaultOnClickAction")->function, noEffect);
    EXPECT_NE(FindFunction("hud", "setComponentPositionUnits")->function, noEffect);
    EXPECT_NE(FindFunction("hud", "setComponentSizeUnits")->function, FindFunction("hud", "setComponentPositionUnits")->function);
    // One Lua and one native function for the text antialiasing switch of every kind.
    for (const char* kind : {"Edit", "Check", "Button", "List"})
    {
        const std::string entry = std::string("enable") + kind + "TextAntialiasing";
        // For "Edit" the name built is "enableEditTextAntialiasing"; the label's entry is the
        // reference for the other four kinds.
        EXPECT_EQ(FindFunction("hud", entry.c_str())->function, FindFunction("hud", "enableLabelTextAntialiasing")->function) << kind;
        EXPECT_STREQ(FindRow(("hud." + entry).c_str())->binding, FindRow("hud.enableLabelTextAntialiasing")->binding) << kind;
    }
}

// Runs a script against the opened package and compares its results with known ones, then provokes
// an argument error to see whose message comes back.
TEST_F(ScriptPackageSweep, StringPackagePublishesTheLuaStringLibraryFunctions)
{
    AIScriptHost* host = game->GetScriptHost();
    lua_State*    lua  = host->GetLuaState();
    ASSERT_TRUE(host->OpenPackage(FindPackage("string")));
    // string.find and string.gsub return two values each and are stored in locals first, since a
    // call in the middle of a return list is cut to one value. The script thus returns eleven
    // values, such as 3 and 4 for the run of "l" in "hello".
    const char* const script =
        "local out = {}\n"
        "for w in string.gfind('one two', '%a+') do out[#out + 1] = w end\n"
        "local s, e = string.find('hello', 'l+')\n"
        "local g, n = string.gsub('aaa', 'a', 'b')\n"
        "return string.len('abc'), string.sub('hello', 2, 3), string.char(65, 66), string.rep('ab', 3),\n"
        "       string.byte('A'), type(string.dump(function() end)), s, e, g, n, out[1] .. out[2]\n";
    // Starts before the first script and is read after the second, so it covers both.
    LogCapture log;
    // With LUA_MULTRET the number of results is not fixed in advance; they are whatever lies above
    // this saved height.
    const int  base = lua_gettop(lua);
    ASSERT_EQ(luaL_loadstring(lua, script), 0);
    ASSERT_EQ(lua_pcall(lua, 0, LUA_MULTRET, 0), 0) << lua_tostring(lua, -1);
    std::vector<std::string> shown;
    // Numbers are recognised by type first, because lua_tostring would accept them too and hide a
    // wrong type. Everything else must be a string: lua_tostring gives null for nil or a table,
    // which std::string cannot take.
    for (int s = base + 1; s <= lua_gettop(lua); ++s) shown.push_back(lua_type(lua, s) == LUA_TNUMBER ? ShowLua(lua, s) : std::string(lua_tostring(lua, s)));
    // The strings were copied into the vector, so the results can leave the stack before the
    // comparison.
    lua_settop(lua, base);
    EXPECT_EQ(Join(shown), "#3 el AB ababab #65 string #3 #4 bbb #3 onetwo");
    // They are the library's own: its argument errors, and no warning of the engine's.
    ASSERT_EQ(luaL_loadstring(lua, "return string.rep()"), 0);
    // A failed call leaves its message on top of the stack, even though no results were requested.
    EXPECT_NE(lua_pcall(lua, 0, 0, 0), 0);
    EXPECT_NE(std::string(lua_tostring(lua, -1)).find("bad argument #1 to 'rep'"), std::string::npos) << lua_tostring(lua, -1);
    lua_settop(lua, base);
    for (const auto& entry : log.Entries()) EXPECT_NE(entry.level, 'W') << entry.text;
}

TEST_F(ScriptPackageSweep, EveryRowOfEveryPackageReachesItsBinding)
{
    AIScriptHost*        host  = game->GetScriptHost();
    NativeFunctionTable* table = kernel.GetNativeFunctionTable();
    ASSERT_NE(table, nullptr);

    // Every package opens, and every row of the table holds its package's function, reached
    // through the kernel's table.
    std::set<std::string> packages;
    for (uint32_t i = 0; i < kNativeAPIFunctionCount; ++i)
    {
        const std::string name = kNativeFunctionIds[i].name;
        // The set drops repeats, so a package with many rows is opened once: "hud.callAction" and
        // "hud.newComponent" both add "hud".
        packages.insert(name.substr(0, name.find('.')));
    }
    for (const std::string& name : packages) ASSERT_TRUE(host->OpenPackage(FindPackage(name.c_str()))) << name;
    for (uint32_t i = 0; i < kNativeAPIFunctionCount; ++i)
    {
        const std::string name = kNativeFunctionIds[i].name;
        // Checked separately because two null entries would compare equal in the next line.
        EXPECT_NE(kNativeAPIFunctions[i], nullptr) << name;
        // The arrays run in parallel: index i means the same function in the names, the bindings
        // and the kernel's table. The cast brings the two function pointer types together for
        // comparing addresses; nothing is called through it.
        EXPECT_EQ(table->GetFunctionAt(i), reinterpret_cast<NativeFunctionReceiver::Function>(kNativeAPIFunctions[i])) << name;
    }
}
