/*
 * Carries out HTTP requests on a fixed set of channels. A request starts in m_queue. Update
 * reclaims closed requests, then serves the open channels, and in a frame that changed nothing
 * lets StartQueued move one queued request onto a free channel. There its bytes are moved either
 * by the embedding host's hooks or by the worker loop in Run. Closing a channel just marks its
 * request, and a later Update deletes it. The worker waits for m_lock, while Update only tries it
 * and puts the work off to a later frame. In client mode, cookies are kept in the network
 * configuration's server records.
 */
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include <sys/select.h>
#include <unistd.h>
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
const uint32_t kLogChannelHTTP = 102;
// These texts are searched for in the whole response header, so the reason phrase has to match as
// well as the number for a redirect to be followed.
const char* const kRedirectStatuses[] = { "301 Moved Permanently", "302 Found", "307 Temporary Redirect" };
// Values outside the range stop at its ends: 3000000000 becomes 2147483647.
int32_t ClampToInt32(int64_t value) { return value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : int32_t(value)); }

// Sleeps in short slices so that a stopping manager is not held up by a long idle sleep.
void SleepMilliseconds(int32_t milliseconds, const std::atomic<bool>& stopping)
{
    // The flag is read again before each slice, so a stop is noticed after about 10 ms: a sleep of
    // 25 is taken as 10, 10 and 5. Zero or a negative time returns at once.
    while (milliseconds > 0 && !stopping.load())
    {
        const int32_t slice = milliseconds < 10 ? milliseconds : 10;
        usleep(useconds_t(slice) * 1000u);
        milliseconds -= slice;
    }
}

// The host's text from its first '.', which names the records of its domain.
String DomainOf(const String& host)
{
    const uint32_t dot = host.Find(".");
    return dot == String::kNotFound ? String() : String::Mid(host, dot, String::kNotFound);
}

// Puts each "name=value" pair of collected (pairs ended by ';') into text, in place of an
// earlier pair of that name.
void MergeInto(String& text, const String& collected)
{
    for (uint32_t start = 0; start < collected.GetLength();)
    {
        uint32_t end = collected.Find(";", start);
        // A last pair without its ';' runs to the end of the text; start then lies past the length
        // and the loop ends.
        if (end == String::kNotFound) end = collected.GetLength();
        String pair = String::Mid(collected, start, end - start);
        start = end + 1;
        pair.TrimLeft(" ");
        pair.TrimRight(" ");
        const uint32_t equals = pair.Find("=");
        // Pieces without '=' or without a name are dropped, as they could not be found again by
        // name.
        if (pair.IsEmpty() || equals == String::kNotFound || equals == 0) continue;
        // The '=' stays part of the searched name, so that "a=" does not match the pair "ab=1".
        const String name = String::Left(pair, equals + 1);
        for (uint32_t at = text.Find(name.Chars()); at != String::kNotFound; at = text.Find(name.Chars(), at + 1))
        {
            // Only where a pair starts: at the text's start or after "; ". A name may hold
            // spaces, so "x c=5" must not be taken for a pair named "c".
            uint32_t before = at;
            while (before != 0 && text[before - 1] == ' ') --before;
            if (before != 0 && text[before - 1] != ';') continue;
            uint32_t stop = text.Find(";", at);
            // The removed range includes the ';' and the blanks after it: taking "a" out of "a=1;
            // b=2;" leaves "b=2;".
            stop = stop == String::kNotFound ? text.GetLength() : stop + 1;
            while (stop < text.GetLength() && text[stop] == ' ') ++stop;
            text.Remove(at, stop - at);
            break;
        }
        // Removing the last pair leaves the blank before it. With "a=1; b=2;" and a new "b=3", the
        // text becomes "a=1; ", is trimmed to "a=1;" and ends as "a=1; b=3;". A replaced pair thus
        // moves to the end, which keeps the oldest pairs in front for DropFirstPairs.
        text.TrimRight(" ");
        if (!text.IsEmpty()) text.AppendChar(' ');
        text.Append(pair);
        text.AppendChar(';');
    }
}
// The pairs of a cookie text: each ends with ';'.
uint32_t CountPairs(const String& text)
{
    uint32_t n = 0;
    // Counting terminators is enough because MergeInto ends each pair it appends with ';'. A last
    // piece without one is not counted.
    for (uint32_t i = 0; i < text.GetLength(); ++i) n += text[i] == ';' ? 1 : 0;
    return n;
}

// Removes the first count pairs of a cookie text (the oldest: merges append).
void DropFirstPairs(String& text, uint32_t count)
{
    uint32_t stop = 0;
    // The loop stops just past the last ';' to be dropped. For "a=1; b=2; c=3;" and a count of 2
    // it stops at 9, the blank moves it to 10, and "c=3;" remains. A count above the number of
    // pairs empties the text.
    for (; stop < text.GetLength() && count != 0; ++stop) count -= text[stop] == ';' ? 1 : 0;
    while (stop < text.GetLength() && text[stop] == ' ') ++stop;
    text.Remove(0, stop);
}
} // namespace

HTTPConnectionManager::HTTPConnectionManager()
    : m_stopping(false), m_idleSleep(10), m_nextChannel(0), m_networkManager(nullptr), m_openURLHookWithUserData(nullptr), m_openURLUserData(nullptr),
      m_openURLHook(nullptr), m_startGetHook(nullptr), m_startPostHook(nullptr), m_readHook(nullptr), m_cancelHook(nullptr),
      m_startGetHookWithUserData(nullptr), m_startPostHookWithUserData(nullptr), m_readHookWithUserData(nullptr),
      m_cancelHookWithUserData(nullptr), m_startGetUserData(nullptr), m_startPostUserData(nullptr), m_readUserData(nullptr),
      m_cancelUserData(nullptr), m_maxChannels(1), m_preferHostTransfer(1), m_lineFeedOnly(0), m_socketBackEnd(HTTPRequest::kBackEndSockets)
{
    // A null slot means a free channel; StartQueued, Update and Run rely on that, so the slots are
    // cleared before a worker can exist. The worker itself is started later by StartQueued.
    for (std::atomic<HTTPRequest*>& slot : m_channels) slot = nullptr;
    for (std::atomic<bool>& host : m_hostChannel) host = false;
    m_lock.Init();
}

HTTPConnectionManager::~HTTPConnectionManager()
{
    // Run tests this flag, so it has to be set before the wait. The requests below may be deleted
    // only once the worker, which uses them through the slots, has ended.
    m_stopping = true;
    while (IsRunning()) usleep(10000);
    for (uint32_t i = 0; i < m_queue.GetCount(); ++i)
        if (m_queue[i]) VEK_DELETE(m_queue[i]);
    m_queue.RemoveAll(true);
    for (uint32_t channel = 0; channel < kChannelCount; ++channel)
    {
        // Closing comes before deletion because it saves the request's cookies and tells the host.
        // It reaches the configuration through m_networkManager, so a manager that was set must
        // still exist here.
        CloseChannel(channel);
        if (HTTPRequest* request = m_channels[channel].exchange(nullptr)) VEK_DELETE(request);
        m_hostChannel[channel] = false;
    }
    m_lock.Destroy();
}

void HTTPConnectionManager::SetMaxStreams(uint16_t count)
{
    // The limit is kept within 1 to 8: 0 becomes 1 and 20 becomes 8.
    m_maxChannels = int16_t(count == 0 ? 1 : (count > 8 ? 8 : count));
}

void HTTPConnectionManager::SetOpenURLHookWithUserData(OpenURLHookWithUserData hook, void* userData)
{
    m_openURLHookWithUserData = hook;
    // Clearing the hook also drops its user data, so no stale pointer is kept.
    m_openURLUserData = hook ? userData : nullptr;
}

bool HTTPConnectionManager::OpenURL(const String& url, const String& target)
{
    if (url.IsEmpty() || (!m_openURLHook && !m_openURLHookWithUserData)) return false;
    // A local file is opened only for an embedded player.
    if (url.StartsWith(String("file://")) && IsClientMode()) return false;
    // An empty target opens the address in the current window.
    const char* window = target.IsEmpty() ? "_self" : target.Chars();
    // The plain hook wins when both are set. A true result says that a hook was called, not that
    // the page opened.
    if (m_openURLHook)
        m_openURLHook(url.Chars(), window);
    else
        m_openURLHookWithUserData(url.Chars(), window, m_openURLUserData);
    return true;
}

void HTTPConnectionManager::SetStartGetHook(StartGetHook hook, bool lineFeedOnly)
{
    m_startGetHook = hook;
    // The four start hook setters share this flag, so the last call decides it. It shapes the
    // Cookie line that FollowRedirect adds.
    m_lineFeedOnly = lineFeedOnly ? 1 : 0;
}

void HTTPConnectionManager::SetStartGetHookWithUserData(StartGetHookWithUserData hook, void* userData, bool lineFeedOnly)
{
    m_startGetHookWithUserData = hook;
    m_startGetUserData = userData;
    m_lineFeedOnly = lineFeedOnly ? 1 : 0;
}

void HTTPConnectionManager::SetStartPostHook(StartPostHook hook, bool lineFeedOnly)
{
    m_startPostHook = hook;
    m_lineFeedOnly = lineFeedOnly ? 1 : 0;
}

void HTTPConnectionManager::SetStartPostHookWithUserData(StartPostHookWithUserData hook, void* userData, bool lineFeedOnly)
{
    m_startPostHookWithUserData = hook;
    m_startPostUserData = userData;
    m_lineFeedOnly = lineFeedOnly ? 1 : 0;
}

void HTTPConnectionManager::SetReadHookWithUserData(ReadHookWithUserData hook, void* userData)
{
    m_readHookWithUserData = hook;
    m_readUserData = userData;
}

void HTTPConnectionManager::SetCancelHookWithUserData(CancelHookWithUserData hook, void* userData)
{
    m_cancelHookWithUserData = hook;
    m_cancelUserData = userData;
}

bool HTTPConnectionManager::HasStartHooks() const
{
    // GET and POST hooks count only as a pair of the same kind: a plain GET hook with a user data
    // POST hook is not enough, and requests then use the sockets.
    return (m_startGetHook && m_startPostHook) || (m_startGetHookWithUserData && m_startPostHookWithUserData);
}

void HTTPConnectionManager::StartHostTransfer(HTTPRequest& request)
{
    // Works on a copy, to which the resume line is added. The caller must have checked
    // HasStartHooks, as the plain hooks below are called without a test, and must have set the
    // channel, which the hooks receive.
    String header(request.GetHeaderBlock());
    header.Append(request.GetResumeLine());
    const int32_t channel = request.GetChannel();
    // Every request with a body is a POST, even one whose body is empty.
    if (request.GetMethod() != HTTPRequest::kMethodGet)
    {
        const Buffer& body = request.GetBody();
        // A file name on the request is what marks its body as an upload for the host.
        const bool    upload = !request.GetFileName().IsEmpty();
        if (m_startPostHookWithUserData)
            m_startPostHookWithUserData(channel, request.GetURL().Chars(), body.GetData(), body.GetSize(), upload, header.Chars(),
                                        m_startPostUserData);
        else
            m_startPostHook(channel, request.GetURL().Chars(), body.GetData(), body.GetSize(), upload, header.Chars());
    }
    else if (m_startGetHookWithUserData)
        m_startGetHookWithUserData(channel, request.GetURL().Chars(), header.Chars(), m_startGetUserData);
    else
        m_startGetHook(channel, request.GetURL().Chars(), header.Chars());
    // The host sends the request itself, so nothing is left for the socket code to send.
    request.SetTextToSend(false);
}

bool HTTPConnectionManager::ReadHostTransfer(uint32_t channel, HTTPRequest& request)
{
    // Without a read hook nothing is read, and Update sees no host activity.
    if (!m_readHook && !m_readHookWithUserData) return false;
    // The host's hook speaks 32-bit counts: larger ones reach it at the largest it can hold.
    int32_t        count = ClampToInt32(request.GetTransferred());
    // Both counts go in with the request's present values and are passed by address, so the hook
    // can update them. TakeHostRead then applies whatever they hold after the call.
    int32_t        expected = ClampToInt32(request.GetExpectedLength());
    uint8_t        unused = 0;
    const uint8_t* data = nullptr;
    const char*    header = nullptr;
    const bool     more = m_readHook ? m_readHook(int32_t(channel), &count, &expected, &unused, &data, &header)
                                     : m_readHookWithUserData(int32_t(channel), &count, &expected, &unused, &data, &header, m_readUserData);
    request.TakeHostRead(count, expected, data, header, more);
    return true;
}

void HTTPConnectionManager::CallCancelHook(uint32_t channel)
{
    // The hook with user data is preferred, and with neither set the call does nothing.
    if (m_cancelHookWithUserData)
        m_cancelHookWithUserData(int32_t(channel), m_cancelUserData);
    else if (m_cancelHook)
        m_cancelHook(int32_t(channel));
}

void HTTPConnectionManager::AddPostBytes(const String& name, uint32_t count, const void* bytes, uint32_t reserve)
{
    // The reserve is room beyond the present size. It is made before the name is tested, so a call
    // with an empty name can serve to reserve alone.
    if (reserve != 0) m_pendingPostData.Reserve(m_pendingPostData.GetSize() + reserve);
    if (name.IsEmpty()) return;
    // The separator goes in front of every field but the first: "a=1" followed by b and 2 gives
    // "a=1&b=2". Names and values are added as they are, so a caller that needs them escaped must
    // do it beforehand.
    if (m_pendingPostData.GetSize() != 0) m_pendingPostData.Append(1, "&");
    m_pendingPostData.Append(name.GetLength(), name.Chars());
    m_pendingPostData.Append(1, "=");
    // An empty value still leaves "name=" in the body.
    if (count) m_pendingPostData.Append(count, bytes);
}

void HTTPConnectionManager::AddPostField(const String& name, const String& value, uint32_t reserve)
{
    AddPostBytes(name, value.GetLength(), value.Chars(), reserve);
}

void HTTPConnectionManager::AddPostData(const String& name, const Buffer& value, uint32_t reserve)
{
    AddPostBytes(name, value.GetSize(), value.GetData(), reserve);
}

void HTTPConnectionManager::AppendPostText(const String& text)
{
    // No '&' is put in here; the text has to bring its own separators.
    if (!text.IsEmpty()) m_pendingPostData.Append(text.GetLength(), text.Chars());
}

bool HTTPConnectionManager::Queue(HTTPRequest::Method method, const String& url, const String& cookies, const Buffer* body,
                                  const String* fileName, HTTPDataCallback dataCallback, uintptr_t owner, uintptr_t userData,
                                  HTTPResumeCallback resume, uintptr_t resumeUserData, uintptr_t resumeArgument,
                                  HTTPCancelCheckCallback cancel, uintptr_t cancelUserData, uintptr_t cancelArgument)
{
    // The address is copied because a '/' may be added to it, and the request must be built from
    // the completed text. Host, port and secure are kept for SetConnectAddress further down.
    String target(url);
    String host;
    uint16_t port = 80;
    bool secure = false;
    if (NetworkManager::GetURLHostAndPort(target, host, port, secure)) target.AppendChar('/');

    // The host's cookie record gives its cookies to a caller that passes none.
    String   sent(cookies);
    // A key of 0 stands for no record, and MergeCookies then leaves the records alone.
    uint32_t recordKey = 0;
    if (const ServerRecord* record = FindOrAddRecord(host))
    {
        recordKey = record->key;
        // Cookies passed by the caller replace the recorded ones entirely; the two are not merged.
        if (sent.IsEmpty()) sent.Assign(record->sessionText);
    }
    // Stays null when a file post lacks its body or file name, and that ends in the failure branch
    // below.
    HTTPRequest* request = nullptr;
    if (method == HTTPRequest::kMethodGet)
        request = HTTPRequest::CreateGet(target, sent, m_networkManager);
    else if (method == HTTPRequest::kMethodPost)
        request = HTTPRequest::CreatePost(target, sent, body ? *body : m_pendingPostData, m_networkManager);
    else if (body && fileName)
        request = HTTPRequest::CreateFilePost(target, sent, *body, *fileName, m_networkManager);
    if (request) request->SetRecordKey(recordKey);
    // Emptied after the request has been built from it, and also when building failed, so that the
    // fields do not turn up in the next POST.
    if (method == HTTPRequest::kMethodPost) m_pendingPostData.SetSize(0);
    bool ok = request != nullptr;
    if (ok)
    {
        request->SetCallbacks(dataCallback, owner, userData, resume, resumeUserData, resumeArgument, cancel, cancelUserData, cancelArgument);
        request->SetSocketBackEnd(m_socketBackEnd);
        // A successful add hands the request to the queue. After a failed one it still belongs to
        // this method, which deletes it below.
        ok = m_queue.Add(request) != Array<HTTPRequest*, kMemoryTagNetwork>::kInvalidIndex;
        if (ok) request->SetConnectAddress(host, port, secure);
    }
    if (!ok)
    {
        if (request) VEK_DELETE(request);
        static const char* const kFailures[] = { "Failed to create HTTP Get Request.", "Failed to create HTTP Post Request.",
                                                 "Failed to create HTTP File Post Request." };
        // The index relies on the GET, POST and file POST values following one another in that
        // order.
        Log::Warning(kLogChannelNetwork, kFailures[uint32_t(method) - HTTPRequest::kMethodGet]);
        return false;
    }
    return true;
}

bool HTTPConnectionManager::CreateGetRequest(const String& url, const String& cookies, HTTPDataCallback dataCallback, uintptr_t owner,
                                             uintptr_t userData, HTTPResumeCallback resume, uintptr_t resumeUserData,
                                             uintptr_t resumeArgument, HTTPCancelCheckCallback cancel, uintptr_t cancelUserData,
                                             uintptr_t cancelArgument)
{
    return Queue(HTTPRequest::kMethodGet, url, cookies, nullptr, nullptr, dataCallback, owner, userData, resume, resumeUserData,
                 resumeArgument, cancel, cancelUserData, cancelArgument);
}

// Sends the fields gathered by AddPostField, AddPostData and AppendPostText, so these must be
// called first. Queue empties them afterwards, whether or not the request could be created.
bool HTTPConnectionManager::CreatePostRequest(const String& url, const String& cookies, HTTPDataCallback dataCallback, uintptr_t owner,
                                              uintptr_t userData, HTTPResumeCallback resume, uintptr_t resumeUserData,
                                              uintptr_t resumeArgument, HTTPCancelCheckCallback cancel, uintptr_t cancelUserData,
                                              uintptr_t cancelArgument)
{
    return Queue(HTTPRequest::kMethodPost, url, cookies, &m_pendingPostData, nullptr, dataCallback, owner, userData, resume,
                 resumeUserData, resumeArgument, cancel, cancelUserData, cancelArgument);
}

bool HTTPConnectionManager::CreateFilePostRequest(const String& url, const String& cookies, const Buffer& fileData, const String& fileName,
                                                  HTTPDataCallback dataCallback, uintptr_t owner, uintptr_t userData,
                                                  HTTPResumeCallback resume, uintptr_t resumeUserData, uintptr_t resumeArgument,
                                                  HTTPCancelCheckCallback cancel, uintptr_t cancelUserData, uintptr_t cancelArgument)
{
    return Queue(HTTPRequest::kMethodFilePost, url, cookies, &fileData, &fileName, dataCallback, owner, userData, resume,
                 resumeUserData, resumeArgument, cancel, cancelUserData, cancelArgument);
}

void HTTPConnectionManager::CancelRequestsOf(uintptr_t owner)
{
    // Requests on channels are marked closed and deleted by a later Update, because the worker may
    // be using them. Those still queued are not shared with the worker and are deleted at once
    // below. Neither kind gets a final delivery.
    for (uint32_t channel = 0; channel < kChannelCount; ++channel)
        if (HTTPRequest* request = m_channels[channel].load(); request && request->GetOwner() == owner) CloseChannel(channel);
    for (uint32_t i = 0; i < m_queue.GetCount();)
    {
        if (m_queue[i] && m_queue[i]->GetOwner() != owner)
        {
            ++i;
            continue;
        }
        // The index does not advance after a removal, since another entry then stands at i. Null
        // entries are removed along with the owner's.
        HTTPRequest* request = m_queue[i];
        m_queue.RemoveAt(i);
        if (request) VEK_DELETE(request);
    }
}

void HTTPConnectionManager::CancelAll(bool notifyHost)
{
    m_stopping = true;
    // Waits for the lock, unlike Update, because everything must be gone on return. The worker
    // holds the lock while it sends and receives, so no request is deleted under it.
    m_lock.Lock();
    for (uint32_t i = 0; i < m_queue.GetCount(); ++i)
        if (m_queue[i]) VEK_DELETE(m_queue[i]);
    m_queue.RemoveAll(false);
    for (uint32_t channel = 0; channel < kChannelCount; ++channel)
    {
        // The slot is emptied before its request is deleted. Nothing is delivered, and cookies the
        // request collected are not merged into the records.
        HTTPRequest* request = m_channels[channel].exchange(nullptr);
        if (!request) continue;
        if (notifyHost && m_cancelHook && m_hostChannel[channel]) CallCancelHook(channel);
        m_hostChannel[channel] = false;
        VEK_DELETE(request);
    }
    m_lock.Unlock();
    // Without this reset a worker started for a later request would leave its loop at once.
    m_stopping = false;
}

uint32_t HTTPConnectionManager::CountBusyChannels() const
{
    uint32_t busy = 0;
    // A closed request keeps its channel busy until Update has reclaimed it.
    for (const std::atomic<HTTPRequest*>& slot : m_channels) busy += slot.load() ? 1 : 0;
    return busy;
}

HTTPDataCallback HTTPConnectionManager::GetNetworkEnvironmentHandler() { return &NetworkManager::OnNetworkEnvironmentReceived; }

// Without a network manager the answer is false, and FindOrAddRecord and MergeCookies then keep no
// cookies.
bool HTTPConnectionManager::IsClientMode() const { return m_networkManager && m_networkManager->GetClientMode() != 0; }

// ---- cookie records ----

ServerRecord* HTTPConnectionManager::FindOrAddRecord(const String& host)
{
    // A null result is normal and means the host has no cookie record: outside client mode, for an
    // empty host, on a key clash or when the table cannot grow.
    NetworkConfig* config = IsClientMode() ? m_networkManager->GetNetworkConfig() : nullptr;
    if (!config || host.IsEmpty()) return nullptr;
    NetworkConfig::ServerTable& table = config->GetServiceTable();
    const uint32_t key = CRC32::ComputeString(host.Chars(), 0);
    // The key only says where to look: the record is this host's when it bears its name. A
    // name with the same CRC-32 finds another host's record or a service's (the authentication
    // server's among them, which is keyed by its address) and must neither send nor change
    // it: such a host keeps no cookies of its own.
    if (ServerRecord* record = table.Get(key)) return record->name == host ? record : nullptr;
    if (!table.AddEmpty(key)) return nullptr;
    ServerRecord* record = table.Get(key);
    if (!record) return nullptr;
    record->key = key;
    record->name.Assign(host);
    // A new record starts with the cookies of its domain: for "a.b.c" these come from the first
    // record named ".b.c" that has any.
    const String domain = DomainOf(host);
    for (uint32_t i = 0; !domain.IsEmpty() && i < config->GetServiceRecordCount(); ++i)
    {
        const ServerRecord& other = config->GetServiceRecordAt(i);
        if (&other == record || other.name != domain || other.sessionText.IsEmpty()) continue;
        record->sessionText.Assign(other.sessionText);
        // The copied pairs count toward the limits like received ones, and the new record gets its
        // stamp here.
        KeepCookieBounds(key);
        break;
    }
    return record;
}

void HTTPConnectionManager::MergeCookies(const HTTPRequest& request)
{
    NetworkConfig* config = IsClientMode() ? m_networkManager->GetNetworkConfig() : nullptr;
    // Nothing is done for a response that brought no cookies or a request without a record.
    if (!config || request.GetCookies().IsEmpty() || request.GetRecordKey() == 0) return;
    NetworkConfig::ServerTable& table = config->GetServiceTable();
    // Only the record that still bears the request's host: the key may have gone to a service
    // since the request started.
    ServerRecord* own = table.Get(request.GetRecordKey());
    if (!own || own->name != request.GetConnectHost()) return;
    MergeInto(own->sessionText, request.GetCookies());
    // The limits are applied after each merge, since a merge can add pairs.
    KeepCookieBounds(request.GetRecordKey());
    // The records of the host's domain (".b.c" for a.b.c) learn them too.
    const String domain = DomainOf(request.GetConnectHost());
    // Only records named exactly like the domain are reached: a.b.c updates ".b.c", but not ".c"
    // or the sibling "d.b.c".
    for (uint32_t i = 0; !domain.IsEmpty() && i < table.GetCount(); ++i)
        if (table.GetValueAt(i).name == domain)
        {
            MergeInto(table.GetValueAt(i).sessionText, request.GetCookies());
            KeepCookieBounds(table.GetKeyAt(i));
        }
}

void HTTPConnectionManager::KeepCookieBounds(uint32_t key)
{
    NetworkConfig* config = m_networkManager ? m_networkManager->GetNetworkConfig() : nullptr;
    ServerRecord* changed = config ? config->GetServiceTable().Get(key) : nullptr;
    if (!changed) return;
    // The host's own limit comes first, so that its surplus pairs do not push out those of other
    // hosts in the total below.
    const uint32_t own = CountPairs(changed->sessionText);
    if (own > kMaxCookiesPerHost) DropFirstPairs(changed->sessionText, own - kMaxCookiesPerHost);
    // Set fails for a key without a stamp, and Add then stores the value the clock has just
    // reached. A higher stamp means a later change.
    if (!m_cookieStamps.Set(key, ++m_cookieClock)) m_cookieStamps.Add(key, m_cookieClock);

    // Only hosts' cookie records (those with a name) count and give up pairs: the session texts
    // of the environment, authentication and data servers are credentials, not cookies.
    NetworkConfig::ServerTable& table = config->GetServiceTable();
    uint32_t total = 0;
    for (uint32_t i = 0; i < table.GetCount(); ++i)
        if (!table.GetValueAt(i).name.IsEmpty()) total += CountPairs(table.GetValueAt(i).sessionText);
    while (total > kMaxCookies)
    {
        // The record that gained cookies longest ago gives up its oldest pairs.
        uint32_t oldest = table.GetCount(), oldestStamp = 0, pairs = 0;
        for (uint32_t i = 0; i < table.GetCount(); ++i)
        {
            if (table.GetValueAt(i).name.IsEmpty()) continue;
            const uint32_t n = CountPairs(table.GetValueAt(i).sessionText);
            const uint32_t* stamp = m_cookieStamps.Get(table.GetKeyAt(i));
            // A record without a stamp counts as the oldest. On equal stamps the first one found
            // is kept.
            const uint32_t when = stamp ? *stamp : 0;
            // Records without pairs are passed over, since they could not bring the total down.
            if (n == 0 || (oldest != table.GetCount() && when >= oldestStamp)) continue;
            oldest = i;
            oldestStamp = when;
            pairs = n;
        }
        // Ends the loop when no record has a pair to give; otherwise it would go round without
        // progress.
        if (oldest == table.GetCount()) break;
        // Takes no more than the surplus. With 3 pairs too many and 2 in the oldest record, both
        // go, and the next round takes 1 from the next oldest.
        const uint32_t drop = pairs < total - kMaxCookies ? pairs : total - kMaxCookies;
        DropFirstPairs(table.GetValueAt(oldest).sessionText, drop);
        total -= drop;
    }
}

// ---- channels ----

void HTTPConnectionManager::CloseChannel(uint32_t channel)
{
    if (channel >= kChannelCount) return;
    HTTPRequest* request = m_channels[channel];
    // Closing twice has no effect, so cookies are merged once and the host is told once.
    if (request && request->IsClosed()) return;
    if (request)
    {
        MergeCookies(*request);
        // The request is not deleted here, since callers such as Update go on using it and the
        // worker may hold it. The mark is set before the cancel hook runs, so a hook that closes
        // the same channel again returns at the test above.
        request->SetClosed(true);
        if (!m_hostChannel[channel]) return;
    }
    // The host is told of its own transfers, and of a channel that is already free.
    CallCancelHook(channel);
}

void HTTPConnectionManager::ResetNetworkState()
{
    NetworkConfig* config = m_networkManager ? m_networkManager->GetNetworkConfig() : nullptr;
    // Resets just the pending state; a state reached in the meantime is kept.
    if (config && config->GetNetworkState() == NetworkConfig::kStatusPending) config->SetNetworkState(0);
}

void HTTPConnectionManager::FollowRedirect(uint32_t channel, HTTPRequest& request, const String& location)
{
    // The cookies must be collected before CloseChannel at the end, which merges them into the
    // records.
    request.CollectCookies();
    // The count limits a chain of redirects, so two addresses that point at each other end in a
    // failure instead of a loop.
    HTTPRequest* next = request.GetRedirectCount() < kMaxRedirects ? HTTPRequest::CreateRedirect(request, location) : nullptr;
    if (next && next->GetRecordKey() == 0 && request.GetRecordKey() != 0)
    {
        // Another host: its own record and Cookie line.
        if (const ServerRecord* record = FindOrAddRecord(next->GetConnectHost()))
        {
            next->SetRecordKey(record->key);
            if (!record->sessionText.IsEmpty()) next->AddCookieLine(record->sessionText, m_lineFeedOnly != 0);
        }
    }
    // The new request goes through the queue like others and starts in a later frame, possibly on
    // another channel. If the queue cannot take it, it is deleted and the failure path below runs.
    if (next && m_queue.Add(next) == Array<HTTPRequest*, kMemoryTagNetwork>::kInvalidIndex)
    {
        VEK_DELETE(next);
        next = nullptr;
    }
    if (!next)
    {
        // Too many redirects (or no memory): the request fails as a refused response.
        Log::WarningF(kLogChannelHTTP, "%s failed", request.GetURL().Chars());
        request.SetStatusOK(false);
        request.Deliver();
        ResetNetworkState();
    }
    // The old request is closed in both cases. When a redirect was queued, the handler hears
    // nothing from this method.
    CloseChannel(channel);
}

void HTTPConnectionManager::Update()
{
    // Set by whatever frees or closes a channel in this frame; it holds back StartQueued at the
    // end.
    bool changed = false;
    // 1. Reclaim the closed requests.
    if (m_lock.TryLock())
    {
        for (std::atomic<HTTPRequest*>& slot : m_channels)
        {
            HTTPRequest* request = slot.load();
            // Deleting needs the lock, because Run uses the requests in the slots while it holds
            // it. If the worker has it now, the closed ones wait for a later frame.
            if (!request || !request->IsClosed()) continue;
            slot = nullptr;
            m_hostChannel[&slot - m_channels] = false;
            VEK_DELETE(request);
            changed = true;
        }
        m_lock.Unlock();
    }
    // A stopping manager ends incomplete requests below in the way a timeout does.
    const bool stopping = m_networkManager && m_networkManager->IsStopping();
    // 2. Every open channel.
    for (uint32_t channel = 0; channel < kChannelCount; ++channel)
    {
        HTTPRequest* request = m_channels[channel];
        if (!request || request->IsClosed()) continue;
        // A cancelled request is closed without a delivery to its handler.
        if (request->IsCancelRequested() && !request->IsFailed())
        {
            request->SetStatusOK(false);
            request->SetFailed(true);
            CloseChannel(channel);
            changed = true;
            continue;
        }
        // The host's read: a transfer it moves goes on while the host hands it bytes.
        bool hostActivity = false;
        if (m_hostChannel[channel] && !request->IsComplete())
        {
            // Taken before the read, so that a change in either the count or the body size shows
            // that the host moved something.
            const int64_t before = request->GetTransferred();
            const uint32_t kept = request->GetResponseBody().GetSize();
            if (ReadHostTransfer(channel, *request))
            {
                hostActivity = request->GetTransferred() != before || request->GetResponseBody().GetSize() != kept;
                if (request->GetTransferred() != 0) request->SetReceivedAny();
            }
        }
        // Before a header, the count is of request bytes sent: nothing has been received.
        if (request->HasResponseHeader() && request->GetTransferred() != 0) request->SetReceivedAny();
        if (request->HasResponseHeader() && !request->IsRedirectChecked())
        {
            // Marked first so that the header is searched once per request, not in each frame.
            request->SetRedirectChecked(true);
            const String& header = request->GetResponseHeader();
            bool redirect = false;
            for (const char* status : kRedirectStatuses) redirect = redirect || header.Find(status) != String::kNotFound;
            if (redirect)
            {
                if (!m_lock.TryLock())
                {
                    // FollowRedirect needs the lock. Without it the mark is taken back and the
                    // channel is left for the next frame, so that the body of the redirect is not
                    // delivered as the answer.
                    request->SetRedirectChecked(false);
                    continue;
                }
                String location;
                HTTPRequest::GetFieldValue(header, "Location", 4, location);
                // A redirect status without a Location is treated as an ordinary response.
                if (!location.IsEmpty())
                {
                    FollowRedirect(channel, *request, location);
                    m_lock.Unlock();
                    changed = true;
                    continue;
                }
                m_lock.Unlock();
            }
        }
        if (request->IsFailed())
        {
            request->SetStatusOK(false);
            request->Deliver();
            ResetNetworkState();
            CloseChannel(channel);
            changed = true;
            continue;
        }
        if (!request->IsComplete())
        {
            // The worker may still be adding to the body, so a partial delivery needs the lock.
            // When it is taken, the code goes on to the timeout test.
            if (m_lock.TryLock())
            {
                if (request->Deliver())
                {
                    // An accepted delivery ends the request early only once there is a header and
                    // either a data callback or no content length. Otherwise the channel stays
                    // open, and the timeout is not looked at in this frame.
                    if (request->HasResponseHeader() && (request->GetDataCallback() || request->HasNoContentLength()))
                    {
                        CloseChannel(channel);
                        changed = true;
                    }
                    m_lock.Unlock();
                    continue;
                }
                // A request that has to wait for its resume gives up the channel: a copy goes to
                // the queue, where StartQueued holds it back until CheckResume agrees.
                if (request->IsResumePending())
                {
                    HTTPRequest* copy = VEK_NEW(HTTPRequest, kMemoryTagNetwork);
                    // Null after a successful add means the queue owns the copy, so the next line
                    // deletes just a copy that was not queued.
                    if (copy && copy->CopyFrom(*request) && m_queue.Add(copy) != Array<HTTPRequest*, kMemoryTagNetwork>::kInvalidIndex)
                        copy = nullptr;
                    if (copy) VEK_DELETE(copy);
                    CloseChannel(channel);
                    changed = true;
                    m_lock.Unlock();
                    continue;
                }
                m_lock.Unlock();
            }
            // Bytes from the host restart the timeout, so a slow transfer that still moves is not
            // cut off.
            if (hostActivity && HasStartHooks()) request->ResetTimer();
            if (!stopping && !request->IsTimedOut()) continue;
            // The worker may be receiving into it: the request is ended under the lock.
            if (!m_lock.TryLock()) continue;
            if (request->HasReceivedAny())
            {
                request->SetComplete(true);
                // What has arrived is taken as the whole response: with 600 of 1000 bytes
                // received, the expected length becomes 600. If the handler does not accept that,
                // it gets a second delivery as a failure.
                request->SetExpectedLength(request->GetTransferred());
                if (!request->Deliver())
                {
                    request->SetStatusOK(false);
                    request->Deliver();
                }
            }
            else
            {
                // Nothing was received, so the handler is told of a failure.
                request->SetStatusOK(false);
                request->Deliver();
            }
            m_lock.Unlock();
            ResetNetworkState();
            if (!request->HasNoContentLength() && request->GetDelivered() == 0)
                Log::WarningF(kLogChannelHTTP, "%s timeout", request->GetURL().Chars());
            CloseChannel(channel);
            changed = true;
            continue;
        }
        // Complete: the worker no longer adds to it, so it is delivered without the lock.
        if (!request->IsStatusOK())
        {
            Log::WarningF(kLogChannelHTTP, "%s failed", request->GetURL().Chars());
            request->Deliver();
            ResetNetworkState();
            CloseChannel(channel);
            changed = true;
            continue;
        }
        // If the handler does not accept a complete response, the delivery is tried again in later
        // frames until the request times out.
        if (request->Deliver())
        {
            CloseChannel(channel);
            changed = true;
        }
        else if (request->IsTimedOut())
        {
            // Makes the expected length agree with what was received before the last attempt.
            request->SetExpectedLength(request->GetTransferred());
            if (!request->Deliver())
            {
                // A handler that still waits: the request ends as failed.
                request->SetStatusOK(false);
                request->Deliver();
            }
            if (!request->HasNoContentLength() && request->GetDelivered() == 0)
                Log::WarningF(kLogChannelHTTP, "%s timeout", request->GetURL().Chars());
            CloseChannel(channel);
            changed = true;
        }
    }
    // 3. A frame that reclaimed or closed anything starts nothing.
    if (changed) return;
    StartQueued();
}

void HTTPConnectionManager::StartQueued()
{
    const uint32_t busy = CountBusyChannels();
    // With no free channel or nothing queued there is nothing to start, and the call serves to
    // look after the worker.
    if (busy >= uint32_t(m_maxChannels) || m_queue.GetCount() == 0)
    {
        // A worker that ended while a socket request was put on a channel is started again.
        for (uint32_t channel = 0; channel < kChannelCount; ++channel)
        {
            const HTTPRequest* request = m_channels[channel].load();
            if (request && !request->IsFinished() && !m_hostChannel[channel] && !IsRunning()) Start();
        }
        return;
    }
    // Looks at as many channels as may still be started, beginning at m_nextChannel. With a limit
    // of 4, one busy and m_nextChannel at 2, these are 2, 3 and 4. One call starts at most one
    // request.
    for (uint32_t tried = 0; tried < uint32_t(m_maxChannels) - busy; ++tried)
    {
        const uint32_t channel = uint32_t(m_nextChannel + tried) % kChannelCount;
        if (m_channels[channel]) continue;
        for (uint32_t index = 0; index < m_queue.GetCount(); ++index)
        {
            HTTPRequest* queued = m_queue[index];
            if (queued->IsCancelRequested())
            {
                m_queue.RemoveAt(index);
                VEK_DELETE(queued);
                return;
            }
            // A request that still waits for its resume is passed over, so those behind it can
            // start first.
            if (queued->IsResumePending() && !queued->CheckResume()) continue;
            // The channel gets a copy, and the queued one is removed once the copy has succeeded,
            // so a failed copy loses nothing.
            HTTPRequest* started = VEK_NEW(HTTPRequest, kMemoryTagNetwork);
            if (!started || !started->CopyFrom(*queued))
            {
                // Left queued for a later frame.
                if (started) VEK_DELETE(started);
                return;
            }
            m_queue.RemoveAt(index);
            VEK_DELETE(queued);
            // Must come before StartHostTransfer, which passes this channel to the hooks.
            started->SetChannel(int32_t(channel));
            const bool host = !started->IsOwnTransfer() && HasStartHooks();
            if (host) StartHostTransfer(*started);
            // The timeout counts from here, so time spent in the queue does not use it up.
            started->ResetTimer();
            // Must be set before the request appears in the slot. The worker may look at the slot
            // at that moment, and without the flag it would open a socket for a transfer that
            // belongs to the host.
            m_hostChannel[channel] = host;
            m_channels[channel] = started;
            // The worker is started after the slot is filled, because Run ends as soon as it finds
            // no socket to serve.
            if (!host && !IsRunning()) Start();
            m_nextChannel = int16_t((m_nextChannel + 1) % int16_t(kChannelCount));
            return;
        }
        // No queued request was ready, so trying another channel would not help.
        return;
    }
}

// ---- the worker ----

int32_t HTTPConnectionManager::NextIdleSleep(int32_t idleSleep, bool active)
{
    // Activity brings the sleep down to 1 ms, and each quiet pass adds 1 ms up to the limit: 1, 2,
    // 3 and so on. A value below 1 becomes 1.
    if (active) return 1;
    return idleSleep >= kMaxIdleSleep ? kMaxIdleSleep : (idleSleep < 1 ? 1 : idleSleep + 1);
}

void HTTPConnectionManager::Run()
{
    // With another back end the sockets are not served here, and the thread ends at once.
    if (m_socketBackEnd != HTTPRequest::kBackEndSockets) return;
    while (!m_stopping.load())
    {
        fd_set readable, writable, failing;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failing);
        int highest = -1;
        // Held while the slots are read and sockets opened, so that Update cannot delete a request
        // in the meantime.
        m_lock.Lock();
        for (uint32_t channel = 0; channel < kChannelCount; ++channel)
        {
            HTTPRequest* request = m_channels[channel].load();
            if (!request || request->IsFinished() || m_hostChannel[channel]) continue;
            if (!request->HasSocket()) request->SocketConnect();
            const int s = request->GetSocket();
            // A number outside this range must not reach FD_SET, which would write outside the
            // set.
            if (s < 0 || s >= FD_SETSIZE) continue;
            FD_SET(s, &readable);
            // A connected socket is nearly always writable: asking for it only while there is
            // text to send lets a pass with nothing to read count as quiet.
            if (request->HasTextToSend()) FD_SET(s, &writable);
            FD_SET(s, &failing);
            if (s > highest) highest = s;
        }
        // Released before select and the sleeps, which gives Update's attempts to take the lock
        // their chance.
        m_lock.Unlock();
        // Nothing is left to serve, so the thread ends. StartQueued starts it again when a socket
        // request needs it.
        if (highest < 0) break;
        timeval wait = { 0, 100 };
        // Waits at most 100 microseconds. A timeout (0) and an error (-1) are both treated as a
        // quiet pass, and the sets are built anew in the next one.
        if (select(highest + 1, &readable, &writable, &failing, &wait) <= 0)
        {
            m_idleSleep = NextIdleSleep(m_idleSleep.load(), false);
            SleepMilliseconds(m_idleSleep.load(), m_stopping);
            continue;
        }
        m_idleSleep = NextIdleSleep(m_idleSleep.load(), true);
        m_lock.Lock();
        for (uint32_t channel = 0; channel < kChannelCount; ++channel)
        {
            // The slots are read again because Update may have closed, deleted or started requests
            // while the lock was free.
            HTTPRequest* request = m_channels[channel].load();
            if (!request || request->IsFinished() || m_hostChannel[channel]) continue;
            const int s = request->GetSocket();
            // A socket above the highest one was not part of this select, so the sets say nothing
            // about it. One reported as failing is neither written nor read in this pass.
            if (s < 0 || s > highest || FD_ISSET(s, &failing)) continue;
            if (request->HasTextToSend() && FD_ISSET(s, &writable)) request->Send();
            if (FD_ISSET(s, &readable)) request->Receive();
        }
        m_lock.Unlock();
        // Sleeps without the lock even after activity, so that Update can take it between two
        // passes. With the idle sleep back at 1, this makes about 2 ms.
        SleepMilliseconds(1, m_stopping);
        SleepMilliseconds(m_idleSleep.load(), m_stopping);
    }
}
