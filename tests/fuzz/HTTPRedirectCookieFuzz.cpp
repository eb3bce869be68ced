// Response header texts chosen by the input, handed one per request through the host's read
// hook, so that the manager's frame step follows their redirects (the three status texts, the
// Location value) and merges their Set-Cookie pairs into the host records when it closes the
// channels. Checked: no crash or read outside a text, and every pair of a record's cookie text
// is one its own host answered (or, for a record named ".b.c", a host a.b.c answered), or one
// it started with.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
NetworkManager& Manager()
{
    static NetworkManager* manager = [] {
        Log::SetEnabled(false);
        NetworkManager* m = new NetworkManager;
        m->Init(nullptr, nullptr);
        m->SetClientMode(1);
        return m;
    }();
    return *manager;
}

HTTPConnectionManager& Http() { return *Manager().GetHTTPConnectionManager(); }

std::vector<std::string>                        g_headers;
size_t                                          g_next;
std::string                                     g_handed;
// The pairs each record may hold: its seed, and what its hosts answered.
std::map<std::string, std::set<std::string>>    g_allowed;

std::string DomainOf(const std::string& host)
{
    const size_t dot = host.find('.');
    return dot == std::string::npos ? std::string() : host.substr(dot);
}

// The pairs of a cookie text: split at ';', trimmed of spaces, empty ones left out.
std::set<std::string> Pairs(const std::string& text)
{
    std::set<std::string> pairs;
    size_t                start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(start, end - start);
        const size_t first = pair.find_first_not_of(' ');
        const size_t last = pair.find_last_not_of(' ');
        if (first != std::string::npos) pairs.insert(pair.substr(first, last - first + 1));
        start = end + 1;
    }
    return pairs;
}

void StartGet(int32_t, const char*, const char*) {}
void StartPost(int32_t, const char*, const uint8_t*, uint32_t, bool, const char*) {}

bool Read(int32_t channel, int32_t* count, int32_t*, uint8_t*, const uint8_t**, const char** header)
{
    *count = 0;
    g_handed = g_next < g_headers.size() ? g_headers[g_next++] : std::string();
    *header = g_handed.c_str();
    // What the manager will collect from this header may reach this host's records.
    const HTTPRequest* request = Http().GetChannelRequest(uint32_t(channel));
    String collected;
    HTTPRequest::GetHeaderField(String(g_handed.c_str()), HTTPRequest::kFieldCookies, &collected);
    if (request && !collected.IsEmpty())
    {
        const std::string host = request->GetConnectHost().Chars();
        for (const std::string& pair : Pairs(collected.Chars()))
        {
            g_allowed[host].insert(pair);
            if (!DomainOf(host).empty()) g_allowed[DomainOf(host)].insert(pair);
        }
    }
    return false;
}

int32_t Consume(const uint8_t*, int32_t, int64_t, bool, const char*, uintptr_t, uintptr_t) { return 0; }

void Seed(NetworkConfig::ServerTable& table, const char* name, const char* cookies)
{
    const uint32_t key = CRC32::ComputeString(name, 0);
    if (!table.AddEmpty(key)) return;
    ServerRecord* record = table.Get(key);
    record->key = key;
    record->name = name;
    record->sessionText = cookies;
    for (const std::string& pair : Pairs(cookies)) g_allowed[name].insert(pair);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    NetworkManager& manager = Manager();
    HTTPConnectionManager& http = Http();
    http.SetStartGetHook(&StartGet, false);
    http.SetStartPostHook(&StartPost, false);
    http.SetReadHook(&Read);
    http.SetUseBrowser(true);

    // One header text per request, separated by NUL bytes.
    g_headers.clear();
    g_next = 0;
    g_allowed.clear();
    std::string piece;
    for (size_t i = 0; i < size && g_headers.size() < 8; ++i)
    {
        if (data[i] == 0)
        {
            g_headers.push_back(piece);
            piece.clear();
        }
        else
            piece.push_back(char(data[i]));
    }
    if (g_headers.size() < 8) g_headers.push_back(piece);

    NetworkConfig::ServerTable& table = manager.GetNetworkConfig()->GetServiceTable();
    table.Empty(true);
    Seed(table, "a.b.c", "s=1;");
    Seed(table, ".b.c", "d=2; e=3;");
    Seed(table, "other.host", "o=4;");
    Seed(table, ".host", "");

    http.CreateGetRequest(String("http://a.b.c/start/page"), String(), &Consume, 1, 0);
    for (int frame = 0; frame < 64 && (http.CountQueuedRequests() != 0 || http.CountBusyChannels() != 0); ++frame) http.Update();
    http.CancelAll(false);

    for (uint32_t i = 0; i < table.GetCount(); ++i)
    {
        const ServerRecord& record = table.GetValueAt(i);
        const std::string   name = record.name.Chars();
        std::set<std::string> allowed = g_allowed[name];
        // A record made during the run starts with its domain record's cookies.
        const std::set<std::string>& inherited = g_allowed[DomainOf(name)];
        allowed.insert(inherited.begin(), inherited.end());
        for (const std::string& pair : Pairs(record.sessionText.Chars()))
            if (!allowed.count(pair)) abort();
    }
    return 0;
}
