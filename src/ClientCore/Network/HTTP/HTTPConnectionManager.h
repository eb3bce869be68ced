#pragma once
#include <atomic>
#include <cstdint>
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"

class NetworkManager;
struct ServerRecord;

// The player's HTTP client: it owns every request, oldest first in its queue, at most
// maxChannels of them at a time on 32 numbered channels, and the form body assembled for the
// next POST. Its worker thread moves the bytes of the requests on channels; Update, on the
// frame thread, delivers to the owners, follows redirects, ends failed and timed-out
// requests, reclaims closed ones and starts one queued request per frame.
//
// Threads: the lock guards the channel slots and the worker's use of the requests on them.
// The worker holds it while it connects, sends and receives; the frame thread only tries it
// in Update (a busy lock leaves that step for a later frame) and waits for it in CancelAll
// and at destruction. Requests leave the slots only under the lock; a started request enters
// its slot without it. The worker never touches the queue.
class HTTPConnectionManager : public Thread
{
public:
    static constexpr uint32_t kChannelCount = 32;
    // Redirects followed from one request; the next one fails it.
    static constexpr uint32_t kMaxRedirects = 5;
    static constexpr int32_t  kMaxIdleSleep = 500;
    // Cookies kept for one host's record and for all records together; past either the
    // oldest go first (a record's own oldest pairs, then those of the record changed longest ago).
    static constexpr uint32_t kMaxCookiesPerHost = 50;
    static constexpr uint32_t kMaxCookies = 3000;

    // Opens a page for the host: (URL, target window, user data).
    typedef uint32_t (*OpenURLHookWithUserData)(const char* url, const char* target, void* userData);
    typedef void (*OpenURLHook)(const char* url, const char* target);

    // The host's own transfers. Each hook has a plain form and one with the user data given to
    // its setter as last argument. Texts are zero-terminated, "" when empty; the header text
    // is the request's header block followed by its resume line.
    // start GET: (channel, URL, header text).
    typedef void (*StartGetHook)(int32_t channel, const char* url, const char* header);
    typedef void (*StartGetHookWithUserData)(int32_t channel, const char* url, const char* header, void* userData);
    // start POST: (channel, URL, body, body size, whether it is a file upload, header text).
    typedef void (*StartPostHook)(int32_t channel, const char* url, const uint8_t* body, uint32_t size, bool fileUpload, const char* header);
    typedef void (*StartPostHookWithUserData)(int32_t channel, const char* url, const uint8_t* body, uint32_t size, bool fileUpload,
                                              const char* header, void* userData);
    // read, once a frame per running host transfer: the host sets the count of bytes it hands
    // at *data this time, the expected length, and (once) the response header text; the byte
    // is not read. False once the transfer has ended.
    typedef bool (*ReadHook)(int32_t channel, int32_t* count, int32_t* expected, uint8_t* unused, const uint8_t** data, const char** header);
    typedef bool (*ReadHookWithUserData)(int32_t channel, int32_t* count, int32_t* expected, uint8_t* unused, const uint8_t** data,
                                         const char** header, void* userData);
    // cancel: the channel of a host transfer is closed.
    typedef void (*CancelHook)(int32_t channel);
    typedef void (*CancelHookWithUserData)(int32_t channel, void* userData);

    HTTPConnectionManager();
    ~HTTPConnectionManager() override;
    HTTPConnectionManager(const HTTPConnectionManager&) = delete;
    HTTPConnectionManager& operator=(const HTTPConnectionManager&) = delete;

    void            SetNetworkManager(NetworkManager* manager) { m_networkManager = manager; }
    NetworkManager* GetNetworkManager() const { return m_networkManager; }

    // Requests run at the same time: 1 to 8 (0 gives 1, more gives 8).
    void     SetMaxStreams(uint16_t count);
    uint16_t GetMaxStreams() const { return uint16_t(m_maxChannels); }
    // Whether new requests go through the host's own transfers.
    void SetUseBrowser(bool use) { m_preferHostTransfer = use ? 1 : 0; }
    bool GetUseBrowser() const { return m_preferHostTransfer != 0; }
    // Request texts end their header lines with "\n" alone (a host transfer's choice).
    bool IsLineFeedOnly() const { return m_lineFeedOnly != 0; }
    // The open-URL hook with user data; the plain one goes first when both are set.
    void SetOpenURLHookWithUserData(OpenURLHookWithUserData hook, void* userData);
    void SetOpenURLHook(OpenURLHook hook) { m_openURLHook = hook; }
    // The start hooks are used only as a pair: both plain ones or both with user data (the
    // latter preferred for each call). Their setters also choose "\n" line ends.
    void SetStartGetHook(StartGetHook hook, bool lineFeedOnly);
    void SetStartGetHookWithUserData(StartGetHookWithUserData hook, void* userData, bool lineFeedOnly);
    void SetStartPostHook(StartPostHook hook, bool lineFeedOnly);
    void SetStartPostHookWithUserData(StartPostHookWithUserData hook, void* userData, bool lineFeedOnly);
    // The plain read hook goes first, the cancel hook with user data goes first.
    void SetReadHook(ReadHook hook) { m_readHook = hook; }
    void SetReadHookWithUserData(ReadHookWithUserData hook, void* userData);
    void SetCancelHook(CancelHook hook) { m_cancelHook = hook; }
    void SetCancelHookWithUserData(CancelHookWithUserData hook, void* userData);
    // Whether both start hooks of either set are installed: host transfers then go to the host.
    bool HasStartHooks() const;
    // Whether the request on a channel was started through the host's hooks.
    bool IsHostChannel(uint32_t channel) const { return channel < kChannelCount && m_hostChannel[channel].load(); }
    // Hands a URL and a target window ("_self" when empty) to the host; false without a hook.
    bool OpenURL(const String& url, const String& target);

    // URL of the page the game came from, up to its last '/'; written once.
    const String& GetSourcePage() const { return m_sourcePage; }
    void          SetSourcePage(const String& page) { m_sourcePage.Assign(page); }

    // ---- the form body of the next POST ----
    // Appends "&" (unless the body is empty), name, "=" and the value as given: callers
    // encode what needs it. An empty name adds nothing. reserve grows the body first.
    void AddPostField(const String& name, const String& value, uint32_t reserve = 0);
    void AddPostData(const String& name, const Buffer& value, uint32_t reserve = 0);
    void AppendPostText(const String& text);
    void ClearPostData() { m_pendingPostData.SetSize(0); }
    const Buffer& GetPostData() const { return m_pendingPostData; }

    // ---- requests ----
    // Each queues one request; a URL without a '/' after its host gets one. POST requests
    // take the pending form body, which is emptied whether or not the request was made.
    bool CreateGetRequest(const String& url, const String& cookies, HTTPDataCallback dataCallback, uintptr_t owner, uintptr_t userData,
                          HTTPResumeCallback resume = nullptr, uintptr_t resumeUserData = 0, uintptr_t resumeArgument = 0,
                          HTTPCancelCheckCallback cancel = nullptr, uintptr_t cancelUserData = 0, uintptr_t cancelArgument = 0);
    bool CreatePostRequest(const String& url, const String& cookies, HTTPDataCallback dataCallback, uintptr_t owner, uintptr_t userData,
                           HTTPResumeCallback resume = nullptr, uintptr_t resumeUserData = 0, uintptr_t resumeArgument = 0,
                           HTTPCancelCheckCallback cancel = nullptr, uintptr_t cancelUserData = 0, uintptr_t cancelArgument = 0);
    bool CreateFilePostRequest(const String& url, const String& cookies, const Buffer& fileData, const String& fileName,
                               HTTPDataCallback dataCallback, uintptr_t owner, uintptr_t userData, HTTPResumeCallback resume = nullptr,
                               uintptr_t resumeUserData = 0, uintptr_t resumeArgument = 0, HTTPCancelCheckCallback cancel = nullptr,
                               uintptr_t cancelUserData = 0, uintptr_t cancelArgument = 0);
    uint32_t     CountQueuedRequests() const { return m_queue.GetCount(); }
    HTTPRequest* GetQueuedRequest(uint32_t index) const { return index < m_queue.GetCount() ? m_queue[index] : nullptr; }
    // Closes the channels of that owner's requests and destroys its queued ones.
    void CancelRequestsOf(uintptr_t owner);
    // Destroys every queued and active request and frees the 32 channels. With notifyHost and
    // a plain cancel hook installed, the host is told of each of its transfers.
    void CancelAll(bool notifyHost);

    // ---- channels and the frame step ----
    // Once per frame, on the frame thread.
    void Update();
    // Ends the request on a channel: its cookies go to the host records, it is marked closed
    // and destroyed by the next reclaim. The cancel hook hears of a host transfer, and of a
    // channel already free.
    void         CloseChannel(uint32_t channel);
    uint32_t     CountBusyChannels() const;
    HTTPRequest* GetChannelRequest(uint32_t channel) const { return channel < kChannelCount ? m_channels[channel].load() : nullptr; }
    int16_t      GetNextChannel() const { return m_nextChannel; }
    void         SetNextChannel(int16_t channel) { m_nextChannel = int16_t(((channel % 32) + 32) % 32); }
    int32_t      GetIdleSleep() const { return m_idleSleep.load(); }
    // The worker's pause after a pass: 1 after activity, one more per quiet pass up to 500.
    static int32_t NextIdleSleep(int32_t idleSleep, bool active);
    // The data handler of network environment downloads (user data: the network manager).
    static HTTPDataCallback GetNetworkEnvironmentHandler();

protected:
    void Run() override;

private:
    bool Queue(HTTPRequest::Method method, const String& url, const String& cookies, const Buffer* body, const String* fileName,
               HTTPDataCallback dataCallback, uintptr_t owner, uintptr_t userData, HTTPResumeCallback resume, uintptr_t resumeUserData,
               uintptr_t resumeArgument, HTTPCancelCheckCallback cancel, uintptr_t cancelUserData, uintptr_t cancelArgument);
    void AddPostBytes(const String& name, uint32_t count, const void* bytes, uint32_t reserve);
    // The cookie record of a host (client modes other than 0): the record under the CRC-32 of
    // the host name that bears that name, or one added with the cookies of the record named by
    // the host's text from its first '.'. Null when the key holds a record of another name.
    ServerRecord* FindOrAddRecord(const String& host);
    void          MergeCookies(const HTTPRequest& request);
    // After the record of key gained cookies: the bounds above, and the record marked newest.
    void          KeepCookieBounds(uint32_t key);
    void          ResetNetworkState();
    void          FollowRedirect(uint32_t channel, HTTPRequest& request, const String& location);
    void          StartQueued();
    // Hands a started host transfer to the host's start hook.
    void          StartHostTransfer(HTTPRequest& request);
    // The host's read of one frame; false when the request has no read hook to call.
    bool          ReadHostTransfer(uint32_t channel, HTTPRequest& request);
    void          CallCancelHook(uint32_t channel);
    bool          IsClientMode() const;

    // A slot is filled by the frame thread without the lock (the worker sees a whole request or
    // none) and emptied only under it.
    std::atomic<HTTPRequest*> m_channels[kChannelCount];
    // Set before a host transfer enters its slot, cleared after it leaves: the worker leaves
    // these requests alone.
    std::atomic<bool> m_hostChannel[kChannelCount];
    Mutex             m_lock;
    std::atomic<bool> m_stopping;
    std::atomic<int32_t> m_idleSleep;
    int16_t           m_nextChannel;

    Array<HTTPRequest*, kMemoryTagNetwork> m_queue;
    NetworkManager* m_networkManager;
    OpenURLHookWithUserData m_openURLHookWithUserData;
    void*           m_openURLUserData;
    OpenURLHook     m_openURLHook;
    StartGetHook              m_startGetHook;
    StartPostHook             m_startPostHook;
    ReadHook                  m_readHook;
    CancelHook                m_cancelHook;
    StartGetHookWithUserData  m_startGetHookWithUserData;
    StartPostHookWithUserData m_startPostHookWithUserData;
    ReadHookWithUserData      m_readHookWithUserData;
    CancelHookWithUserData    m_cancelHookWithUserData;
    void*                     m_startGetUserData;
    void*                     m_startPostUserData;
    void*                     m_readUserData;
    void*                     m_cancelUserData;
    String          m_sourcePage;
    Buffer          m_pendingPostData;
    int16_t         m_maxChannels;
    uint8_t         m_preferHostTransfer;
    uint8_t         m_lineFeedOnly;
    int32_t         m_socketBackEnd; // given to every new request
    // When each cookie record last gained cookies (a count); records never stamped are oldest.
    HashTable<uint32_t, uint32_t, kMemoryTagNetwork> m_cookieStamps;
    uint32_t        m_cookieClock = 0;
};
