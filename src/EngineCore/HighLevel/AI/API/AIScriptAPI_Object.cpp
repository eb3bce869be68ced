#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Object.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/HashTable.h"

// No records are published yet: the package's operations bring their own records.
const char* AIScriptAPI_Object::GetName() const { return "object"; }

uint32_t AIScriptAPI_Object::GetFunctionCount() const { return 0; }

uint32_t AIScriptAPI_Object::GetConstantCount() const { return 0; }

const ScriptPackageFunction* AIScriptAPI_Object::GetFunctionAt(uint32_t) const { return nullptr; }

const ScriptPackageConstant* AIScriptAPI_Object::GetConstantAt(uint32_t) const { return nullptr; }

// ---------------------------------------------------------------- native-only pointer functions
// A native plug-in keeps an object beyond the life of its handle by its address. Only the
// addresses handed out here are taken back: a forged or stale value names nothing, so it can
// neither drop a reference nor become a handle on freed memory.
namespace
{
typedef HashTable<const void*, uint32_t, kMemoryTagAI> PointerCounts;

PointerCounts& AcquiredPointers()
{
    static PointerCounts s_pointers;
    return s_pointers;
}

void AcquirePointer(AIScriptAPI::Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return;
    PointerCounts& pointers = AcquiredPointers();
    if (uint32_t* count = pointers.Get(object)) ++*count;
    else if (!pointers.Add(object, 1)) return;
    object->AddRef();
    call.PutPointer(object);
}

void ReleasePointer(AIScriptAPI::Call& call)
{
    void*          address  = call.GetPointer(0);
    PointerCounts& pointers = AcquiredPointers();
    uint32_t*      count    = address ? pointers.Get(address) : nullptr;
    if (!count) return;
    if (--*count == 0)
    {
        pointers.Remove(address);
        if (pointers.IsEmpty()) pointers.Empty(true);
    }
    static_cast<Object*>(address)->Release();
}

void GetHandleFromPointer(AIScriptAPI::Call& call)
{
    void* address = call.GetPointer(0);
    if (address && !AcquiredPointers().Get(address)) address = nullptr;
    AIScriptHost* host = AIScriptAPI::GetCurrentHost();
    call.PutHandle(host ? host->RegisterHandle(AIScriptHost::kHandleObject, address, false) : AIScriptHost::kInvalidHandle);
}
} // namespace

namespace NativeAPI
{
int object_acquirePointer(int argc, const VekX::AIVariable* in, VekX::AIVariable* out)
{
    return AIScriptAPI::Native<&AcquirePointer>(argc, in, out);
}
int object_releasePointer(int argc, const VekX::AIVariable* in, VekX::AIVariable* out)
{
    return AIScriptAPI::Native<&ReleasePointer>(argc, in, out);
}
int object_getHandleFromPointer(int argc, const VekX::AIVariable* in, VekX::AIVariable* out)
{
    return AIScriptAPI::Native<&GetHandleFromPointer>(argc, in, out);
}
} // namespace NativeAPI

uint32_t AIScriptAPI_Object::GetAcquiredPointerCount(const void* address)
{
    const uint32_t* count = AcquiredPointers().Get(address);
    return count ? *count : 0;
}
