/*
 * Drives DVBINConnection over real loopback sockets and by feeding bytes straight to its sorter.
 * Outgoing packets are queued and written by PumpSend. On the other side PumpReceive reads them
 * and sorts them into control, stream and message buffers, kept in two sets so that a worker can
 * fill one while the frame drains the other through TakeControl and TakeMessages. Hosting, the
 * packet tag and the mapping of users to connections live in the shared object behind Dvbin(), and
 * they decide whether a packet is delivered, relayed or dropped.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include "ClientCore/Network/NetworkTestFixture.h"
#include "Platform/PlatformTest.h"
#include "support/LogCapture.h"
#include "support/LoopbackSockets.h"
#include "support/SocksProxy.h"

using namespace NetworkTesting;

namespace
{
using Listener = LoopbackListener;

// The port was free a moment ago and nothing listens on it, so connecting to it is refused
// straight away instead of running into a timeout.
uint16_t ClosedPort() { return FreeLoopbackPort(); }

// Collects at least the wanted number of bytes unless the peer closes, an error occurs or one wait
// exceeds the time given. The result can be shorter, and also longer, since a read takes up to
// 4096 bytes; callers compare the whole string. The time applies to each wait, not to the total.
std::string ReadSome(int fd, size_t want, int ms = 2000)
{
    std::string got;
    while (got.size() < want)
    {
        pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, ms) != 1) break;
        char b[4096];
        const ssize_t n = recv(fd, b, sizeof(b), 0);
        if (n <= 0) break;
        got.append(b, size_t(n));
    }
    return got;
}

// Builds a packet with a 17-byte header: a tag of 4, a type letter, then body size, user and a
// second number of 4 bytes each. What the second number means depends on the type: the kind for
// 'S', the receiving user for 'M', the scene for 'B'.
std::string Packet(const char* tag, char type, uint32_t user, uint32_t second, const std::string& body)
{
    return std::string(tag, 4) + type + LE(uint32_t(body.size())) + LE(user) + LE(second) + body;
}

// A message record addressed to target kind 34 (broadcast) with a 4-byte payload.
std::string Record(uint32_t payload)
{
    const std::string rest = std::string(1, char(34)) + LE(0) + LE(payload);
    // The size counts what follows it, not itself: one kind byte, a 4-byte target and a 4-byte
    // payload make 9, so the whole record is 11 bytes long, the low size byte first.
    const uint16_t size = uint16_t(rest.size());
    return std::string(1, char(size & 255)) + char(size >> 8) + rest;
}

void Fill(Buffer& b, const std::string& bytes)
{
    b.SetSize(0);
    b.Append(uint32_t(bytes.size()), bytes.data());
}

class DVBINConnectionTest : public NetworkTest
{
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        // Several tests make connections fail on purpose; a short timeout keeps them quick.
        m_manager.SetSocketTimeout(1);
        // User 7 is the remote sender of most packets below. User 1, to whom messages are
        // addressed, is the local one.
        m_game->CreatePlayer(7, 0, 0)->SetFlags(GamePlayer::kFlagRemote);
    }
    // A connection of the manager (not one of its links), to keep the tests' own.
    DVBINConnection* NewConnection(bool outgoing)
    {
        // The descriptor -1 gives a connection without a socket, enough for tests that call the
        // sorter or the queues directly. The tests do not delete what they get here.
        DVBINConnection* c = Dvbin().AddIncomingConnection(-1);
        c->SetOutgoing(outgoing);
        return c;
    }
};
} // namespace

TEST_F(DVBINConnectionTest, ListenerLogsItsFailuresAndItsAddress)
{
    LogCapture log;
    DVBINConnection* server = NewConnection(false);
    EXPECT_FALSE(server->Listen(0));
    EXPECT_TRUE(log.Contains("Cannot create listener  : invalid port."));
    EXPECT_EQ(server->GetSocket(), -1);

    Listener taken;
    int one = 1;
    // Even with address reuse allowed on it, a port on which another socket is listening cannot be
    // bound again, so the error is EADDRINUSE.
    setsockopt(taken.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    EXPECT_FALSE(server->Listen(taken.port));
    EXPECT_TRUE(log.Contains("Cannot bind listener (error code : " + std::to_string(EADDRINUSE) + ")."));

    const char* addresses[] = { "192.168.7.9" };
    // A scripted host address makes the logged line predictable on whatever machine runs the test.
    // It is reset at the end so that later tests see the real platform again.
    PlatformTest::SetHostAddresses("testbox", addresses, 1);
    const uint16_t port = ClosedPort();
    ASSERT_TRUE(server->Listen(port));
    EXPECT_STREQ(server->GetHost().Chars(), "192.168.7.9");
    EXPECT_TRUE(log.Contains("Server created on port " + std::to_string(port) + " (hostname: 192.168.7.9)."));
    DVBINConnection* client = NewConnection(true);
    // The address announced in the log is not the only one that is served: a client reaches the
    // listener over loopback as well.
    client->SetHost(String("127.0.0.1"), port);
    EXPECT_TRUE(client->Connect());
    PlatformTest::Reset();
}

TEST_F(DVBINConnectionTest, ConnectAsksTheHostOnlyWhenThereIsSomewhereToGo)
{
    // The callback is a plain function pointer, so its lambda can capture nothing and shares its
    // counters with the test through statics.
    static int calls = 0;
    static uint32_t answer = 1;
    static uint32_t code = 0;
    m_manager.SetConnectionFailedCallback([](void*, uint32_t c) -> uint32_t {
        ++calls;
        code = c;
        return answer;
    }, nullptr);
    Listener server;
    DVBINConnection* c = NewConnection(true);
    EXPECT_FALSE(c->IsRemote()); // the local host without a port
    c->SetHost(String(""), 5354);
    EXPECT_TRUE(c->IsRemote()); // an empty host counts as remote
    c->SetHost(String("127.0.0.1"), server.port);
    EXPECT_TRUE(c->IsRemote());
    ASSERT_TRUE(c->Connect());
    EXPECT_TRUE(c->IsOpen());
    const int first = c->GetSocket();
    // Reconnecting opens a new socket to the same host and has to close the previous one, or a
    // descriptor would be lost with each attempt.
    ASSERT_TRUE(c->Reconnect());
    EXPECT_NE(c->GetSocket(), -1);
    EXPECT_EQ(fcntl(first, F_GETFD), -1); // the old descriptor is closed (unless reused by the new one)
    c->CloseSocket();

    struct Case
    {
        const char* host;
        uint16_t    port;
        uint32_t    answer;
        int         expectedCalls;
        bool        unreachable;
    };
    // The callback is asked after an attempt has failed, not when host or port is missing. Its
    // answer 0 marks the connection unreachable; 1 leaves it free to be tried again later,
    // although this call still returns false.
    const Case cases[] = {
        { "", 5354, 1, 0, true },                   // no host: given up without asking
        { "127.0.0.1", 0, 1, 0, true },             // no port: the same
        { "127.0.0.1", ClosedPort(), 0, 1, true },  // refused, the host says stop
        { "127.0.0.1", ClosedPort(), 1, 1, false }, // refused, the host says retry
        { "127.0.0.1.x", server.port, 1, 1, false }, // not four numbers alone: looked up, not found
    };
    for (const Case& k : cases)
    {
        calls = 0;
        answer = k.answer;
        DVBINConnection* d = NewConnection(true);
        d->SetHost(String(k.host), k.port);
        EXPECT_FALSE(d->Connect()) << k.host;
        EXPECT_EQ(calls, k.expectedCalls) << k.host;
        if (k.expectedCalls) { EXPECT_EQ(code, uint32_t(-1)); }
        EXPECT_EQ(d->IsUnreachable(), k.unreachable) << k.host;
        EXPECT_EQ(d->GetSocket(), -1);
    }
}

TEST_F(DVBINConnectionTest, BytesMoveFromTheQueueToTheOtherSidesControl)
{
    Listener server;
    DVBINConnection* link = NewConnection(true);
    link->SetHost(String("127.0.0.1"), server.port);
    ASSERT_TRUE(link->Connect());
    const int accepted = server.Accept();
    ASSERT_GE(accepted, 0);
    // The accepted descriptor makes this the other end of the same TCP connection, so what the
    // link sends arrives here.
    DVBINConnection* peer = Dvbin().AddIncomingConnection(accepted);

    link->SendMessage(DVBINConnection::kKindLeave, 1, 0, false);
    ASSERT_TRUE(link->PumpSend());
    // Delivery takes a moment, so this waits up to 200 times 2 ms. PumpReceive has to report
    // success even when nothing has arrived yet; false would mean a failed connection.
    for (int i = 0; i < 200 && !peer->TakeControl(); ++i)
    {
        ASSERT_TRUE(peer->PumpReceive());
        usleep(2000);
    }
    // Control packets are handed on with their 17-byte header, because the kind and the user are
    // stored in it.
    const std::string expected = Packet(Dvbin().GetTag().Chars(), 'S', 1, DVBINConnection::kKindLeave, "");
    EXPECT_EQ(Bytes(peer->GetControlIn()), expected);
    EXPECT_FALSE(peer->HasTimedOut());
    // The packet was sorted completely, so no unfinished rest is left among the raw received
    // bytes.
    EXPECT_EQ(peer->GetReceived().GetSize(), 0u);

    // A read that fills the buffer doubles its capacity.
    Buffer into;
    // Exactly 64 bytes go into a capacity of 64. A full buffer suggests that more is waiting, so
    // it grows to 128 for the next read.
    into.SetCapacity(64);
    const std::string bytes(64, 'x');
    send(accepted, bytes.data(), bytes.size(), 0); // the link's side reads what the peer sends
    int32_t got = 0;
    // A result of 0 means that nothing has arrived yet and -1 that the connection is broken, so
    // the loop goes on only while it sees 0.
    for (int i = 0; i < 200 && got == 0; ++i, usleep(2000)) got = link->Receive(into);
    EXPECT_EQ(got, 64);
    EXPECT_EQ(into.GetCapacity(), 128u);

    // Received bytes at their cap that the sorter could not use break the connection.
    send(accepted, "y", 1, 0);
    Buffer full;
    // A buffer already at its cap cannot be doubled again. If the sorter could not use that much,
    // the stream makes no sense any more, so the next read breaks the connection instead of
    // growing the buffer.
    ASSERT_TRUE(full.SetCapacity(DVBINConnection::kMaxReceived));
    full.SetSize(DVBINConnection::kMaxReceived);
    int32_t answer = 0;
    for (int i = 0; i < 200 && !link->IsBroken(); ++i, usleep(2000)) answer = link->Receive(full);
    EXPECT_EQ(answer, -1);
    EXPECT_TRUE(link->IsBroken());
    EXPECT_EQ(full.GetCapacity(), DVBINConnection::kMaxReceived);
}

TEST_F(DVBINConnectionTest, SorterRoutesEachPacketType)
{
    Dvbin().SetTag("DMS3");
    const std::string tag = "DMS3";
    const std::string control = Packet("DMS3", 'S', 1, 256, "");
    // The full packet would be 17 + 4 = 21 bytes. Cut at 19 it has a complete header but lacks two
    // bytes of its body, so it must stay in the input until the rest arrives.
    const std::string half = Packet("DMS3", 'S', 1, 2, "abcd").substr(0, 19);
    struct Case
    {
        const char* name;
        std::string bytes;
        uint8_t     clientVersion;
        bool        outgoing;
        uint32_t    consumed;
        std::string control, streams, messages;
    };
    std::string toOne = Record(5);
    std::string forOne = toOne;
    // Byte 2 of a record is the target kind and bytes 3 to 6 are the target's number. Rewriting
    // them turns a broadcast into a record addressed to a single user, the form in which the
    // sorter delivers it; size and payload stay as they were.
    forOne[2] = char(0x11);
    forOne.replace(3, 4, LE(1));
    const std::string message = std::string(1, char(3)) + char(0) + char(0x11) + LE(1);
    std::string copies; // a 'C' (and a version-1 'B') reaches every player, addressed to each
    for (uint32_t i = 0; i < m_game->GetUsers().GetCount(); ++i)
    {
        std::string r = toOne;
        r[2] = char(0x11);
        r.replace(3, 4, LE(m_game->GetUsers()[i]->GetUserID()));
        copies += r;
    }
    // Player 1 is put into scene 9, so the version 2 broadcast to that scene has exactly one
    // receiver.
    m_game->GetPlayer(1)->SetSceneID(9);
    // The consumed count covers everything the sorter is finished with, delivered or not. Two
    // control packets give 34 and leave the 19-byte half behind; the cut record gives 17 + 8 = 25
    // although nothing is delivered; the unknown type is stepped over by its announced size, 17 +
    // 2, before the next packet's 17.
    const Case cases[] = {
        { "two control packets and half a third", control + control + half, 0, true, uint32_t(2 * control.size()), control + control, "", "" },
        { "another tag first is leading bytes", Packet("DMN3", 'S', 1, 4, "") + control, 0, true,
          uint32_t(17 + control.size()), control, "", "" },
        { "garbage before a tag", "xyz" + control, 0, true, uint32_t(3 + control.size()), control, "", "" },
        { "a stream packet whole", Packet("DMS3", 'N', 7, 0, "voice"), 0, true, 22, "", Packet("DMS3", 'N', 7, 0, "voice"), "" },
        { "a message to a local user", Packet("DMS3", 'M', 7, 1, message), 0, true, uint32_t(17 + message.size()), "", "", message },
        { "a message to nobody here", Packet("DMS3", 'M', 7, 99, message), 0, true, uint32_t(17 + message.size()), "", "", "" },
        { "a broadcast of version 1 reaches everyone", Packet("DMS3", 'B', 7, 3, toOne), 1, true, uint32_t(17 + toOne.size()), "", "", copies },
        { "a broadcast of version 2 only the scene", Packet("DMS3", 'B', 7, 9, toOne), 2, true, uint32_t(17 + toOne.size()), "", "", forOne },
        { "a channel packet reaches everyone", Packet("DMS3", 'C', 7, 0, toOne), 2, true, uint32_t(17 + toOne.size()), "", "", copies },
        { "a cut record is dropped", Packet("DMS3", 'C', 7, 0, toOne.substr(0, 8)), 2, true, 25, "", "", "" },
        { "an unknown type is skipped", Packet("DMS3", 'Q', 7, 0, "zz") + control, 0, true, uint32_t(19 + control.size()), control, "", "" },
        { "an accepted peer speaks only for its users", Packet("DMS3", 'C', 7, 0, toOne), 2, false, uint32_t(17 + toOne.size()), "", "", "" },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // User 7 has no connection registered here, so the accepted peer of the last case may not
        // speak for it and its packet is dropped. The outgoing connections are not held to that
        // rule.
        DVBINConnection* c = NewConnection(k.outgoing);
        c->SetClientVersion(k.clientVersion);
        // A starting count of 3 makes it visible that a control packet sets it back to 0, since it
        // proves that the peer is alive.
        c->SetMissedCount(3);
        Buffer in, messages, controlOut, streams;
        Fill(in, k.bytes);
        EXPECT_EQ(c->SortIncoming(in, &messages, &controlOut, &streams), k.consumed);
        EXPECT_EQ(Bytes(controlOut), k.control);
        EXPECT_EQ(Bytes(streams), k.streams);
        EXPECT_EQ(Bytes(messages), k.messages);
        if (!k.control.empty()) { EXPECT_EQ(c->GetMissedCount(), 0u); }
        EXPECT_FALSE(c->IsBroken());
    }

    // A header announcing more than its type allows breaks the connection.
    DVBINConnection* c = NewConnection(true);
    Buffer in, sink;
    // Only the header is supplied. The announced size alone has to break the connection, as
    // waiting for such a body would let the input grow for nothing.
    Fill(in, "DMS3M" + LE(DVBINConnection::kMaxMessageBody + 1) + LE(7) + LE(1));
    EXPECT_EQ(c->SortIncoming(in, &sink, &sink, &sink), 0u);
    EXPECT_TRUE(c->IsBroken());
}

TEST_F(DVBINConnectionTest, HostedBroadcastsAreRelayedToTheMembers)
{
    Dvbin().SetHosting(true);
    DVBINConnection* from = NewConnection(false);
    DVBINConnection* member = NewConnection(false);
    // Relaying goes by role: the connection with the member bit gets the broadcast and the
    // stranger below gets nothing.
    member->SetRole(DVBINConnection::kRoleGroupMember);
    member->SetServerVersion(2);
    DVBINConnection* stranger = NewConnection(false); // no member bit
    // User 7 has to belong to this connection, because the sorter drops what an accepted peer
    // sends in the name of other users.
    Dvbin().SetUserConnection(7, from);
    const std::string packet = Packet(Dvbin().GetTag().Chars(), 'B', 7, 0, Record(1));
    Buffer in, sink;
    Fill(in, packet);
    from->SortIncoming(in, &sink, &sink, &sink);
    Buffer queued;
    // Taking the queue replaces the contents of the given buffer and leaves the queue empty, so
    // one buffer can serve for several connections and each check sees just the newest packets.
    member->TakeSendQueue(queued);
    EXPECT_EQ(Bytes(queued), packet); // whole and unchanged, before any copy was addressed
    stranger->TakeSendQueue(queued);
    EXPECT_EQ(queued.GetSize(), 0u);
    // The sender does not get its own broadcast back.
    from->TakeSendQueue(queued);
    EXPECT_EQ(queued.GetSize(), 0u);

    // A channel packet from an accepted peer is relayed too; a message to a user whose
    // connection this host knows is queued on it unchanged.
    const std::string channel = Packet(Dvbin().GetTag().Chars(), 'C', 7, 0, Record(2));
    Fill(in, channel);
    from->SortIncoming(in, &sink, &sink, &sink);
    member->TakeSendQueue(queued);
    EXPECT_EQ(Bytes(queued), channel);
    DVBINConnection* nine = NewConnection(false);
    Dvbin().SetUserConnection(9, nine);
    const std::string direct = Packet(Dvbin().GetTag().Chars(), 'M', 7, 9, Record(3));
    Fill(in, direct);
    from->SortIncoming(in, &sink, &sink, &sink);
    nine->TakeSendQueue(queued);
    EXPECT_EQ(Bytes(queued), direct);

    // An outgoing link of a hosting player receives at once: a forward loses its header.
    DVBINConnection* link = Dvbin().GetMessageLink();
    const uint32_t before = link->GetMessagesIn().GetSize();
    const std::string forty(40, 'f');
    link->QueueForward(40, forty.data());
    // Of the 40 forwarded bytes the first 17 count as the header and are removed, so the message
    // buffer grows by 23. No socket takes part: the hosting player is its own server.
    EXPECT_EQ(link->GetMessagesIn().GetSize(), before + 23);
    link->SendMessage(DVBINConnection::kKindPing, 1, 0, false);
    EXPECT_EQ(Bytes(link->GetControlIn()), Packet(Dvbin().GetTag().Chars(), 'S', 1, DVBINConnection::kKindPing, ""));
}

// The worker fills one of two sets and the frame drains the other. When the drained one has
// nothing at all, TakeControl turns the worker to it and goes on with the set the worker had
// filled, so neither side waits for the other.
TEST_F(DVBINConnectionTest, ReceiveSetsArePingPongedBetweenWorkerAndFrame)
{
    const std::string control = Packet(Dvbin().GetTag().Chars(), 'S', 1, 256, "");
    const std::string stream = Packet(Dvbin().GetTag().Chars(), 'N', 1, 0, "v");
    struct Case
    {
        // True while the worker fills set A, which means that the frame drains set B.
        bool        fillA;
        std::string intoA, intoB; // sorted through the real sorter
        std::string tookControl;  // what TakeControl moved
        bool        fillAAfter;
    };
    const Case cases[] = {
        { false, control, control + control, control, false },    // worker fills B: A is drained first
        { false, stream, control, "", false },                    // A holds something else: nothing of this kind, no switch
        { false, "", control, control, true },                    // A empty: the worker turns to A and B is taken
        { true, control, control, control, true },                // worker fills A: B is drained
        { true, control, "", "", false },                         // B empty: the worker turns to B, nothing moves
        { true, "", "", "", true },                               // nothing anywhere
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const Case& k = cases[i];
        SCOPED_TRACE(i);
        DVBINConnection* c = NewConnection(true);
        Buffer in;
        c->SetFillingSetA(true);
        Fill(in, k.intoA);
        c->SortIntoFillingSet(in);
        c->SetFillingSetA(false);
        Fill(in, k.intoB);
        c->SortIntoFillingSet(in);
        // The two earlier switches only directed the prepared bytes into the sets; this one
        // establishes the situation under test.
        c->SetFillingSetA(k.fillA);
        EXPECT_EQ(c->TakeControl(), !k.tookControl.empty());
        EXPECT_EQ(Bytes(c->GetControlIn()), k.tookControl);
        EXPECT_EQ(c->IsFillingSetA(), k.fillAAfter);
    }
    // A set the worker holds is left for the next frame.
    DVBINConnection* c = NewConnection(true);
    Buffer in;
    c->SetFillingSetA(true);
    Fill(in, control);
    c->SortIntoFillingSet(in);
    c->SetFillingSetA(false);
    std::atomic<bool> held(false), release(false);
    std::thread worker([&] {
        // Stands in for a worker that is busy sorting. The test waits for the flag, so TakeControl
        // is certain to find the mutex locked.
        c->GetSetMutex(true).Lock();
        held = true;
        while (!release) usleep(100);
        c->GetSetMutex(true).Unlock();
    });
    while (!held) usleep(100);
    // TakeControl has to give up at once when the set is locked. If it waited it would hang for
    // good, because the worker lets go only after this call has returned.
    EXPECT_FALSE(c->TakeControl());
    release = true;
    worker.join();
    EXPECT_TRUE(c->TakeControl());
}

TEST_F(DVBINConnectionTest, SetHostAndDisconnect)
{
    Listener server;
    DVBINConnection* link = NewConnection(true);
    LogCapture log;
    link->SetMissedCount(2);
    link->SetHost(String("127.0.0.1"), 5354);
    // A new connection starts with "localhost" and port 65535, which is the value that stands for
    // no port. Changing the host also clears the count of missed answers, since they belonged to
    // the old peer.
    EXPECT_TRUE(log.Contains("Connected ( false ) :SetHost localhost:65535->127.0.0.1:5354"));
    EXPECT_EQ(link->GetMissedCount(), 0u);
    link->SetHost(String("127.0.0.1"), server.port);
    ASSERT_TRUE(link->Connect());
    const int socketBefore = link->GetSocket();
    // Setting the same host and port again must not cost the open connection, so the descriptor
    // stays the same.
    link->SetHost(String("127.0.0.1"), server.port); // the same: stays open
    EXPECT_EQ(link->GetSocket(), socketBefore);
    const int accepted = server.Accept();
    ASSERT_GE(accepted, 0);

    // Every player of the game, local and remote, is said to leave.
    std::string expected;
    // The leave packets are expected in the order of the game's user list, since the received
    // bytes are compared as one string.
    for (uint32_t i = 0; i < m_game->GetUsers().GetCount(); ++i)
        if (const GamePlayer* p = m_game->GetUsers()[i])
            expected += Packet(Dvbin().GetTag().Chars(), 'S', p->GetUserID(), DVBINConnection::kKindLeave, "");
    // Makes sure that the expectation really holds a packet of remote user 7 with the leave kind,
    // whose number is 2. Without this, a list that lacked the user would let the test pass.
    EXPECT_NE(expected.find(LE(7) + LE(2)), std::string::npos);
    Dvbin().SetUserConnection(7, link);
    // Disconnecting has to write the leave packets out before it closes the socket, and it also
    // removes the user's entry. TCP still delivers them, so they can be read from the other end
    // afterwards.
    link->Disconnect();
    EXPECT_FALSE(link->IsOpen());
    EXPECT_FALSE(Dvbin().HasUser(7));
    EXPECT_EQ(ReadSome(accepted, expected.size()), expected);
    close(accepted);
}

TEST_F(DVBINConnectionTest, PlaceholderTransportsDoNothing)
{
    // For these transports each operation returns its neutral value. A failed Connect neither sets
    // an error nor marks the connection unreachable or broken, while SetHost still stores the
    // port.
    for (uint32_t transport : { 2u, 3u, 4u })
    {
        DVBINConnection* c = NewConnection(true);
        c->SetTransport(transport);
        c->SetHost(String("127.0.0.1"), 1);
        Buffer b;
        b.Append(3, "abc");
        EXPECT_FALSE(c->Connect());
        EXPECT_FALSE(c->Reconnect());
        EXPECT_FALSE(c->Listen(1));
        EXPECT_EQ(c->Send(b), 0);
        EXPECT_EQ(c->Receive(b), 0);
        EXPECT_FALSE(c->PumpReceive());
        EXPECT_FALSE(c->PumpSend());
        c->CloseSocket();
        EXPECT_EQ(c->GetLastError(), 0);
        EXPECT_FALSE(c->IsUnreachable());
        EXPECT_FALSE(c->IsBroken());
        EXPECT_EQ(c->GetPort(), 1);
    }
}

TEST_F(DVBINConnectionTest, Socks4HandshakeOverScriptedProxies)
{
    // The request: version 4, connect, port, the address (or the name after 0.0.0.x), no user.
    Buffer request;
    DVBINConnection::BuildSocks4Request(String("127.0.0.1"), 0x1234, request);
    EXPECT_EQ(Bytes(request), std::string("\x04\x01\x12\x34\x7f\x00\x00\x01\x00", 9));

    struct Case
    {
        const char*              name;
        std::vector<std::string> pieces; // what the proxy sends, in separate writes
        bool                     closes;
        bool                     succeeds;
        std::string              leftover;
        bool                     denied;
    };
    // A SOCKS4 reply is 8 bytes long, and its second byte carries the result: 0x5a, or 90, grants
    // the request and 0x5b, or 91, refuses it.
    const std::string granted = std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);
    // The second case splits the reply into 3 and 5 bytes and puts "HELLO" right behind it in the
    // same write. The handshake has to collect exactly 8 bytes; reading further would swallow the
    // start of the server's own data.
    const Case cases[] = {
        { "closes without answering", {}, true, false, "", false },
        { "a reply in two pieces and the server's first bytes", { granted.substr(0, 3), granted.substr(3) + "HELLO" }, false, true, "HELLO", false },
        { "a refusal", { std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8) }, false, false, "", true },
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Listener proxy;
        std::thread script([&] {
            const int s = proxy.Accept();
            ReadSome(s, 9, 1000);
            for (const std::string& p : k.pieces)
            {
                send(s, p.data(), p.size(), 0);
                // The pause lets a piece arrive by itself, so the handshake has to put the reply
                // together from more than one read.
                usleep(20000);
            }
            // Keeping the socket open for a while makes sure that a refusal is recognised by its
            // code and not by the connection closing.
            if (!k.closes) usleep(200000);
            close(s);
        });
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = LoopbackAddress(proxy.port);
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        m_manager.Update(); // no warning left from before
        LogCapture log;
        EXPECT_EQ(DVBINConnection::RunSocks4Handshake(s, String("127.0.0.1"), 80, 1, &m_manager), k.succeeds);
        if (!k.leftover.empty()) { EXPECT_EQ(ReadSome(s, k.leftover.size()), k.leftover); }
        // The denial appears in the log after the manager's Update, not from the handshake itself,
        // so Update has to run before the check.
        m_manager.Update();
        EXPECT_EQ(log.Contains("Proxy NetworkRequest Denied"), k.denied);
        // The thread refers to the listener and the case of this pass through the loop, so it must
        // have ended before they go out of scope.
        script.join();
        close(s);
    }
}

TEST_F(DVBINConnectionTest, ThroughARealSocks4Proxy)
{
    SocksProxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start(error)) << error;

    // The handshake on a socket connected to the proxy reaches the test's server.
    Listener server;
    DVBINConnection* link = NewConnection(true);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackAddress(0);
    a.sin_port = htons(proxy.GetPort());
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_TRUE(DVBINConnection::RunSocks4Handshake(s, String("127.0.0.1"), server.port, 1, &m_manager));
    // From here on the link owns a socket that already leads through the proxy, and PumpSend uses
    // it like a direct connection. The test closes the refused socket below itself, but not this
    // one.
    link->SetSocket(s);
    link->SendMessage(DVBINConnection::kKindPing, 1, 0, false);
    ASSERT_TRUE(link->PumpSend());
    const int accepted = server.Accept();
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(ReadSome(accepted, 17), Packet(Dvbin().GetTag().Chars(), 'S', 1, DVBINConnection::kKindPing, ""));
    close(accepted);

    // A destination the proxy's rules block is refused with 91.
    const int t = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(t, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    LogCapture log;
    EXPECT_FALSE(DVBINConnection::RunSocks4Handshake(t, String("10.1.2.3"), 80, 1, &m_manager));
    close(t);
    m_manager.Update();
    EXPECT_TRUE(log.Contains("Proxy NetworkRequest Denied"));

    // A name that does not resolve, with the system's proxy set: the proxy is tried, refuses,
    // and the host is asked once.
    PlatformTest::SetSocksProxy(true, "127.0.0.1", proxy.GetPort());
    // A second manager with its own callback counts the failure separately from the fixture's
    // manager.
    NetworkManager proxied;
    ASSERT_TRUE(proxied.Init(nullptr, nullptr));
    static int calls = 0;
    proxied.SetConnectionFailedCallback([](void*, uint32_t) -> uint32_t {
        ++calls;
        return 0;
    }, nullptr);
    {
        // The connection refers to its manager, so the block ends its life before the manager is
        // shut down.
        DVBINConnection c;
        c.SetOwner(&proxied);
        c.SetHost(String("no-such-host.invalid"), 80);
        log.Clear();
        EXPECT_FALSE(c.Connect());
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(c.IsUnreachable());
        proxied.Update();
        EXPECT_TRUE(log.Contains("Proxy NetworkRequest Denied"));
    }
    proxied.Shutdown();
    PlatformTest::Reset();
}

TEST_F(DVBINConnectionTest, ReceivingAndSortingAllocateNothingOnceTheBuffersHaveGrown)
{
    Listener server;
    DVBINConnection* link = NewConnection(true);
    link->SetHost(String("127.0.0.1"), server.port);
    ASSERT_TRUE(link->Connect());
    const int accepted = server.Accept();
    ASSERT_GE(accepted, 0);
    DVBINConnection* peer = Dvbin().AddIncomingConnection(accepted);
    // The peer is an accepted connection, so the packets of user 7 count only once that user is
    // registered on it.
    Dvbin().SetUserConnection(7, peer);
    const std::string tag = Dvbin().GetTag().Chars();
    const std::string message = std::string(1, char(3)) + char(0) + char(0x11) + LE(1);
    // One pass adds a 17-byte control packet and a message packet of 17 + 7 bytes, so the batch is
    // 150 times 41, or 6150 bytes long.
    std::string batch;
    for (int i = 0; i < 150; ++i)
        batch += Packet(tag.c_str(), 'S', 7, DVBINConnection::kKindPing, "") + Packet(tag.c_str(), 'M', 7, 1, message);

    auto round = [&]() {
        link->QueueMessage(uint32_t(batch.size()), batch.data());
        EXPECT_TRUE(link->PumpSend());
        int waiting = 0;
        // Waits until the whole batch lies in the socket's receive buffer, so that a single
        // PumpReceive can take it and the rounds need the same buffer sizes.
        for (int i = 0; i < 500 && waiting < int(batch.size()); ++i, usleep(1000)) ioctl(accepted, FIONREAD, &waiting);
        EXPECT_EQ(waiting, int(batch.size()));
        EXPECT_TRUE(peer->PumpReceive());
        peer->TakeControl();
        peer->TakeMessages();
        peer->TakeControl(); // the set the worker filled comes once the other is empty
        peer->TakeMessages();
        // Control packets keep their header, which gives 2550 bytes. Messages arrive without it,
        // which gives 150 times 7, or 1050.
        EXPECT_EQ(peer->GetControlIn().GetSize(), 150u * 17u);
        EXPECT_EQ(peer->GetMessagesIn().GetSize(), 150u * message.size());
        // Setting the size to 0 empties the buffers but keeps their memory. Without that the later
        // rounds would have to allocate again.
        peer->GetControlIn().SetSize(0);
        peer->GetMessagesIn().SetSize(0);
    };
    // Two rounds warm up the buffers, since there are two receive sets and both have to reach
    // their final size before allocations are counted.
    round();
    round();
    const uint32_t before = Memory::GetAllocationCount();
    for (int i = 0; i < 3; ++i) round();
    EXPECT_EQ(Memory::GetAllocationCount(), before);
}

TEST_F(DVBINConnectionTest, SortingWhileTheFrameTakesLosesNothing)
{
    DVBINConnection* c = NewConnection(true);
    const std::string packet = Packet(Dvbin().GetTag().Chars(), 'S', 1, DVBINConnection::kKindPing, "");
    const int rounds = 2000;
    std::atomic<bool> done(false);
    std::thread worker([&] {
        Buffer in;
        for (int i = 0; i < rounds; ++i)
        {
            Fill(in, packet);
            c->SortIntoFillingSet(in);
        }
        done = true;
    });
    uint32_t taken = 0;
    auto take = [&] {
        // The taken bytes are counted and cleared at once, so that no later round counts them
        // again. This buffer belongs to the frame's side and the worker does not touch it.
        if (c->TakeControl())
        {
            taken += c->GetControlIn().GetSize();
            c->GetControlIn().SetSize(0);
        }
    };
    while (!done) take();
    worker.join();
    // When the worker ends, both sets can still hold packets. A few more takes empty them, and
    // then the sum must be 2000 times 17 bytes, with nothing lost or doubled.
    for (int i = 0; i < 4; ++i) take();
    EXPECT_EQ(taken, uint32_t(rounds) * uint32_t(packet.size()));
}

TEST_F(DVBINConnectionTest, WhatWaitsForAPeerThatDoesNotReadIsBounded)
{
    // A host relays to user 9, whose peer reads nothing (no socket here: nothing is sent).
    LogCapture log;
    Dvbin().SetHosting(true);
    DVBINConnection* from = NewConnection(false);
    DVBINConnection* silent = NewConnection(false);
    Dvbin().SetUserConnection(7, from);
    // User 9 must exist in the game, so that its disappearance at the end means something.
    m_session.AddRemoteUser(9, 0);
    Dvbin().SetUserConnection(9, silent);
    const std::string tag = Dvbin().GetTag().Chars();
    auto relay = [&](const std::string& packets) {
        Buffer in, sink;
        Fill(in, packets);
        from->SortIncoming(in, &sink, &sink, &sink);
    };
    // The message is queued before the voice, which makes it the oldest entry. It must survive all
    // the same, because only stream packets may be dropped to make room.
    const std::string message = Packet(tag.c_str(), 'M', 7, 9, Record(3));
    relay(message);

    // 32 MB of voice in packets of 128 KB, each marked with its number: the oldest go, the
    // message stays, and what is held stays within the bound.
    const uint32_t voiceBody = 128u * 1024u;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < 256; ++i)
    {
        // The body is filled with the packet's number. With 256 packets the numbers 0 to 255 occur
        // once each, so the first body byte identifies a packet.
        const std::string voice = Packet(tag.c_str(), 'N', 7, 0, std::string(voiceBody, char(i)));
        silent->QueueStream(uint32_t(voice.size()), voice.data());
        largest = std::max(largest, silent->GetQueuedSize());
    }
    EXPECT_LE(largest, DVBINConnection::kMaxQueued);
    Buffer queued;
    silent->TakeSendQueue(queued);
    EXPECT_EQ(Bytes(queued), message);
    silent->TakeStreamQueue(queued);
    const uint32_t whole = 17 + voiceBody;
    // Packets are dropped whole. A remainder would mean that one had been cut, and the receiver
    // would lose the packet boundaries.
    ASSERT_EQ(queued.GetSize() % whole, 0u);
    const uint32_t kept = queued.GetSize() / whole;
    // One packet fewer than the bound would hold is accepted, because the queued message takes its
    // share of the same space.
    EXPECT_GE(kept, DVBINConnection::kMaxQueued / whole - 1);
    // The newest packets must be left, in order: with k at kept - 1 the expected number is 255,
    // the last one queued. The offset 17 skips the header.
    for (uint32_t k = 0; k < kept; ++k)
        EXPECT_EQ(queued.GetData()[k * whole + 17], uint8_t(256 - kept + k)) << "packet " << k;
    EXPECT_FALSE(silent->IsClosed());

    // Messages alone past the bound: the peer is given up with one line, and the next frame
    // takes it and its user away.
    const std::string big = std::string(1, char(0xFF)) + char(0xFF) + char(0x11) + LE(9) + std::string(65530, 'm');
    // Messages may not be dropped one by one, so passing the bound closes the connection and frees
    // its queue. The limit of 70 merely keeps the loop from running on if that does not happen.
    for (uint32_t i = 0; i < 70 && !silent->IsClosed(); ++i) relay(Packet(tag.c_str(), 'M', 7, 9, big));
    EXPECT_TRUE(silent->IsClosed());
    EXPECT_EQ(silent->GetQueuedSize(), 0u);
    uint32_t lines = 0;
    for (const LogCapture::Entry& e : log.Entries()) lines += e.text.find("a peer that does not read") != std::string::npos;
    EXPECT_EQ(lines, 1u);
    // Relaying only marks the connection as closed, since it runs in the middle of sorting another
    // peer's packets. The removal of the connection and its user follows in Update.
    Dvbin().Update();
    EXPECT_EQ(m_game->GetPlayer(9), nullptr);
    EXPECT_EQ(Dvbin().GetUserConnection(9), nullptr);
}
