/*
 * Checks how the native script functions are handed to a receiver and how the kernel's table keeps
 * them. One test records the identifier and function pairs in order, one reads the rows of
 * kNativeFunctionIds directly, and one fills a real NativeFunctionTable and reads it back slot by
 * slot. The log is part of the contract, so a LogCapture has to exist before the registration it
 * observes. The totals are written out as numbers: a new row shifts the counts 1538 and 1526, the
 * last row's slot 1537 and the spare slots 1538 to 1541 together.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/AI/API/RegisterNativeAPIFunctions.h"
#include "EngineCore/Kernel/NativeFunctionIds.h"
#include "EngineCore/Kernel/NativeFunctionTable.h"
#include "support/LogCapture.h"

namespace
{
struct Recorder : NativeFunctionReceiver
{
    // Kept as a list rather than a map, so that the order of arrival and any repeated identifier
    // stay visible to the test.
    std::vector<std::pair<uint32_t, Function>> calls;
    void SetFunction(uint32_t identifier, Function function) override { calls.emplace_back(identifier, function); }
};

// Rows without a name are left out, since a std::string cannot be built from a null pointer. If
// two rows shared an identifier, the later name would replace the earlier one; the duplicate check
// on the recorded calls covers that case.
std::map<uint32_t, std::string> NamesByIdentifier()
{
    std::map<uint32_t, std::string> names;
    for (const NativeFunctionId& row : kNativeFunctionIds)
        if (row.name) names[row.identifier] = row.name;
    return names;
}

// Linear search by the text of the name. The result points into the static table, so it stays
// valid, and null means that no row has this name.
const NativeFunctionId* FindRow(const char* name)
{
    for (const NativeFunctionId& row : kNativeFunctionIds)
        if (row.name && std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}
} // namespace

TEST(RegisterNativeAPIFunctions, HandsEveryRowOverPackageByPackage)
{
    Recorder recorder;
    LogCapture log;
    EXPECT_TRUE(RegisterNativeAPIFunctions(&recorder));
    // Fatal on a mismatch, because front() and back() further down need a list that is not empty.
    ASSERT_EQ(recorder.calls.size(), 1538u);
    EXPECT_TRUE(log.Contains("Registered 1538 native API functions"));
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, 'M');
    EXPECT_EQ(log.Entries()[0].channel, 1u);

    const std::map<uint32_t, std::string> names = NamesByIdentifier();
    std::set<uint32_t> seen;
    std::string previousPackage;
    for (const auto& call : recorder.calls)
    {
        // insert() gives false in its second member when the identifier was already there, so a
        // repeated identifier fails here.
        EXPECT_TRUE(seen.insert(call.first).second) << std::hex << call.first;
        ASSERT_TRUE(names.count(call.first)) << std::hex << call.first;
        // The package is the text before the first dot: "animation.setCurrentClip" gives
        // "animation".
        const std::string package = names.at(call.first).substr(0, names.at(call.first).find('.'));
        // Neighbouring rows may share a package, hence less or equal. The empty string at the
        // start sorts before any name, so the first row passes.
        EXPECT_LE(previousPackage, package) << names.at(call.first);
        EXPECT_NE(package, "ai");
        previousPackage = package;
        // The bounds are the identifiers of application.setOption and
        // scene.setAmbientOcclusionSampleCount, which the next test pins by name.
        EXPECT_GE(call.first, 0x007B4177u);
        EXPECT_LE(call.first, 0xFFE11C31u);
    }
    EXPECT_EQ(names.at(recorder.calls.front().first), "animation.setCurrentClip");
    EXPECT_EQ(names.at(recorder.calls.back().first), "xml.copy");

    // Registering again hands the same pairs over and logs again.
    Recorder again;
    // Without this the message of the first registration would satisfy the check below.
    log.Clear();
    RegisterNativeAPIFunctions(&again);
    EXPECT_EQ(again.calls, recorder.calls);
    EXPECT_TRUE(log.Contains("Registered 1538 native API functions"));
}

TEST(RegisterNativeAPIFunctions, FixedIdentifiersAndSharedBindings)
{
    struct Case
    {
        const char* name;
        uint32_t    identifier;
    } cases[] = {
        {"animation.setCurrentClip", 0x0C0B94C3}, {"animation.getCurrentClip", 0x731527B4},
        {"animation.setPlaybackSpeed", 0xB3FBBF64}, {"animation.getPlaybackSpeed", 0x81EDCD7D},
        {"application.setOption", 0x007B4177}, {"mesh.getSubsetIndexCount", 0x041A3CB1},
        {"mesh.getSubsetLODCount", 0xF5692F32}, {"object.setTranslation", 0x5316485F},
        {"hud.setComponentVisible", 0x8F672193}, {"scene.setAmbientOcclusionSampleCount", 0xFFE11C31},
        {"xml.copy", 0xFE220246}, {"scene.setRuntimeObjectTag", 0x2E1E9923},
        {"object.acquirePointer", 0x4FA495A4}, {"object.releasePointer", 0x39914079},
        {"object.getHandleFromPointer", 0xFAD55384}, {"camera.setFieldOfView", 0xBEC04DF6},
        {"camera.getFieldOfView", 0xC1DEFE81}, {"shape.setMeshOpacity", 0xE5B1625F},
        {"user.sendEvent", 0x8FE9D183},
    };
    for (const Case& c : cases)
    {
        const NativeFunctionId* row = FindRow(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->identifier, c.identifier) << c.name;
    }

    // Groups of rows that hand one native binding over under their own identifiers.
    const std::vector<std::vector<const char*>> groups = {
        {"hud.enableLabelTextAntialiasing", "hud.enableEditTextAntialiasing", "hud.enableCheckTextAntialiasing",
         "hud.enableButtonTextAntialiasing", "hud.enableListTextAntialiasing"},
        {"hud.isLabelTextAntialiasingEnabled", "hud.isEditTextAntialiasingEnabled", "hud.isCheckTextAntialiasingEnabled",
         "hud.isButtonTextAntialiasingEnabled", "hud.isListTextAntialiasingEnabled"},
        {"hud.getLabelTextTotalLineCount", "hud.getEditTextTotalLineCount", "hud.getCheckTextTotalLineCount",
         "hud.getButtonTextTotalLineCount"},
        {"scene.setObjectTag", "scene.setRuntimeObjectTag"},
    };
    for (const auto& group : groups)
        for (const char* name : group)
        {
            ASSERT_NE(FindRow(name), nullptr) << name;
            // The binding is compared as text with that of the group's first row, which trivially
            // matches itself.
            EXPECT_STREQ(FindRow(name)->binding, FindRow(group[0])->binding) << name;
        }
    // Apart from those, every row has a binding of its own: the 341 hud rows hold 330 functions.
    std::map<std::string, std::set<std::string>> bindingsByPackage;
    std::set<std::string> all;
    for (uint32_t i = 0; i < kNativeAPIFunctionCount; ++i)
    {
        const std::string name = kNativeFunctionIds[i].name;
        bindingsByPackage[name.substr(0, name.find('.'))].insert(kNativeFunctionIds[i].binding);
        all.insert(kNativeFunctionIds[i].binding);
    }
    // The three hud groups have 5, 5 and 4 rows for one binding each, so 4 + 4 + 3 = 11 of the 341
    // rows add no new name.
    EXPECT_EQ(bindingsByPackage["hud"].size(), 330u);
    // A group of n rows loses n - 1 names. The hud groups take 4, 4 and 3 and the scene pair takes
    // 1, which leaves 1526.
    EXPECT_EQ(all.size(), 1538u - 4 - 4 - 3 - 1);
    // One side is made a std::string so that the text is compared and not two pointers.
    EXPECT_NE(FindRow("mesh.getSubsetIndexCount")->binding, std::string(FindRow("mesh.getSubsetLODCount")->binding));

    // Operations reachable from Lua only have no row.
    for (const char* name : {"ai.getVariable", "animation.changeClip", "application.registerNativePlugin", "hud.setLabelIcon",
                             "dynamics.addConstantForce", "string.sub", "string.len"})
        EXPECT_EQ(FindRow(name), nullptr) << name;
    for (const NativeFunctionId& row : kNativeFunctionIds)
        if (row.name) { EXPECT_NE(std::strncmp(row.name, "ai.", 3), 0) << row.name; }
}

TEST(RegisterNativeAPIFunctions, FillsTheKernelTableInRowOrder)
{
    NativeFunctionTable table;
    EXPECT_EQ(NativeFunctionTable::FindSlot(0x0C0B94C3), 0u);
    EXPECT_EQ(NativeFunctionTable::FindSlot(0xB3FBBF64), 2u);
    // The slot field must equal the row's position, because the loops below use one index for both
    // the rows and the table's slots.
    for (uint32_t i = 0; i < kNativeFunctionIdCount; ++i) ASSERT_EQ(kNativeFunctionIds[i].slot, i);

    RegisterNativeAPIFunctions(&table);
    // A slot holds its row's binding when that is linked in, and stays empty otherwise.
    for (uint32_t slot = 0; slot < kNativeAPIFunctionCount; ++slot)
        EXPECT_EQ(table.GetFunctionAt(slot), reinterpret_cast<NativeFunctionReceiver::Function>(kNativeAPIFunctions[slot])) << slot;
    const uint32_t xmlCopy = NativeFunctionTable::FindSlot(0xFE220246);
    ASSERT_EQ(xmlCopy, 1537u);
    // The engine's binding of xml.copy is in the slot (the package sweep calls it).
    ASSERT_NE(table.GetFunctionAt(xmlCopy), nullptr);

    // The four spare slots carry identifiers of their own and stay empty.
    std::set<uint32_t> rowIdentifiers;
    for (uint32_t i = 0; i < kNativeAPIFunctionCount; ++i) rowIdentifiers.insert(kNativeFunctionIds[i].identifier);
    for (uint32_t slot = 1538; slot < 1542; ++slot)
    {
        const NativeFunctionId& spare = kNativeFunctionIds[slot];
        EXPECT_EQ(spare.name, nullptr);
        EXPECT_NE(spare.identifier, 0u);
        EXPECT_FALSE(rowIdentifiers.count(spare.identifier)) << slot;
        // A spare identifier resolves to its slot although registration puts nothing there, so
        // finding a slot does not mean that a function is in it.
        EXPECT_EQ(NativeFunctionTable::FindSlot(spare.identifier), slot);
        EXPECT_EQ(table.GetFunctionAt(slot), nullptr) << slot;
    }

    // A second registration into the same table leaves its content and logs again.
    std::vector<NativeFunctionReceiver::Function> before;
    for (uint32_t slot = 0; slot < NativeFunctionTable::kSlotCount; ++slot) before.push_back(table.GetFunctionAt(slot));
    LogCapture log;
    EXPECT_TRUE(RegisterNativeAPIFunctions(&table));
    EXPECT_TRUE(log.Contains("Registered 1538 native API functions"));
    for (uint32_t slot = 0; slot < NativeFunctionTable::kSlotCount; ++slot) EXPECT_EQ(table.GetFunctionAt(slot), before[slot]) << slot;

    // Identifier 0 names no slot.
    NativeFunctionTable empty;
    // The function handed over is known not to be null. A null one would leave the slots looking
    // empty even if identifier 0 had been accepted.
    empty.SetFunction(0, table.GetFunctionAt(xmlCopy));
    for (uint32_t slot = 0; slot < NativeFunctionTable::kSlotCount; ++slot) ASSERT_EQ(empty.GetFunctionAt(slot), nullptr);
}
