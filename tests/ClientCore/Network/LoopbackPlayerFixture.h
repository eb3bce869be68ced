#pragma once
// This process as a player on loopback: the network tests' fixture with the DVBIN socket
// worker on, one local user (1) and its game current, driven client frame by client frame;
// the DVBIN peer program plays the other side.
#include <gtest/gtest.h>
#include <unistd.h>
#include <functional>
#include "ClientCore/Network/DVBIN/PeerProcess.h"
#include "ClientCore/Network/NetworkTestFixture.h"
#include "Platform/PlatformTest.h"

namespace NetworkTesting
{
class LoopbackPlayerTest : public NetworkTest
{
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        m_manager.SetSocketTimeout(1);
        Dvbin().SetTransport(DVBINConnection::kTransportSockets);
        const char* addresses[] = { "192.168.4.5" };
        PlatformTest::SetHostAddresses("testbox", addresses, 1);
        // One local user, as the peer has.
        for (uint32_t i = m_game->GetUsers().GetCount(); i-- > 0;)
            if (m_game->GetUsers()[i]->GetUserID() != 1) m_game->DestroyPlayer(m_game->GetUsers()[i]->GetUserID());
        ASSERT_EQ(m_game->GetUsers().GetCount(), 1u);
        Kernel::GetInstance().SetCurrentGame(m_game);
    }
    void TearDown() override
    {
        m_peer.Send("quit");
        Kernel::GetInstance().Disconnect();
        Kernel::GetInstance().SetCurrentGame(nullptr);
        PlatformTest::Reset();
        NetworkTest::TearDown();
    }
    // One client frame of this player.
    void Frame()
    {
        m_manager.Update();
        m_session.Update();
        m_game->GetMessageManager().Flush();
    }
    std::function<void()> Frames()
    {
        return [this] { Frame(); };
    }
    // Runs frames until condition holds, at most ms milliseconds.
    template <typename Condition>
    bool FramesUntil(Condition condition, int ms = 5000)
    {
        for (int waited = 0; waited < ms; waited += 2)
        {
            if (condition()) return true;
            Frame();
            usleep(2000);
        }
        return condition();
    }
    bool IsRemotePlayer(uint32_t user)
    {
        const GamePlayer* player = m_game->GetPlayer(user);
        return player && player->IsRemote();
    }
    uint32_t LocalUser() { return m_game->GetDefaultUserID(); }

    PeerProcess m_peer;
};
} // namespace NetworkTesting
