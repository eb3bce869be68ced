#pragma once
// The network tests' shared set-up: a kernel, a session with a game, a network manager joined
// to both, and helpers to fill the tables and read bytes.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace NetworkTesting
{
inline std::string Bytes(const Buffer& b, uint32_t start = 0, uint32_t count = 0xFFFFFFFFu)
{
    if (start > b.GetSize()) return std::string();
    const uint32_t n = count < b.GetSize() - start ? count : b.GetSize() - start;
    return std::string(reinterpret_cast<const char*>(b.GetData()) + start, n);
}

inline std::string LE(uint32_t v)
{
    const char bytes[4] = { char(v), char(v >> 8), char(v >> 16), char(v >> 24) };
    return std::string(bytes, 4);
}

// A kernel, a session with a game whose local user is 1, and a network manager joined to both.
class NetworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Kernel::GetInstance().Init(1));
        m_game = VEK_NEW(Game, kMemoryTagNone);
        m_game->SetName(String("Demo"));
        m_session.AttachGame(m_game, String(""));
        ASSERT_NE(m_game->CreatePlayer(1, 0, 0), nullptr);
        m_game->SetDefaultUserID(1);
        ASSERT_TRUE(m_manager.Init(&Kernel::GetInstance(), &m_session));
        // No socket worker: these tests drive the links themselves, and a worker's search or
        // connect steps would change the tables under them. The worker's own tests turn it on.
        m_manager.GetDVBINConnectionManager()->SetTransport(2);
        m_session.SetNetworkManager(&m_manager);
    }
    void TearDown() override
    {
        m_session.AttachGame(nullptr, String(""));
        m_manager.Shutdown();
        m_game->Release();
        Kernel::GetInstance().Shutdown();
    }
    DVBINConnectionManager& Dvbin() { return *m_manager.GetDVBINConnectionManager(); }
    NetworkConfig&          Config() { return *m_manager.GetNetworkConfig(); }
    NetworkSession&         Table() { return *Kernel::GetInstance().GetNetworkSession(); }
    // A server the scripts know, with the sessions named.
    ServerEntry& ScriptServer(const char* name, std::vector<const char*> sessions = {})
    {
        const uint32_t key = CRC32::ComputeString(name, 0);
        Table().GetServerTable().AddEmpty(key);
        ServerEntry& entry = *Table().GetServerTable().Get(key);
        entry.name = name;
        for (const char* session : sessions)
        {
            entry.sessions.AddEmpty(CRC32::ComputeString(session, 0));
            entry.sessions.Get(CRC32::ComputeString(session, 0))->name = session;
        }
        return entry;
    }
    // A server of the configuration with its host and port.
    ServerRecord& ConfigServer(const char* name, const char* host = "h", int32_t port = 1)
    {
        const uint32_t key = CRC32::ComputeString(name, 0);
        Config().GetServerTable().AddEmpty(key);
        ServerRecord& record = *Config().GetServerTable().Get(key);
        record.key = key;
        record.name = name;
        record.host = host;
        record.port = port;
        return record;
    }
    int32_t Feed(const std::string& text, int32_t count = -1, bool complete = true)
    {
        return NetworkManager::OnNetworkEnvironmentReceived(reinterpret_cast<const uint8_t*>(text.data()),
                                                            count == -1 ? int32_t(text.size()) : count, 0, complete, "", 0,
                                                            reinterpret_cast<uintptr_t>(&m_manager));
    }
    HTTPConnectionManager&  Http() { return *m_manager.GetHTTPConnectionManager(); }

    ClientGameSession m_session;
    NetworkManager    m_manager;
    Game*             m_game = nullptr;
};
} // namespace
