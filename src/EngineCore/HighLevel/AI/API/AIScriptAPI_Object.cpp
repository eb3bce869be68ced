#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Object.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/HashTable.h"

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


uint32_t AIScriptAPI_Object::GetAcquiredPointerCount(const void* address)
{
    const uint32_t* count = AcquiredPointers().Get(address);
    return count ? *count : 0;
}

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_ObjectRecords.h"
