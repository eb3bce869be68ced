#pragma once
#include <cstdint>

namespace VekX
{

// The native script value shared with native plug-ins and native bindings: a tag and a
// payload. A string payload is borrowed (a caller's text or a block of the native string
// pool) and never owned; handles stay 32-bit numbers. The payload is pointer-sized on this
// machine.
class AIVariable
{
public:
    enum Tag : uint8_t
    {
        kTagNil = 0, kTagNumber = 1, kTagString = 2, kTagBoolean = 3, kTagHandle = 0x80
    };

    // Argument type codes, the same as the Lua side's.
    enum ArgumentType : int32_t
    {
        kArgumentNil = 0, kArgumentBoolean = 1, kArgumentNumber = 2, kArgumentString = 3,
        kArgumentHandle = 4, kArgumentOther = -1
    };

    // The pool's block size for a number printed as text.
    static constexpr uint32_t kNumberTextSize = 32;

    AIVariable() : m_tag(kTagNil), m_payload() {}

    uint8_t GetTag() const { return m_tag; }
    void    SetNil()                    { m_tag = kTagNil; m_payload.pointer = nullptr; }
    void    SetNumber(float value)      { m_tag = kTagNumber; m_payload.pointer = nullptr; m_payload.number = value; }
    void    SetString(const char* text) { m_tag = kTagString; m_payload.text = text; }
    void    SetBoolean(bool value)      { m_tag = kTagBoolean; m_payload.pointer = nullptr; m_payload.boolean = value ? 1 : 0; }
    void    SetHandle(uint32_t handle)  { m_tag = kTagHandle; m_payload.pointer = nullptr; m_payload.handle = handle; }
    void    SetPointer(void* address)   { m_tag = kTagHandle; m_payload.pointer = address; }

    float       GetNumber() const     { return m_payload.number; }
    const char* GetStringText() const { return m_payload.text; }
    bool        GetBoolean() const    { return m_payload.boolean != 0; }
    uint32_t    GetHandle() const     { return m_payload.handle; }
    void*       GetPointer() const    { return m_payload.pointer; }

    // ---- converters: each reads one element and never changes it ----
    // The type code of argument n, counted from 1.
    static int32_t     GetArgumentType(const AIVariable* arguments, uint32_t n);
    // A number, or a text that converts completely (blanks may follow); else 0.
    static float       ToNumber(const AIVariable* v);
    static bool        IsNumeric(const AIVariable* v);
    // A string's text ("" for a null text), a number printed with "%g" into a pool block ("" when
    // the pool is exhausted); null for other tags.
    static const char* ToString(const AIVariable* v);

    // ---- native string pool: texts that natives hand back, valid until the next reset ----
    static char*       StringPool(uint32_t size);
    static char*       StringPoolDuplicateN(uint32_t size, const void* data);
    static char*       StringPoolDuplicate(const char* text);
    // Grows the pool to at least the capacity (it never shrinks) and empties it. When a larger
    // block cannot be had the pool keeps its block (true); false only when there is none.
    static bool        ResetStringPool(uint32_t capacity);
    // Gives the block back: the pool has nothing until the next reset.
    static void        FreeStringPool();
    static uint32_t    GetStringPoolCapacity();
    static uint32_t    GetStringPoolUsed();

private:
    static bool ConvertsWhole(const char* text, float* out);

    uint8_t m_tag;
    union Payload
    {
        float       number;
        const char* text;
        uint8_t     boolean;
        uint32_t    handle;
        void*       pointer;
    } m_payload;
};

} // namespace VekX
