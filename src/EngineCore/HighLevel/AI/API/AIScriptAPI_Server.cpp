#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Server.h"
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"

// The current server as scripts see it in the kernel's network session table. A server
// handle carries the key of a server's name, and every entry answers only for the current
// server: a handle taken while another server was current gives the neutral result. An
// invalid handle counts as key 0, so it stands for "no server" while none is current.
namespace
{
typedef AIScriptAPI::Call Call;

const char* const kNotConnected = "You must connect to a server in order to create or connect to a session";
const char* const kNoRecipient  = "server.sendEvent : no recipient, nothing sent";

// The key the first argument carries; 0 for nil, an invalid handle or one of another kind.
uint32_t KeyOf(const Call& call) { return uint32_t(reinterpret_cast<uintptr_t>(call.GetTarget(0, AIScriptHost::kHandleServer))); }

// The table when the handle names the current server; null otherwise.
const NetworkSession* Gate(const Call& call)
{
    const NetworkSession* table = Kernel::GetInstance().GetNetworkSession();
    return table && KeyOf(call) == table->GetCurrentServer() ? table : nullptr;
}

// The current server's record when the handle names it; none while no server is current or
// when the table lost the record (a search empties it).
const ServerEntry* GatedServer(const Call& call)
{
    const NetworkSession* table = Gate(call);
    return table && table->GetCurrentServer() ? table->GetServerTable().Get(table->GetCurrentServer()) : nullptr;
}

// The session at the position of the second argument, in ascending key order; null when out
// of range or when the handle does not name the current server.
const SessionInfo* GatedSessionAt(const Call& call)
{
    const ServerEntry* server = GatedServer(call);
    const uint32_t     index  = call.GetUnsigned(1);
    return server && index < server->sessions.GetCount() ? &server->sessions.GetValueAt(index) : nullptr;
}

void GetStatus(Call& call)
{
    const NetworkSession* table = Gate(call);
    call.PutUnsigned(table ? table->GetCurrentServerStatus() : 0);
}

void GetName(Call& call)
{
    const ServerEntry* server = GatedServer(call);
    call.PutString(server ? server->name.Chars() : "");
}

void GetCurrentPingDelay(Call& call)
{
    const NetworkSession* table = Gate(call);
    call.PutNumber(table ? table->GetCurrentPingDelay() : 0.0f);
}

void GetAveragePingDelay(Call& call)
{
    const NetworkSession* table = Gate(call);
    call.PutNumber(table ? table->GetAveragePingDelay() : 0.0f);
}

void GetSessionCount(Call& call)
{
    const ServerEntry* server = GatedServer(call);
    call.PutUnsigned(server ? server->sessions.GetCount() : 0);
}

void GetSessionNameAt(Call& call)
{
    const SessionInfo* session = GatedSessionAt(call);
    call.PutString(session ? session->name.Chars() : "");
}

void GetSessionUserCountAt(Call& call)
{
    const SessionInfo* session = GatedSessionAt(call);
    call.PutUnsigned(session ? session->userCount : 0);
}

// The name's key becomes the current session, pending (the empty name leaves the session); a
// name the current server's record lacks gets a record with no users until the server lists
// it. Only on the current server.
void SetCurrentSession(Call& call)
{
    NetworkSession* table = Kernel::GetInstance().GetNetworkSession();
    if (!table) return;
    if (KeyOf(call) != table->GetCurrentServer())
    {
        Log::Warning(kLogChannelScripting, kNotConnected);
        return;
    }
    const char*    name = call.GetText(1);
    const uint32_t key  = CRC32::ComputeString(name, 0);
    table->SetCurrentSession(key);
    table->SetCurrentSessionStatus(1);
    ServerEntry* server = table->GetCurrentServer() ? table->GetServerTable().Get(table->GetCurrentServer()) : nullptr;
    if (key == 0 || !server || server->sessions.Get(key)) return;
    if (server->sessions.AddEmpty(key))
    {
        SessionInfo* session = server->sessions.Get(key);
        session->name        = name;
        session->userCount   = 0;
    }
}

// As for servers, the handle carries the session's key.
void GetCurrentSession(Call& call)
{
    const NetworkSession* table = Gate(call);
    const uint32_t        key   = table ? table->GetCurrentSession() : 0;
    call.PutNewHandle(AIScriptHost::kHandleSession, reinterpret_cast<void*>(uintptr_t(key)));
}

// Messages go to users and objects; a server handle names neither (its key is no user), so
// the event has no recipient. Nothing is read past the handle and nothing is sent; the first
// call of the kernel's run says so (the flag lives in the kernel's network table, so a kernel
// started again says it again).
void SendEvent(Call&)
{
    NetworkSession* table = Kernel::GetInstance().GetNetworkSession();
    if (table && table->TakeFirstNoRecipientWarning()) Log::Warning(kLogChannelScripting, kNoRecipient);
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_ServerRecords.h"
