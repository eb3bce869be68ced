/*
 * Builds the text of a GET, form POST, file POST or redirected request, carries it over a socket
 * or takes the answer from the host, and hands the response to its owner's callback. Text waits in
 * m_socketBuffer until Send empties it; the same buffer then collects raw answer bytes, which
 * Receive splits into a header and a body. Send and Receive are the worker's steps, while
 * TakeHostRead, Deliver, IsTimedOut and CheckResume belong to the frame thread. The two sides meet
 * in flags such as m_complete and m_statusOK, and in a timer behind its own lock. A pause rewinds
 * the request, so the same object connects and asks again for what its callback has not taken.
 */
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include "ClientCore/Network/DVBIN/DVBINConnection.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
const uint32_t kLogChannelHTTP = 102;

// Reads errno, so it must come straight after the failing call. An expired socket time limit also
// reports EAGAIN and therefore counts as "try again", not as a broken connection.
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Gives a connected descriptor that the caller must close, or -1 with nothing left open. The call
// blocks while it connects.
int32_t OpenSocket(const sockaddr_in& address, int32_t timeoutSeconds)
{
    const int s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s < 0) return -1;
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    const timeval limit = { timeoutSeconds, 0 };
    // Set before connect because on Linux the send limit bounds the connection attempt too. A
    // limit of zero seconds would mean no limit at all.
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    // With lingering on, close may wait up to the same number of seconds for unsent bytes to
    // leave.
    const linger lingering = { 1, timeoutSeconds };
    setsockopt(s, SOL_SOCKET, SO_LINGER, &lingering, sizeof(lingering));
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return s;
    close(s);
    return -1;
}

// Ignores -1, so callers can pass on whatever they hold without testing it first.
void CloseDescriptor(int32_t s)
{
    if (s < 0) return;
    shutdown(s, SHUT_RDWR);
    close(s);
}
} // namespace

// The status starts as accepted: Deliver would otherwise report kDeliverRefused before any status
// line has been read.
HTTPRequest::HTTPRequest()
    : m_method(kMethodGet), m_dataCallback(nullptr), m_owner(0), m_userData(0), m_resumeCallback(nullptr), m_resumeUserData(0),
      m_resumeArgument(0), m_cancelCheck(nullptr), m_cancelUserData(0), m_cancelArgument(0), m_expectedLength(0), m_noContentLength(0),
      m_complete(0), m_resumePending(0), m_statusOK(1), m_receivedAny(0), m_redirectChecked(0), m_hasHeader(0), m_transferred(0),
      m_delivered(0), m_lastDeliveryResult(0), m_channel(-1), m_recordKey(0), m_textToSend(0), m_networkManager(nullptr),
      m_connectPort(80), m_socketBackEnd(kBackEndSockets), m_secure(0), m_socket(-1), m_socketError(0), m_closed(0), m_failed(0),
      m_ownTransfer(0), m_redirectCount(0)
{
    m_timerLock.Init();
    m_socketBuffer.Reserve(kSocketBufferReserve);
}

HTTPRequest::~HTTPRequest()
{
    SocketClose();
    m_timerLock.Destroy();
}

// ---- creation ----

bool HTTPRequest::IsSafeText(const String& text, bool refuseQuote)
{
    // A line break inside a value would end its header line and start another, and a zero byte
    // would cut the text short for readers of C strings. Quotes matter only for a text that is
    // itself put between quotes, such as the file name. An empty text passes.
    const char* bytes = text.Chars();
    for (uint32_t i = 0; i < text.GetLength(); ++i)
        if (bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == 0 || (refuseQuote && bytes[i] == '"')) return false;
    return true;
}

// Makes the part common to all kinds of request: method, URL and address. Port 80 without TLS
// stands unless the URL says otherwise. The caller still has to fill in the header block, the body
// and the text to send, and owns the result; null means no memory.
HTTPRequest* HTTPRequest::Begin(Method method, const String& url, NetworkManager* networkManager)
{
    HTTPRequest* request = VEK_NEW(HTTPRequest, kMemoryTagNetwork);
    if (!request) return nullptr;
    request->m_method = method;
    request->m_url.Assign(url);
    request->m_networkManager = networkManager;
    uint16_t port = 80;
    bool     secure = false;
    NetworkManager::GetURLHostAndPort(url, request->m_host, port, secure);
    // The connect address starts as a copy of the URL's host but is kept apart, so that
    // SetConnectAddress can change where the socket goes while the request text still names
    // m_host.
    request->m_connectHost.Assign(request->m_host);
    request->m_connectPort = port;
    request->m_secure = secure ? 1 : 0;
    return request;
}

namespace
{
// What the texts take from the managers: the line ends, the host-transfer preference and the
// page the game came from (empty until it is known).
struct TextSettings
{
    bool   lineFeedOnly = false;
    bool   preferHostTransfer = true;
    String referer;
    explicit TextSettings(NetworkManager* networkManager)
    {
        // Without a connection manager the defaults above stay: "\r\n" line ends, host transfers
        // preferred and no referring page.
        HTTPConnectionManager* http = networkManager ? networkManager->GetHTTPConnectionManager() : nullptr;
        if (!http) return;
        lineFeedOnly = http->IsLineFeedOnly();
        preferHostTransfer = http->GetUseBrowser();
        referer.Assign(http->GetSourcePage());
    }
};
} // namespace

// Returns null without a network manager, for a URL, cookie text or source page that IsSafeText
// refuses, or when memory runs out. The texts are checked before anything is allocated, so a
// refusal leaves nothing to free.
HTTPRequest* HTTPRequest::CreateGet(const String& url, const String& cookies, NetworkManager* networkManager)
{
    if (!networkManager) return nullptr;
    const TextSettings settings(networkManager);
    if (!IsSafeText(url, false) || !IsSafeText(cookies, false) || !IsSafeText(settings.referer, false)) return nullptr;
    HTTPRequest* request = Begin(kMethodGet, url, networkManager);
    if (!request) return nullptr;
    request->m_ownTransfer = settings.preferHostTransfer ? 0 : 1;
    BuildGetHeaders(cookies, settings.referer, settings.lineFeedOnly, request->m_headerBlock);
    BuildGetText(request->m_url, request->m_host, request->m_headerBlock, &request->m_socketBuffer);
    request->m_textToSend = 1;
    return request;
}

HTTPRequest* HTTPRequest::CreatePost(const String& url, const String& cookies, const Buffer& formBody, NetworkManager* networkManager)
{
    if (!networkManager) return nullptr;
    const TextSettings settings(networkManager);
    if (!IsSafeText(url, false) || !IsSafeText(cookies, false) || !IsSafeText(settings.referer, false)) return nullptr;
    HTTPRequest* request = Begin(kMethodPost, url, networkManager);
    if (!request) return nullptr;
    // Fills both the header block and m_body, which BuildPostText below reads; the order of the
    // two calls matters.
    BuildPostHeaders(cookies, settings.referer, formBody, settings.lineFeedOnly, request->m_headerBlock, request->m_body);
    // SOAP calls to plain http servers stay the engine's own; form posts go to the host.
    const bool soap = formBody.Find(5, "<soap", 0) >= 0;
    // All three conditions must hold for 1. A "<soap" body for an http address with the host
    // preference off gives 1; the same body for an https address gives 0.
    request->m_ownTransfer = soap && url.Find("https://") == String::kNotFound && !settings.preferHostTransfer ? 1 : 0;
    BuildPostText(request->m_url, request->m_host, request->m_headerBlock, request->m_body, &request->m_socketBuffer);
    request->m_textToSend = 1;
    return request;
}

// The file name is held to the stricter test that also refuses quotes. m_ownTransfer keeps the 0
// from the constructor, whatever the host preference says.
HTTPRequest* HTTPRequest::CreateFilePost(const String& url, const String& cookies, const Buffer& fileData, const String& fileName,
                                         NetworkManager* networkManager)
{
    const TextSettings settings(networkManager);
    if (!IsSafeText(url, false) || !IsSafeText(cookies, false) || !IsSafeText(settings.referer, false) || !IsSafeText(fileName, true))
        return nullptr;
    HTTPRequest* request = Begin(kMethodFilePost, url, networkManager);
    if (!request) return nullptr;
    BuildFilePostHeaders(cookies, settings.referer, fileData, fileName, settings.lineFeedOnly, request->m_headerBlock, request->m_body);
    request->m_fileName.Assign(fileName);
    BuildPostText(request->m_url, request->m_host, request->m_headerBlock, request->m_body, &request->m_socketBuffer);
    request->m_textToSend = 1;
    return request;
}

// Makes a fresh request for the new location with the old one's method, body, headers and owner,
// so a redirected POST is posted again. The old request is left untouched and stays with its
// owner.
HTTPRequest* HTTPRequest::CreateRedirect(const HTTPRequest& other, const String& location)
{
    if (!IsSafeText(location, false)) return nullptr;
    // A location without a host is read against the old URL: sent as it stands, its path
    // would be cut from its ninth character like an absolute URL's.
    String url(location);
    if (location.Find("://") == String::kNotFound)
    {
        const uint32_t pathStart = other.m_url.GetLength() > 8 ? other.m_url.Find("/", 8) : String::kNotFound;
        const String   origin = pathStart == String::kNotFound ? other.m_url : String::Left(other.m_url, pathStart);
        if (location.GetLength() > 0 && location[0] == '/')
            url = String::Concat(origin, location);
        else
        {
            const uint32_t lastSlash = other.m_url.FindLast("/");
            const String   folder = lastSlash == String::kNotFound || lastSlash < pathStart || pathStart == String::kNotFound
                                        ? String::ConcatCString(origin, "/")
                                        : String::Left(other.m_url, lastSlash + 1);
            url = String::Concat(folder, location);
        }
    }
    HTTPRequest* request = Begin(other.m_method, url, other.m_networkManager);
    if (!request) return nullptr;
    // If no host could be read from the new URL, the request goes on to the address the old one
    // used.
    if (request->m_host.IsEmpty())
    {
        request->m_host.Assign(other.m_host);
        request->m_connectHost.Assign(other.m_connectHost);
        request->m_connectPort = other.m_connectPort;
        request->m_secure = other.m_secure;
    }
    request->m_recordKey = other.m_recordKey;
    request->m_headerBlock.Assign(other.m_headerBlock);
    // The port counts as well: a move from port 80 to 8080 on one host drops the cookie line and
    // the record key.
    if (request->m_connectHost != other.m_connectHost || request->m_connectPort != other.m_connectPort)
    {
        // The first host's cookies are its own.
        const uint32_t at = request->m_headerBlock.Find("Cookie: ");
        if (at != String::kNotFound && (at == 0 || request->m_headerBlock[at - 1] == '\n'))
        {
            const uint32_t end = request->m_headerBlock.Find("\n", at);
            // Removes through the "\n", which takes a "\r" before it along, so both styles of line
            // end work.
            request->m_headerBlock.Remove(at, end == String::kNotFound ? String::kNotFound : end + 1 - at);
        }
        request->m_recordKey = 0;
    }
    request->m_body.Assign(other.m_body);
    request->m_fileName.Assign(other.m_fileName);
    // The cancel check is not carried over: IsCancelRequested answers false for the new request
    // until SetCallbacks gives it one.
    request->SetCallbacks(other.m_dataCallback, other.m_owner, other.m_userData, other.m_resumeCallback, other.m_resumeUserData,
                          other.m_resumeArgument, nullptr, 0, 0);
    request->m_ownTransfer = other.m_ownTransfer;
    request->m_socketBackEnd = other.m_socketBackEnd;
    // Carries the count along the chain of redirects, since each step is a new object and could
    // not be limited otherwise.
    request->m_redirectCount = other.m_redirectCount + 1;
    // The new request has an empty resume line, so it asks for the whole content even if the old
    // one was resumed part way.
    request->AppendRequestText();
    request->m_textToSend = 1;
    return request;
}

void HTTPRequest::AddCookieLine(const String& cookies, bool lineFeedOnly)
{
    // Cookie text that is empty or fails the check is dropped silently and the request stays as it
    // was.
    if (cookies.IsEmpty() || !IsSafeText(cookies, false)) return;
    m_headerBlock.AppendCString("Cookie: ");
    m_headerBlock.Append(cookies);
    m_headerBlock.AppendCString(lineFeedOnly ? "\n" : "\r\n");
    // The text already prepared lacks the new line, so it is thrown away and built again in full.
    // This has to happen before any of it is sent, or the server would get a second beginning.
    m_socketBuffer.SetSize(0);
    AppendRequestText();
    m_textToSend = 1;
}

// Takes over the other request's state and its socket, leaving the other without one. False means
// a buffer could not be copied; the remaining fields are still set and the socket has still moved.
// The channel number is not copied, and the timer starts anew.
bool HTTPRequest::CopyFrom(HTTPRequest& other)
{
    if (&other == this) return true;
    m_method = other.m_method;
    m_url.Assign(other.m_url);
    m_host.Assign(other.m_host);
    m_headerBlock.Assign(other.m_headerBlock);
    m_connectHost.Assign(other.m_connectHost);
    m_connectPort = other.m_connectPort;
    bool ok = m_body.Assign(other.m_body);
    m_fileName.Assign(other.m_fileName);
    SetCallbacks(other.m_dataCallback, other.m_owner, other.m_userData, other.m_resumeCallback, other.m_resumeUserData,
                 other.m_resumeArgument, other.m_cancelCheck, other.m_cancelUserData, other.m_cancelArgument);
    m_responseHeader.Assign(other.m_responseHeader);
    m_hasHeader = other.m_hasHeader.load();
    ok = m_responseBody.Assign(other.m_responseBody) && ok;
    m_expectedLength = other.m_expectedLength.load();
    m_cookies.Assign(other.m_cookies);
    m_noContentLength = other.m_noContentLength.load();
    m_complete = other.m_complete.load();
    m_statusOK = other.m_statusOK.load();
    m_receivedAny = other.m_receivedAny.load();
    m_delivered = other.m_delivered;
    m_transferred = other.m_transferred.load();
    m_lastDeliveryResult = other.m_lastDeliveryResult;
    m_recordKey = other.m_recordKey;
    m_textToSend = other.m_textToSend.load();
    ok = m_socketBuffer.Assign(other.m_socketBuffer) && ok;
    if (m_socketBuffer.GetCapacity() < kSocketBufferReserve) m_socketBuffer.Reserve(kSocketBufferReserve);
    m_networkManager = other.m_networkManager;
    m_socketBackEnd = other.m_socketBackEnd;
    // One descriptor has one owner: two requests closing it would close whatever the system
    // gave that number to next.
    SocketClose();
    m_socket = other.m_socket.exchange(-1);
    m_socketError = other.m_socketError.load();
    m_closed = other.m_closed.load();
    m_failed = other.m_failed.load();
    m_ownTransfer = other.m_ownTransfer;
    m_resumePending = other.m_resumePending.load();
    m_resumeLine.Assign(other.m_resumeLine);
    m_secure = other.m_secure;
    m_redirectCount = other.m_redirectCount;
    ResetTimer();
    return ok;
}

// ---- the worker's steps ----

void HTTPRequest::SetConnectAddress(const String& host, uint16_t port, bool secure)
{
    // Changes only where the next connection goes; an open socket stays open. Clearing m_failed
    // gives the new address its own attempt.
    m_connectHost.Assign(host);
    m_connectPort = port;
    m_secure = secure ? 1 : 0;
    m_failed = 0;
}

void HTTPRequest::ResetTimer()
{
    // The worker restarts the timer after traffic while the frame thread reads it in IsTimedOut,
    // hence the lock.
    MutexLock lock(m_timerLock);
    m_timer.Reset();
}

int32_t HTTPRequest::TimeoutSeconds() const
{
    return int32_t(m_networkManager ? m_networkManager->GetSocketTimeout() : NetworkManager::kDefaultSocketTimeout);
}

// Connects on first use, then sends one piece per call. False means no connection or a socket
// error; a socket that is merely busy gives true and keeps its bytes for the next call.
bool HTTPRequest::Send()
{
    if (!HasSocket() && (!SocketConnect() || !HasSocket())) return false;
    const int32_t count = SocketSend(m_socketBuffer);
    if (m_socketError) return false;
    // After a partial send the rest moves to the front: if 600 of 1000 bytes were taken, 400
    // remain and m_textToSend stays set.
    if (count > 0 && uint32_t(count) < m_socketBuffer.GetSize())
    {
        m_transferred += count;
        m_socketBuffer.RemoveHead(uint32_t(count));
    }
    else if (count >= 0 && uint32_t(count) == m_socketBuffer.GetSize())
    {
        m_socketBuffer.SetSize(0);
        m_textToSend = 0;
        m_transferred += count;
    }
    ResetTimer();
    return true;
}

// Ends the response as refused. The status is written before m_complete, so a thread that sees the
// response complete also sees that it was refused.
void HTTPRequest::FailResponse()
{
    m_statusOK = 0;
    m_socketBuffer.SetSize(0);
    m_complete = 1;
}

// How many of count bytes still belong to the body. With 1000 declared and 900 received, a read of
// 300 has room for 100; once the declared length is reached the answer is 0. Without a declared
// length everything counts.
uint32_t HTTPRequest::BodyRoom(uint32_t count) const
{
    if (m_noContentLength) return count;
    const int64_t left = m_expectedLength - m_transferred;
    return left <= 0 ? 0 : (uint64_t(left) < count ? uint32_t(left) : count);
}

// One read step. True means the response is finished or its status was refused, the latter even
// while body bytes are still due; false means more is awaited or the connection failed, which
// m_socketError and m_failed tell apart.
bool HTTPRequest::Receive()
{
    if (m_complete)
    {
        // The frame thread may be handing the body over without the lock: whatever still
        // comes is read away, never added.
        uint8_t discard[4096];
        int     waiting = 0;
        if (HasSocket() && ioctl(m_socket, FIONREAD, &waiting) == 0 && waiting > 0) (void)recv(m_socket, discard, sizeof(discard), 0);
        return true;
    }
    if (!HasSocket() && (!SocketConnect() || !HasSocket())) return false;
    const int32_t count = SocketReceive(m_socketBuffer);
    if (count <= 0)
    {
        if (m_socketError) return false;
        if (HasResponseHeader())
        {
            bool accepted = false;
            GetHeaderField(m_responseHeader, kFieldStatus, &accepted);
            m_statusOK = accepted ? 1 : 0;
        }
        const bool done = HasResponseHeader() && (m_noContentLength || m_transferred == m_expectedLength);
        m_complete = done ? 1 : 0;
        return done;
    }
    if (HasResponseHeader())
    {
        const uint32_t room = BodyRoom(m_socketBuffer.GetSize());
        // Added in 64 bits, because a 32-bit sum could wrap round and slip under the limit.
        if (uint64_t(m_responseBody.GetSize()) + room > kMaxKeptBody)
        {
            FailResponse();
            return true;
        }
        // The buffer grows to exactly what it is asked for: doubling keeps a body that
        // arrives in many reads from being copied again at every one.
        const uint32_t needed = m_responseBody.GetSize() + room;
        // With a capacity of 1000, a need of 1100 reserves 2000, while a need of 5000 reserves
        // exactly 5000.
        if (needed > m_responseBody.GetCapacity())
            m_responseBody.Reserve(needed > m_responseBody.GetCapacity() * 2 ? needed : m_responseBody.GetCapacity() * 2);
        if (room) m_responseBody.Append(room, m_socketBuffer.GetData());
        m_transferred += room;
        m_socketBuffer.SetSize(0);
    }
    else if (SplitResponse(m_socketBuffer, m_responseHeader, m_responseBody))
    {
        // Header and first body bytes now have their own places. Until the split succeeds the
        // socket buffer is not emptied, so a header arriving in pieces adds up there.
        m_socketBuffer.SetSize(0);
        if (m_responseHeader.IsEmpty() || m_responseHeader.GetLength() > kMaxHeaderSize)
        {
            m_responseHeader.Empty();
            m_responseBody.SetSize(0);
            FailResponse();
            return true;
        }
        bool accepted = false;
        GetHeaderField(m_responseHeader, kFieldStatus, &accepted);
        m_statusOK = accepted ? 1 : 0;
        int64_t length = 0;
        const bool hasLength = GetHeaderField(m_responseHeader, kFieldLength, &length);
        m_noContentLength = hasLength ? 0 : 1;
        if (hasLength) m_expectedLength = length;
        // Bytes past the declared length are not the body: they are dropped.
        if (hasLength && length >= 0 && m_responseBody.GetSize() > uint64_t(length)) m_responseBody.SetSize(uint32_t(length));
        // Until now the counter held the bytes sent; from here it counts body bytes and can be
        // compared with the declared length.
        m_transferred = m_responseBody.GetSize();
        // Raised only after the header, length and counters are stored, so that the frame thread
        // finds them filled in once it sees the flag.
        m_hasHeader = 1;
        if (hasLength && length < 0)
        {
            FailResponse();
            return true;
        }
    }
    else if (m_socketBuffer.GetSize() >= kMaxHeaderSize)
    {
        // A header still without an end at this size is given up, which also keeps the buffer from
        // growing without bound.
        FailResponse();
        return true;
    }
    // A declared length of 0 is done at once, since 0 bytes received equal 0 expected.
    const bool done = !m_noContentLength && m_transferred == m_expectedLength && HasResponseHeader();
    m_complete = done ? 1 : 0;
    ResetTimer();
    return m_statusOK ? done : true;
}

// ---- the frame thread's steps ----

void HTTPRequest::TakeHostRead(int32_t count, int32_t expected, const uint8_t* data, const char* header, bool more)
{
    // The host reports only this read's count, so the value replaces the old one rather than
    // adding to it. A count of zero or less still updates the length, the end flag and the header,
    // but adds no body.
    m_transferred = count;
    m_expectedLength = expected;
    if (!more) m_complete = 1;
    if (!HasResponseHeader() && header && header[0])
    {
        m_responseHeader.Assign(header);
        bool accepted = false;
        GetHeaderField(m_responseHeader, kFieldStatus, &accepted);
        m_statusOK = accepted ? 1 : 0;
        // Only the presence of the length field is used here; the length itself comes from the
        // host's expected value.
        int64_t length = 0;
        m_noContentLength = GetHeaderField(m_responseHeader, kFieldLength, &length) ? 0 : 1;
        m_hasHeader = 1;
    }
    if (count <= 0 || !data) return;
    if (uint64_t(m_responseBody.GetSize()) + uint32_t(count) > kMaxKeptBody)
    {
        FailResponse();
        return;
    }
    if (!m_responseBody.Append(uint32_t(count), data)) FailResponse();
}

// The plain call to the owner's handler. It never gets a null header text, and without a handler
// the answer is 0.
int32_t HTTPRequest::Deliver(const uint8_t* data, int32_t count, int64_t expected, bool complete, const char* header) const
{
    return m_dataCallback ? m_dataCallback(data, count, expected, complete, header ? header : "", m_owner, m_userData) : 0;
}

// Emptied first, so a request without a header does not keep cookies from an earlier answer.
void HTTPRequest::CollectCookies()
{
    m_cookies.Empty();
    if (HasResponseHeader()) GetHeaderField(m_responseHeader, kFieldCookies, &m_cookies);
}

// Hands the body gathered so far to the handler and acts on its answer. True means the handler
// needs nothing more: it finished, it refused, or there is no handler and the header has arrived.
bool HTTPRequest::Deliver()
{
    const bool hasHeader = HasResponseHeader();
    if (!m_dataCallback)
    {
        m_lastDeliveryResult = 0;
        if (hasHeader) m_responseBody.Empty(true);
        CollectCookies();
        return hasHeader;
    }
    const uint32_t size = m_responseBody.GetSize();
    // A refused status is told through the count: the handler gets kDeliverRefused there instead
    // of the body size.
    const int32_t  result = Deliver(size ? m_responseBody.GetData() : nullptr, m_statusOK ? int32_t(size) : kDeliverRefused,
                                    m_expectedLength, m_complete != 0, hasHeader ? m_responseHeader.Chars() : "");
    const int32_t previous = m_lastDeliveryResult;
    m_lastDeliveryResult = result;
    switch (result)
    {
    case kDeliverDone:
        m_complete = 1;
        m_delivered += size;
        CollectCookies();
        m_responseBody.Empty(true);
        return true;
    case kDeliverRefused:
        Log::WarningF(kLogChannelHTTP, "%s cannot be processed.", m_url.Chars());
        m_delivered += size;
        m_responseBody.Empty(true);
        return true;
    case kDeliverPause:
        // m_delivered is deliberately not advanced: SetResume drops this body, and the next range
        // must start at its first byte.
        SetResume(true);
        return false;
    case kDeliverAgain:
        // Only a response with a declared length is being waited for: before any header,
        // asking again must not keep a silent server's request alive. Nor does asking again and
        // again: only a new answer (or new bytes) counts as activity, so a handler that always
        // waits lets the request time out.
        if (hasHeader && !m_noContentLength && result != previous) ResetTimer();
        return false;
    // The body stays, so the next call passes the same bytes again with any new ones behind them.
    case kDeliverKeep:
        if (result != previous) ResetTimer();
        return false;
    default:
        // Any other answer means the bytes were taken. After bodies of 300 and 200 bytes
        // m_delivered is 500, the offset a later resume would ask from.
        m_delivered += size;
        m_responseBody.SetSize(0);
        if (result != previous) ResetTimer();
        return false;
    }
}

// Measures the time since the last activity, not since the start. With a limit of 30 seconds, a
// request may wait 60 for its header and 30 once it has one.
bool HTTPRequest::IsTimedOut()
{
    float elapsed = 0.0f;
    {
        MutexLock lock(m_timerLock);
        m_timer.Update();
        elapsed = m_timer.GetElapsed();
    }
    const float limit = float(TimeoutSeconds());
    return elapsed > (HasResponseHeader() ? limit : 2.0f * limit);
}

// Works from the stored fields alone, so the text can be rebuilt whenever a header line or the
// resume line changes.
void HTTPRequest::AppendRequestText()
{
    String headerText(m_headerBlock);
    headerText.Append(m_resumeLine);
    if (m_method == kMethodGet)
        BuildGetText(m_url, m_host, headerText, &m_socketBuffer);
    else
        BuildPostText(m_url, m_host, headerText, m_body, &m_socketBuffer);
}

void HTTPRequest::SetResume(bool on)
{
    // Repeating the current state does nothing; otherwise polling CheckResume would keep closing
    // the socket and restarting the timer.
    if ((m_resumePending != 0) == on) return;
    m_resumePending = on ? 1 : 0;
    SocketClose();
    ResetTimer();
    m_closed = 0;
    // Leaving the pause needs no more: the text was prepared on entering it, and Send opens a new
    // connection when it finds no socket.
    if (!on) return;
    if (m_transferred != 0)
    {
        // Byte offsets start at 0, so the count taken is also the first byte missing: after 5000
        // bytes the line asks for "bytes=5000-". If nothing was transferred, an earlier resume
        // line stays as it is.
        m_resumeLine.Format("Range: bytes=%lld-\n", static_cast<long long>(m_delivered));
    }
    // The range asks again for what the callback has not taken: the next response starts
    // afresh, without the bytes, the length and the state of this one.
    m_hasHeader = 0;
    m_responseHeader.Empty();
    m_responseBody.Empty(true);
    m_complete = 0;
    m_statusOK = 1;
    m_noContentLength = 0;
    m_expectedLength = 0;
    m_transferred = 0;
    m_socketError = 0;
    m_socketBuffer.SetSize(0);
    AppendRequestText();
    m_textToSend = 1;
}

// Asks the owner whether to stay paused: nonzero keeps the pause, 0 ends it. Without a callback
// the pause ends at the first check. True means the request may run again.
bool HTTPRequest::CheckResume()
{
    const uint32_t answer = m_resumeCallback ? m_resumeCallback(m_resumeUserData, m_resumeArgument) : 0;
    SetResume(answer != 0);
    return !m_resumePending;
}

// ---- socket operations ----

bool HTTPRequest::SocketConnect()
{
    if (m_socketBackEnd != kBackEndSockets) return false;
    return ConnectSockets();
}

bool HTTPRequest::ConnectSockets()
{
    // No TLS here: an https address is never sent in the clear, directly or by the proxy.
    if (m_secure)
    {
        Log::WarningF(kLogChannelHTTP, "%s : https is not supported", m_url.Chars());
        m_failed = 1;
        return false;
    }
    if (m_connectHost.IsEmpty() || m_connectPort <= 0 || m_connectPort > 0xFFFF)
    {
        // Nowhere to go: given up without asking the host.
        m_failed = 1;
        return false;
    }
    const int32_t timeout = TimeoutSeconds();
    const uint16_t port = uint16_t(m_connectPort);
    sockaddr_in address;
    // The direct way is tried first; the SOCKS proxy is used only when the name does not resolve
    // or the connection fails.
    int32_t s = DVBINConnection::Resolve(m_connectHost, port, address) ? OpenSocket(address, timeout) : -1;
    if (s < 0)
    {
        SocketClose();
        const String  proxyHost = m_networkManager ? m_networkManager->GetSocksProxyHost() : String();
        const int32_t proxyPort = m_networkManager ? m_networkManager->GetSocksProxyPort() : 0;
        sockaddr_in   proxy;
        if (!proxyHost.IsEmpty() && proxyPort > 0 && proxyPort <= 0xFFFF && DVBINConnection::Resolve(proxyHost, uint16_t(proxyPort), proxy))
        {
            s = OpenSocket(proxy, timeout);
            if (s >= 0 && !DVBINConnection::RunSocks4Handshake(s, m_connectHost, port, timeout, m_networkManager))
            {
                // A proxy that accepts the connection but fails the handshake leaves an open
                // descriptor, which must be closed here because m_socket does not hold it yet.
                CloseDescriptor(s);
                s = -1;
            }
        }
    }
    if (s >= 0)
    {
        m_socket = s;
        m_failed = 0;
        return true;
    }
    m_socket = -1;
    // The callback decides what failure means: 0 gives the request up, anything else leaves
    // m_failed clear so that a later step can try again. Without a network manager it keeps
    // trying.
    const uint32_t answer = m_networkManager ? m_networkManager->CallConnectionFailedCallback(uint32_t(-1)) : 1;
    m_failed = answer == 0 ? 1 : 0;
    return false;
}

// Replaces only the connection; text still waiting in m_socketBuffer is left as it is.
bool HTTPRequest::SocketReconnect()
{
    if (m_socketBackEnd != kBackEndSockets) return false;
    SocketClose();
    return ConnectSockets();
}

// Returns the bytes taken, which the caller must remove from the buffer, or 0 when there is
// nothing to send. With -1, m_socketError separates a broken connection (1) from a busy one (0).
int32_t HTTPRequest::SocketSend(Buffer& buffer)
{
    if (m_socketBackEnd != kBackEndSockets) return 0;
    if (buffer.GetSize() == 0) return 0;
    if (!HasSocket())
    {
        m_socketError = 1;
        return -1;
    }
    const uint32_t chunk = buffer.GetSize() < kSendChunk ? buffer.GetSize() : kSendChunk;
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    const ssize_t  sent = send(m_socket, buffer.GetData(), chunk, MSG_NOSIGNAL);
    if (sent >= 0) return int32_t(sent);
    m_socketError = WouldBlock() ? 0 : 1;
    return -1;
}

int32_t HTTPRequest::SocketReceive(Buffer& buffer)
{
    if (m_socketBackEnd != kBackEndSockets) return 0;
    if (!HasSocket())
    {
        m_socketError = 1;
        return -1;
    }
    // Asking for the waiting count first keeps recv from blocking, which matters because the
    // worker holds the manager's lock while it receives.
    int waiting = 0;
    if (ioctl(m_socket, FIONREAD, &waiting) != 0 || waiting <= 0) return 0;
    if (buffer.GetSize() == buffer.GetCapacity() && !buffer.Reserve(buffer.GetCapacity() ? buffer.GetCapacity() * 2 : kSocketBufferReserve))
        return 0;
    // New bytes go behind those already in the buffer, within its spare capacity; the size is
    // raised only by what actually arrived.
    const uint32_t size = buffer.GetSize();
    const ssize_t  count = recv(m_socket, buffer.GetData() + size, buffer.GetCapacity() - size, 0);
    if (count < 0)
    {
        m_socketError = WouldBlock() ? 0 : 1;
        return -1;
    }
    buffer.SetSize(size + uint32_t(count));
    if (buffer.GetSize() == buffer.GetCapacity()) buffer.Reserve(buffer.GetCapacity() * 2);
    return int32_t(count);
}

void HTTPRequest::SocketClose()
{
    if (m_socketBackEnd != kBackEndSockets) return;
    // The exchange takes the descriptor out in one step, so repeated or simultaneous calls close
    // it once.
    CloseDescriptor(m_socket.exchange(-1));
}

// ---- accessors ----

void HTTPRequest::SetCallbacks(HTTPDataCallback data, uintptr_t owner, uintptr_t userData, HTTPResumeCallback resume,
                               uintptr_t resumeUserData, uintptr_t resumeArgument, HTTPCancelCheckCallback cancel,
                               uintptr_t cancelUserData, uintptr_t cancelArgument)
{
    m_dataCallback = data;
    m_owner = owner;
    m_userData = userData;
    m_resumeCallback = resume;
    m_resumeUserData = resumeUserData;
    m_resumeArgument = resumeArgument;
    m_cancelCheck = cancel;
    m_cancelUserData = cancelUserData;
    m_cancelArgument = cancelArgument;
}

bool HTTPRequest::IsCancelRequested() const
{
    // Without a check installed the answer is false.
    return m_cancelCheck && m_cancelCheck(m_cancelUserData, m_cancelArgument);
}
