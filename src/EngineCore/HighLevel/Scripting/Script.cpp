/*
 * Turns a script file's Lua text into a compiled chunk and offers text helpers for the separately
 * held source. Loading runs from Load through LoadChunk, which copies the file's bytes into
 * m_chunk, to Compile, which swaps them for a dump. The source travels another way: SetSource
 * fills it, the header helpers read or edit it and Save writes it out. Neither is derived from the
 * other, so an edit to the source leaves the chunk as it was.
 */
#include "EngineCore/HighLevel/Scripting/Script.h"
#include <cstring>
#include <lua.hpp>
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/LuaMemory.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
const char kChunkExtension[] = "lub";

// Strip uses this to tell whether dropping a blank would join two words. The value 0, which stands
// for "nothing copied yet", is no word character, so blanks at the start of a text are dropped.
bool IsWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Letters and digits of the C locale, bytes taken unsigned.
bool IsAlphanumeric(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Writer callback for lua_dump, which hands over the dump in pieces. A nonzero result makes Lua
// stop the dump and return that value, so a failed append reaches Compile as an error.
int AppendDump(lua_State*, const void* bytes, size_t size, void* target)
{
    return static_cast<Buffer*>(target)->Append(uint32_t(size), bytes) ? 0 : 1;
}
} // namespace

Script::Script() : Resource(kResourceTypeScript) { AddFlags(kFlagSaveable); }

Script::~Script()
{
    m_chunk.Destroy();
    m_source.Empty();
}

Resource* Script::CreateResource()
{
    Script* script = VEK_NEW(Script, kMemoryTagAI);
    if (!script) Log::Error(kLogChannelNone, "Not enough memory to allocate script");
    return script;
}

// Success says nothing about the chunk; a caller that needs code must look at the chunk's size.
// With an empty path LoadChunk is not called and the present chunk stays.
bool Script::Load()
{
    // The kind's extension with its last letter made a "b": "lua" -> "lub".
    const String path = GetLoadPath(kChunkExtension);
    if (!path.IsEmpty()) LoadChunk(path);
    return true;
}

bool Script::Reload()
{
    m_source.Empty();
    // LoadChunk frees the chunk too, but Load skips it when there is no path. Freeing here makes
    // the old code go in that case as well.
    FreeChunk();
    return Load();
}

// The old chunk is dropped before the file is opened, so a failure leaves the script without code.
// An empty file counts as read: the result is true, the chunk stays empty and nothing is compiled.
bool Script::LoadChunk(const String& path)
{
    FreeChunk();
    File file;
    if (!file.OpenForRead(path.Chars(), true, "", false)) return false;
    const Buffer& bytes = file.GetBuffer();
    // The size is tested first because an empty file has no first byte to look at.
    if (bytes.GetSize() && bytes.GetData()[0] == kBinaryChunkSignature)
    {
        Log::WarningF(kLogChannelLoadSave, "Refusing the precompiled chunk of script '%s'", GetName().Chars());
        file.Close();
        return false;
    }
    // bytes refers to the file's own buffer, so the copy is made before the file is closed.
    const bool read = bytes.GetSize() == 0 || m_chunk.Append(bytes.GetSize(), bytes.GetData());
    file.Close();
    if (read && m_chunk.GetSize()) Compile();
    return read;
}

void Script::Compile()
{
    // A state of its own, without libraries: it only compiles.
    lua_State* lua = lua_newstate(&LuaMemory::Allocate, nullptr);
    if (!lua) return;
    // Zero means the text compiled and its function lies on the Lua stack, where lua_dump expects
    // it. The script's name becomes the chunk name that Lua puts into messages.
    if (luaL_loadbuffer(lua, reinterpret_cast<const char*>(m_chunk.GetData()), m_chunk.GetSize(), GetName().Chars()) == 0)
    {
        // The dump gathers in a buffer of its own, so the source text in m_chunk is still whole if
        // dumping fails halfway.
        Buffer dump;
        if (lua_dump(lua, &AppendDump, &dump) == 0 && dump.GetSize())
        {
            m_chunk.SetSize(0);
            m_chunk.Append(dump.GetSize(), dump.GetData());
        }
    }
    // Reached on success and on failure alike; closing the state frees the compiled function with
    // it.
    lua_close(lua);
}

// The line ends are repaired in m_source itself, not in a copy: "a\rb" becomes "a\r\nb" and grows
// from 3 to 4 characters. A second save finds nothing left to insert. A LF without a CR is written
// unchanged.
bool Script::Save()
{
    File file;
    if (!OpenForSave(file, false))
    {
        Log::WarningF(kLogChannelLoadSave, "Could not save script '%s'", GetName().Chars());
        return false;
    }
    // A lone CR ends its line with CR LF.
    for (uint32_t i = 0; i < m_source.GetLength(); ++i)
        if (m_source[i] == '\r' && (i + 1 >= m_source.GetLength() || m_source[i + 1] != '\n')) m_source.Insert(String("\n"), i + 1);
    file.WriteBytes(m_source.Chars(), 1, m_source.GetLength());
    if (!file.Close())
    {
        Log::WarningF(kLogChannelLoadSave, "Could not save script '%s'", GetName().Chars());
        return false;
    }
    return true;
}

// Builds one word at a time and hands it over at a zero byte, so characters after the last zero
// byte are not added. Other bytes that are neither letters nor digits are passed over without
// ending the word. With limits 2 and 8 the bytes 'h', 'i', 0 add "hi", while 'h', 0 adds nothing.
void Script::CollectTokens(uint32_t minLength, uint32_t maxLength, TokenSet& tokens) const
{
    char     word[kTokenBufferSize];
    uint32_t length = 0;
    // Leaves room for the terminating zero: at most 511 characters go into the 512 bytes of word.
    if (maxLength > kTokenBufferSize - 1) maxLength = kTokenBufferSize - 1;
    const uint8_t* bytes = m_chunk.GetData();
    for (uint32_t i = 0; i < m_chunk.GetSize(); ++i)
    {
        const uint8_t c = bytes[i];
        if (c == 0)
        {
            // The last test keeps empty words out when minLength is 0, as happens between two
            // adjacent zero bytes.
            if (length >= minLength && length <= maxLength && length > 0)
            {
                word[length] = 0;
                tokens.Add(String(word), 0);
            }
            length = 0;
        }
        else if (IsAlphanumeric(c) && length < maxLength)
        {
            word[length++] = char(c);
        }
    }
}

// Walks the text once as a state machine, copying what is kept. For example "local  x = 1 -- n"
// becomes "local x=1": of the two blanks only the second stands between word characters.
void Script::Strip(String& out, const String& text, bool emptyStrings, bool dropLineBreaks)
{
    enum State { kCode, kLineComment, kBlockComment, kString };
    out.Empty();
    const char*    t = text.Chars();
    const uint32_t n = text.GetLength();
    State state = kCode;
    char  quote = 0;
    char  last  = 0; // the last character copied
    auto copy = [&](char c) {
        out.AppendChar(c);
        last = c;
    };
    // A line break inside a comment: CR, LF, or CR LF counted once. Returns the characters used.
    auto commentBreak = [&](uint32_t i) -> uint32_t {
        if (t[i] != '\r' && t[i] != '\n') return 0;
        if (!dropLineBreaks) copy('\n');
        return (t[i] == '\r' && i + 1 < n && t[i + 1] == '\n') ? 2 : 1;
    };
    // The loop header does not advance i; every branch below must do so, or the loop would not
    // end.
    for (uint32_t i = 0; i < n;)
    {
        const char c = t[i];
        switch (state)
        {
        case kString:
            if (c == quote && (i == 0 || t[i - 1] != '\\'))
            {
                copy(c);
                state = kCode;
            }
            else if (!emptyStrings)
            {
                copy(c);
            }
            ++i;
            break;
        case kLineComment:
            if (uint32_t used = commentBreak(i))
            {
                i += used;
                state = kCode;
            }
            else
            {
                ++i;
            }
            break;
        case kBlockComment:
            if (c == ']' && i + 1 < n && t[i + 1] == ']')
            {
                i += 2;
                state = kCode;
            }
            else if (uint32_t used = commentBreak(i))
            {
                i += used;
            }
            else
            {
                ++i;
            }
            break;
        case kCode:
            if (c == '-' && i + 1 < n && t[i + 1] == '-')
            {
                // Four characters must be present for a block comment. A shorter tail such as
                // "--[" counts as a line comment.
                const bool block = i + 3 < n && t[i + 2] == '[' && t[i + 3] == '[';
                state = block ? kBlockComment : kLineComment;
                i += block ? 4 : 2;
                break;
            }
            // The opening quote is remembered so that the other kind can occur inside the string.
            // Within the string state "--" starts no comment.
            if (c == '\'' || c == '"')
            {
                quote = c;
                copy(c);
                state = kString;
                ++i;
                break;
            }
            {
                // The CR of a CR LF pair is dropped and the LF decides alone. With dropLineBreaks
                // "a\r\nb" becomes "a b"; without it, "a\nb".
                const bool pairCR = c == '\r' && i + 1 < n && t[i + 1] == '\n';
                const bool blank  = c == ' ' || c == '\t' || pairCR || (dropLineBreaks && (c == '\n' || c == '\r'));
                if (!blank)
                {
                    copy(c);
                }
                else if (i + 1 < n && IsWordChar(last) && IsWordChar(t[i + 1]))
                {
                    copy(' ');
                }
            }
            ++i;
            break;
        }
    }
}

// The result tells whether the form was found, and empty means something only when it is true.
// Stripping first keeps a ")" or "end" in a comment or string from being taken for the real one.
// "function M.f() -- x" followed by a line "end" strips to "function M.f()end": ")" is at 13,
// "end" at 14, nothing lies between, so the body is empty.
bool Script::HasEmptyBody(bool& empty) const
{
    empty = false;
    if (m_source.IsEmpty()) return false;
    String stripped;
    Strip(stripped, m_source, true, true);
    const uint32_t close = stripped.Find(")");
    const uint32_t end   = stripped.FindLast("end");
    if (close == String::kNotFound || end == String::kNotFound || close >= end) return false;
    empty = true;
    for (uint32_t i = close + 1; i < end; ++i)
    {
        const char c = stripped[i];
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ')
        {
            empty = false;
            break;
        }
    }
    return true;
}

// Replaces what lies between "function " and the next dot. In "function Old.run(" the name starts
// at 9 and the dot is at 12, so three characters go and the new name is inserted at 9. Without
// such a header the source is unchanged.
bool Script::RenameModelInHeader(const String& newModelName)
{
    if (m_source.IsEmpty()) return false;
    const uint32_t function = m_source.Find("function ");
    if (function == String::kNotFound) return false;
    const uint32_t start = function + 9;
    const uint32_t dot   = m_source.Find(".", start);
    if (dot == String::kNotFound) return false;
    m_source.Remove(start, dot - start);
    m_source.Insert(newModelName, start);
    return true;
}

bool Script::GetFunctionNameFromHeader(String& out) const
{
    out.Empty();
    const uint32_t function = m_source.Find("function ");
    if (function == String::kNotFound) return false;
    const uint32_t dot = m_source.Find(".", function + 9);
    if (dot == String::kNotFound) return false;
    const uint32_t paren = m_source.Find("(", dot + 1);
    if (paren == String::kNotFound) return false;
    const uint32_t space = m_source.Find(" ", dot + 1);
    // The name ends at the first space or parenthesis after the dot. "function M.run (a)" has the
    // space at 14 and the parenthesis at 15, so "run" is cut from 11 to 14. In "function M.run(a,
    // b)" the parenthesis comes first.
    const uint32_t end   = space < paren ? space : paren;
    out = String::Mid(m_source, dot + 1, end - dot - 1);
    return !out.IsEmpty();
}
