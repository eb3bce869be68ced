// Voice in stream packets: checks, playback into a connection's voice stream, format changes,
// the host's relay, whose voice an accepted connection may carry, and the distance gains.
#include <gtest/gtest.h>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "ClientCore/Network/NetworkTestFixture.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"
#include "support/LoopbackSockets.h"

using namespace NetworkTesting;

namespace
{
class DVBINVoiceTest : public NetworkTest
{
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        ASSERT_NE(Kernel::GetInstance().GetSNDDevice(), nullptr);
        // The converter does not run: what reaches a stream stays where the test can see it.
        Converter().SetAutoStart(false);
        m_session.AddRemoteUser(9, 0);
        m_session.AddRemoteUser(10, 0);
    }
    void TearDown() override
    {
        for (Object* o : m_objects) o->Release();
        NetworkTest::TearDown();
    }
    SNDConverterThread& Converter() { return Kernel::GetInstance().GetSNDDevice()->GetConverter(); }
    bool Registered(const SNDStream* stream)
    {
        for (uint32_t i = 0; i < Converter().GetStreamCount(); ++i)
            if (Converter().GetStream(i) == stream) return true;
        return false;
    }
    std::string Stream(uint32_t speaker, const std::string& data, uint32_t format, int32_t lengthDelta = 0)
    {
        return Dvbin().GetTag().Chars() + std::string("N") + LE(uint32_t(data.size() + 8)) + LE(speaker) + LE(0)
               + LE(uint32_t(int32_t(data.size()) + lengthDelta)) + LE(format) + data;
    }
    void Receive(DVBINConnection* c, const std::string& packets)
    {
        c->GetStreamsIn().Append(uint32_t(packets.size()), packets.data());
        c->ProcessStreams();
    }
    std::string Input(SNDStream* s) { return Bytes(s->GetInput()); }
    std::string Queued(DVBINConnection* c)
    {
        Buffer b;
        c->TakeStreamQueue(b);
        return Bytes(b);
    }
    Object* NewObject(uint32_t kinds = 0)
    {
        Object* o = Kernel::GetInstance().GetObjectFactory()->CreateObject(kinds, 0);
        m_objects.push_back(o);
        return o;
    }
    static constexpr uint32_t kMono8k = 8000 | 1u << 16;
    static constexpr uint32_t kMono16k = 16000 | 1u << 16;
    std::vector<Object*> m_objects;
};
} // namespace

TEST_F(DVBINVoiceTest, VoiceIsPlayedIntoTheConnectionsStreamAndFollowsItsFormat)
{
    DVBINConnection* link = Dvbin().GetStreamLink();
    Receive(link, Stream(9, "abcd", kMono8k));
    SNDStream* voice = link->GetVoiceStream();
    ASSERT_NE(voice, nullptr);
    EXPECT_TRUE(Registered(voice));
    EXPECT_EQ(voice->GetRoles(), uint32_t(SNDStream::kRoleDecode | SNDStream::kRoleMixed));
    EXPECT_EQ(voice->GetRate(), 8000);
    EXPECT_EQ(voice->GetChannels(), 1);
    EXPECT_EQ(Input(voice), "abcd");
    // The last speaker's voice comes through this connection, which is a stream link now.
    EXPECT_EQ(Dvbin().GetUserDirectConnection(9), link);
    EXPECT_EQ(link->GetRole(), DVBINConnection::kRoleStreamLink);

    // The same format appends, under the input lock, without a new registration (which would
    // have stopped the stream: clock 0).
    voice->SetClock(5.0f);
    Receive(link, Stream(9, "ef", kMono8k));
    EXPECT_EQ(Input(voice), "abcdef");
    EXPECT_EQ(voice->GetClock(), 5.0f);
    // A new rate: unregistered (stopped), set up again and registered.
    Receive(link, Stream(9, "gh", kMono16k));
    EXPECT_EQ(voice->GetClock(), 0.0f);
    EXPECT_EQ(voice->GetRate(), 16000);
    EXPECT_TRUE(Registered(voice));
    EXPECT_EQ(Input(voice), "gh"); // the old format's bytes are never played in the new one
    EXPECT_EQ(link->GetStreamsIn().GetSize(), 0u);

    // Destroying the connection takes its stream off the device.
    const uint32_t before = Converter().GetStreamCount();
    Dvbin().RemoveConnection(link);
    VEK_DELETE(link);
    EXPECT_EQ(Converter().GetStreamCount(), before - 1);
}

TEST_F(DVBINVoiceTest, PacketsThatAreNoVoiceAreDropped)
{
    struct Case
    {
        const char* what;
        uint32_t    format;
        int32_t     lengthDelta;
    } cases[] = {
        { "data longer than the body", kMono8k, 1 },
        { "data shorter than the body", kMono8k, -1 },
        { "rate below 1000", 999 | 1u << 16, 0 },
        { "rate above 48000", 48001 | 1u << 16, 0 },
        { "rate 0", 1u << 16, 0 },
        { "no channel", 8000, 0 },
        { "three channels", 8000 | 3u << 16, 0 },
        { "high byte set", kMono8k | 1u << 24, 0 },
    };
    for (const Case& c : cases)
    {
        DVBINConnection* link = Dvbin().GetStreamLink();
        Receive(link, Stream(9, "abcd", c.format, c.lengthDelta));
        EXPECT_EQ(link->GetVoiceStream(), nullptr) << c.what;
        EXPECT_EQ(Dvbin().GetUserDirectConnection(9), nullptr) << c.what;
        EXPECT_EQ(link->GetStreamsIn().GetSize(), 0u) << c.what;
    }
    // The limits themselves are voice; stereo too.
    Receive(Dvbin().GetStreamLink(), Stream(9, "ab", 1000 | 2u << 16) + Stream(9, "cd", 48000 | 1u << 16));
    ASSERT_NE(Dvbin().GetStreamLink()->GetVoiceStream(), nullptr);
    EXPECT_EQ(Dvbin().GetStreamLink()->GetVoiceStream()->GetRate(), 48000);
}

TEST_F(DVBINVoiceTest, TheHostRelaysToTheSpeakersListenersAndPlaysForItsOwn)
{
    Dvbin().SetHosting(true);
    DVBINConnection* speaker = Dvbin().AddIncomingConnection(-1);
    DVBINConnection* other = Dvbin().AddIncomingConnection(-1);
    Dvbin().SetUserConnection(9, speaker);
    Dvbin().SetUserConnection(10, other);
    GamePlayer* nine = m_game->GetPlayer(9);
    nine->AddToDiffusionList(1);
    nine->AddToDiffusionList(10);
    const std::string packet = Stream(9, "voice", kMono8k);
    Receive(speaker, packet);
    EXPECT_EQ(Queued(other), packet); // on its message connection: it has no direct one
    EXPECT_EQ(Dvbin().GetUserDirectConnection(9), speaker);
    EXPECT_EQ(speaker->GetRole(), 3); // it carries 9's messages too: no stream link
    ASSERT_NE(speaker->GetVoiceStream(), nullptr);
    EXPECT_EQ(Input(speaker->GetVoiceStream()), "voice");
    // A direct connection of the listener is preferred.
    DVBINConnection* direct = Dvbin().AddIncomingConnection(-1);
    Dvbin().SetUserDirectConnection(10, direct);
    Receive(speaker, packet);
    EXPECT_EQ(Queued(direct), packet);
    EXPECT_EQ(Queued(other), "");

    // Only remote listeners: relayed, not played.
    nine->EmptyDiffusionList();
    nine->AddToDiffusionList(10);
    Receive(speaker, Stream(9, "more", kMono8k));
    EXPECT_EQ(Queued(direct), Stream(9, "more", kMono8k));
    EXPECT_EQ(Input(speaker->GetVoiceStream()), "voicevoice");
    // An empty list, or a speaker without a player: passed over.
    nine->EmptyDiffusionList();
    Receive(speaker, Stream(9, "none", kMono8k));
    EXPECT_EQ(Queued(direct), "");
    Dvbin().SetUserConnection(11, speaker);
    Receive(speaker, Stream(11, "none", kMono8k));
    EXPECT_EQ(Queued(direct) + Queued(other), "");
    EXPECT_EQ(Input(speaker->GetVoiceStream()), "voicevoice");
}

TEST_F(DVBINVoiceTest, AnAcceptedConnectionCarriesOnlyTheVoiceOfItsOwnPeer)
{
    Dvbin().SetHosting(true);
    m_game->GetPlayer(9)->AddToDiffusionList(1);
    // User 9's messages come from 127.0.0.1; two stream links, from 127.0.0.1 and 127.0.0.2.
    LoopbackListener listener;
    auto from = [&](const char* address, int& client) {
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local = LoopbackAddress(0);
        inet_pton(AF_INET, address, &local.sin_addr);
        bind(client, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        sockaddr_in to = LoopbackAddress(listener.port);
        connect(client, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        return Dvbin().AddIncomingConnection(listener.Accept());
    };
    int a, b, c;
    DVBINConnection* messages = from("127.0.0.1", a);
    DVBINConnection* samePeer = from("127.0.0.1", b);
    DVBINConnection* otherPeer = from("127.0.0.2", c);
    Dvbin().SetUserConnection(9, messages);

    Receive(otherPeer, Stream(9, "forged", kMono8k));
    EXPECT_EQ(otherPeer->GetVoiceStream(), nullptr);
    EXPECT_EQ(Dvbin().GetUserDirectConnection(9), nullptr);
    // A local user of the host is never spoken for.
    Receive(samePeer, Stream(1, "forged", kMono8k));
    EXPECT_EQ(samePeer->GetVoiceStream(), nullptr);
    EXPECT_EQ(Dvbin().GetUserDirectConnection(1), nullptr);
    // The peer's own stream link is taken: it carries no user's messages, so it becomes a
    // stream link (no keep-alive, no group broadcasts); the message connection stays one.
    Receive(samePeer, Stream(9, "voice", kMono8k));
    ASSERT_NE(samePeer->GetVoiceStream(), nullptr);
    EXPECT_EQ(Dvbin().GetUserDirectConnection(9), samePeer);
    EXPECT_EQ(samePeer->GetRole(), DVBINConnection::kRoleStreamLink);
    EXPECT_EQ(messages->GetRole(), 3);
    close(a);
    close(b);
    close(c);
}

TEST_F(DVBINVoiceTest, GainsFollowWhereTheSpeakerStandsForTheListener)
{
    GamePlayer* speaker = m_game->GetPlayer(9);
    GamePlayer* local = m_game->GetPlayer(m_game->GetDefaultUserID());
    ASSERT_NE(local, nullptr);
    int32_t left = 0, right = 0;
    // No sound-source object on the speaker.
    DVBINConnection::ComputeVoiceGains(speaker, m_game, left, right);
    EXPECT_EQ(left, 65536);
    EXPECT_EQ(right, 65536);

    Object* source = NewObject();
    Object* listener = NewObject();
    speaker->SetLocalSoundSourceObject(source);
    speaker->SetLocalSoundSourceReferenceDistance(1.0f);
    speaker->SetLocalSoundSourceRolloffFactor(1.0f);
    local->SetLocalSoundSourceObject(listener);
    const Vector3 q(3.0f, 1.0f, -2.0f);
    listener->GetTransform().SetTranslation(q, Transform::kGlobalSpace);
    struct Case
    {
        Vector3 offset;
        int32_t left, right;
    } cases[] = {
        { Vector3(2.0f, 0.0f, 0.0f), 13107, 65536 },    // to the right: the left clamps to 0.2
        { Vector3(0.0f, 0.0f, 2.0f), 32768, 32768 },    // ahead at distance 2: half
        { Vector3(-0.5f, 0.0f, 0.0f), 65536, 13107 },   // to the left, inside the reference distance
        { Vector3(0.0f, 0.0f, 5000.0f), 13107, 13107 }, // far: the distance stops at 1000
    };
    for (const Case& c : cases)
    {
        source->GetTransform().SetTranslation(Vector3(q.x + c.offset.x, q.y + c.offset.y, q.z + c.offset.z), Transform::kGlobalSpace);
        DVBINConnection::ComputeVoiceGains(speaker, m_game, left, right);
        EXPECT_EQ(left, c.left) << c.offset.x << "," << c.offset.z;
        EXPECT_EQ(right, c.right) << c.offset.x << "," << c.offset.z;
    }

    // Without a local sound-source object the listener is the active camera, then the other.
    source->GetTransform().SetTranslation(Vector3(q.x + 2.0f, q.y, q.z), Transform::kGlobalSpace);
    local->SetLocalSoundSourceObject(nullptr);
    Object* active = NewObject(ObjectAttributes::kTypeCamera);
    Object* main = NewObject(ObjectAttributes::kTypeCamera);
    active->GetTransform().SetTranslation(q, Transform::kGlobalSpace);
    main->GetTransform().SetTranslation(Vector3(q.x + 4.0f, q.y, q.z), Transform::kGlobalSpace);
    local->SetActiveCamera(active);
    local->SetMainCamera(main);
    DVBINConnection::ComputeVoiceGains(speaker, m_game, left, right);
    EXPECT_EQ(left, 13107);
    EXPECT_EQ(right, 65536);
    local->SetActiveCamera(nullptr);
    DVBINConnection::ComputeVoiceGains(speaker, m_game, left, right); // the speaker 2 to its left
    EXPECT_EQ(left, 65536);
    EXPECT_EQ(right, 13107);
    local->SetMainCamera(nullptr);
    DVBINConnection::ComputeVoiceGains(speaker, m_game, left, right);
    EXPECT_EQ(left, 65536);
    EXPECT_EQ(right, 65536);
    speaker->SetLocalSoundSourceObject(nullptr);
}

TEST_F(DVBINVoiceTest, MinutesOfVoiceHoldOnlyWhatWaitsAndANewFormatStartsOver)
{
    // Three minutes at 8 kHz in packets of 20 ms (80 coded bytes), a converter pass after each.
    DVBINConnection* link = Dvbin().GetStreamLink();
    const std::string packet(80, char(0x11));
    uint32_t input = 0, output = 0;
    for (int frame = 0; frame < 9000; ++frame)
    {
        Receive(link, Stream(9, packet, kMono8k));
        Converter().RunPass(0.02f);
        SNDStream* voice = link->GetVoiceStream();
        input = std::max(input, voice->GetInput().GetCapacity());
        output = std::max(output, voice->GetOutput()->GetBuffer().GetCapacity());
    }
    // Two seconds of coded voice at most (8000 samples a second, two a byte), where three
    // minutes would be 720,000 bytes.
    EXPECT_LE(input, 2u * 4000u);
    EXPECT_LE(output, 2u * 8000u * 2u); // two seconds of samples at most
    SNDStream* voice = link->GetVoiceStream();
    EXPECT_GT(voice->GetInputPosition(), 0u);

    // Another rate: only its own bytes wait, and they are decoded from the next passes on.
    const std::string wide(160, char(0x22));
    Receive(link, Stream(9, wide, kMono16k));
    EXPECT_EQ(Input(voice), wide);
    bool decoded = false;
    for (int frame = 0; frame < 10 && !decoded; ++frame)
    {
        Receive(link, Stream(9, wide, kMono16k));
        Converter().RunPass(0.01f);
        decoded = voice->GetInputPosition() != 0 || voice->GetInput().GetSize() < wide.size() * uint32_t(frame + 2);
    }
    EXPECT_TRUE(decoded);
}

// A peer sends 16 MB of voice as 64 one-second packets a frame, far faster than it plays: the
// stream keeps two seconds of the newest input, so the engine's memory hardly moves; a new
// format still plays only what arrives after it.
TEST_F(DVBINVoiceTest, AFloodOfVoiceKeepsTwoSecondsOfTheNewestInput)
{
    DVBINConnection* link   = Dvbin().GetStreamLink();
    // One second at 16 kHz mono: 8000 coded bytes and a 4-byte header before every 256.
    const uint32_t   second = 8000 + 4 * 32;
    const uint32_t   before = Memory::GetUsedBytes();
    uint32_t         most = 0, sent = 0;
    uint8_t          mark = 0;
    std::string      last;
    while (sent < 16u << 20)
    {
        std::string frame;
        for (int i = 0; i < 64; ++i, sent += second)
        {
            last = std::string(second, char(++mark));
            frame += Stream(9, last, kMono16k);
        }
        Receive(link, frame);
        Converter().RunPass(1.0f / 60.0f);
        const uint32_t used = Memory::GetUsedBytes();
        most = std::max(most, used > before ? used - before : 0u);
    }
    EXPECT_LE(most, 4u << 20);
    SNDStream* voice = link->GetVoiceStream();
    ASSERT_NE(voice, nullptr);
    uint32_t unit = 0;
    const uint32_t limit = voice->GetMaxUnplayedInput(unit);
    EXPECT_EQ(limit, 16000u + 4u * 63u); // two seconds: 16000 coded bytes, 63 headers
    const std::string input = Input(voice);
    EXPECT_LE(input.size() - std::min<size_t>(input.size(), voice->GetInputPosition()), limit);
    // The newest packet is kept whole; what was dropped was older.
    ASSERT_GE(input.size(), last.size());
    EXPECT_EQ(input.substr(input.size() - last.size()), last);

    Receive(link, Stream(9, "gh", kMono8k));
    EXPECT_EQ(Input(voice), "gh");
}

TEST_F(DVBINVoiceTest, TheConverterDecodesWhileTheFrameAppends)
{
    Converter().SetAutoStart(true);
    DVBINConnection* link = Dvbin().GetStreamLink();
    std::string bytes(200, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 37);
    SNDStream* voice = nullptr;
    bool decoded = false;
    for (int frame = 0; frame < 200 && !decoded; ++frame)
    {
        Receive(link, Stream(9, bytes, kMono8k));
        voice = link->GetVoiceStream();
        ASSERT_NE(voice, nullptr);
        // Decoded voice reaches the mix.
        PCMHandOverBlock& mix = Converter().GetMix();
        mix.Lock();
        decoded = mix.GetBuffer().GetSize() != 0;
        mix.Unlock();
        usleep(2000);
    }
    EXPECT_TRUE(decoded);
    EXPECT_TRUE(Registered(voice));
    Dvbin().RemoveConnection(link);
    VEK_DELETE(link);
}
