#include "EngineCore/VekX/VekXAIVariable.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace VekX
{

namespace
{
// One pool for the process, used from the frame thread only.
struct StringPoolState
{
    char*    block    = nullptr;
    uint32_t capacity = 0;
    uint32_t used     = 0;
};
StringPoolState s_pool;

bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
} // namespace

int32_t AIVariable::GetArgumentType(const AIVariable* arguments, uint32_t n)
{
    switch (arguments[n - 1].m_tag)
    {
    case kTagNil:     return kArgumentNil;
    case kTagBoolean: return kArgumentBoolean;
    case kTagNumber:  return kArgumentNumber;
    case kTagString:  return kArgumentString;
    case kTagHandle:  return kArgumentHandle;
    default:          return kArgumentOther;
    }
}

bool AIVariable::ConvertsWhole(const char* text, float* out)
{
    if (!text) return false;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    if (end == text) return false;
    for (const char* p = end; *p; ++p)
        if (!IsBlank(*p)) return false;
    *out = value;
    return true;
}

float AIVariable::ToNumber(const AIVariable* v)
{
    if (v->m_tag == kTagNumber) return v->m_payload.number;
    float value = 0.0f;
    if (v->m_tag == kTagString && ConvertsWhole(v->m_payload.text, &value)) return value;
    return 0.0f;
}

bool AIVariable::IsNumeric(const AIVariable* v)
{
    if (v->m_tag == kTagNumber) return true;
    float value = 0.0f;
    return v->m_tag == kTagString && ConvertsWhole(v->m_payload.text, &value);
}

const char* AIVariable::ToString(const AIVariable* v)
{
    if (v->m_tag == kTagString) return v->m_payload.text ? v->m_payload.text : "";
    if (v->m_tag != kTagNumber) return nullptr;
    char* text = StringPool(kNumberTextSize);
    if (!text) return "";
    std::snprintf(text, kNumberTextSize, "%g", double(v->m_payload.number));
    return text;
}

char* AIVariable::StringPool(uint32_t size)
{
    // The bytes left are compared with the request, so used + size is never formed (it could
    // wrap); a pool whose allocation failed has nothing left.
    const uint32_t left = s_pool.used < s_pool.capacity ? s_pool.capacity - s_pool.used : 0;
    if (size > left)
    {
        Log::ErrorF(kLogChannelDebug, "VekX::AIVariable::StringPool overflow: %d bytes requested, only %d on %d available",
                    int(size), int(left), int(s_pool.capacity));
        return nullptr;
    }
    char* text = s_pool.block + s_pool.used;
    s_pool.used += size;
    return text;
}

char* AIVariable::StringPoolDuplicateN(uint32_t size, const void* data)
{
    if (!data || size == 0) return nullptr;
    char* copy = StringPool(size);
    if (!copy) return nullptr;
    std::memcpy(copy, data, size);
    copy[size - 1] = 0;
    return copy;
}

char* AIVariable::StringPoolDuplicate(const char* text)
{
    if (!text) return nullptr;
    return StringPoolDuplicateN(uint32_t(std::strlen(text)) + 1, text);
}

bool AIVariable::ResetStringPool(uint32_t capacity)
{
    // Whatever happens, nothing handed out before stays valid.
    s_pool.used = 0;
    if (s_pool.capacity >= capacity) return true;
    // The new block is had before the old one goes: when a larger pool cannot be had, the
    // one there is serves on (calls that need more find it full) rather than leaving none.
    char* block = static_cast<char*>(Memory::Alloc(capacity, kMemoryTagStrings, __FILE__, __LINE__));
    if (!block) return s_pool.block != nullptr;
    if (s_pool.block) Memory::Free(s_pool.block, s_pool.capacity);
    s_pool.block    = block;
    s_pool.capacity = capacity;
    return true;
}

void AIVariable::FreeStringPool()
{
    if (s_pool.block) Memory::Free(s_pool.block, s_pool.capacity);
    s_pool = StringPoolState();
}

uint32_t AIVariable::GetStringPoolCapacity() { return s_pool.capacity; }

uint32_t AIVariable::GetStringPoolUsed() { return s_pool.used; }

} // namespace VekX
