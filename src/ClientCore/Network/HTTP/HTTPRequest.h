#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"

class NetworkManager;

// Receives a request's response: (data or null, byte count or -2 when the request failed,
// expected length, complete flag, response header text, owner, user data). Answers 0 when
// done, -16 to be offered the data again, -2 to refuse, -256 to pause, else the bytes taken.
typedef int32_t (*HTTPDataCallback)(const uint8_t* data, int32_t count, int32_t expected, bool complete, const char* header,
                                    uintptr_t owner, uintptr_t userData);
// Nonzero keeps a paused request waiting.
typedef uint32_t (*HTTPResumeCallback)(uintptr_t userData, uintptr_t argument);
// True cancels the request.
typedef bool (*HTTPCancelCheckCallback)(uintptr_t userData, uintptr_t argument);

// One HTTP request of the manager: what to fetch or post and whom to hand the answer to.
class HTTPRequest
{
public:
    enum Method : uint8_t { kMethodGet = 0, kMethodPost = 1, kMethodFilePost = 2 };

    HTTPRequest(Method method, const String& url, const String& cookies, NetworkManager* networkManager);
    ~HTTPRequest();
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    Method        GetMethod() const { return m_method; }
    const String& GetURL() const { return m_url; }
    const String& GetCookies() const { return m_cookies; }
    const Buffer& GetBody() const { return m_body; }
    Buffer&       GetBody() { return m_body; }
    const String& GetFileName() const { return m_fileName; }
    void          SetFileName(const String& name) { m_fileName.Assign(name); }

    void SetCallbacks(HTTPDataCallback data, uintptr_t owner, uintptr_t userData, HTTPResumeCallback resume, uintptr_t resumeUserData,
                      uintptr_t resumeArgument, HTTPCancelCheckCallback cancel, uintptr_t cancelUserData, uintptr_t cancelArgument);
    HTTPDataCallback GetDataCallback() const { return m_dataCallback; }
    uintptr_t        GetOwner() const { return m_owner; }
    uintptr_t        GetUserData() const { return m_userData; }
    // Hands bytes to the data callback with this request's owner and user data; 0 without one.
    int32_t Deliver(const uint8_t* data, int32_t count, int32_t expected, bool complete, const char* header) const;
    // The cancel check's answer; false without one.
    bool IsCancelRequested() const;

    void     SetConnectAddress(const String& host, uint16_t port, bool secure);
    const String& GetHost() const { return m_host; }
    uint16_t GetPort() const { return m_port; }
    bool     IsSecure() const { return m_secure != 0; }

private:
    Method           m_method;
    String           m_url;
    String           m_cookies;
    Buffer           m_body;
    String           m_fileName;
    NetworkManager*  m_networkManager;
    HTTPDataCallback m_dataCallback;
    uintptr_t        m_owner;
    uintptr_t        m_userData;
    HTTPResumeCallback m_resumeCallback;
    uintptr_t        m_resumeUserData;
    uintptr_t        m_resumeArgument;
    HTTPCancelCheckCallback m_cancelCheck;
    uintptr_t        m_cancelUserData;
    uintptr_t        m_cancelArgument;
    String           m_host;
    uint16_t         m_port;
    uint8_t          m_secure;
};
