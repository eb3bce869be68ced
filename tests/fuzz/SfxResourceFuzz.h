// The shape both sfx resource targets share: arbitrary bytes loaded either as a resource file or
// as an instance record, chosen by the first byte (even: the file, odd: the record), and a few
// updates of whatever loaded. The record's resource "f" is a valid one, saved once; a file that
// loads is saved back under another name.
//
// Kind describes one resource kind:
//   Resource, Instance                the resource and its instance types
//   kFolder, kExtension               where the resource's files live: "Resources/<folder>/", ".ext"
//   Configure(Resource*)              makes the saved "f" valid for the record's instance
//   Attach(Instance&, Resource*)      sets (or with null, clears) the instance's resource
//   Attached(const Instance&)         the instance's resource
//   Simulate(Instance&)               runs the updates; aborts on a broken invariant
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "FuzzFolder.h"

template <class Kind>
int RunSfxResourceFuzz(const uint8_t* data, size_t size)
{
    typedef typename Kind::Resource Resource;
    static const bool ready = [] {
        Log::SetEnabled(false);
        const std::string& root = FuzzFolder::Get();
        Kernel::GetInstance().Init(1);
        Kernel::GetInstance().SetDataPath(String((root + "/").c_str()));
        Resource* valid = nullptr;
        if (!Resource::Create(valid)) return false;
        valid->SetName(String("f"));
        Kind::Configure(valid);
        FuzzFolder::WriteFile(std::string(Kind::kFolder) + "f" + Kind::kExtension, nullptr, 0);
        const bool saved = valid->Save();
        valid->Release();
        return saved;
    }();
    if (!ready || size == 0) return 0;
    const bool asRecord = (data[0] & 1) != 0;
    ++data;
    --size;

    typename Kind::Instance instance;
    if (asRecord)
    {
        FuzzFolder::WriteFile("record.bin", data, size);
        File file;
        if (!file.OpenForRead((FuzzFolder::Get() + "/record.bin").c_str())) return 0;
        const bool attached = instance.Load(file);
        if (attached != (Kind::Attached(instance) != nullptr)) std::abort();
        if (attached) Kind::Simulate(instance);
        return 0;
    }

    FuzzFolder::WriteFile(std::string(Kind::kFolder) + "h" + Kind::kExtension, data, size);
    Resource* resource = nullptr;
    if (!Resource::Create(resource)) return 0;
    resource->SetName(String("h"));
    if (resource->Load())
    {
        Kind::Attach(instance, resource);
        Kind::Simulate(instance);
        Kind::Attach(instance, nullptr);
        resource->SetName(String("g"));
        resource->Save();
    }
    resource->Release();
    return 0;
}
