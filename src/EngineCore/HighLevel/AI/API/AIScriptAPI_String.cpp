#include "EngineCore/HighLevel/AI/API/AIScriptAPI_String.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Hash.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/LuaMemory.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace
{
// The package also publishes nine functions of the Lua string library under their old names,
// unchanged. The library keeps its functions to itself, so they are read once from the table
// it fills in a state of their own; a script state never opens the library, whose table would
// take the package's name. Lua 5.1 calls the old gfind gmatch.
enum LuaStringFunction
{
    kLuaLen,
    kLuaSub,
    kLuaChar,
    kLuaRep,
    kLuaByte,
    kLuaDump,
    kLuaFind,
    kLuaGfind,
    kLuaGsub,
    kLuaStringFunctionCount
};
const char* const kLuaStringLibraryNames[kLuaStringFunctionCount] = {"len", "sub", "char", "rep", "byte", "dump", "find", "gmatch", "gsub"};

lua_CFunction s_luaStringFunctions[kLuaStringFunctionCount];
bool          s_luaStringFunctionsRead = false;

int ReadLuaStringLibrary(lua_State* lua)
{
    lua_pushcfunction(lua, &luaopen_string);
    lua_call(lua, 0, 1);
    for (int i = 0; i < kLuaStringFunctionCount; ++i)
    {
        lua_getfield(lua, -1, kLuaStringLibraryNames[i]);
        s_luaStringFunctions[i] = lua_tocfunction(lua, -1);
        lua_pop(lua, 1);
    }
    return 0;
}

// Scripts run on the frame thread only, which reads the library on the first call.
int RunLuaStringFunction(lua_State* lua, LuaStringFunction which)
{
    if (!s_luaStringFunctionsRead)
    {
        lua_State* scratch = lua_newstate(&LuaMemory::Allocate, nullptr);
        if (!scratch) return 0;
        if (lua_cpcall(scratch, &ReadLuaStringLibrary, nullptr) == 0) s_luaStringFunctionsRead = true;
        lua_close(scratch);
    }
    const lua_CFunction function = s_luaStringFunctions[which];
    return function ? function(lua) : 0;
}

int LuaStringLen(lua_State* lua) { return RunLuaStringFunction(lua, kLuaLen); }
int LuaStringSub(lua_State* lua) { return RunLuaStringFunction(lua, kLuaSub); }
int LuaStringChar(lua_State* lua) { return RunLuaStringFunction(lua, kLuaChar); }
int LuaStringRep(lua_State* lua) { return RunLuaStringFunction(lua, kLuaRep); }
int LuaStringByte(lua_State* lua) { return RunLuaStringFunction(lua, kLuaByte); }
int LuaStringDump(lua_State* lua) { return RunLuaStringFunction(lua, kLuaDump); }
int LuaStringFind(lua_State* lua) { return RunLuaStringFunction(lua, kLuaFind); }
int LuaStringGfind(lua_State* lua) { return RunLuaStringFunction(lua, kLuaGfind); }
int LuaStringGsub(lua_State* lua) { return RunLuaStringFunction(lua, kLuaGsub); }
} // namespace

// ---------------------------------------------------------------- the package's own entries
//
// Texts are byte strings read as C texts: a number argument is its "%g" text, anything but a
// string or a number no text at all, which most entries take as the empty text. Results are
// new texts; a result that would pass the String limit, or that finds no memory, is the
// empty text.
namespace
{
typedef AIScriptAPI::Call Call;

// The longest text a String holds: its size word counts the terminator.
constexpr uint64_t kMaxTextLength = 0xFFFFFFFEull;

const char* const kFormatWidthTooLong = "invalid format (width or precision too long)";
const char* const kFormatTooLong      = "invalid format (too long)";
const char* const kFormatBadOption    = "invalid option to `format'";
const char* const kFormatFlags        = "-+ #0";
// Flags, width and precision of one conversion: with the '%', the conversion character and
// the terminator the rebuilt directive fits its area.
constexpr uint32_t kMaxDirectiveLength = 18;
constexpr uint32_t kDirectiveSize      = kMaxDirectiveLength + 3;
// One conversion is printed into this area. Widths and precisions of at most two digits keep
// every number inside it (the largest float has 39 digits before the point), and texts of
// 100 bytes or more without a precision are appended directly.
constexpr uint32_t kConversionSize = 512;
constexpr size_t   kLongTextLength = 100;
// encodeBase64 reads hexadecimal texts of up to this many bytes on the stack.
constexpr uint32_t kHexBytesOnStack = 255;

// A text argument: chars is null for no text.
struct Text
{
    const char* chars;
    size_t      length;

    bool IsEmpty() const { return length == 0; }
};

Text ReadText(Call& call, int index)
{
    const char* chars = call.GetText(index);
    return {chars, chars ? std::strlen(chars) : 0};
}

// The text as a String for the engine's searches, without a copy; no text, or one past the
// String limit, is a String without characters.
class TextView
{
public:
    explicit TextView(const Text& text)
    {
        if (text.chars && text.length <= kMaxTextLength) m_view.AttachCString(text.chars, uint32_t(text.length));
    }
    ~TextView() { m_view.Empty(); }
    TextView(const TextView&) = delete;
    TextView& operator=(const TextView&) = delete;

    const String& Get() const { return m_view; }

private:
    String m_view;
};

// A result built piece by piece: in an area on the stack while it fits (format's results
// allocate nothing of their own), then in a String. A piece that would take the text past
// the String limit, or that finds no memory, makes the whole result the empty text. Pieces
// hold no zero byte.
class ResultText
{
public:
    ResultText() { m_local[0] = 0; }
    ResultText(const ResultText&) = delete;
    ResultText& operator=(const ResultText&) = delete;

    void Append(const char* bytes, size_t count)
    {
        if (m_failed || count == 0) return;
        if (!m_spilled && m_length + count <= kLocalSize)
        {
            std::memcpy(m_local + m_length, bytes, count);
            m_length += uint32_t(count);
            m_local[m_length] = 0;
            return;
        }
        Spill(bytes, count);
    }
    void AppendChar(char c) { Append(&c, 1); }
    void Fail() { m_failed = true; }

    // The text as the call's result.
    void Put(Call& call) const
    {
        if (m_failed) return call.PutString("");
        if (m_spilled) return call.PutString(m_spill.Chars(), m_spill.GetLength());
        call.PutString(m_local, m_length);
    }

private:
    static constexpr uint32_t kLocalSize = 1024;

    void Spill(const char* bytes, size_t count)
    {
        if (!m_spilled)
        {
            m_spilled = true;
            Grow(m_local, m_length);
        }
        Grow(bytes, count);
    }
    void Grow(const char* bytes, size_t count)
    {
        const uint32_t before = m_spill.GetLength();
        if (m_failed || count == 0) return;
        if (uint64_t(before) + count > kMaxTextLength)
        {
            m_failed = true;
            return;
        }
        m_spill.AppendBytes(uint32_t(count), bytes);
        // A String that finds no block keeps its text.
        if (m_spill.GetLength() != before + count) m_failed = true;
    }

    char     m_local[kLocalSize + 1];
    uint32_t m_length  = 0;
    bool     m_spilled = false;
    bool     m_failed  = false;
    String   m_spill;
};

// The bytes, each through the map, in pieces of a stack area.
template <typename Map>
void AppendMapped(ResultText& result, const char* bytes, size_t count, Map map)
{
    char piece[256];
    while (count)
    {
        const size_t n = count < sizeof piece ? count : sizeof piece;
        for (size_t i = 0; i < n; ++i) piece[i] = map(bytes[i]);
        result.Append(piece, n);
        bytes += n;
        count -= n;
    }
}

// The text coded in a String of its own (the HTML and URL codings); the empty text when the
// coding finds no memory or would pass the String limit.
void PutCoded(Call& call, const Text& text, bool (String::*code)())
{
    const bool fits = text.length <= kMaxTextLength;
    String     work(fits ? text.chars : nullptr);
    if (!fits || work.GetLength() != text.length || !(work.*code)()) return call.PutString("");
    call.PutString(work.Chars(), work.GetLength());
}

// A digest or coding the engine made, when it has the wanted length (else it found no
// memory): the empty text otherwise.
void PutSized(Call& call, const String& text, uint64_t wanted)
{
    if (text.GetLength() != wanted) return call.PutString("");
    call.PutString(text.Chars(), text.GetLength());
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---- lengths and bytes

void IsEmpty(Call& call) { call.PutBoolean(ReadText(call, 0).IsEmpty()); }

void GetLength(Call& call) { call.PutNumber(float(ReadText(call, 0).length)); }

void GetByte(Call& call)
{
    const Text     text  = ReadText(call, 0);
    const uint32_t index = call.GetUnsigned(1);
    call.PutSigned(index < text.length ? int32_t(int8_t(uint8_t(text.chars[index]))) : -1);
}

void GetSubString(Call& call)
{
    const Text    text  = ReadText(call, 0);
    const int32_t start = call.GetSigned(1);
    const int32_t count = call.GetSigned(2);
    ResultText    result;
    const int64_t length = int64_t(text.length);
    if (!text.IsEmpty() && count > 0 && start < length)
    {
        int64_t from = start < 0 ? start + length : start;
        if (from < 0) from = 0;
        const int64_t left = length - from;
        result.Append(text.chars + from, size_t(count < left ? count : left));
    }
    result.Put(call);
}

void Compare(Call& call)
{
    const char* a = call.GetText(0);
    const char* b = call.GetText(1);
    const int   order = std::strcmp(a ? a : "", b ? b : "");
    call.PutSigned(order < 0 ? -1 : (order > 0 ? 1 : 0));
}

void Reverse(Call& call)
{
    const Text text = ReadText(call, 0);
    ResultText result;
    char       piece[256];
    // Pieces taken from the end, each reversed.
    for (size_t end = text.length; end;)
    {
        const size_t n = end < sizeof piece ? end : sizeof piece;
        for (size_t i = 0; i < n; ++i) piece[i] = text.chars[end - 1 - i];
        result.Append(piece, n);
        end -= n;
    }
    result.Put(call);
}

// Only the ASCII letters change: a UTF-8 or Latin-1 text keeps its other bytes.
void Lower(Call& call)
{
    const Text text = ReadText(call, 0);
    ResultText result;
    AppendMapped(result, text.chars, text.length, [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; });
    result.Put(call);
}

void Upper(Call& call)
{
    const Text text = ReadText(call, 0);
    ResultText result;
    AppendMapped(result, text.chars, text.length, [](char c) { return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; });
    result.Put(call);
}

// ---- search, replace and split

void Contains(Call& call)
{
    const Text text    = ReadText(call, 0);
    const Text pattern = ReadText(call, 1);
    bool       found;
    if (!pattern.chars) found = true;
    else if (!text.chars || text.length < pattern.length) found = false;
    else found = pattern.IsEmpty() || memmem(text.chars, text.length, pattern.chars, pattern.length) != nullptr;
    call.PutBoolean(found);
}

void FindFirst(Call& call)
{
    const Text     text    = ReadText(call, 0);
    const char*    pattern = call.GetText(1);
    const uint32_t start   = call.GetUnsigned(2);
    const TextView view(text);
    const uint32_t at = view.Get().Find(pattern, start);
    call.PutNumber(at == String::kNotFound ? -1.0f : float(at));
}

void FindFirstMatching(Call& call)
{
    const Text     text    = ReadText(call, 0);
    const char*    pattern = call.GetText(1);
    const uint32_t start   = call.GetUnsigned(2);
    const TextView view(text);
    int32_t        from = 0, to = 0;
    if (!view.Get().FindPattern(pattern, &from, &to, start))
    {
        call.PutNumber(-1.0f);
        call.PutNumber(0.0f);
        return;
    }
    call.PutSigned(from);
    call.PutSigned(to - from);
}

// Every occurrence, left to right without overlap; the result's size (in 64 bits) is known
// before it is built, so a text that would pass the String limit is never started.
void Replace(Call& call)
{
    const Text text = ReadText(call, 0);
    const Text from = ReadText(call, 1);
    const Text to   = ReadText(call, 2);
    ResultText result;
    if (from.IsEmpty() || !text.chars)
    {
        result.Append(text.chars, text.length);
        return result.Put(call);
    }
    const char* const end    = text.chars + text.length;
    const uint64_t    growth = to.length > from.length ? to.length - from.length : 0;
    uint64_t          count  = 0;
    // Counting stops as soon as the result is known to be too long.
    for (const char* at = text.chars; (at = static_cast<const char*>(memmem(at, size_t(end - at), from.chars, from.length)));
         at += from.length)
    {
        ++count;
        if (text.length + count * growth > kMaxTextLength)
        {
            result.Fail();
            return result.Put(call);
        }
    }
    const char* copied = text.chars;
    for (uint64_t i = 0; i < count; ++i)
    {
        const char* at = static_cast<const char*>(memmem(copied, size_t(end - copied), from.chars, from.length));
        result.Append(copied, size_t(at - copied));
        result.Append(to.chars, to.length);
        copied = at + from.length;
    }
    result.Append(copied, size_t(end - copied));
    result.Put(call);
}

// Appends a string element to a table; false, with the table as it was, when it cannot grow
// or the text finds no memory.
bool AppendStringElement(AIVariable::Table& table, const char* chars, size_t length)
{
    if (length > kMaxTextLength) return false;
    String piece;
    piece.AppendBytes(uint32_t(length), chars);
    if (piece.GetLength() != length) return false;
    const uint32_t index = table.AddEmpty();
    if (index == AIVariable::Table::kInvalidIndex) return false;
    AIVariable::SetString(table[index], piece);
    if (table[index].GetStringLength() == length) return true;
    table.RemoveAt(index);
    return false;
}

// The pieces between the delimiters are appended after the table's elements; a table that
// cannot take them all is left as it was.
void Explode(Call& call)
{
    const Text text      = ReadText(call, 0);
    const Text delimiter = ReadText(call, 2);
    auto*      table     = static_cast<AIVariable::Table*>(call.GetTarget(1, AIScriptHost::kHandleTable));
    const char* const end = text.chars + text.length;
    const char* at = !table || text.IsEmpty() || delimiter.IsEmpty()
                         ? nullptr
                         : static_cast<const char*>(memmem(text.chars, text.length, delimiter.chars, delimiter.length));
    if (!at) return call.PutBoolean(false);

    const uint32_t before = table->GetCount();
    const char*    piece  = text.chars;
    bool           stored = true;
    while (at && stored)
    {
        stored = AppendStringElement(*table, piece, size_t(at - piece));
        piece  = at + delimiter.length;
        at     = static_cast<const char*>(memmem(piece, size_t(end - piece), delimiter.chars, delimiter.length));
    }
    // A delimiter at the end leaves no empty last piece.
    if (stored && piece < end) stored = AppendStringElement(*table, piece, size_t(end - piece));
    if (!stored)
        while (table->GetCount() > before) table->RemoveAt(table->GetCount() - 1);
    call.PutBoolean(stored);
}

// ---- numbers

void ToNumber(Call& call)
{
    const Text text = ReadText(call, 0);
    if (text.IsEmpty()) return call.PutNil();
    if (text.length >= 2 && text.chars[0] == '0' && text.chars[1] == 'x')
    {
        // Digits up to the first other character, none giving 0; beyond 32 bits saturates.
        const unsigned long value = std::strtoul(text.chars, nullptr, 16);
        return call.PutUnsigned(value > 0xFFFFFFFFul ? 0xFFFFFFFFu : uint32_t(value));
    }
    const TextView view(text);
    float          number;
    if (!view.Get().ToFloat(&number)) return call.PutNil();
    call.PutNumber(number);
}

// ---- hashes

void ComputeCRC32(Call& call)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", CRC32::ComputeString(call.GetText(0), 0));
    call.PutString(digits, 8);
}

void ComputeMD5(Call& call)
{
    const Text text = ReadText(call, 0);
    if (text.length > kMaxTextLength) return call.PutString("");
    PutSized(call, Hash::MD5(uint32_t(text.length), text.chars), 32);
}

void ComputeSHA1(Call& call)
{
    const Text text = ReadText(call, 0);
    if (text.length > kMaxTextLength) return call.PutString("");
    PutSized(call, Hash::SHA1(uint32_t(text.length), text.chars), 40);
}

// The message is hashed whole, whatever its length; a key of more than 64 bytes is hashed
// first.
void ComputeHMACSHA1(Call& call)
{
    const Text message = ReadText(call, 0);
    const Text key     = ReadText(call, 1);
    if (message.length > kMaxTextLength || key.length > kMaxTextLength) return call.PutString("");
    PutSized(call, Hash::HMACSHA1(uint32_t(message.length), message.chars, uint32_t(key.length), key.chars), 40);
}

// ---- encodings

void EncodeHTML(Call& call) { PutCoded(call, ReadText(call, 0), &String::EncodeHTML); }
void DecodeHTML(Call& call) { PutCoded(call, ReadText(call, 0), &String::DecodeHTML); }
void EncodeURL(Call& call) { PutCoded(call, ReadText(call, 0), &String::EncodeURL); }

// One pass, wherever the codings stand: '+' is a space, '%' and two hexadecimal digits the
// byte they spell (a zero byte dropped); decoded bytes are not read again.
void DecodeURL(Call& call)
{
    const Text  text = ReadText(call, 0);
    ResultText  result;
    const char* s      = text.chars;
    size_t      copied = 0;
    for (size_t i = 0; i < text.length;)
    {
        int high = -1, low = -1;
        if (s[i] == '%' && i + 2 < text.length)
        {
            high = HexValue(s[i + 1]);
            low  = HexValue(s[i + 2]);
        }
        const bool coded = s[i] == '+' || (high >= 0 && low >= 0);
        if (!coded)
        {
            ++i;
            continue;
        }
        result.Append(s + copied, i - copied);
        if (s[i] == '+') result.AppendChar(' ');
        else if (high || low) result.AppendChar(char(high * 16 + low));
        i += s[i] == '+' ? 1 : 3;
        copied = i;
    }
    result.Append(s + copied, text.length - copied);
    result.Put(call);
}

void EncodeBase64(Call& call)
{
    const Text text = ReadText(call, 0);
    if (!call.GetBoolean(1))
    {
        const uint64_t wanted = (uint64_t(text.length) + 2) / 3 * 4;
        if (wanted > kMaxTextLength) return call.PutString("");
        return PutSized(call, Hash::EncodeBase64(uint32_t(text.length), text.chars), wanted);
    }
    // Hexadecimal: every pair must read wholly as two digits.
    if (text.length % 2) return call.PutString("");
    for (size_t i = 0; i < text.length; ++i)
        if (HexValue(text.chars[i]) < 0) return call.PutString("");
    const size_t   count  = text.length / 2;
    const uint64_t wanted = (uint64_t(count) + 2) / 3 * 4;
    ResultText     result;
    if (wanted > kMaxTextLength) result.Fail();
    // Groups of three bytes code on their own: the bytes are read and coded a stack area at a
    // time, the padding coming with the last one.
    uint8_t bytes[kHexBytesOnStack];
    static_assert(kHexBytesOnStack % 3 == 0, "whole groups per area");
    for (size_t done = 0; done < count && wanted <= kMaxTextLength;)
    {
        const size_t n = count - done < kHexBytesOnStack ? count - done : kHexBytesOnStack;
        for (size_t i = 0; i < n; ++i)
        {
            const char* pair = text.chars + 2 * (done + i);
            bytes[i]         = uint8_t(HexValue(pair[0]) * 16 + HexValue(pair[1]));
        }
        const String coded = Hash::EncodeBase64(uint32_t(n), bytes);
        if (coded.GetLength() != (n + 2) / 3 * 4) result.Fail();
        result.Append(coded.Chars(), coded.GetLength());
        done += n;
    }
    result.Put(call);
}

// ---- format

// One conversion of the argument (missing ones read 0 or no text) by its directive.
void AppendConversion(Call& call, int index, char conversion, const char* directive, bool hasPrecision, ResultText& result)
{
    const bool present = index < call.GetArgumentCount();
    char       piece[kConversionSize];
    switch (conversion)
    {
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        // Numbers are engine floats: 0.1 prints the float's own digits.
        std::snprintf(piece, sizeof piece, directive, double(present ? call.GetNumber(index) : 0.0f));
        break;
    case 'd':
    case 'i':
    case 'c':
        // A 'c' of 0 writes the terminator first and so adds nothing.
        std::snprintf(piece, sizeof piece, directive, int(present ? call.GetSigned(index) : 0));
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        std::snprintf(piece, sizeof piece, directive, unsigned(present ? call.GetUnsigned(index) : 0u));
        break;
    case 's':
    {
        const char* text = present ? call.GetText(index) : nullptr;
        if (!text) return;
        const size_t length = std::strlen(text);
        if (!hasPrecision && length >= kLongTextLength) return result.Append(text, length);
        std::snprintf(piece, sizeof piece, directive, text);
        break;
    }
    default: Log::Warning(kLogChannelScripting, kFormatBadOption); return;
    }
    result.Append(piece, std::strlen(piece));
}

// The format walked byte by byte: bytes other than '%' are copied, "%%" is one '%', and each
// other '%' starts a conversion that takes the next argument (from the second on), whatever
// becomes of it. A bad directive logs a warning and adds nothing; the walk goes on after
// its conversion character.
void AppendFormatted(Call& call, const char* format, ResultText& result)
{
    int         argument = 1;
    const char* p        = format;
    while (*p)
    {
        const char* percent = std::strchr(p, '%');
        if (!percent) return result.Append(p, std::strlen(p));
        result.Append(p, size_t(percent - p));
        p = percent + 1;
        if (*p == '%')
        {
            result.AppendChar('%');
            ++p;
            continue;
        }
        const char* directive = p;
        while (*p && std::strchr(kFormatFlags, *p)) ++p;
        if (IsDigit(*p)) ++p;
        if (IsDigit(*p)) ++p;
        bool hasPrecision = false;
        if (*p == '.')
        {
            hasPrecision = true;
            ++p;
            if (IsDigit(*p)) ++p;
            if (IsDigit(*p)) ++p;
        }
        // A third digit stands where the conversion character should: an invalid option.
        if (IsDigit(*p)) Log::Warning(kLogChannelScripting, kFormatWidthTooLong);
        const size_t length     = size_t(p - directive);
        const char   conversion = *p;
        const int    index      = argument++;
        // A format ending inside a directive ends with it.
        if (conversion) ++p;
        if (length > kMaxDirectiveLength)
        {
            Log::Warning(kLogChannelScripting, kFormatTooLong);
            continue;
        }
        char rebuilt[kDirectiveSize];
        rebuilt[0] = '%';
        std::memcpy(rebuilt + 1, directive, length);
        rebuilt[length + 1] = conversion;
        rebuilt[length + 2] = 0;
        AppendConversion(call, index, conversion, rebuilt, hasPrecision, result);
    }
}

void Format(Call& call)
{
    const char* format = call.GetText(0);
    ResultText  result;
    if (format) AppendFormatted(call, format, result);
    result.Put(call);
}
} // namespace

// Every entry of the package is bound in the generated records; its operations come
// before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_StringRecords.h"
