#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"

// A resource kind for tests: its file is the resource header followed by one i32. Deferred
// completion answers what the test sets.
class TestResource : public Resource
{
public:
    static constexpr uint8_t kVersion = 3;
    static int               s_live;

    TestResource(uint32_t kind, bool saveable) : Resource(kind)
    {
        if (saveable) AddFlags(kFlagSaveable);
        ++s_live;
    }
    ~TestResource() override { --s_live; }
    VEK_REFCOUNTED_RELEASE(TestResource)

    bool Load() override
    {
        ++loadCalls;
        loadPathSeen = Kernel::GetInstance().GetCurrentLoadPath().Chars();
        File    file;
        uint8_t fileVersion = 0;
        if (!OpenAndReadHeader(file, fileVersion, kVersion)) return false;
        version = fileVersion;
        file.ReadInt32(value);
        return !file.HasError();
    }
    bool Save() override
    {
        File file;
        if (!WriteHeader(file, kVersion)) return false;
        file.WriteInt32(value);
        return file.Close();
    }
    bool IsLoadPending() const override { return !ready; }
    bool FinishDeferredLoad() override
    {
        ++finishCalls;
        return ready;
    }
    bool FinishDeferredLoad2() override { return ready2; }

    int32_t     value       = 0;
    uint8_t     version     = 0;
    int         loadCalls   = 0;
    int         finishCalls = 0;
    bool        ready       = true;
    bool        ready2      = true;
    std::string loadPathSeen;
};

// Kinds that the engine's classes make saveable.
inline bool IsSaveableTestKind(uint32_t kind) { return kind != 1 && kind != 12 && kind != 13 && kind != 15 && kind != 16; }

template <uint32_t Kind>
Resource* CreateTestResource()
{
    return VEK_NEW(TestResource, kMemoryTagResources, Kind, IsSaveableTestKind(Kind));
}

template <size_t... K>
std::array<ResourceFactory::CreateFunction, kResourceTypeCount> MakeTestCreateFunctions(std::index_sequence<K...>)
{
    return {{&CreateTestResource<uint32_t(K)>...}};
}

// Registers the test kind's creation function for every kind 1 to 24 of the kernel's factory.
inline void RegisterTestKinds(ResourceFactory& factory)
{
    static const auto table = MakeTestCreateFunctions(std::make_index_sequence<kResourceTypeCount>());
    for (uint32_t kind = 1; kind <= kResourceTypeLast; ++kind)
        if (kind != kResourceTypeUnused7) factory.SetCreateFunction(kind, table[kind]);
}

// The bytes of a test resource file: header (u32 3, tag, version) then the value.
inline std::string TestResourceBytes(const char* tag, uint8_t version, int32_t value, uint32_t tagLength = 3)
{
    std::string bytes;
    bytes.append(reinterpret_cast<const char*>(&tagLength), 4);
    bytes.append(tag, std::char_traits<char>::length(tag));
    bytes.push_back(char(version));
    bytes.append(reinterpret_cast<const char*>(&value), 4);
    return bytes;
}
