// The DVBIN worker: one step of the server search, accepting on the listener, connecting the
// links, the keep-alive and moving bytes with select, in passes with a pause that grows while
// nothing happens.
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"

namespace
{
constexpr uint32_t kMaxMissed = 2;
constexpr float    kPingInterval = 10.0f;

// A descriptor a select set can hold.
bool Selectable(int32_t socket) { return socket >= 0 && socket < FD_SETSIZE; }
} // namespace

namespace
{
thread_local bool t_worker = false;
}

bool DVBINConnectionManager::IsWorkerThread() { return t_worker; }

void DVBINConnectionManager::Run()
{
    t_worker = true;
    if (m_transport == DVBINConnection::kTransportSockets) RunSocketLoop();
    // Transports 2 to 4 have no loop.
}

void DVBINConnectionManager::GrowPause()
{
    const int32_t ms = m_sleepMs.load();
    m_sleepMs = ms > 8 ? 10 : ms + 1;
}

void DVBINConnectionManager::SleepPause()
{
    const int32_t ms = m_sleepMs.load();
    if (ms > 0) usleep(useconds_t(double(ms) * 1000.0));
}

int32_t DVBINConnectionManager::RunSocketLoop()
{
    while (!m_stopRequested)
    {
        // 1. One step of the search.
        if (m_searchPort.load() != -1)
        {
            ProbeNextHost();
            if (m_stopRequested) break;
        }
        // 2. The listener.
        if (DVBINConnection* listener = m_listener)
        {
            if (!listener->IsOpen())
            {
                m_stopRequested = 1;
                break;
            }
            const int32_t socket = listener->GetSocket();
            if (Selectable(socket))
            {
                fd_set reads, errors;
                FD_ZERO(&reads);
                FD_ZERO(&errors);
                FD_SET(socket, &reads);
                FD_SET(socket, &errors);
                timeval wait = { 0, 100 };
                if (select(socket + 1, &reads, nullptr, &errors, &wait) > 0 && !FD_ISSET(socket, &errors) && FD_ISSET(socket, &reads))
                {
                    sockaddr address;
                    socklen_t length = sizeof(address);
                    const int accepted = accept(socket, &address, &length);
                    if (accepted >= 0)
                    {
                        // A descriptor no select set can hold is refused at once.
                        if (!Selectable(accepted))
                            close(accepted);
                        else
                        {
                            MutexLock lock(m_acceptMutex);
                            if (m_acceptedSockets.Add(accepted) == Array<int32_t, kMemoryTagNetwork>::kInvalidIndex)
                                close(accepted);
                            else
                                m_acceptedCount = m_acceptedSockets.GetCount();
                        }
                    }
                }
            }
        }
        // 3. The quick pause while the frame wraps what was accepted, or while a host or a
        // search waits without connections. Idle with no connection at all, the pass goes on
        // to its end, which stops the worker.
        bool noConnections;
        {
            MutexLock lock(m_listMutex);
            noConnections = m_connections.IsEmpty();
        }
        if (m_acceptedCount.load() != 0 || (noConnections && (m_hosting || m_searchPort.load() != -1)))
        {
            GrowPause();
            SleepPause();
            continue;
        }
        // 4-6. The connections.
        const bool armed = ServeConnections();
        if (!armed && !m_stopRequested)
        {
            if (m_hosting || m_searchPort.load() != -1)
                GrowPause();
            else
            {
                MutexLock lock(m_listMutex);
                if (m_connections.IsEmpty())
                    m_stopRequested = 1;
                else
                    GrowPause();
            }
        }
        SleepPause();
    }
    // The end step: the frame, which owns the status tables, clears them at its next update.
    if (m_clearStatusOnExit) m_clearStatusPending = 1;
    return 0;
}

bool DVBINConnectionManager::ServeConnections()
{
    MutexLock lock(m_listMutex);
    fd_set reads, writes, errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    int highest = 0;
    const float timeout = m_owner ? float(m_owner->GetSocketTimeout()) : float(NetworkManager::kDefaultSocketTimeout);
    for (uint32_t i = 0; i < m_connections.GetCount() && !m_stopRequested; ++i)
    {
        DVBINConnection* c = m_connections[i];
        if (!c || c->IsClosed()) continue;
        bool arm = true;
        bool watch = true;
        if (c->IsOutgoing())
        {
            // Connecting: remote links only, none while hosting; a stream link once data waits.
            if (!c->IsRemote() || m_hosting) continue;
            if (!c->IsOpen() && (c->GetRole() & DVBINConnection::kRoleStreamLink) && !c->HasStreamData()) continue;
            if (!c->IsOpen() && !c->IsPingSent())
            {
                c->Connect();
                if (!(c->GetRole() & DVBINConnection::kRoleKeepAlive))
                    watch = false;
                else if (c->IsOpen() && !c->IsClosed())
                {
                    c->SendMessage(DVBINConnection::kKindUserIdRequest, -1, 0, false);
                    c->SendMessage(DVBINConnection::kKindHello, -1, 0, false);
                }
            }
        }
        // The keep-alive.
        if (watch && (c->GetRole() & DVBINConnection::kRoleKeepAlive) && c->HasTimedOut())
        {
            if (c->IsOpen() && !c->IsPingSent())
            {
                c->ResetTimers();
                c->SendPing();
                c->SetPingSent(true);
                c->RestartRetryTimer();
            }
            else if (timeout > c->ReadRetryTimer())
                arm = false; // waits for its time
            else
            {
                c->SetMissedCount(c->GetMissedCount() + 1);
                if (c->GetMissedCount() > kMaxMissed)
                {
                    c->SetUnreachable(true);
                    if (m_hosting) arm = false;
                    else m_stopRequested = 1;
                }
                else if (c->IsOutgoing() && !m_hosting && c->Reconnect())
                {
                    // The new socket gets its own time-out before the next miss counts.
                    c->RestartRetryTimer();
                    c->SendMessage(DVBINConnection::kKindUserIdRequest, -1, 0, false);
                    c->SendMessage(DVBINConnection::kKindHello, -1, 0, false);
                    c->SendMessage(DVBINConnection::kKindJoin, -1, 0, false);
                    c->SendMessage(DVBINConnection::kKindSceneKey, -1, 0, false);
                }
                else
                {
                    c->RestartRetryTimer();
                    c->ResetTimers();
                }
            }
        }
        // Arming.
        if (!arm || c->IsClosed() || !c->IsOpen()) continue;
        if (!m_hosting && c->IsOutgoing())
        {
            if (ReadClock() > kPingInterval || m_lastPongTime.load() == -1.0f) c->SendPing();
        }
        const int32_t socket = c->GetSocket();
        if (!Selectable(socket)) continue;
        FD_SET(socket, &reads);
        // A connected socket is nearly always writable: asked only while bytes wait for it,
        // so that an idle link lets the pass count as quiet and the worker sleep.
        if (c->GetQueuedSize() != 0) FD_SET(socket, &writes);
        FD_SET(socket, &errors);
        if (socket + 1 > highest) highest = socket + 1;
    }
    if (highest == 0) return false;
    timeval wait = { 0, 100 };
    if (select(highest, &reads, &writes, &errors, &wait) <= 0)
    {
        GrowPause();
        return true;
    }
    for (uint32_t i = 0; i < m_connections.GetCount() && !m_stopRequested; ++i)
    {
        DVBINConnection* c = m_connections[i];
        if (!c || c->IsClosed() || !c->IsOpen())
        {
            GrowPause();
            continue;
        }
        const int32_t socket = c->GetSocket();
        if (Selectable(socket) && FD_ISSET(socket, &errors)) continue;
        c->PumpReceive();
        c->PumpSend();
        // A connection that moved bytes makes the next pass come at once; a readiness that
        // moved nothing (a peer that closed its end) counts as quiet.
        if (c->TakeMoved())
            m_sleepMs = 0;
        else
            GrowPause();
    }
    return true;
}
