#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HashTable.h"
#include <cstdio>
#include <cstring>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

// Script values under text keys. A hash table handle names a HashTable of String keys and
// script values: one made by newInstance (owned by the handle table until the outermost call
// returns), the one inside an AI variable, or one nested in an element. Keys stay sorted
// (shorter first, then by unsigned bytes), so entry i is the i-th key in that order. Values
// are read and stored by the rules every data package shares (AIScriptAPI::PutVariable and
// StoreArgument). An invalid handle, or one of another kind, gives the neutral result and
// changes nothing.
namespace
{
typedef AIScriptAPI::Call            Call;
typedef AIVariable::HashTableType    Hash;

// The key a script names: a string's text, a number's "%g" text (1 and "1" are one key), and
// for anything else the key without text, a key of its own that sorts before every other and
// differs from "". Looked up as a view of the argument's text, so that finding a key copies
// nothing; adding copies it once.
class KeyArgument
{
public:
    KeyArgument(Call& call, int index)
    {
        const char* text = nullptr;
        switch (call.GetArgumentType(index))
        {
        case VekX::AIVariable::kArgumentNumber:
            // Printed here rather than into the native string pool: a full pool would turn
            // every number into "".
            std::snprintf(m_number, sizeof m_number, "%g", double(call.GetNumber(index)));
            text = m_number;
            break;
        case VekX::AIVariable::kArgumentString:
            text = call.GetText(index);
            if (!text) text = "";
            break;
        default: return; // the key without text
        }
        const uint32_t length = uint32_t(std::strlen(text));
        if (length) m_key.AttachCString(text, length);
        else
        {
            // The empty text (size 1) kept inside the string: a view of "" would be copied as
            // the key without text.
            m_key.AssignCString(" ");
            m_key.Remove(0, 1);
        }
    }
    ~KeyArgument() { m_key.Empty(); }
    KeyArgument(const KeyArgument&) = delete;
    KeyArgument& operator=(const KeyArgument&) = delete;

    const String& Get() const { return m_key; }

private:
    String m_key;
    char   m_number[VekX::AIVariable::kNumberTextSize];
};

// The hash table a handle argument names, or null. level: how far below its outermost value
// its values lie.
Hash* HashAt(Call& call, int index, uint32_t* level)
{
    uint32_t depth = 0;
    Hash*    hash  = static_cast<Hash*>(call.GetTarget(index, AIScriptHost::kHandleHashTable, &depth));
    *level         = depth + 1;
    return hash;
}

Hash* HashAt(Call& call, int index) { return static_cast<Hash*>(call.GetTarget(index, AIScriptHost::kHandleHashTable)); }

// ---- reading

void IsEmpty(Call& call)
{
    const Hash* hash = HashAt(call, 0);
    call.PutBoolean(!hash || hash->IsEmpty());
}

void GetSize(Call& call)
{
    const Hash* hash = HashAt(call, 0);
    call.PutUnsigned(hash ? hash->GetCount() : 0);
}

void Get(Call& call)
{
    uint32_t level = 0;
    Hash*    hash  = HashAt(call, 0, &level);
    uint32_t index = 0;
    if (hash && hash->Find(KeyArgument(call, 1).Get(), index)) AIScriptAPI::PutVariable(call, hash->GetValueAt(index), level);
    else call.PutNil();
}

void GetAt(Call& call)
{
    uint32_t       level = 0;
    Hash*          hash  = HashAt(call, 0, &level);
    const uint32_t index = call.GetUnsigned(1);
    if (hash && index < hash->GetCount()) AIScriptAPI::PutVariable(call, hash->GetValueAt(index), level);
    else call.PutNil();
}

void GetIndex(Call& call)
{
    const Hash* hash  = HashAt(call, 0);
    uint32_t    index = 0;
    if (hash && hash->Find(KeyArgument(call, 1).Get(), index)) call.PutUnsigned(index);
    else call.PutSigned(-1);
}

void GetKeyAt(Call& call)
{
    const Hash*    hash  = HashAt(call, 0);
    const uint32_t index = call.GetUnsigned(1);
    if (hash && index < hash->GetCount()) call.PutString(hash->GetKeyAt(index).Chars(), hash->GetKeyAt(index).GetLength());
    else call.PutString("");
}

void Contains(Call& call)
{
    const Hash* hash  = HashAt(call, 0);
    uint32_t    index = 0;
    call.PutBoolean(hash && hash->Find(KeyArgument(call, 1).Get(), index));
}

// ---- storing

// A present key's value takes the argument; an absent key is not added.
void Set(Call& call)
{
    uint32_t level = 0;
    Hash*    hash  = HashAt(call, 0, &level);
    uint32_t index = 0;
    if (hash && hash->Find(KeyArgument(call, 1).Get(), index)) AIScriptAPI::StoreArgument(call, 2, hash->GetValueAt(index), level);
}

// An absent key goes in at its place with an unset value, which then takes the argument (it
// stays unset when the argument stores nothing). A present key keeps its value; a table that
// cannot grow stays as it was.
void Add(Call& call)
{
    uint32_t level = 0;
    Hash*    hash  = HashAt(call, 0, &level);
    if (!hash) return;
    const KeyArgument key(call, 1);
    if (!hash->AddEmpty(key.Get())) return;
    uint32_t index = 0;
    if (hash->Find(key.Get(), index)) AIScriptAPI::StoreArgument(call, 2, hash->GetValueAt(index), level);
}

// ---- removing

void Remove(Call& call)
{
    Hash* hash = HashAt(call, 0);
    if (hash) hash->Remove(KeyArgument(call, 1).Get());
}

// Every key and value goes; the storage stays.
void Empty(Call& call)
{
    Hash* hash = HashAt(call, 0);
    if (!hash) return;
    // The handles to every nested container released cleared in one walk.
    AIScriptHost::ReleaseBatch batch;
    hash->Empty(false);
}

// ---- instances

void NewInstance(Call& call)
{
    AIScriptHost* host = AIScriptAPI::GetCurrentHost();
    Hash*         hash = host ? VEK_NEW(Hash, kMemoryTagAI) : nullptr;
    if (!hash) return call.PutNil();
    const uint32_t handle = host->RegisterHandle(AIScriptHost::kHandleHashTable, hash, true);
    if (handle == AIScriptHost::kInvalidHandle)
    {
        // Nothing would ever free a hash table the handle table does not hold.
        VEK_DELETE(hash);
        return call.PutNil();
    }
    call.PutHandle(handle);
}

// The first hash table becomes a copy of the second. The copy is made aside (the source may
// lie inside the destination) and then takes the destination's place, so a copy that cannot
// be made, or would nest containers too deep, changes nothing. A hash table copied onto
// itself keeps its entries.
void Copy(Call& call)
{
    uint32_t    level       = 0;
    Hash*       destination = HashAt(call, 0, &level);
    const Hash* source      = HashAt(call, 1);
    if (!destination || !source || destination == source) return;
    const uint32_t limit = AIVariable::kMaxReadDepth + 1;
    // The source's own level is the destination's; the containers inside it lie below that.
    if (uint64_t(level) + AIVariable::GetNestingHeight(*source, limit) > uint64_t(limit) + 1) return;
    AIVariable copy;
    AIVariable::CopyHashTable(copy, *source);
    Hash* made = copy.GetHashTable();
    if (made && made->GetCount() == source->GetCount())
    {
        // A hash table holds no pointer to itself: the two trade places as bytes, and the
        // destination's old entries leave with the copy's variable.
        unsigned char aside[sizeof(Hash)];
        std::memcpy(aside, static_cast<const void*>(destination), sizeof(Hash));
        std::memcpy(static_cast<void*>(destination), static_cast<const void*>(made), sizeof(Hash));
        std::memcpy(static_cast<void*>(made), aside, sizeof(Hash));
    }
    AIScriptHost::ReleaseBatch batch;
    AIVariable::SetType(copy, AIVariable::kTypeNil);
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HashTableRecords.h"
