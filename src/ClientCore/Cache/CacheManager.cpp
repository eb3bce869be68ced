#include "ClientCore/Cache/CacheManager.h"
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "ClientCore/Engine/ClientEngine.h"

namespace
{
void CloseThunk(const String& path, void* userData) { CacheManager::OnFileClose(path, userData); }

// "/a/./b//c" -> "/a/b/c"; false for a ".." component or an empty path.
bool Canonical(std::string path, std::string& out)
{
    if (path.empty()) return false;
    // Backslashes are converted before the split, so a ".." written between them is also seen as a
    // component and refused.
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path[0] != '/')
    {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof(cwd))) return false;
        path = std::string(cwd) + "/" + path;
    }
    std::string result;
    size_t      start = 0;
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        // Refused even where the result would stay inside the same tree, as in "/a/b/../c".
        if (part == "..") return false;
        if (!part.empty() && part != ".") result += "/" + part;
        start = end + 1;
    }
    if (result.empty()) result = "/";
    // Links are followed for the part that exists, so a link cannot lead out of a root.
    char real[PATH_MAX];
    if (realpath(result.c_str(), real)) result = real;
    else
    {
        // A file that does not exist yet cannot be resolved whole, so its parent is resolved and
        // the last name put back: if "/link" leads to "/data", "/link/new.dat" becomes
        // "/data/new.dat". When the parent cannot be resolved either, the textual result stands.
        size_t slash = result.rfind('/');
        std::string parent = slash == 0 ? "/" : result.substr(0, slash);
        if (realpath(parent.c_str(), real)) result = std::string(real) + (std::string(real) == "/" ? "" : "/") + result.substr(slash + 1);
    }
    out = result;
    return true;
}

bool Inside(const std::string& path, const std::string& root)
{
    // A root that could not be determined arrives here empty and must admit nothing.
    if (root.empty()) return false;
    if (root == "/") return true;
    // The character after the root has to be a slash, otherwise "/data2/x" would count as inside
    // "/data".
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}
}

CacheManager::CacheManager()
    : m_network(nullptr), m_kernel(nullptr), m_table(nullptr), m_directoryCreated(false), m_revalidate(true),
      m_emptyCacheOnQuit(false), m_today(0), m_mountPacks(true), m_hooksInstalled(false)
{
    m_mutex.Init();
    // The day of the year, 0 to 365, is taken once at construction and stays 0 if the local time
    // cannot be had. IsStale measures every age from it.
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) m_today = local.tm_yday;
}

CacheManager::~CacheManager()
{
    // The hooks hold this object's address, so they go before anything they could reach is torn
    // down.
    InstallHooks(false);
    // No request may outlive the entry it hands its data to.
    if (HTTPConnectionManager* http = GetHTTP())
        for (uint32_t i = 0; m_table && i < m_table->GetCount(); ++i) http->CancelRequestsOf(reinterpret_cast<uintptr_t>(m_table->GetAt(i)));
    m_mutex.Lock();
    if (m_table) VEK_DELETE(m_table);
    m_table = nullptr;
    m_mutex.Unlock();
    m_mutex.Destroy();
}

void CacheManager::Init(NetworkManager* network, Kernel* kernel)
{
    m_network = network;
    m_kernel  = kernel;
    InstallHooks(true);
}

void CacheManager::InstallHooks(bool install)
{
    // Removal without an earlier install does nothing, which keeps a manager that was never
    // initialised from clearing kernel hooks.
    if (!install && !m_hooksInstalled) return;
    void* self = install ? this : nullptr;
    if (m_kernel)
    {
        m_kernel->SetCacheAddFileHook(install ? &OnAddFile : nullptr, self);
        m_kernel->SetCacheFileStatusHook(install ? &OnGetFileStatus : nullptr, self);
        m_kernel->SetCacheSendStatusHook(install ? &OnGetSendStatus : nullptr, self);
        m_kernel->SetCacheWriteContentHook(install ? &OnWriteContent : nullptr, self);
        m_kernel->SetCacheRemoveFileHook(install ? &OnRemoveFile : nullptr, self);
        m_kernel->SetCacheSendFileHook(install ? &OnSendFile : nullptr, self);
        m_kernel->SetCachePauseReceivingHook(install ? &OnPauseReceiving : nullptr, self);
        m_kernel->SetCacheResumeReceivingHook(install ? &OnResumeReceiving : nullptr, self);
        m_kernel->SetCacheEmptyCacheHook(install ? &OnEmptyCache : nullptr, self);
    }
    // Only our own hooks are removed: another owner's stay.
    if (install || File::GetOpenHookUserData() == this)
    {
        File::SetOpenHook(install ? &OnFileOpen : nullptr, self);
        File::SetCloseHook(install ? &CloseThunk : nullptr, self);
    }
    m_hooksInstalled = install;
}

// A set override wins over the given path. The slash added at the end matters, because the path
// builders and EmptyDirectory append file names directly.
void CacheManager::SetCacheDirectory(const String& path)
{
    String directory(m_directoryOverride.IsEmpty() ? path : m_directoryOverride);
    FileUtils::NormalizeURL(directory);
    directory.AppendChar('/');
    m_cacheDirectory.Assign(directory);
}

HTTPConnectionManager* CacheManager::GetHTTP() const { return m_network ? m_network->GetHTTPConnectionManager() : nullptr; }

void CacheManager::CancelRequests(CacheEntry& entry)
{
    if (HTTPConnectionManager* http = GetHTTP()) http->CancelRequestsOf(reinterpret_cast<uintptr_t>(&entry));
}

void CacheManager::SetSite(const String& site)
{
    // The requests point at entries of the table that goes: they end first, also when the
    // site stays the same.
    if (HTTPConnectionManager* http = GetHTTP()) http->CancelAll(true);
    // An empty m_site means no site has been set yet, so there is nothing of an earlier one to
    // clear.
    if (m_emptyCacheOnQuit && !m_site.IsEmpty()) EmptyDirectory(true);
    MutexLock lock(m_mutex);
    m_site.Assign(site);
    // Every entry pointer obtained from the old table is invalid from here on. If the new table
    // cannot be allocated, m_table stays null, which is why its users test it.
    if (m_table) VEK_DELETE(m_table);
    m_table = VEK_NEW(CacheEntryTable, kMemoryTagCache);
    if (m_table) m_table->GetRoot().m_name.Assign(site);
}

void CacheManager::ChangeSite(const String& site)
{
    // This runs while m_cacheDirectory still names the old directory; after SetCacheDirectory the
    // old files would no longer be found.
    if (m_emptyCacheOnQuit && !m_site.IsEmpty()) EmptyDirectory(true);
    String directory(m_kernel ? m_kernel->GetDataPath() : Kernel::GetInstance().GetDataPath());
    directory.AppendCString(kCacheDirectoryName);
    SetCacheDirectory(directory);
    SetSite(site);
    // The directory may have changed, so the next CreateDirectoryOnce has to create it again.
    m_directoryCreated = false;
}

void CacheManager::Lock(bool lock)
{
    if (lock) m_mutex.Lock();
    else m_mutex.Unlock();
}

// The tests run in order and the first match decides: a name with the temporary prefix that ends
// in ".dvk" is still a pack. The caller's own kind is returned only when none matches.
uint16_t CacheManager::GetKindFromName(const String& name, uint16_t otherwise)
{
    if (name.EndsWith(".dvk")) return CacheEntry::kKindPack;
    int32_t start = 0, end = 0;
    if (name.FindPattern("(%.s%d%d)$", &start, &end)) return CacheEntry::kKindPackPart;
    if (name.StartsWith(kTemporaryPrefix)) return CacheEntry::kKindTemporary;
    return otherwise;
}

// With a data path of "/data/", "/data/a.dvk" becomes "a.dvk"; a name outside the data path comes
// back unchanged.
String CacheManager::StripDataPath(const String& name) const
{
    const String& dataPath = (m_kernel ? *m_kernel : Kernel::GetInstance()).GetDataPath();
    if (!dataPath.IsEmpty() && name.StartsWith(dataPath))
        return String::Mid(name, dataPath.GetLength(), name.GetLength() - dataPath.GetLength());
    return name;
}

bool CacheManager::IsFrameThread() const
{
    const Kernel& kernel = m_kernel ? *m_kernel : Kernel::GetInstance();
    return pthread_equal(pthread_self(), pthread_t(kernel.GetMainThreadID())) != 0;
}

void CacheManager::TrustPlayerFile(const String& location)
{
    if (!location.StartsWith("file://")) return;
    String path = String::Mid(location, 7, location.GetLength() - 7);
    MutexLock lock(m_mutex);
    for (uint32_t i = 0; i < m_playerFiles.GetCount(); ++i)
        if (m_playerFiles[i] == path) return;
    m_playerFiles.Add(path);
}

// Leaves resolved untouched when it returns false. On success it holds the canonical path with
// links followed, not the text that was passed in.
bool CacheManager::ResolveLocalPath(const String& path, String& resolved) const
{
    std::string canonical;
    if (path.IsEmpty() || !Canonical(path.Chars(), canonical)) return false;
    // The player's own pack may be a link to anywhere (an installed game's files): only that
    // exact location is served so.
    for (uint32_t i = 0; i < m_playerFiles.GetCount(); ++i)
    {
        // The text as given is compared, not the canonical form, so another spelling of the same
        // file has to pass the root checks below.
        if (!(m_playerFiles[i] == path)) continue;
        resolved.AssignCString(canonical.c_str());
        return true;
    }
    const Kernel& kernel = m_kernel ? *m_kernel : Kernel::GetInstance();
    std::string roots[3];
    char        cwd[PATH_MAX];
    // A root whose path is empty or refused by Canonical stays an empty string, and Inside then
    // rejects it.
    if (!kernel.GetDataPath().IsEmpty()) Canonical(kernel.GetDataPath().Chars(), roots[0]);
    if (getcwd(cwd, sizeof(cwd))) Canonical(std::string(cwd) + "/app/native", roots[1]);
    String appData = SystemInfo::GetApplicationDataDirectory();
    if (!appData.IsEmpty()) Canonical(appData.Chars(), roots[2]);
    bool allowed = false;
    for (const std::string& root : roots) allowed = allowed || Inside(canonical, root);
    std::string cache;
    // The cache directory holds downloads under their validators: no local name reaches it.
    if (allowed && !m_cacheDirectory.IsEmpty() && Canonical(m_cacheDirectory.Chars(), cache) && Inside(canonical, cache))
        allowed = false;
    if (!allowed) return false;
    resolved.AssignCString(canonical.c_str());
    return true;
}

// Narrower than ResolveLocalPath: the target must lie beneath the data path and be neither that
// directory itself, a player file nor the configuration file. It expects a path already resolved,
// since it compares canonical text.
bool CacheManager::IsSendTarget(const String& resolved) const
{
    const Kernel& kernel = m_kernel ? *m_kernel : Kernel::GetInstance();
    std::string   data, player;
    if (kernel.GetDataPath().IsEmpty() || !Canonical(kernel.GetDataPath().Chars(), data)) return false;
    const std::string target(resolved.Chars());
    if (!Inside(target, data) || target == data) return false;
    // Player files are stored as written, so each is resolved before being compared with the
    // canonical target.
    for (uint32_t i = 0; i < m_playerFiles.GetCount(); ++i)
        if (Canonical(m_playerFiles[i].Chars(), player) && player == target) return false;
    const size_t slash = target.rfind('/');
    // Only the last component is compared, so the configuration file's name is refused in
    // subdirectories too.
    return target.substr(slash == std::string::npos ? 0 : slash + 1) != ClientEngine::kConfigFileName;
}

// An empty result means the local path was refused, so callers have to test for it before opening
// anything.
String CacheManager::GetCacheFilePath(const String& name) const
{
    String path;
    if (name.StartsWith("file://"))
    {
        String local = String::Mid(name, 7, name.GetLength() - 7);
        if (!ResolveLocalPath(local, path))
        {
            Log::WarningF(kLogChannelNone, "Cache refuses local path : %s", local.Chars());
            return String();
        }
    }
    else
    {
        path.Assign(m_cacheDirectory);
        path.Append(SystemInfo::HashToIdentifier(name));
    }
    FileUtils::NormalizeURL(path);
    return path;
}

String CacheManager::GetContentFilePath(const String& name) const
{
    if (name.StartsWith("file://")) return GetCacheFilePath(name);
    // Keyed by the site as well, and ending in '2' where downloads end in '1': a game's
    // content can never be taken for a download, nor for another site's content.
    String key(m_site);
    // The separator keeps site and name apart: without it, "ab" with "c" and "a" with "bc" would
    // give the same key.
    key.AppendChar('\n');
    key.Append(name);
    String identifier = SystemInfo::HashToIdentifier(key);
    String path(m_cacheDirectory);
    path.Append(String::Left(identifier, identifier.GetLength() - 1));
    path.AppendChar('2');
    FileUtils::NormalizeURL(path);
    return path;
}

void CacheManager::CreateDirectoryOnce()
{
    if (m_directoryCreated || m_cacheDirectory.IsEmpty()) return;
    String directory(m_cacheDirectory);
    FileUtils::NormalizeURL(directory);
    // A failed creation leaves the flag false, so the next call tries again.
    m_directoryCreated = FileUtils::CreateDirectory(0, directory);
}

// ---------------------------------------------------------------------------------------------
// The directory

bool CacheManager::IsStale(int32_t day) const
{
    // Only the day of the year is stored, so a day later than today is read as last year's: day
    // 360 seen on day 5 is 5 + 365 - 360 = 10 days old.
    if (day > m_today) return m_today + 365 - day > int32_t(kStaleDays);
    return m_today - day > int32_t(kStaleDays);
}

bool CacheManager::IsValidCacheFile(const String& path) const
{
    uint8_t bytes[CacheEntry::kHeaderReadSize];
    FILE*   file = fopen(path.Chars(), "rb");
    if (!file) return false;
    // A file shorter than the buffer is normal; the count tells the parser how many bytes are
    // really there.
    uint32_t count = uint32_t(fread(bytes, 1, sizeof(bytes), file));
    fclose(file);
    // Files the game wrote carry no day, so they never go stale here.
    if (count >= 4 && memcmp(bytes, CacheEntry::kContentTag, 4) == 0) return true;
    CacheEntry::Header header;
    if (!CacheEntry::ParseCacheHeader(bytes, count, header)) return false;
    // Days are 0 to 365; anything else cannot be from this cache.
    return header.day <= 365 && !IsStale(int32_t(header.day));
}

void CacheManager::EmptyDirectory(bool all)
{
    // With no directory the pattern would be a bare "*", matching files outside the cache.
    if (m_cacheDirectory.IsEmpty()) return;
    FileUtils::StringList names;
    String pattern(m_cacheDirectory);
    pattern.AppendChar('*');
    FileUtils::FindFiles(pattern, names);
    for (uint32_t i = 0; i < names.GetCount(); ++i)
    {
        String path(m_cacheDirectory);
        path.Append(names[i]);
        // Without all, the files removed are those that cannot be opened, have no acceptable
        // header or are stale.
        if (all || !IsValidCacheFile(path)) FileUtils::RemoveFile(path);
    }
}

// Measures what lies on disk, whereas Dump counts the bytes that entries hold in memory.
uint32_t CacheManager::GetDirectorySize()
{
    uint32_t size = 0;
    String directory(m_cacheDirectory);
    FileUtils::NormalizeURL(directory);
    FileUtils::GetDirectorySize(0, directory, size);
    return size;
}

void CacheManager::Dump()
{
    static const char* const kSeparator = "========================================";
    // Held for the whole walk, so SetSite cannot delete the table meanwhile.
    MutexLock lock(m_mutex);
    Log::Message(kLogChannelNone, kSeparator);
    Log::Message(kLogChannelNone, "== Dumping Cache Content");
    Log::Message(kLogChannelNone, kSeparator);
    uint32_t count = m_table ? m_table->GetCount() : 0, totalSize = 0, totalCapacity = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        CacheEntry* entry = m_table->GetAt(i);
        // Used and reserved bytes are summed over the chunks: 100 of 128 and 28 of 64 print as
        // 128/192.
        uint32_t size = 0, capacity = 0;
        for (uint32_t c = 0; c < entry->GetChunkCount(); ++c)
            if (const Buffer* chunk = entry->GetChunk(c))
            {
                size += chunk->GetSize();
                capacity += chunk->GetCapacity();
            }
        Log::MessageF(kLogChannelNone, "%s : %d/%d", entry->GetName().Chars(), int(size), int(capacity));
        totalSize += size;
        totalCapacity += capacity;
    }
    Log::Message(kLogChannelNone, kSeparator);
    Log::MessageF(kLogChannelNone, "Cache file count : %d", int(count));
    Log::MessageF(kLogChannelNone, "Cache file data size : %d", int(totalSize));
    Log::MessageF(kLogChannelNone, "Cache file alloc size : %d", int(totalCapacity));
    Log::Message(kLogChannelNone, kSeparator);
}
