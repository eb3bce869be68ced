#pragma once
#include <atomic>
#include <cstdint>
#include "ClientCore/Network/DVBIN/DVBINConnection.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Timer.h"

class ClientGameSession;
class NetworkManager;

// Owns every DVBIN connection: the two links to the current game server (messages and
// streams), the connections accepted while this player hosts, and the tables that say
// through which connection each user is reached.
class DVBINConnectionManager : public Thread
{
public:
    // Accepted connections not yet bound to a user: each reserves its receive buffer and is
    // never timed out, so a peer opening connections without end is refused past this many.
    static constexpr uint32_t kMaxUnboundAccepted = 256;
    typedef HashTable<uint32_t, DVBINConnection*, kMemoryTagNetwork> UserConnectionTable;
    typedef Array<uint32_t, kMemoryTagNetwork> UserList;
    // The only group (and hosted session) name there is.
    static const char* const kDefaultGroup;

    DVBINConnectionManager();
    ~DVBINConnectionManager();
    DVBINConnectionManager(const DVBINConnectionManager&) = delete;
    DVBINConnectionManager& operator=(const DVBINConnectionManager&) = delete;

    void            SetOwner(NetworkManager* owner) { m_owner = owner; }
    NetworkManager* GetOwner() const { return m_owner; }
    // The 4-character session tag that starts every packet.
    String        GetTag() const { return m_packetTag; }
    void          SetTag(const char* tag) { m_packetTag = tag; }
    bool          IsHosting() const { return m_hosting.load() != 0; }
    void          SetHosting(bool hosting) { m_hosting = hosting ? 1 : 0; }
    bool          IsStopRequested() const { return m_stopRequested.load() != 0; }
    DVBINConnection* GetListener() const { return m_listener; }
    int32_t       GetSleepMs() const { return m_sleepMs.load(); }
    uint32_t      GetAcceptedSocketCount() const { return m_acceptedCount.load(); }
    // The socket loop's transport (1 sockets; 2 to 4 end at once).
    void          SetTransport(int32_t transport) { m_transport = transport; }

    DVBINConnection* GetMessageLink() const { return m_messageLink; }
    DVBINConnection* GetStreamLink() const { return m_streamLink; }
    const Array<DVBINConnection*, kMemoryTagNetwork>& GetConnections() const { return m_connections; }
    // A new connection made from an accepted socket (not outgoing); null when out of memory.
    DVBINConnection* AddIncomingConnection(int32_t socket);
    // Takes a connection off the lists: its users are forgotten (and removed from the game).
    void RemoveConnection(DVBINConnection* connection);
    // Forgets the users bound to a connection (removed from the game), which stays listed.
    void ForgetConnectionUsers(DVBINConnection* connection);
    // Fresh message and stream links aimed at no server.
    void CreateServerLinks();

    // ---- users ----
    // The connection of a user; null when unknown, registered without one, or closed.
    DVBINConnection* GetUserConnection(uint32_t userId) const;
    // The connection that carries a user's streams; null likewise.
    DVBINConnection* GetUserDirectConnection(uint32_t userId) const;
    // Whether the user is registered, with a connection or without one.
    bool HasUser(uint32_t userId) const;
    // Binds a user to a connection (null registers the user without one).
    bool SetUserConnection(uint32_t userId, DVBINConnection* connection);
    bool SetUserDirectConnection(uint32_t userId, DVBINConnection* connection);
    void ForgetUser(uint32_t userId);
    // Whether user is bound to connection (its messages come through it).
    bool IsUserBoundTo(uint32_t userId, const DVBINConnection* connection);
    // Calls visit for every listed connection, under the list mutex.
    template <typename Visit>
    void ForEachConnection(Visit visit)
    {
        MutexLock lock(m_listMutex);
        for (uint32_t i = 0; i < m_connections.GetCount(); ++i)
            if (m_connections[i]) visit(m_connections[i]);
    }
    // The n-th user bound to a connection, in user order; -1 when none.
    int32_t GetConnectionUser(const DVBINConnection* connection, uint32_t n) const;

    // Destroys closed connections; with the worker stopped and users registered, or a closed
    // connection left behind, resets.
    void Update();
    // The worker stopped; the listener, every connection and user entry destroyed, fresh
    // links, the current server and session statuses cleared; the worker started again when
    // it ran.
    void Reset();
    // As Reset, and the worker stays stopped (a session attaching a game).
    void Stop();

    // ---- what the network manager asks for ----
    // Every connection destroyed and fresh links pointed at host and port, the worker started
    // to connect them; an empty host or port 0xFFFF disconnects (no hosting, no listener, the
    // current server forgotten, the worker stopped).
    void ConnectToServer(const String& host, uint16_t port);
    // Starts a search of the local network for servers on port (0xFFFF: none, 0 restarts).
    void SearchServers(uint16_t port);
    // Hosts a server on port: the listener, the server "<host>:<port>" with its session
    // "Default" in both tables, the links at version 2, the worker. 0 and 0xFFFF stop hosting.
    void CreateServer(uint16_t port);
    int32_t GetSearchPort() const { return m_searchPort; }
    int32_t GetSearchHost() const { return m_searchHost; }
    // One step of the local-network search (worker thread): probes host searchHost of the
    // local subnet on searchPort and counts up; a server that answers ends the search.
    void ProbeNextHost();
    // The IPv4 address of the machine's first interface that has one, in network byte order;
    // all ones when there is none.
    static uint32_t GetFirstIPv4Address();

    // ---- groups (frame thread) ----
    // Only "Default" is accepted. Adds the user once and records its group.
    bool AddUserToGroup(const String& name, uint32_t userId);
    // Takes the user out of the group and forgets its group; an emptied group goes.
    bool RemoveUserFromGroup(const String& name, uint32_t userId);
    // The members in joining order; false (out untouched) when the group does not exist.
    bool     GetGroupUsers(const String& name, UserList& out) const;
    String   GetUserGroup(uint32_t userId) const;
    uint32_t GetGroupCount() const { return m_groups.GetCount(); }
    String   GetGroupNameAt(uint32_t index) const;
    uint32_t GetGroupUserCount(const String& name) const;
    // Sends a control kind about a user, as server, to the members of the user's group over
    // their accepted connections. User -1, or a user without a group, reaches nobody.
    void SendToGroup(uint32_t kind, uint32_t userId, uint32_t value);
    // The same to the members of a named group (a user that just left it).
    void SendToNamedGroup(const String& name, uint32_t kind, uint32_t userId, uint32_t value);
    const UserList& GetGroupScratch() const { return m_groupScratch; }

    // ---- keep-alive clock ----
    // Restarted when a ping is written; its reading when the answer comes is the round trip.
    // Pings are written by the worker and the frame thread, answers read by the frame thread.
    void  RestartClock()
    {
        MutexLock lock(m_clockMutex);
        m_clock.Reset();
    }
    float ReadClock()
    {
        MutexLock lock(m_clockMutex);
        m_clock.Update();
        return m_clock.GetElapsed();
    }
    float GetLastPongTime() const { return m_lastPongTime.load(); }
    void  SetLastPongTime(float seconds) { m_lastPongTime = seconds; }
    // Asked by request processing (a refusal, or the server dropping a local user): the links
    // are let go at the end of this frame's update, not under the connection that asked.
    void RequestDisconnect() { m_disconnectRequested = 1; }
    // A user ID no user of this manager or the session's game has, from the session's counter.
    uint32_t TakeFreeUserID();

    // Peeks at the message record at position: target kind 0x11 gives its target in toUser,
    // 0x22 in toScene; false for another kind or fewer than 7 bytes.
    static bool PeekMessageTarget(const Buffer& message, uint32_t position, uint32_t& toUser, uint32_t& toScene);

    // ---- packet writers ----
    // Wraps the message record at position of message into an 'M' (user target) or 'B'
    // (scene broadcast) packet. 'M': true, position after the record. 'B': false, position
    // unchanged (the record is also delivered locally). A record that runs past the buffer
    // writes nothing and answers false.
    bool WriteMessagePacket(const Buffer& message, uint32_t& position, uint32_t senderId, uint32_t secondField, Buffer* out) const;
    // Replaces out with an 'N' packet around voice (voice may be out itself).
    bool WriteStreamPacket(const Buffer* voice, uint32_t userId, uint32_t secondField, uint32_t format, Buffer& out);

    // Whether the calling thread is the socket worker.
    static bool IsWorkerThread();
    // What the worker may know of one of the game's players. The frame thread creates and
    // destroys players at any time, so the worker never holds one: it reads these records,
    // which the frame copies from the game under the manager's lock.
    struct UserRecord
    {
        uint32_t id;
        uint32_t sceneId;
        bool     local;
    };
    // Frame thread: copies the game's players into the records, in the game's order.
    void RefreshUserRecords();
    // A player by identifier: the game's own on the frame thread, its record on the worker.
    bool FindUserRecord(uint32_t userId, UserRecord& out);
    // Calls visit for every player, in the game's order (on the frame thread after a refresh).
    template <typename Visit>
    void ForEachUserRecord(Visit visit)
    {
        if (!IsWorkerThread()) RefreshUserRecords();
        MutexLock lock(m_usersMutex);
        for (const UserRecord& record : m_userRecords) visit(record);
    }

    // Whether the session runs the remote-debug game, whose peers skip the game check. Only
    // while the network manager names that game (no name: never).
    bool IsRemoteDebugGame(const ClientGameSession* session) const;

protected:
    void Run() override;

private:
    int32_t RunSocketLoop();
    void    GrowPause();
    void    SleepPause();
    // Tells the worker to stop and waits for its end in 10 ms steps.
    void    StopWorker();
    void    StartWorker();
    void    StopHosting();
    void    CloseAcceptedSockets();
    void    DestroyListener();
    uint32_t CountUnboundAccepted();
    bool    HasClosedConnection();
    // Whether the server at address (host order) answers a ping on port.
    bool    ProbeHost(uint32_t address, uint16_t port);
    // The worker ends the search; the frame applies it (the server found, network state 3).
    void    FinishSearch(const char* foundHost, int32_t port);
    void    ApplySearchResult();
    // One pass over the connections (under the list mutex): true when a socket was armed.
    bool    ServeConnections();
    void    DestroyConnections();
    void ClearCurrentServerStatus();
    ClientGameSession* GetSession() const;

    DVBINConnection* m_messageLink;
    DVBINConnection* m_streamLink;
    Array<DVBINConnection*, kMemoryTagNetwork> m_connections;
    UserConnectionTable m_userConnections;
    UserConnectionTable m_userDirectConnections;
    Mutex            m_listMutex;
    NetworkManager*  m_owner;
    Buffer           m_streamScratch;
    std::atomic<uint8_t> m_stopRequested;
    std::atomic<uint8_t> m_hosting;
    String           m_packetTag;
    std::atomic<int32_t> m_searchPort;
    std::atomic<int32_t> m_searchHost;
    DVBINConnection* m_listener;
    Array<int32_t, kMemoryTagNetwork> m_acceptedSockets;
    Mutex            m_acceptMutex;
    // acceptedSockets' count, read without the lock by both threads.
    std::atomic<uint32_t> m_acceptedCount{0};
    // The worker ended and the current-server status is to be cleared by the frame, which
    // owns the tables.
    std::atomic<uint8_t> m_clearStatusPending{0};
    std::atomic<int32_t> m_sleepMs;
    std::atomic<uint8_t> m_clearStatusOnExit;
    int32_t          m_transport;
    UserList         m_groupScratch;
    HashTable<String, UserList, kMemoryTagNetwork> m_groups;
    HashTable<uint32_t, String, kMemoryTagNetwork> m_userGroups;
    Timer            m_clock;
    Mutex            m_clockMutex;
    std::atomic<float> m_lastPongTime;
    uint8_t          m_disconnectRequested;
    // The search's hand-over: the frame's network state for the worker, and what the worker
    // found (under m_searchMutex) for the frame to enter into the configuration.
    std::atomic<int32_t> m_networkState;
    std::atomic<uint8_t> m_searchFinished;
    Mutex            m_searchMutex;
    String           m_foundHost;
    int32_t          m_foundPort;
    Mutex            m_usersMutex;
    Array<UserRecord, kMemoryTagNetwork> m_userRecords;
    // Writes the probe's pings (worker only).
    DVBINConnection* m_probeWriter;
};
