// Received HTTP bytes: split into header and body, every header field kind and a redirect's
// Location read from the header, and the same bytes, cut where the input chooses, through a
// request's Receive from a local socket pair: no read outside the text, a body never past
// its declared length.
#include <cstdint>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
NetworkManager& Manager()
{
    static NetworkManager* manager = [] {
        Log::SetEnabled(false);
        NetworkManager* m = new NetworkManager;
        m->Init(nullptr, nullptr);
        return m;
    }();
    return *manager;
}

int32_t Consume(const uint8_t*, int32_t, int64_t, bool, const char*, uintptr_t, uintptr_t) { return 0; }

void ReadFields(const String& header)
{
    bool    accepted = false;
    String  cookies, location;
    int64_t length = 0;
    HTTPRequest::GetHeaderField(header, HTTPRequest::kFieldStatus, &accepted);
    HTTPRequest::GetHeaderField(header, HTTPRequest::kFieldCookies, &cookies);
    HTTPRequest::GetHeaderField(header, HTTPRequest::kFieldLength, &length);
    HTTPRequest::GetFieldValue(header, "Location", 4, location);
}

void ReceiveAll(HTTPRequest& request, int socket)
{
    // Bytes are counted before each Receive, so it is not called on an empty socket; the cap of 64
    // ends the loop even if Receive leaves bytes waiting.
    for (int i = 0; i < 64; ++i)
    {
        int waiting = 0;
        if (ioctl(socket, FIONREAD, &waiting) != 0 || waiting <= 0) break;
        request.Receive();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 100000) return 0;
    // The first two bytes, low byte first, pick a cut from 0 to count: with 12 bytes of input
    // starting 0F 00, 15 % 11 = 4, so 4 bytes go first and 6 later. The size check above keeps the
    // divisor at least 1.
    const size_t   cut = (size_t(data[0]) | size_t(data[1]) << 8) % (size - 1);
    const uint8_t* bytes = data + 2;
    const size_t   count = size - 2;

    Buffer received, body;
    received.Append(uint32_t(count), bytes);
    String header;
    if (HTTPRequest::SplitResponse(received, header, body)) ReadFields(header);
    String raw;
    raw.AppendBytes(uint32_t(count), bytes);
    // The unsplit bytes are read as a header too, so the field readers run even when SplitResponse
    // fails.
    ReadFields(raw);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    const int bufferSize = 1 << 20;
    // One thread both sends and receives: a send that blocked on a full buffer would never be
    // drained.
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));
    HTTPRequest* request = HTTPRequest::CreateGet(String("http://h/"), String(), &Manager());
    request->SetCallbacks(&Consume, 0, 0, nullptr, 0, 0, nullptr, 0, 0);
    request->SetSocket(pair[0]);
    request->Send();
    char sink[4096];
    // Takes out what Send wrote; MSG_DONTWAIT makes recv fail once nothing is left, which ends the
    // loop.
    while (recv(pair[1], sink, sizeof(sink), MSG_DONTWAIT) > 0) {}
    // Without MSG_NOSIGNAL, a send after the other end has closed would kill the process with
    // SIGPIPE.
    if (cut) send(pair[1], bytes, cut, MSG_NOSIGNAL);
    ReceiveAll(*request, pair[0]);
    if (count > cut) send(pair[1], bytes + cut, count - cut, MSG_NOSIGNAL);
    ReceiveAll(*request, pair[0]);
    // Ends the stream, so the last Receive can meet the end of the data instead of an open, silent
    // peer.
    shutdown(pair[1], SHUT_WR);
    request->Receive();
    // A negative length is ruled out before the cast, which would turn it into a huge limit.
    if (request->HasResponseHeader() && !request->HasNoContentLength() && request->GetExpectedLength() >= 0
        && request->GetResponseBody().GetSize() > uint64_t(request->GetExpectedLength()))
        abort();
    if (request->GetResponseHeader().GetLength() > HTTPRequest::kMaxHeaderSize) abort();
    request->Deliver();
    VEK_DELETE(request);
    close(pair[1]);
    return 0;
}
