// The kernel's hook table toward the host, the cache names, the client functions and the
// client options.
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
// The four "not available" texts are logged when the host has installed no hook for a request.
// kInvalidCacheName is a format string whose single argument is the refused name.
const char kCacheUnavailable[]      = "Cache system not available...";
const char kPackInstallUnavailable[] = "Pack install system not available...";
const char kOpenURLUnavailable[]    = "OpenURL system not available...";
const char kNetworkUnavailable[]    = "Networking system not available...";
const char kInvalidCacheName[]      = "Cache : invalid file name ( '%s' ) : format must be 'filename.ext'";

// The last three characters, lower-cased.
String LowerExtension(const String& name)
{
    String   extension;
    uint32_t length = name.GetLength();
    // The length is unsigned, so without this test "ab" would make length - 3 wrap around to a
    // huge index. A name this short gives an empty extension. No dot is looked for: "pm.TGA" gives
    // "tga", and a bare "TGA" would too.
    if (length < 3) return extension;
    for (uint32_t i = length - 3; i < length; ++i)
    {
        char c = name[i];
        extension.AppendChar(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    return extension;
}

// Names come from scripts: a cache name must stay inside the cache's folder. Sub-folders
// are fine (a saved screenshot "Shots/pm.tga"); a way up or out is not.
bool LeavesCacheFolder(const String& name)
{
    // Two dots are refused wherever they stand, so "../x.tga" fails, and so does the harmless
    // "a..b.tga".
    if (name.Find("..") != String::kNotFound) return true;
    // A colon would allow a drive such as "C:", and a backslash is a second way to write a folder
    // separator. Together with the leading slash below, this rules out absolute paths.
    if (name.FindFirstOf("\\:") != String::kNotFound) return true;
    return name.Chars()[0] == '/';
}

bool IsWebAddress(const String& url)
{
    return url.Find("http://", 0, 7, false) == 0 || url.Find("https://", 0, 8, false) == 0;
}
}

// ---------------------------------------------------------------- cache names

String Kernel::MapCacheFileName(const String& name, bool quiet) const
{
    // Sorts a script's file name into the folder of its kind, judged by extension. The cache
    // methods below go through here by way of GetCacheFileName, and an empty result means the name
    // was refused.
    bool     temporary = name.StartsWith(String(kCacheTemporaryPrefix));
    uint32_t length    = name.GetLength();
    // A name needs at least one character before a dot and a three-letter extension. "a.tga" has
    // length 5 and its dot at index 1, so it passes; "Rock.jpeg" has 'j' at index 5 and fails. The
    // length is tested first so that length - 4 cannot wrap. Temporary names are excused from this
    // form.
    bool     valid     = temporary || (length >= 5 && name[length - 4] == '.');
    // The folder test applies to temporary names as well: their prefix excuses them from the
    // extension rule only.
    if (!valid || LeavesCacheFolder(name))
    {
        if (!quiet) Log::WarningF(kLogChannelDebug, kInvalidCacheName, name.Chars());
        return String();
    }
    // Temporary names get no folder, and they leave before the extension is read because they need
    // not have one.
    if (temporary) return name;

    String extension = LowerExtension(name);
    String mapped;
    if (extension == "dvk") return name;
    if (extension == "scn")
    {
        // With no scene factory nothing is put in front, and the name comes back as it was given.
        // The object model branch works the same way.
        if (m_sceneFactory) mapped.Append(m_sceneFactory->GetFolder());
    }
    else if (extension == "mdo")
    {
        if (m_objectModelFactory) mapped.Append(m_objectModelFactory->GetFolder());
    }
    else
    {
        // GetTypeFromExtension warns for extensions of another length; these have three.
        uint32_t kind = ResourceFactory::GetTypeFromExtension(extension);
        // An extension of no known resource type is not an error: the file simply has no folder of
        // its own and keeps its plain name.
        if (kind == kResourceTypeNone) return name;
        mapped.AppendCString(ResourceFactory::GetResourcesFolder());
        mapped.AppendCString(ResourceFactory::GetTypeFolder(kind));
    }
    // The whole name follows the folder, sub-folders included: "Shots/pm.tga" becomes the
    // resources folder, the type's folder, then "Shots/pm.tga".
    mapped.Append(name);
    return mapped;
}

// The form that is not quiet: every refused name logs a warning, so callers need not report it
// again.
String Kernel::GetCacheFileName(const String& name) const { return MapCacheFileName(name, false); }

// Writes value only when it returns true. A refused name, a file that cannot be read and an
// unknown property all return false and leave the caller's value alone.
bool Kernel::GetCacheFileProperty(const String& name, uint32_t property, float& value) const
{
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return false;
    if (property == kCachePropertyWidth || property == kCachePropertyHeight)
    {
        // Width and height come from the image under the data path's texture folder, built from
        // the name as the script gave it. The mapped name serves here only as proof that the name
        // was accepted.
        String path(m_dataPath);
        path.AppendCString(ResourceFactory::GetResourcesFolder());
        path.AppendCString(ResourceFactory::GetTypeFolder(kResourceTypeTexture));
        path.Append(name);
        uint32_t width = 0, height = 0;
        if (!ImageUtils::ReadImageSize(path.Chars(), &width, &height)) return false;
        value = float(property == kCachePropertyWidth ? width : height);
        return true;
    }
    if (property == kCachePropertySize)
    {
        // The size is that of the buffer of the file opened under the mapped name. It travels as a
        // float, which holds whole numbers exactly up to 16,777,216 and rounds beyond that.
        File file;
        if (!file.OpenForRead(cacheName.Chars(), true)) return false;
        value = float(file.GetConstBuffer().GetSize());
        file.Close();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- cache hooks

void Kernel::CacheAddFile(const String& name, const String& uri, const String& header, bool stream)
{
    // Without a hook the request is dropped silently, while the status and pause calls below warn.
    // The caller gets no answer either way and has to ask GetCacheFileStatus.
    CacheAddFileHook hook = GetHook<CacheAddFileHook>(kHookCacheAddFile);
    if (!hook) return;
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return;
    // Only movies are streamed.
    bool movie = ResourceFactory::GetTypeFromExtension(LowerExtension(name)) == kResourceTypeMovie;
    hook(cacheName, uri, header, stream && movie, GetHookUserData(kHookCacheAddFile));
}

void Kernel::InstallPack(const String& uri)
{
    CacheAddFileHook hook = GetHook<CacheAddFileHook>(kHookCacheAddFile);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kPackInstallUnavailable);
        return;
    }
    // Packs share the hook of CacheAddFile. A pack has no cache name, so name and header go out
    // empty and the address alone says what to fetch.
    hook(String(), uri, String(), false, GetHookUserData(kHookCacheAddFile));
}

float Kernel::GetCacheFileStatus(const String& name)
{
    // -1 stands for both a missing hook and a refused name; otherwise the host's own number is
    // passed on unchanged.
    CacheFileStatusHook hook = GetHook<CacheFileStatusHook>(kHookCacheFileStatus);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kCacheUnavailable);
        return -1.0f;
    }
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return -1.0f;
    return hook(cacheName, GetHookUserData(kHookCacheFileStatus));
}

float Kernel::GetInstallationStatus(const String& uri)
{
    // The same hook as GetCacheFileStatus, but asked with the pack's address, which must not go
    // through the cache name mapping. Without a hook the answer is 0 here, not -1.
    CacheFileStatusHook hook = GetHook<CacheFileStatusHook>(kHookCacheFileStatus);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kPackInstallUnavailable);
        return 0.0f;
    }
    return hook(uri, GetHookUserData(kHookCacheFileStatus));
}

bool Kernel::IsInstalled(const String& uri)
{
    CacheFileStatusHook hook = GetHook<CacheFileStatusHook>(kHookCacheFileStatus);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kPackInstallUnavailable);
        return false;
    }
    // Only a status of 1 or more counts as installed: 0.99 is still false.
    return hook(uri, GetHookUserData(kHookCacheFileStatus)) >= 1.0f;
}

void Kernel::PauseCacheFile(const String& name)
{
    // The hook is looked up before the name is checked, so a host without a cache causes one
    // warning about the cache and none about the name.
    CachePauseReceivingHook hook = GetHook<CachePauseReceivingHook>(kHookCachePauseReceiving);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kCacheUnavailable);
        return;
    }
    String cacheName = GetCacheFileName(name);
    if (!cacheName.IsEmpty()) hook(cacheName, GetHookUserData(kHookCachePauseReceiving));
}

void Kernel::ResumeCacheFile(const String& name)
{
    CacheResumeReceivingHook hook = GetHook<CacheResumeReceivingHook>(kHookCacheResumeReceiving);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kCacheUnavailable);
        return;
    }
    String cacheName = GetCacheFileName(name);
    if (!cacheName.IsEmpty()) hook(cacheName, GetHookUserData(kHookCacheResumeReceiving));
}

float Kernel::GetCacheFileSendStatus(const String& name)
{
    // Sending has a hook of its own, separate from the one that reports on receiving, with the
    // same -1 for no hook or a refused name.
    CacheSendStatusHook hook = GetHook<CacheSendStatusHook>(kHookCacheSendStatus);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kCacheUnavailable);
        return -1.0f;
    }
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return -1.0f;
    return hook(cacheName, GetHookUserData(kHookCacheSendStatus));
}

bool Kernel::CacheWriteFile(const String& name, const Buffer& buffer)
{
    // False can mean no hook, a refused name or a failure reported by the host; only the refused
    // name is logged here.
    CacheWriteContentHook hook = GetHook<CacheWriteContentHook>(kHookCacheWriteContent);
    if (!hook) return false;
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return false;
    return hook(cacheName, buffer, GetHookUserData(kHookCacheWriteContent));
}

bool Kernel::CacheRemoveFile(const String& name)
{
    CacheRemoveFileHook hook = GetHook<CacheRemoveFileHook>(kHookCacheRemoveFile);
    if (!hook) return false;
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return false;
    return hook(cacheName, GetHookUserData(kHookCacheRemoveFile));
}

bool Kernel::CacheSendFile(const String& name, const String& uri)
{
    CacheSendFileHook hook = GetHook<CacheSendFileHook>(kHookCacheSendFile);
    if (!hook) return false;
    String cacheName = GetCacheFileName(name);
    if (cacheName.IsEmpty()) return false;
    return hook(cacheName, uri, GetHookUserData(kHookCacheSendFile));
}

void Kernel::CancelCacheFile(const String& name)
{
    // Anything below 1 is removed, a finished file is kept: 0.4 is cancelled, 1.0 stays. A status
    // of -1 also goes on to CacheRemoveFile, which makes its own checks of hook and name, so a
    // refused name is warned about twice.
    if (GetCacheFileStatus(name) < 1.0f) CacheRemoveFile(name);
}

void Kernel::CacheEmpty()
{
    if (CacheEmptyCacheHook hook = GetHook<CacheEmptyCacheHook>(kHookCacheEmptyCache)) hook(GetHookUserData(kHookCacheEmptyCache));
}

bool Kernel::LaunchPack(const String& packURI, const String& configurationURI)
{
    // Launching has its own hook, unlike InstallPack, and takes two addresses that are handed to
    // the host unmapped.
    PackInstallHook hook = GetHook<PackInstallHook>(kHookPackInstall);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kPackInstallUnavailable);
        return false;
    }
    return hook(packURI, configurationURI, GetHookUserData(kHookPackInstall));
}

// ---------------------------------------------------------------- open URL and networking

void Kernel::OpenURL(const String& url, const String& target)
{
    OpenURLHook hook = GetHook<OpenURLHook>(kHookOpenURL);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kOpenURLUnavailable);
        return;
    }
    // Scripts choose the address: anything but a web page (files, other schemes that start
    // programs) stays closed.
    if (!IsWebAddress(url))
    {
        Log::Warning(kLogChannelNone, "OpenURL : only http and https addresses are opened");
        return;
    }
    hook(url, target, GetHookUserData(kHookOpenURL));
}

void Kernel::CreateServer(uint16_t port)
{
    CreateServerHook hook = GetHook<CreateServerHook>(kHookCreateServer);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kNetworkUnavailable);
        return;
    }
    // The status becomes pending before the host is called. Set afterwards, it would overwrite a
    // result the host reports during the call.
    if (m_networkSession) m_networkSession->SetStatus(1);
    hook(port, GetHookUserData(kHookCreateServer));
}

void Kernel::SearchForServers(uint16_t port)
{
    SearchServersHook hook = GetHook<SearchServersHook>(kHookSearchServers);
    // This hook is also refused when it has no user data, which the other requests do not demand.
    // The session's status is left as it was.
    if (!hook || !GetHookUserData(kHookSearchServers))
    {
        Log::Warning(kLogChannelNone, kNetworkUnavailable);
        return;
    }
    hook(port, GetHookUserData(kHookSearchServers));
}

void Kernel::Authenticate(const String& url, const String& login, const String& password)
{
    AuthenticateHook hook = GetHook<AuthenticateHook>(kHookAuthenticate);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kNetworkUnavailable);
        return;
    }
    // Pending first, then the call, for the same reason as in CreateServer.
    if (m_networkSession) m_networkSession->SetStatus(1);
    hook(url, login, password, GetHookUserData(kHookAuthenticate));
}

void Kernel::Disconnect()
{
    DisconnectHook hook = GetHook<DisconnectHook>(kHookDisconnect);
    if (!hook)
    {
        Log::Warning(kLogChannelNone, kNetworkUnavailable);
        return;
    }
    // The status is cleared before the host is told, so it already reads 0 while the hook runs.
    if (m_networkSession) m_networkSession->SetStatus(0);
    hook(GetHookUserData(kHookDisconnect));
}

void Kernel::CallIdleHook()
{
    // This hook receives the kernel itself in place of user data.
    if (IdleHook hook = GetHook<IdleHook>(kHookIdle)) hook(*this);
}

String Kernel::FilterPath(const String& path) const
{
    // Without a filter the path comes back unchanged. With one, the result is whatever the hook
    // writes into out, so a hook that writes nothing yields an empty path.
    PathFilterHook hook = GetHook<PathFilterHook>(kHookPathFilter);
    if (!hook) return path;
    String out;
    hook(out, path);
    return out;
}

// ---------------------------------------------------------------- client functions and options

bool Kernel::RegisterClientFunction(const String& name, ClientFunction* function)
{
    // Add keeps the first registration of a name.
    return m_clientFunctions.Add(name, function);
}

// Needed before a name can be given to another function, because registering keeps the earlier
// entry.
void Kernel::UnregisterClientFunction(const String& name) { m_clientFunctions.Remove(name); }

Kernel::ClientFunction* Kernel::FindClientFunction(const String& name) const
{
    // The table gives the address of the stored pointer, or null for an unknown name, so it has to
    // be tested before it is followed.
    ClientFunction* const* function = m_clientFunctions.Get(name);
    return function ? *function : nullptr;
}

void Kernel::SetClientOption(const String& name, const String& value)
{
    // Options are taken only while at least one game is loaded; earlier calls are dropped with a
    // warning, not kept for later.
    if (!m_gameFactory || m_gameFactory->GetGames().IsEmpty())
    {
        Log::WarningF(kLogChannelDebug, "Kernel::SetClientOption called while no game is loaded, ignored.");
        return;
    }
    // The name only: a host's option can hold an account or a key, so its value stays out of the log.
    Log::MessageF(kLogChannelNone, "Client option: %s = %s", name.Chars(), "(not logged)");
    m_clientOptions.Add(name, value);
}

const String* Kernel::GetClientOption(const String& name) const { return m_clientOptions.Get(name); }
