#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Table.h"
#include <cstring>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Random.h"

// Script arrays: 0-based lists of script values. A table handle names an item array: one made
// by newInstance (owned by the handle table until the outermost call returns), the one inside
// an AI variable, or one nested in an element. Elements are read and stored by the rules every
// data package shares (AIScriptAPI::PutVariable and StoreArgument); elements move as whole
// 12-byte values, so reordering never copies a payload. An invalid handle, or one of another
// kind, gives the neutral result and changes nothing.
namespace
{
typedef AIScriptAPI::Call Call;
typedef AIVariable::Table Table;

// Just below one: the last index drawn for a table of n elements stays below n.
constexpr float kShuffleSpan = 0.000001f;

// The table a handle argument names, or null. level: how far below its outermost value its
// elements lie.
Table* TableAt(Call& call, int index, uint32_t* level)
{
    uint32_t depth = 0;
    Table*   table = static_cast<Table*>(call.GetTarget(index, AIScriptHost::kHandleTable, &depth));
    *level         = depth + 1;
    return table;
}

Table* TableAt(Call& call, int index) { return static_cast<Table*>(call.GetTarget(index, AIScriptHost::kHandleTable)); }

void SwapElements(Table& table, uint32_t a, uint32_t b)
{
    unsigned char aside[sizeof(AIVariable)];
    std::memcpy(aside, static_cast<const void*>(&table[a]), sizeof(AIVariable));
    std::memcpy(static_cast<void*>(&table[a]), static_cast<const void*>(&table[b]), sizeof(AIVariable));
    std::memcpy(static_cast<void*>(&table[b]), aside, sizeof(AIVariable));
}

void PutElement(Call& call, Table* table, uint32_t index, uint32_t level)
{
    if (table && index < table->GetCount()) AIScriptAPI::PutVariable(call, (*table)[index], level);
    else call.PutNil();
}

// Appends an unset element and stores the argument into it (it stays unset when the argument
// stores nothing); nothing when the table cannot grow.
void Append(Call& call, Table& table, int argument, uint32_t level)
{
    const uint32_t at = table.AddEmpty(true);
    if (at != Table::kInvalidIndex) AIScriptAPI::StoreArgument(call, argument, table[at], level);
}

// Whether the element matches the argument as contains compares them.
class Matcher
{
public:
    Matcher(Call& call, int index) : m_type(call.GetArgumentType(index)), m_number(0.0f), m_boolean(false), m_text(nullptr), m_length(0), m_object(nullptr)
    {
        switch (m_type)
        {
        case VekX::AIVariable::kArgumentBoolean: m_boolean = call.GetBoolean(index); break;
        case VekX::AIVariable::kArgumentNumber: m_number = call.GetNumber(index); break;
        case VekX::AIVariable::kArgumentString:
            m_text   = call.GetText(index);
            m_length = m_text ? uint32_t(std::strlen(m_text)) : 0;
            break;
        case VekX::AIVariable::kArgumentHandle:
            // An object handle finds its object; any other handle, or one naming nothing,
            // compares as nil does.
            m_object = call.GetObject(index);
            if (!m_object) m_type = VekX::AIVariable::kArgumentNil;
            break;
        default: break;
        }
    }

    bool Matches(const AIVariable& element) const
    {
        switch (m_type)
        {
        case VekX::AIVariable::kArgumentNil:
            return element.GetType() == AIVariable::kTypeObject && !AIVariable::GetObject(element);
        case VekX::AIVariable::kArgumentBoolean:
            return element.GetType() == AIVariable::kTypeBoolean && element.GetBoolean() == m_boolean;
        case VekX::AIVariable::kArgumentNumber:
            return element.GetType() == AIVariable::kTypeNumber && element.GetNumber() == m_number;
        case VekX::AIVariable::kArgumentString:
            // An empty stored string holds no characters: "" matches it by its length of 0.
            return element.GetType() == AIVariable::kTypeString && element.GetStringLength() == m_length &&
                   std::memcmp(element.GetStringText(), m_text, m_length) == 0;
        case VekX::AIVariable::kArgumentHandle:
            return element.GetType() == AIVariable::kTypeObject && AIVariable::GetObject(element) == m_object;
        default: return false;
        }
    }

private:
    int32_t     m_type;
    float       m_number;
    bool        m_boolean;
    const char* m_text;
    uint32_t    m_length;
    Object*     m_object;
};

// ---- reading

void IsEmpty(Call& call)
{
    const Table* table = TableAt(call, 0);
    call.PutBoolean(!table || table->IsEmpty());
}

void GetSize(Call& call)
{
    const Table* table = TableAt(call, 0);
    call.PutUnsigned(table ? table->GetCount() : 0);
}

void GetAt(Call& call)
{
    uint32_t level = 0;
    Table*   table = TableAt(call, 0, &level);
    PutElement(call, table, call.GetUnsigned(1), level);
}

void GetFirst(Call& call)
{
    uint32_t level = 0;
    Table*   table = TableAt(call, 0, &level);
    PutElement(call, table, 0, level);
}

// An unset last element reads as nil, one result like every other path.
void GetLast(Call& call)
{
    uint32_t level = 0;
    Table*   table = TableAt(call, 0, &level);
    PutElement(call, table, table && table->GetCount() ? table->GetCount() - 1 : 0, level);
}

// One result per element from the index on; Lua's stack grows while Lua allows, the native
// side carries Call::kMaxNativeResults.
void GetRangeAt(Call& call)
{
    uint32_t       level = 0;
    Table*         table = TableAt(call, 0, &level);
    const uint32_t first = call.GetUnsigned(1);
    const uint32_t count = call.GetUnsigned(2);
    if (!table || count == 0 || first >= table->GetCount()) return;
    uint32_t end = first + count;
    if (end < first) return; // the sum wrapped
    if (end > table->GetCount()) end = table->GetCount();
    for (uint32_t i = first; i < end; ++i)
    {
        const int before = call.GetResultCount();
        AIScriptAPI::PutVariable(call, (*table)[i], level);
        if (call.GetResultCount() == before) break; // no more room
    }
}

void Contains(Call& call)
{
    const Table* table = TableAt(call, 0);
    if (!table) return call.PutBoolean(false);
    const Matcher matcher(call, 1);
    for (const AIVariable& element : *table)
        if (matcher.Matches(element)) return call.PutBoolean(true);
    call.PutBoolean(false);
}

// ---- storing

void SetAt(Call& call)
{
    uint32_t       level = 0;
    Table*         table = TableAt(call, 0, &level);
    const uint32_t index = call.GetUnsigned(1);
    if (table && index < table->GetCount()) AIScriptAPI::StoreArgument(call, 2, (*table)[index], level);
}

// The values from the third argument on go into the elements from the index on; the size
// never changes. Each store resolves its argument after the one before it released what it
// replaced.
void SetRangeAt(Call& call)
{
    uint32_t       level = 0;
    Table*         table = TableAt(call, 0, &level);
    const uint32_t first = call.GetUnsigned(1);
    const int      given = call.GetArgumentCount() - 2;
    if (!table || given <= 0 || first >= table->GetCount()) return;
    uint32_t count = table->GetCount() - first;
    if (uint32_t(given) < count) count = uint32_t(given);
    for (uint32_t k = 0; k < count; ++k) AIScriptAPI::StoreArgument(call, 2 + int(k), (*table)[first + k], level);
}

void Add(Call& call)
{
    uint32_t level = 0;
    if (Table* table = TableAt(call, 0, &level)) Append(call, *table, 1, level);
}

void InsertAt(Call& call)
{
    uint32_t       level = 0;
    Table*         table = TableAt(call, 0, &level);
    const uint32_t index = call.GetUnsigned(1);
    if (!table || index > table->GetCount()) return;
    if (index == table->GetCount()) return Append(call, *table, 2, level);
    if (table->InsertEmptyAt(index)) AIScriptAPI::StoreArgument(call, 2, (*table)[index], level);
}

// ---- removing

void Empty(Call& call)
{
    Table* table = TableAt(call, 0);
    if (!table) return;
    // The handles to every nested container released cleared in one walk.
    AIScriptHost::ReleaseBatch batch;
    table->RemoveAll(false);
}

void RemoveAt(Call& call)
{
    Table* table = TableAt(call, 0);
    if (table) table->RemoveAt(call.GetUnsigned(1));
}

void RemoveFirst(Call& call)
{
    Table* table = TableAt(call, 0);
    if (table) table->RemoveAt(0);
}

void RemoveLast(Call& call)
{
    Table* table = TableAt(call, 0);
    if (table && table->GetCount()) table->RemoveAt(table->GetCount() - 1);
}

// ---- order

// Each place draws a partner anywhere in the table. The generator can answer exactly 1.0,
// which would name the place past the end: the partner is clamped to the last place.
void Shuffle(Call& call)
{
    Table* table = TableAt(call, 0);
    if (!table || table->GetCount() < 2) return;
    const uint32_t count = table->GetCount();
    const float    span  = float(count) - kShuffleSpan;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t j = uint32_t(span * Random::Uniform());
        if (j >= count) j = count - 1;
        if (j != i) SwapElements(*table, i, j);
    }
}

void Reverse(Call& call)
{
    Table* table = TableAt(call, 0);
    if (!table) return;
    const uint32_t count = table->GetCount();
    for (uint32_t i = 0; i < count / 2; ++i) SwapElements(*table, i, count - 1 - i);
}

void Swap(Call& call)
{
    Table*         table = TableAt(call, 0);
    const uint32_t a     = call.GetUnsigned(1);
    const uint32_t b     = call.GetUnsigned(2);
    if (table && a != b && a < table->GetCount() && b < table->GetCount()) SwapElements(*table, a, b);
}

// ---- storage

// Room for the count more elements, exactly: false when the block cannot be had.
void Reserve(Call& call)
{
    Table* table = TableAt(call, 0);
    if (!table) return call.PutBoolean(false);
    const uint64_t needed = uint64_t(table->GetCount()) + call.GetUnsigned(1);
    if (needed <= table->GetCapacity()) return call.PutBoolean(true);
    if (needed > 0xFFFFFFFFull) return call.PutBoolean(false);
    call.PutBoolean(table->Grow(uint32_t(needed) - table->GetCapacity()));
}

void NewInstance(Call& call)
{
    AIScriptHost* host  = AIScriptAPI::GetCurrentHost();
    Table*        table = host ? VEK_NEW(Table, kMemoryTagAI) : nullptr;
    if (!table) return call.PutNil();
    const uint32_t handle = host->RegisterHandle(AIScriptHost::kHandleTable, table, true);
    if (handle == AIScriptHost::kInvalidHandle)
    {
        // Nothing would ever free a table the handle table does not hold.
        VEK_DELETE(table);
        return call.PutNil();
    }
    call.PutHandle(handle);
}

// The first table becomes a copy of the second. The copy is made aside first (the source may
// lie inside the destination) and the destination's storage grown before it lets go of its
// elements, so a copy that cannot be made, or would nest containers too deep, changes nothing.
// A table copied onto itself keeps its elements.
void Copy(Call& call)
{
    uint32_t     level       = 0;
    Table*       destination = TableAt(call, 0, &level);
    const Table* source      = TableAt(call, 1);
    if (!destination || !source || destination == source) return;
    const uint32_t limit = AIVariable::kMaxReadDepth + 1;
    // The source's own level is the destination's; the containers inside it lie below that.
    if (uint64_t(level) + AIVariable::GetNestingHeight(*source, limit) > uint64_t(limit) + 1) return;
    AIVariable copy;
    AIVariable::CopyTable(copy, *source);
    Table* items = copy.GetTable();
    const uint32_t count = source->GetCount();
    if (!items || items->GetCount() != count || (destination->GetCapacity() < count && !destination->Grow(count - destination->GetCapacity())))
    {
        AIVariable::SetType(copy, AIVariable::kTypeNil);
        return;
    }
    {
        AIScriptHost::ReleaseBatch batch;
        destination->RemoveAll(false);
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        // Moved as bytes: the copy's slot is left nil, so releasing the copy frees only its array.
        const uint32_t at = destination->AddEmpty(false);
        std::memcpy(static_cast<void*>(&(*destination)[at]), static_cast<const void*>(&(*items)[i]), sizeof(AIVariable));
        std::memset(static_cast<void*>(&(*items)[i]), 0, sizeof(AIVariable));
    }
    AIVariable::SetType(copy, AIVariable::kTypeNil);
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_TableRecords.h"
