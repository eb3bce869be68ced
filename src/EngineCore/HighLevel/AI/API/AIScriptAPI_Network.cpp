#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Network.h"
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/String.h"

// Logging in, searching for and creating servers and choosing the current one. The package
// does no networking: it reads and writes the kernel's network session table and calls the
// kernel's networking hooks; the network layer acts on the table in its own update, so scripts
// see the outcome of a call in a later frame. Texts from scripts (logins, passwords) are never
// logged here: they go to the hooks only.
namespace
{
typedef AIScriptAPI::Call Call;

NetworkSession* Table() { return Kernel::GetInstance().GetNetworkSession(); }

// A value without text (nil, a boolean, a table) is the empty text; a number its "%g" text.
String TextOf(Call& call, int index)
{
    const char* text = call.GetText(index);
    return String(text ? text : "");
}

// The unsigned number's low 16 bits: 80.9 is 80, 70000 is 4464, -1 is 0.
uint16_t PortOf(const Call& call) { return uint16_t(call.GetUnsigned(0)); }

void Authenticate(Call& call)
{
    const String url = TextOf(call, 0), login = TextOf(call, 1), password = TextOf(call, 2);
    Kernel::GetInstance().Authenticate(url, login, password);
}

void Disconnect(Call&) { Kernel::GetInstance().Disconnect(); }

void GetStatus(Call& call)
{
    const NetworkSession* table = Table();
    call.PutSigned(table ? table->GetStatus() : 0);
}

void GetServerCount(Call& call)
{
    const NetworkSession* table = Table();
    call.PutUnsigned(table ? table->GetServerTable().GetCount() : 0);
}

// Positions follow the table's ascending keys (the CRC-32 of the names), not the order in
// which the servers were found.
void GetServerNameAt(Call& call)
{
    const NetworkSession* table = Table();
    const uint32_t        index = call.GetUnsigned(0);
    if (!table || index >= table->GetServerTable().GetCount()) return call.PutString("");
    call.PutString(table->GetServerTable().GetValueAt(index).name.Chars());
}

// The name's key becomes current, pending, whatever it is (the empty name clears it); a name
// the table does not know gets a record without sessions, which the network layer then turns
// into a connection.
void SetCurrentServer(Call& call)
{
    NetworkSession* table = Table();
    if (!table) return;
    const char*    name = call.GetText(0);
    const uint32_t key  = CRC32::ComputeString(name, 0);
    table->SetCurrentServer(key);
    NetworkSession::ServerEntryTable& servers = table->GetServerTable();
    if (key != 0 && !servers.Get(key) && servers.AddEmpty(key)) servers.Get(key)->name = name;
    table->SetCurrentServerStatus(1);
}

// The handle carries the key itself, never a record: the network layer replaces the records
// from frame to frame.
void GetCurrentServer(Call& call)
{
    const NetworkSession* table = Table();
    const uint32_t        key   = table ? table->GetCurrentServer() : 0;
    call.PutNewHandle(AIScriptHost::kHandleServer, reinterpret_cast<void*>(uintptr_t(key)));
}

// The server status is cleared before the hook: the hosted server reports itself anew.
void CreateServer(Call& call)
{
    if (NetworkSession* table = Table()) table->SetCurrentServerStatus(0);
    Kernel::GetInstance().CreateServer(PortOf(call));
}

void SearchForServers(Call& call) { Kernel::GetInstance().SearchForServers(PortOf(call)); }
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_NetworkRecords.h"
