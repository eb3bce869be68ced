// Stream bytes played and relayed by a player that hosts or joins, in a small game: a remote
// speaker (user 7) with a sound-source object and a diffusion list naming the local user and
// another remote user (8), and a voice stream registered on the connection before each input.
// No read outside the bytes, and no voice stream is ever set to a rate outside 1,000-48,000 Hz
// or to other than one or two channels.
//
// Input: a mode byte, a chunk-size byte, then the stream bytes. The bytes arrive in chunks of
// that size with a processing pass after each, so with chunks of one byte every packet is
// processed, and its stream checked, on its own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

namespace
{
constexpr uint32_t kSpeaker = 7;
constexpr uint32_t kListener = 8;

struct World
{
    ClientGameSession* session = nullptr;
    NetworkManager*    manager = nullptr;
    Game*              game = nullptr;
    DVBINConnection*   speakerLink = nullptr;  // accepted, carries user 7's messages
    DVBINConnection*   listenerLink = nullptr; // accepted, carries user 8's messages
};

DVBINConnectionManager& Dvbin(World& w) { return *w.manager->GetDVBINConnectionManager(); }

// The speaker and the listener with their connections, made again after a reset.
void Populate(World& w)
{
    DVBINConnectionManager& dvbin = Dvbin(w);
    if (!w.game->GetPlayer(1)) w.game->CreatePlayer(1, 0, 0);
    w.game->SetDefaultUserID(1);
    if (!w.speakerLink) w.speakerLink = dvbin.AddIncomingConnection(-1);
    if (!w.listenerLink) w.listenerLink = dvbin.AddIncomingConnection(-1);
    if (!w.speakerLink || !w.listenerLink || !dvbin.GetStreamLink() || !dvbin.GetMessageLink()) std::abort();
    if (!w.game->GetPlayer(kSpeaker)) w.session->AddRemoteUser(kSpeaker, 0);
    if (!w.game->GetPlayer(kListener)) w.session->AddRemoteUser(kListener, 0);
    GamePlayer* local = w.game->GetPlayer(1);
    GamePlayer* speaker = w.game->GetPlayer(kSpeaker);
    if (!local || !speaker || !w.game->GetPlayer(kListener)) std::abort();
    // Sound-source objects apart, so the gains are worked out from where they stand.
    static Object* here = nullptr;
    static Object* there = nullptr;
    if (!here)
    {
        ObjectFactory* factory = Kernel::GetInstance().GetObjectFactory();
        here = factory->CreateObject(0, 0);
        there = factory->CreateObject(0, 0);
        if (!here || !there) std::abort();
        there->GetTransform().SetTranslation(Vector3(3.0f, 0.0f, 4.0f), Transform::kGlobalSpace);
    }
    local->SetLocalSoundSourceObject(here);
    speaker->SetLocalSoundSourceObject(there);
    speaker->SetLocalSoundSourceReferenceDistance(1.0f);
    speaker->SetLocalSoundSourceRolloffFactor(1.0f);
}

World& Get()
{
    static World world = [] {
        World w;
        // OpenAL Soft reads its driver list before its first call: no sound card is needed.
        setenv("ALSOFT_DRIVERS", "null", 0);
        Kernel::GetInstance().Init(1);
        Log::SetEnabled(false);
        SNDDevice* sound = Kernel::GetInstance().GetSNDDevice();
        if (!sound) std::abort();
        // The converter does not run: the input stays with the frame thread, as in one frame.
        sound->GetConverter().SetAutoStart(false);
        w.game = VEK_NEW(Game, kMemoryTagNone);
        w.session = new ClientGameSession;
        w.session->AttachGame(w.game, String(""));
        w.manager = new NetworkManager;
        w.manager->Init(&Kernel::GetInstance(), w.session);
        w.manager->GetDVBINConnectionManager()->SetTransport(2); // no socket worker
        w.session->SetNetworkManager(w.manager);
        return w;
    }();
    return world;
}

// A voice packet of speaker 7: 8000 Hz mono.
std::string VoicePacket(World& w, const char* data)
{
    const uint32_t n = uint32_t(std::strlen(data));
    std::string p(Dvbin(w).GetTag().Chars(), 4);
    p += 'N';
    const uint32_t words[5] = { n + 8, kSpeaker, 0, n, 8000u | 1u << 16 };
    for (uint32_t v : words)
        for (int i = 0; i < 4; ++i) p += char(v >> (8 * i));
    return p + data;
}

// Every voice stream of every connection, and every stream the converter holds, has a voice's
// format: the checks on stream packets must keep anything else away from the sound device.
void CheckStreams(World& w)
{
    auto check = [](const SNDStream* s) {
        if (!s) return;
        if (s->GetRate() < DVBINConnection::kMinVoiceRate || s->GetRate() > DVBINConnection::kMaxVoiceRate) __builtin_trap();
        if (s->GetChannels() != 1 && s->GetChannels() != 2) __builtin_trap();
    };
    Dvbin(w).ForEachConnection([&](DVBINConnection* c) { check(c->GetVoiceStream()); });
    SNDConverterThread& converter = Kernel::GetInstance().GetSNDDevice()->GetConverter();
    for (uint32_t i = 0; i < converter.GetStreamCount(); ++i) check(converter.GetStream(i));
}

void Drain(DVBINConnection* c)
{
    c->GetStreamsIn().SetSize(0);
    Buffer drained;
    c->TakeStreamQueue(drained);
    c->TakeSendQueue(drained);
    if (SNDStream* voice = c->GetVoiceStream())
    {
        voice->LockInput();
        voice->GetInput().SetSize(0);
        voice->UnlockInput();
    }
}

// The same small world before every input; each connection that can take voice has its
// stream registered at 8000 Hz mono.
void Prepare(World& w)
{
    DVBINConnectionManager& dvbin = Dvbin(w);
    dvbin.SetHosting(false);
    // Every speaker an input names is recorded with its direct connection: now and then the
    // manager starts afresh, so the table does not grow without end.
    static uint32_t inputs = 0;
    if (++inputs % 512 == 0)
    {
        dvbin.Reset();
        w.speakerLink = w.listenerLink = nullptr;
    }
    Populate(w);
    dvbin.SetUserConnection(kSpeaker, w.speakerLink);
    dvbin.SetUserConnection(kListener, w.listenerLink);
    dvbin.SetUserDirectConnection(kListener, nullptr);
    dvbin.SetUserDirectConnection(kSpeaker, nullptr);
    for (uint32_t i = w.game->GetUsers().GetCount(); i-- > 0;)
    {
        const uint32_t user = w.game->GetUsers()[i]->GetUserID();
        if (user != 1 && user != kSpeaker && user != kListener) w.game->DestroyPlayer(user);
    }
    GamePlayer* speaker = w.game->GetPlayer(kSpeaker);
    if (!speaker) std::abort();
    speaker->EmptyDiffusionList();
    speaker->AddToDiffusionList(1);
    speaker->AddToDiffusionList(kListener);
    const std::string voice = VoicePacket(w, "seed");
    for (DVBINConnection* c : { w.speakerLink, w.listenerLink, dvbin.GetStreamLink(), dvbin.GetMessageLink() })
    {
        if (!c) continue;
        Drain(c);
        if (c == w.listenerLink) continue; // user 8 does not speak
        c->GetStreamsIn().Append(uint32_t(voice.size()), voice.data());
        c->ProcessStreams();
        if (!c->GetVoiceStream()) std::abort();
        Drain(c);
    }
    dvbin.SetUserDirectConnection(kSpeaker, nullptr);
    dvbin.SetUserConnection(kSpeaker, w.speakerLink); // the role a message connection has
    dvbin.GetMessageLink()->SetRole(3);
    dvbin.GetStreamLink()->SetRole(DVBINConnection::kRoleStreamLink);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192) return 0;
    World& w = Get();
    Prepare(w);
    DVBINConnectionManager& dvbin = Dvbin(w);
    const uint8_t mode = data[0];
    dvbin.SetHosting(mode & 1);
    DVBINConnection* const on[4] = { w.speakerLink, dvbin.GetStreamLink(), dvbin.GetMessageLink(), w.listenerLink };
    DVBINConnection* c = on[(mode >> 1) & 3];
    GamePlayer* speaker = w.game->GetPlayer(kSpeaker);
    if (mode & 8) speaker->EmptyDiffusionList();
    if (mode & 16) speaker->RemoveFromDiffusionList(1); // only a remote listener
    if (mode & 32) dvbin.SetUserDirectConnection(kListener, dvbin.GetStreamLink());
    const size_t chunk = data[1] ? data[1] : 1;
    for (size_t at = 2; at < size; at += chunk)
    {
        const size_t n = size - at < chunk ? size - at : chunk;
        c->GetStreamsIn().Append(uint32_t(n), data + at);
        c->ProcessStreams();
        CheckStreams(w);
    }
    // Whatever stays is less than a whole packet, or holds none.
    c->ProcessStreams();
    CheckStreams(w);
    return 0;
}
