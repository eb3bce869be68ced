#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Timer.h"

class NetworkManager;

// Receives a request's response: (data or null, byte count or -2 when the request failed,
// expected length, complete flag, response header text, owner, user data). Answers 0 when
// done, -16 to be offered the data again, -2 to refuse, -256 to pause, else the bytes taken.
typedef int32_t (*HTTPDataCallback)(const uint8_t* data, int32_t count, int64_t expected, bool complete, const char* header,
                                    uintptr_t owner, uintptr_t userData);
// Nonzero keeps a paused request waiting.
typedef uint32_t (*HTTPResumeCallback)(uintptr_t userData, uintptr_t argument);
// True cancels the request.
typedef bool (*HTTPCancelCheckCallback)(uintptr_t userData, uintptr_t argument);

// One HTTP/1.0 exchange: a GET, a form or SOAP POST, or a multipart upload. It holds the
// request text that goes out, the response header and body that come back, the owner's
// callbacks, the inactivity timer and the socket.
//
// Threads: Send, Receive and the socket operations run on the HTTP worker under the
// manager's lock; Deliver, IsTimedOut, SetResume and CheckResume on the frame thread. The
// flags and counters both threads read are atomic. Once complete, a request takes no more
// bytes into its body, so the frame thread may deliver it while the worker still polls it.
// The response header is written once by the worker before HasResponseHeader turns true.
class HTTPRequest
{
public:
    enum Method : uint32_t { kMethodGet = 1, kMethodPost = 2, kMethodFilePost = 3 };
    // Kinds of GetHeaderField.
    enum HeaderField : uint32_t { kFieldStatus = 1, kFieldCookies = 2, kFieldLength = 4 };

    static constexpr int32_t  kBackEndSockets = 1;
    static constexpr uint32_t kSocketBufferReserve = 1u << 20;
    static constexpr uint32_t kSendChunk = 16384;
    // Limits on what a server can make the player keep: a header must end within
    // kMaxHeaderSize bytes, and a body the callback leaves unconsumed may not pass kMaxKeptBody.
    static constexpr uint32_t kMaxHeaderSize = 64u * 1024u;
    static constexpr uint32_t kMaxKeptBody = 64u * 1024u * 1024u;
    // Answers of the data callback with a meaning of their own.
    static constexpr int32_t kDeliverDone = 0, kDeliverRefused = -2, kDeliverKeep = -1, kDeliverAgain = -16, kDeliverPause = -256;

    HTTPRequest();
    ~HTTPRequest();
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    // ---- creation ----
    // Each builds the request text at once; null without memory, without a network manager
    // (GET and POST), or when the URL, the cookies, the Referer or an upload's file name hold
    // bytes that would change the request's lines (CR, LF, NUL; '"' in a file name).
    static HTTPRequest* CreateGet(const String& url, const String& cookies, NetworkManager* networkManager);
    static HTTPRequest* CreatePost(const String& url, const String& cookies, const Buffer& formBody, NetworkManager* networkManager);
    static HTTPRequest* CreateFilePost(const String& url, const String& cookies, const Buffer& fileData, const String& fileName,
                                       NetworkManager* networkManager);
    // The request that follows other to a redirect's location: same method, header block,
    // body, callbacks (no cancel check), owner, record key and transfer kind. A location
    // without a host keeps other's connect address and Host. Toward another host or port,
    // other's Cookie line is not sent. Null when the location holds CR, LF or NUL.
    static HTTPRequest* CreateRedirect(const HTTPRequest& other, const String& location);
    // Adds a Cookie line to the header block and builds the request text again.
    void AddCookieLine(const String& cookies, bool lineFeedOnly);
    // Makes this request a copy of other and restarts the timer; redirectChecked and the
    // channel stay as they are here. The socket moves: other no longer holds it.
    bool CopyFrom(HTTPRequest& other);

    // ---- texts (HTTPRequest_Texts.cpp) ----
    static void BuildGetHeaders(const String& cookies, const String& referer, bool lineFeedOnly, String& headerOut);
    static void BuildPostHeaders(const String& cookies, const String& referer, const Buffer& formBody, bool lineFeedOnly,
                                 String& headerOut, Buffer& bodyOut);
    static void BuildFilePostHeaders(const String& cookies, const String& referer, const Buffer& fileData, const String& fileName,
                                     bool lineFeedOnly, String& headerOut, Buffer& bodyOut);
    // Append the request text to out; false only without out.
    static bool BuildGetText(const String& url, const String& host, const String& headerText, Buffer* out);
    static bool BuildPostText(const String& url, const String& host, const String& headerText, const Buffer& body, Buffer* out);
    // Header (up to and including its blank line) and body of received bytes; false, with
    // nothing changed, while the blank line has not arrived.
    static bool SplitResponse(const Buffer& received, String& headerOut, Buffer& bodyOut);
    // kFieldStatus: whether an accepted status occurs. kFieldCookies: every Set-Cookie pair,
    // each followed by "; ", appended. kFieldLength: the Content-Length value, -1 when it is
    // negative or does not fit 63 bits (bodies past 2 GB are lengths like any other). False for an empty header, a missing field, or a kind
    // that does not go with the type of out.
    static bool GetHeaderField(const String& header, uint32_t kind, bool* out);
    static bool GetHeaderField(const String& header, uint32_t kind, String* out);
    static bool GetHeaderField(const String& header, uint32_t kind, int64_t* out);
    // The value of a field: from after the ':' that follows name (found at or after
    // searchStart) up to the first CR, LF or ';', trimmed of spaces, quotes and semicolons.
    // false when the name, the ':' or the end of the value is missing; next (when given)
    // receives the position after the name.
    static bool GetFieldValue(const String& header, const char* name, uint32_t searchStart, String& value, uint32_t* next = nullptr);

    // ---- the worker's steps ----
    void SetConnectAddress(const String& host, uint16_t port, bool secure);
    void ResetTimer();
    bool Send();
    bool Receive();

    // ---- the frame thread's steps ----
    // Hands the response to the data callback; true when the request is finished with.
    bool Deliver();
    // Calls the data callback with these arguments and this request's owner and user data;
    // 0 without one.
    int32_t Deliver(const uint8_t* data, int32_t count, int64_t expected, bool complete, const char* header) const;
    bool IsTimedOut();
    void SetResume(bool on);
    bool CheckResume();
    // A host transfer's read of one frame: the count of bytes the host handed at data (kept
    // as the transfer count; they join the body), the expected length, the response header
    // (taken when none is held yet: it sets the status and no-length flags), and whether the
    // transfer goes on (false completes the request). A body that would pass kMaxKeptBody
    // fails the response.
    void TakeHostRead(int32_t count, int32_t expected, const uint8_t* data, const char* header, bool more);
    // Collects the response's Set-Cookie pairs into the cookies (the redirect also does).
    void CollectCookies();

    // ---- socket operations, on the back-end (1 sockets; 2 to 4 answer 0) ----
    bool    SocketConnect();
    bool    SocketReconnect();
    int32_t SocketSend(Buffer& buffer);
    int32_t SocketReceive(Buffer& buffer);
    void    SocketClose();

    // ---- accessors ----
    void SetCallbacks(HTTPDataCallback data, uintptr_t owner, uintptr_t userData, HTTPResumeCallback resume, uintptr_t resumeUserData,
                      uintptr_t resumeArgument, HTTPCancelCheckCallback cancel, uintptr_t cancelUserData, uintptr_t cancelArgument);
    // The cancel check's answer; false without one.
    bool IsCancelRequested() const;
    bool IsOwnTransfer() const { return m_ownTransfer != 0; }
    bool IsFinished() const { return m_closed.load() || m_failed.load(); }
    bool IsResumePending() const { return m_resumePending.load() != 0; }
    bool HasSocket() const { return m_socket.load() >= 0; }
    bool HasResponseHeader() const { return m_hasHeader.load() != 0; }

    Method           GetMethod() const { return m_method; }
    const String&    GetURL() const { return m_url; }
    const String&    GetHost() const { return m_host; }
    const String&    GetHeaderBlock() const { return m_headerBlock; }
    const String&    GetResumeLine() const { return m_resumeLine; }
    const Buffer&    GetBody() const { return m_body; }
    const String&    GetFileName() const { return m_fileName; }
    HTTPDataCallback GetDataCallback() const { return m_dataCallback; }
    uintptr_t        GetOwner() const { return m_owner; }
    uintptr_t        GetUserData() const { return m_userData; }
    HTTPCancelCheckCallback GetCancelCheck() const { return m_cancelCheck; }
    const String&    GetResponseHeader() const { return m_responseHeader; }
    const Buffer&    GetResponseBody() const { return m_responseBody; }
    const Buffer&    GetSocketBuffer() const { return m_socketBuffer; }
    const String&    GetCookies() const { return m_cookies; }
    int64_t          GetExpectedLength() const { return m_expectedLength.load(); }
    void             SetExpectedLength(int64_t length) { m_expectedLength = length; }
    int64_t          GetTransferred() const { return m_transferred.load(); }
    int64_t          GetDelivered() const { return m_delivered; }
    int32_t          GetLastDeliveryResult() const { return m_lastDeliveryResult; }
    bool             IsComplete() const { return m_complete.load() != 0; }
    void             SetComplete(bool on) { m_complete = on ? 1 : 0; }
    bool             IsStatusOK() const { return m_statusOK.load() != 0; }
    void             SetStatusOK(bool on) { m_statusOK = on ? 1 : 0; }
    bool             HasNoContentLength() const { return m_noContentLength.load() != 0; }
    bool             HasReceivedAny() const { return m_receivedAny.load() != 0; }
    void             SetReceivedAny() { m_receivedAny = 1; }
    bool             IsRedirectChecked() const { return m_redirectChecked != 0; }
    void             SetRedirectChecked(bool on) { m_redirectChecked = on ? 1 : 0; }
    bool             IsFailed() const { return m_failed.load() != 0; }
    void             SetFailed(bool on) { m_failed = on ? 1 : 0; }
    bool             IsClosed() const { return m_closed.load() != 0; }
    void             SetClosed(bool on) { m_closed = on ? 1 : 0; }
    bool             HasTextToSend() const { return m_textToSend.load() != 0; }
    void             SetTextToSend(bool on) { m_textToSend = on ? 1 : 0; }
    bool             HasSocketError() const { return m_socketError.load() != 0; }
    uint32_t         GetRedirectCount() const { return m_redirectCount; }
    int32_t          GetChannel() const { return m_channel; }
    void             SetChannel(int32_t channel) { m_channel = channel; }
    uint32_t         GetRecordKey() const { return m_recordKey; }
    void             SetRecordKey(uint32_t key) { m_recordKey = key; }
    NetworkManager*  GetNetworkManager() const { return m_networkManager; }
    int32_t          GetSocket() const { return m_socket.load(); }
    void             SetSocket(int32_t socket) { m_socket = socket; }
    int32_t          GetSocketBackEnd() const { return m_socketBackEnd; }
    void             SetSocketBackEnd(int32_t backEnd) { m_socketBackEnd = backEnd; }
    const String&    GetConnectHost() const { return m_connectHost; }
    int32_t          GetConnectPort() const { return m_connectPort; }
    void             SetConnectPort(int32_t port) { m_connectPort = port; }
    bool             IsSecure() const { return m_secure != 0; }

private:
    friend class HTTPRequestTestAccess;

    static HTTPRequest* Begin(Method method, const String& url, NetworkManager* networkManager);
    // Whether the texts the request is built from are free of bytes that would break its lines.
    static bool IsSafeText(const String& text, bool refuseQuote);
    // Appends the request text (with the resume line after the header block) to socketBuffer.
    void AppendRequestText();
    // The response cannot be used: it completes with a status that is not accepted.
    void FailResponse();
    // The body bytes that still fit a declared length (all of them without one).
    uint32_t BodyRoom(uint32_t count) const;
    int32_t  TimeoutSeconds() const;
    bool     ConnectSockets();

    Method                  m_method;
    String                  m_url;
    String                  m_host;
    String                  m_headerBlock;
    String                  m_resumeLine;
    Buffer                  m_body;
    String                  m_fileName;
    HTTPDataCallback        m_dataCallback;
    uintptr_t               m_owner;
    uintptr_t               m_userData;
    HTTPResumeCallback      m_resumeCallback;
    uintptr_t               m_resumeUserData;
    uintptr_t               m_resumeArgument;
    HTTPCancelCheckCallback m_cancelCheck;
    uintptr_t               m_cancelUserData;
    uintptr_t               m_cancelArgument;
    String                  m_responseHeader;
    Buffer                  m_responseBody;
    // Counts of a whole response: 64-bit, as a body without a declared length may pass 2 GB.
    std::atomic<int64_t>    m_expectedLength;
    String                  m_cookies;
    std::atomic<uint8_t>    m_noContentLength;
    std::atomic<uint8_t>    m_complete;
    std::atomic<uint8_t>    m_resumePending;
    std::atomic<uint8_t>    m_statusOK;
    std::atomic<uint8_t>    m_receivedAny;
    uint8_t                 m_redirectChecked;
    std::atomic<uint8_t>    m_hasHeader;
    std::atomic<int64_t>    m_transferred;
    int64_t                 m_delivered;
    Timer                   m_timer;
    Mutex                   m_timerLock; // the worker restarts the timer the frame thread reads
    int32_t                 m_lastDeliveryResult;
    int32_t                 m_channel;
    uint32_t                m_recordKey;
    std::atomic<uint8_t>    m_textToSend;
    Buffer                  m_socketBuffer;
    NetworkManager*         m_networkManager;
    String                  m_connectHost;
    int32_t                 m_connectPort;
    int32_t                 m_socketBackEnd;
    uint8_t                 m_secure;
    std::atomic<int32_t>    m_socket;
    std::atomic<uint8_t>    m_socketError;
    std::atomic<uint8_t>    m_closed;
    std::atomic<uint8_t>    m_failed;
    uint8_t                 m_ownTransfer;
    uint32_t                m_redirectCount; // redirects followed to reach this request
};
