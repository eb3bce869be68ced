#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Log.h"
#include <cstdio>
#include <cstring>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"

// Script lines in the engine's log, on the scripting channel, and the log's one switch.
namespace
{
typedef AIScriptAPI::Call Call;
typedef void (*LogLine)(uint32_t channel, const char* text);

// Room of the text a line of several arguments is joined in, its end included.
constexpr uint32_t kLineRoom = 2048;
// The most of one string argument a joined line takes.
constexpr uint32_t kMostStringBytes = 512;

// Appends to a fixed room, cutting what does not fit: the text always ends inside it.
class LineText
{
public:
    LineText() : m_length(0) { m_text[0] = 0; }

    const char* GetText() const { return m_text; }

    void Append(const char* text, size_t most = kLineRoom)
    {
        size_t length = 0;
        while (length < most && text[length]) ++length;
        const size_t room = kLineRoom - 1 - m_length;
        if (length > room) length = room;
        std::memcpy(m_text + m_length, text, length);
        m_length += uint32_t(length);
        m_text[m_length] = 0;
    }

private:
    char     m_text[kLineRoom];
    uint32_t m_length;
};

// What a handle argument adds: an object its identifier, a scene its name, any other kind the
// handle's own number (engine addresses stay out of the log); a handle naming nothing adds
// nothing.
void AppendHandle(LineText& line, const Call& call, int index)
{
    uint32_t    kind   = 0;
    void* const target = call.GetAnyTarget(index, &kind);
    if (!target) return;
    char text[32];
    if (kind == AIScriptHost::kHandleObject)
    {
        std::snprintf(text, sizeof text, "%#.8x", static_cast<Object*>(target)->GetID());
        line.Append(text);
    }
    else if (kind == AIScriptHost::kHandleScene)
        line.Append(static_cast<Scene*>(target)->GetName().Chars());
    else
    {
        std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(uintptr_t(call.GetHandle(index))));
        line.Append(text);
    }
}

void WriteLine(Call& call, LogLine log)
{
    if (!Log::IsEnabled()) return;
    const int count = call.GetArgumentCount();
    // One string alone is the line as it is, however long.
    if (count == 1 && call.GetArgumentType(0) == VekX::AIVariable::kArgumentString)
    {
        const char* text = call.GetText(0);
        if (text) log(kLogChannelScripting, text);
        return;
    }
    LineText line;
    char     number[32];
    for (int i = 0; i < count; ++i)
    {
        switch (call.GetArgumentType(i))
        {
        case VekX::AIVariable::kArgumentNil: line.Append("nil"); break;
        case VekX::AIVariable::kArgumentBoolean: line.Append(call.GetBoolean(i) ? "true" : "false"); break;
        case VekX::AIVariable::kArgumentNumber:
            std::snprintf(number, sizeof number, "%g", double(call.GetNumber(i)));
            line.Append(number);
            break;
        case VekX::AIVariable::kArgumentString:
            if (const char* text = call.GetText(i)) line.Append(text, kMostStringBytes);
            break;
        case VekX::AIVariable::kArgumentHandle: AppendHandle(line, call, i); break;
        default: break; // tables, functions and the like add nothing
        }
    }
    log(kLogChannelScripting, line.GetText());
}

void Message(Call& call) { WriteLine(call, &Log::Message); }
void Warning(Call& call) { WriteLine(call, &Log::Warning); }
void Error(Call& call) { WriteLine(call, &Log::Error); }

// Switches every line of the program, the engine's own included.
void Enable(Call& call) { Log::SetEnabled(call.GetBoolean(0)); }

void IsEnabled(Call& call) { call.PutBoolean(Log::IsEnabled()); }
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_LogRecords.h"
