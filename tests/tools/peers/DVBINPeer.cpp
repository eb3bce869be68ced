// A second player for the DVBIN tests, run as a process of its own: a kernel, a game with one
// local user, a game session and a network manager, driven by client frames.
//
//   DVBINPeer host <port> <seconds>     hosts a server on port (Kernel::CreateServer)
//   DVBINPeer client <port> <seconds>   connects to 127.0.0.1:port through the kernel's table
//
// It stops by itself after the given seconds (at most 60), or at "quit". Commands, one a line on
// standard input:
//   session               asks for the session "Default" of the current server
//   message <user> <text> sends the AI message "Peer.onMessage(text)" to a remote user
//   scene <name>          puts the local user into a new scene of that name
//   voice <user> <bytes>  the local user speaks to that user (8000 Hz voice bytes)
//   disconnect            Kernel::Disconnect
//   quit
// What it sees, one event a line on standard output, each when it changes:
//   ready <local user>   user <local user>   server <status>   session <status>
//   remote <user> <scene key>   gone <user>   group <member count>
//   message <text>   pinged   end
//   heard <bytes>        the input of a connection's voice stream when it is text (the
//                        converter is kept from running, so everything played stays there)
//   heard-bytes <count>  how many bytes that input holds, text or not
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

namespace
{
void Say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void OnMessage(uint32_t count, VekX::AIVariable* arguments, uintptr_t)
{
    const char* text = count > 0 ? VekX::AIVariable::ToString(&arguments[0]) : nullptr;
    Say(std::string("message ") + (text ? text : ""));
}

struct Peer
{
    ClientGameSession session;
    NetworkManager    manager;
    Game*             game = nullptr;
    Scene*            scene = nullptr;
    std::string       input;
    bool              quit = false;

    NetworkSession& Table() { return *Kernel::GetInstance().GetNetworkSession(); }

    bool Start()
    {
        if (!Kernel::GetInstance().Init(1)) return false;
        if (SNDDevice* sound = Kernel::GetInstance().GetSNDDevice()) sound->GetConverter().SetAutoStart(false);
        game = VEK_NEW(Game, kMemoryTagNone);
        if (!game) return false;
        game->SetName(String("Demo"));
        session.AttachGame(game, String(""));
        // The attach may have made a local user already: it becomes user 1.
        if (GamePlayer* local = game->GetLocalPlayer())
            game->ChangeUserID(local->GetUserID(), 1);
        else if (!game->CreatePlayer(1, 0, 0))
            return false;
        game->SetDefaultUserID(1);
        // Queued messages are delivered only while a game is current.
        Kernel::GetInstance().SetCurrentGame(game);
        if (!manager.Init(&Kernel::GetInstance(), &session)) return false;
        manager.SetSocketTimeout(1);
        session.SetNetworkManager(&manager);
        session.RegisterMessageHandler("Peer", "onMessage", OnMessage, 0);
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        return true;
    }

    void Stop()
    {
        if (game && game->GetPlayer(game->GetDefaultUserID())) game->GetPlayer(game->GetDefaultUserID())->SetScene(nullptr);
        if (scene) scene->Release();
        session.AttachGame(nullptr, String(""));
        manager.Shutdown();
        Kernel::GetInstance().SetCurrentGame(nullptr);
        if (game) game->Release();
        Kernel::GetInstance().Shutdown();
    }

    void Host(uint16_t port) { Kernel::GetInstance().CreateServer(port); }

    // As scripts ask for a server: its name in the kernel's table and the current key pending.
    void Connect(uint16_t port)
    {
        const std::string name = "127.0.0.1:" + std::to_string(port);
        const uint32_t key = CRC32::ComputeString(name.c_str(), 0);
        Table().GetServerTable().AddEmpty(key);
        ServerEntry* entry = Table().GetServerTable().Get(key);
        entry->name = name.c_str();
        const uint32_t session = CRC32::ComputeString(DVBINConnectionManager::kDefaultGroup, 0);
        entry->sessions.AddEmpty(session);
        entry->sessions.Get(session)->name = DVBINConnectionManager::kDefaultGroup;
        Table().SetCurrentServer(key);
        Table().SetCurrentServerStatus(NetworkConfig::kStatusPending);
    }

    void Command(const std::string& line)
    {
        if (line == "quit")
            quit = true;
        else if (line == "session")
        {
            Table().SetCurrentSession(CRC32::ComputeString(DVBINConnectionManager::kDefaultGroup, 0));
            Table().SetCurrentSessionStatus(NetworkConfig::kStatusPending);
        }
        else if (line == "disconnect")
            Kernel::GetInstance().Disconnect();
        else if (line.compare(0, 6, "scene ") == 0)
        {
            Scene* next = VEK_NEW(Scene, kMemoryTagNone);
            if (!next) return;
            next->AssignName(String(line.substr(6).c_str()));
            if (GamePlayer* local = game->GetPlayer(game->GetDefaultUserID())) local->SetScene(next);
            if (scene) scene->Release();
            scene = next;
        }
        else if (line.compare(0, 6, "voice ") == 0)
        {
            // "voice <listener> <bytes>": the local user speaks to a listener.
            const size_t space = line.find(' ', 6);
            const uint32_t listener = uint32_t(std::strtoul(line.substr(6, space - 6).c_str(), nullptr, 10));
            const std::string bytes = space == std::string::npos ? std::string() : line.substr(space + 1);
            GamePlayer* local = game->GetPlayer(game->GetDefaultUserID());
            if (!local) return;
            local->AddToDiffusionList(listener);
            local->AppendStreamData(bytes.data(), uint32_t(bytes.size()), 1, 8000);
        }
        else if (line.compare(0, 8, "message ") == 0)
        {
            const size_t space = line.find(' ', 8);
            const uint32_t user = uint32_t(std::strtoul(line.substr(8, space - 8).c_str(), nullptr, 10));
            const std::string text = space == std::string::npos ? std::string() : line.substr(space + 1);
            GamePlayer* target = game->GetPlayer(user);
            if (!target) return;
            MessageManager& messages = game->GetMessageManager();
            messages.PushStringArgument("onMessage");
            messages.PushStringArgument(text.c_str());
            messages.SendMessage(target, String("Peer"), MessageManager::kUserEvent);
        }
    }

    void ReadCommands()
    {
        char bytes[256];
        for (;;)
        {
            const ssize_t n = read(0, bytes, sizeof(bytes));
            if (n <= 0) break;
            input.append(bytes, size_t(n));
        }
        for (size_t end = input.find('\n'); end != std::string::npos; end = input.find('\n'))
        {
            Command(input.substr(0, end));
            input.erase(0, end + 1);
        }
    }

    // ---- what changed since the last frame ----
    uint32_t                     localUser = 1;
    int64_t                      serverStatus = -1, sessionStatus = -1, groupCount = -1;
    bool                         pinged = false;
    std::map<uint32_t, uint32_t> remotes;
    std::map<const void*, std::string> heard;

    void Report()
    {
        if (game->GetDefaultUserID() != localUser)
        {
            localUser = game->GetDefaultUserID();
            Say("user " + std::to_string(localUser));
        }
        if (int64_t(Table().GetCurrentServerStatus()) != serverStatus)
        {
            serverStatus = Table().GetCurrentServerStatus();
            Say("server " + std::to_string(serverStatus));
        }
        if (int64_t(Table().GetCurrentSessionStatus()) != sessionStatus)
        {
            sessionStatus = Table().GetCurrentSessionStatus();
            Say("session " + std::to_string(sessionStatus));
        }
        const int64_t members = manager.GetDVBINConnectionManager()->GetGroupUserCount(String(DVBINConnectionManager::kDefaultGroup));
        if (members != groupCount)
        {
            groupCount = members;
            Say("group " + std::to_string(groupCount));
        }
        if (!pinged && Table().GetCurrentPingDelay() > 0.0f)
        {
            pinged = true;
            Say("pinged");
        }
        std::map<uint32_t, uint32_t> now;
        for (uint32_t i = 0; i < game->GetUsers().GetCount(); ++i)
        {
            const GamePlayer* user = game->GetUsers()[i];
            if (user && user->IsRemote()) now[user->GetUserID()] = user->GetSceneID();
        }
        for (const auto& entry : now)
        {
            const auto known = remotes.find(entry.first);
            if (known == remotes.end() || known->second != entry.second)
                Say("remote " + std::to_string(entry.first) + " " + std::to_string(entry.second));
        }
        for (const auto& entry : remotes)
            if (!now.count(entry.first)) Say("gone " + std::to_string(entry.first));
        remotes = now;
        manager.GetDVBINConnectionManager()->ForEachConnection([&](DVBINConnection* c) {
            SNDStream* voice = c->GetVoiceStream();
            if (!voice) return;
            voice->LockInput();
            std::string input;
            if (voice->GetInput().GetSize()) input.assign(reinterpret_cast<const char*>(voice->GetInput().GetData()), voice->GetInput().GetSize());
            voice->UnlockInput();
            if (heard[c] != input)
            {
                // Coded voice is not text: only its size goes out for it.
                bool text = true;
                for (char ch : input) text = text && ch >= 0x20 && ch < 0x7F;
                if (text) Say("heard " + input);
                Say("heard-bytes " + std::to_string(input.size()));
            }
            heard[c] = input;
        });
    }

    // One client frame: the network update, the session's, the game's messages.
    void Frame()
    {
        ReadCommands();
        manager.Update();
        session.Update();
        game->GetMessageManager().Flush();
        Report();
    }
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "host") != 0 && std::strcmp(argv[1], "client") != 0))
    {
        std::fprintf(stderr, "usage: DVBINPeer host|client <port> <seconds>\n");
        return 2;
    }
    const uint16_t port = uint16_t(std::atoi(argv[2]));
    float seconds = float(std::atof(argv[3]));
    if (!(seconds > 0.0f) || seconds > 60.0f) seconds = 60.0f;

    Peer peer;
    if (!peer.Start())
    {
        std::fprintf(stderr, "the peer could not start\n");
        return 1;
    }
    if (argv[1][0] == 'h')
        peer.Host(port);
    else
        peer.Connect(port);
    Say("ready " + std::to_string(peer.game->GetDefaultUserID()));
    Timer clock;
    for (;;)
    {
        peer.Frame();
        clock.Update();
        if (peer.quit || clock.GetElapsed() > seconds) break;
        usleep(2000);
    }
    peer.Stop();
    Say("end");
    return 0;
}
