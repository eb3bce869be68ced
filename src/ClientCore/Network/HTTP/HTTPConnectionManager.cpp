#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"

HTTPConnectionManager::HTTPConnectionManager()
    : m_networkManager(nullptr), m_openURLHook(nullptr), m_openURLUserData(nullptr), m_maxChannels(1), m_preferHostTransfer(1), m_lineFeedOnly(0),
      m_socketBackEnd(HTTPRequest::kBackEndSockets)
{
}

HTTPConnectionManager::~HTTPConnectionManager()
{
    CancelAll(false);
    m_queue.RemoveAll(true);
}

void HTTPConnectionManager::SetMaxStreams(uint16_t count)
{
    m_maxChannels = int16_t(count == 0 ? 1 : (count > 8 ? 8 : count));
}

void HTTPConnectionManager::SetURLHook(URLHook hook, void* userData)
{
    m_openURLHook = hook;
    m_openURLUserData = hook ? userData : nullptr;
}

bool HTTPConnectionManager::OpenURL(const String& url, const String& target)
{
    if (!m_openURLHook) return false;
    m_openURLHook(url.GetText(), target.IsEmpty() ? "_self" : target.GetText(), m_openURLUserData);
    return true;
}

void HTTPConnectionManager::AddPostBytes(const String& name, uint32_t count, const void* bytes, uint32_t reserve)
{
    if (reserve != 0) m_pendingPostData.Reserve(m_pendingPostData.GetSize() + reserve);
    if (name.IsEmpty()) return;
    if (m_pendingPostData.GetSize() != 0) m_pendingPostData.Append(1, "&");
    m_pendingPostData.Append(name.GetLength(), name.GetText());
    m_pendingPostData.Append(1, "=");
    if (count) m_pendingPostData.Append(count, bytes);
}

void HTTPConnectionManager::AddPostField(const String& name, const String& value, uint32_t reserve)
{
    AddPostBytes(name, value.GetLength(), value.GetText(), reserve);
}

void HTTPConnectionManager::AddPostData(const String& name, const Buffer& value, uint32_t reserve)
{
    AddPostBytes(name, value.GetSize(), value.GetData(), reserve);
}

void HTTPConnectionManager::AppendPostText(const String& text)
{
    if (!text.IsEmpty()) m_pendingPostData.Append(text.GetLength(), text.GetText());
}

bool HTTPConnectionManager::Queue(HTTPRequest::Method method, const String& url, const String& cookies, const Buffer* body,
                                  const String* fileName, HTTPDataCallback dataCallback, uintptr_t owner, uintptr_t userData,
                                  HTTPResumeCallback resume, uintptr_t resumeUserData, uintptr_t resumeArgument,
                                  HTTPCancelCheckCallback cancel, uintptr_t cancelUserData, uintptr_t cancelArgument)
{
    String target(url);
    String host;
    uint16_t port = 80;
    bool secure = false;
    if (NetworkManager::GetURLHostAndPort(target, host, port, secure)) target.AppendChar('/');

    HTTPRequest* request = nullptr;
    if (method == HTTPRequest::kMethodGet)
        request = HTTPRequest::CreateGet(target, cookies, m_networkManager);
    else if (method == HTTPRequest::kMethodPost)
        request = HTTPRequest::CreatePost(target, cookies, body ? *body : m_pendingPostData, m_networkManager);
    else if (body && fileName)
        request = HTTPRequest::CreateFilePost(target, cookies, *body, *fileName, m_networkManager);
    if (method == HTTPRequest::kMethodPost) m_pendingPostData.SetSize(0);
    bool ok = request != nullptr;
    if (ok)
    {
        request->SetCallbacks(dataCallback, owner, userData, resume, resumeUserData, resumeArgument, cancel, cancelUserData, cancelArgument);
        request->SetSocketBackEnd(m_socketBackEnd);
        ok = m_queue.Add(request) != Array<HTTPRequest*, kMemoryTagNetwork>::kInvalidIndex;
        if (ok) request->SetConnectAddress(host, port, secure);
    }
    if (!ok)
    {
        if (request) VEK_DELETE(request);
        static const char* const kFailures[] = { "Failed to create HTTP Get Request.", "Failed to create HTTP Post Request.",
                                                 "Failed to create HTTP File Post Request." };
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
    for (uint32_t i = 0; i < m_queue.GetCount();)
    {
        if (m_queue[i] && m_queue[i]->GetOwner() != owner)
        {
            ++i;
            continue;
        }
        HTTPRequest* request = m_queue[i];
        m_queue.RemoveAt(i);
        if (request) VEK_DELETE(request);
    }
}

void HTTPConnectionManager::CancelAll(bool notifyHost)
{
    // Only queued requests exist so far: none has a channel whose failure the host would hear of.
    (void)notifyHost;
    for (uint32_t i = 0; i < m_queue.GetCount(); ++i)
        if (m_queue[i]) VEK_DELETE(m_queue[i]);
    m_queue.RemoveAll(false);
}
