#include "ClientCore/Network/HTTP/HTTPRequest.h"

HTTPRequest::HTTPRequest(Method method, const String& url, const String& cookies, NetworkManager* networkManager)
    : m_method(method), m_url(url), m_cookies(cookies), m_networkManager(networkManager), m_dataCallback(nullptr), m_owner(0),
      m_userData(0), m_resumeCallback(nullptr), m_resumeUserData(0), m_resumeArgument(0), m_cancelCheck(nullptr),
      m_cancelUserData(0), m_cancelArgument(0), m_port(80), m_secure(0)
{
}

HTTPRequest::~HTTPRequest() {}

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

int32_t HTTPRequest::Deliver(const uint8_t* data, int32_t count, int32_t expected, bool complete, const char* header) const
{
    return m_dataCallback ? m_dataCallback(data, count, expected, complete, header ? header : "", m_owner, m_userData) : 0;
}

bool HTTPRequest::IsCancelRequested() const
{
    return m_cancelCheck && m_cancelCheck(m_cancelUserData, m_cancelArgument);
}

void HTTPRequest::SetConnectAddress(const String& host, uint16_t port, bool secure)
{
    m_host.Assign(host);
    m_port = port;
    m_secure = secure ? 1 : 0;
}
