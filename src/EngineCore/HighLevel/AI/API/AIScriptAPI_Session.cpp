#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Session.h"
#include <cstdint>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"

// The current session of the current server. A session handle carries the key of the
// session's name; it answers while that session is current on a current server, and an
// invalid handle counts as key 0.
namespace
{
typedef AIScriptAPI::Call Call;

// The table when the handle names the current session of a current server; null otherwise.
const NetworkSession* Gate(const Call& call)
{
    const NetworkSession* table = Kernel::GetInstance().GetNetworkSession();
    const uint32_t        key   = uint32_t(reinterpret_cast<uintptr_t>(call.GetTarget(0, AIScriptHost::kHandleSession)));
    return table && table->GetCurrentServer() && key == table->GetCurrentSession() ? table : nullptr;
}

void GetStatus(Call& call)
{
    const NetworkSession* table = Gate(call);
    call.PutUnsigned(table ? table->GetCurrentSessionStatus() : 0);
}

// From the current server's record: "" once the network layer dropped the record or the
// session.
void GetName(Call& call)
{
    const NetworkSession* table = Gate(call);
    const String*         name  = table ? table->GetCurrentSessionName() : nullptr;
    call.PutString(name ? name->Chars() : "");
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_SessionRecords.h"
