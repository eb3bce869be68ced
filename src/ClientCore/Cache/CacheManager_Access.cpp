/*
 * Turns names into cache entries and carries out the work asked of them: fetching, status, content
 * writes, sends and pausing. A name is searched in the table first; FetchFile and GetFileStatus
 * let LookupEntry build a missing entry from what is on disk. From there a network URL becomes a
 * queued request whose data arrives later in the transfer callbacks, while a local file or a
 * content write is settled before the call returns. The outcome is kept in the entry's flags and
 * its received and expected counts, where -1 with 0 means nothing is there and -2 in both means
 * failure. The manager's mutex is taken first and an entry's chunk mutex inside it.
 */
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"

namespace
{
FileManager* GetFileManager() { return Kernel::GetInstance().GetFileManager(); }

// FTP counts as a network URL so that FetchFile refuses it in the network branch and reports a
// failure, instead of trying it as a local path.
bool IsNetworkURL(const String& url)
{
    return url.StartsWith("http://") || url.StartsWith("https://") || url.StartsWith("ftp://");
}
}

// Only searches, so asking for an unknown name registers nothing, unlike FindOrLookup. The mutex
// covers the search alone; it is released before the caller uses the pointer.
CacheEntry* CacheManager::FindEntry(const String& name)
{
    MutexLock lock(m_mutex);
    return m_table ? m_table->Find(name) : nullptr;
}

// Called with the mutex held.
CacheEntry* CacheManager::LookupEntry(const String& name, bool mount)
{
    // Builds an entry for a name the table lacks and decides from the disk whether it can be
    // served now. The order is the download path, then a content file of this site; if neither
    // serves, the entry is still registered, as unavailable, so that a download can fill it.
    if (!m_table) return nullptr;
    CacheEntry* entry = VEK_NEW(CacheEntry, kMemoryTagCache);
    if (!entry) return nullptr;
    entry->m_name.Assign(name);
    entry->m_kind  = GetKindFromName(name, CacheEntry::kKindOther);
    entry->m_path  = GetCacheFilePath(name);
    entry->m_today = m_today;

    bool available = false;
    // Temporary and stream entries are served from their chunks, so the disk is not searched for
    // them.
    if (entry->m_kind != CacheEntry::kKindTemporary && entry->m_kind != CacheEntry::kKindStream)
    {
        const bool exists = !entry->m_path.IsEmpty() && FileUtils::FileExists(entry->m_path);
        // The path decides how a file is judged: inside the cache directory it needs a cache
        // header, elsewhere it may be a plain local file.
        if (exists && entry->m_path.StartsWith(m_cacheDirectory))
        {
            // A download is served only with its header.
            if (entry->LoadCacheHeader())
            {
                // A header saved on another day is marked pending, which makes Receive save a new
                // one with the next data that goes to disk.
                if (entry->m_day == m_today) entry->m_flags &= ~CacheEntry::kHeaderPending;
                else entry->m_flags |= CacheEntry::kHeaderPending;
                // With revalidation on, even a good copy stays unavailable, so FetchFile does not
                // return early and Receive can compare the server's header with the stored one.
                available = !m_revalidate;
            }
        }
        else if (exists)
        {
            entry->m_headerSize = 0;
            // A file outside the cache directory is served from its first byte when it carries no
            // cache header. One that does carry such a header is left unavailable here.
            if (!entry->LoadCacheHeader())
            {
                entry->m_flags = (entry->m_flags & ~CacheEntry::kHeaderPending) | CacheEntry::kLocalFile;
                available      = true;
            }
        }
        // Content is looked for only when no file exists at the download path, so an existing
        // download hides content of the same name.
        if (!available && !exists && !name.StartsWith("file://"))
        {
            // A file the game wrote under this name in this site.
            String content = GetContentFilePath(name);
            if (FileUtils::FileExists(content))
            {
                // IsContentFile is given no path and judges the entry itself, so the entry points
                // at the content file during the check and gets its download path back if the
                // check fails.
                String downloadPath(entry->m_path);
                entry->m_path.Assign(content);
                if (entry->IsContentFile())
                {
                    entry->m_flags &= ~CacheEntry::kHeaderPending;
                    entry->m_content = true;
                    available        = true;
                }
                else
                {
                    entry->m_path.Assign(downloadPath);
                    entry->m_headerSize = 0;
                }
            }
        }
    }

    if (available)
    {
        entry->m_flags |= CacheEntry::kComplete | CacheEntry::kAvailable;
        // 1 of 1 marks a whole file without reading its size; it is not a byte count.
        entry->m_received = entry->m_expected = 1;
        // Without a site nothing is mounted here. A mount that fails without leaving a preload
        // requested makes the entry unavailable again, so the block below resets it.
        if (mount && !m_site.IsEmpty() && !entry->Has(CacheEntry::kReady))
        {
            // A pack mounted here is ready: the status must not mount it a second time.
            if (entry->MountPack()) entry->m_flags |= CacheEntry::kReady;
            else if (!entry->Has(CacheEntry::kPreloadRequested)) available = false;
        }
    }
    if (!available)
    {
        entry->m_flags &= ~(CacheEntry::kComplete | CacheEntry::kAvailable);
        entry->m_received = -1;
        entry->m_expected = 0;
        CreateDirectoryOnce();
    }
    if (entry->m_kind == CacheEntry::kKindPack || entry->m_kind == CacheEntry::kKindPackPart)
    {
        // Packs and pack parts of the start pack, where the site is empty, count as ready without
        // a mount. In a game's site they are ready only if the mount above succeeded.
        if (entry->Has(CacheEntry::kReady) || m_site.IsEmpty()) entry->m_flags |= CacheEntry::kReady;
        else entry->m_flags &= ~CacheEntry::kReady;
    }
    // The table has the entry only once Add succeeds; until then it belongs to this method, which
    // deletes it on failure.
    if (!m_table->Add(name, entry))
    {
        VEK_DELETE(entry);
        return nullptr;
    }
    return entry;
}

CacheEntry* CacheManager::FindOrLookup(const String& name, bool mount)
{
    if (!m_table) return nullptr;
    CacheEntry* entry = m_table->Find(name);
    return entry ? entry : LookupEntry(name, mount);
}

void CacheManager::BeginDownload(CacheEntry& entry, bool stream)
{
    // Must come before the path changes below, because the file manager knows the old file by its
    // old path.
    if (FileManager* manager = GetFileManager()) manager->UnloadFile(entry.m_path);
    // A download never lands on a game's content file.
    if (entry.m_content)
    {
        entry.m_path       = GetCacheFilePath(entry.m_name);
        entry.m_content    = false;
        entry.m_headerSize = 0;
    }
    entry.m_received = entry.m_expected = 0;
    entry.m_flags &= ~(CacheEntry::kReady | CacheEntry::kPreloadRequested | CacheEntry::kComplete |
                       CacheEntry::kAvailable | CacheEntry::kResponseChecked | CacheEntry::kLocalFile);
    // Makes Receive start the file through SaveCacheHeader; later data is appended behind that
    // header.
    entry.m_flags |= CacheEntry::kHeaderPending;
    // The flag can only turn an entry into a stream. Without it the entry keeps the kind it had,
    // even if that is already a stream.
    if (stream) entry.m_kind = CacheEntry::kKindStream;
}

void CacheManager::FetchFile(const String& name, const String& url, const String& cookie, const String& post, bool stream,
                             bool noLocalName)
{
    // The entry is registered under the name, or under the URL when the name is empty. A network
    // fetch returns once the request is queued or has failed to queue; a local file is resolved,
    // marked and mounted before the return.
    MutexLock lock(m_mutex);
    if (url.IsEmpty() || !m_table) return;
    const String& key   = name.IsEmpty() ? url : name;
    CacheEntry*   entry = m_table->Find(key);
    if (entry)
    {
        // A download still running for this name ends before the entry starts again.
        CancelRequests(*entry);
        MutexLock chunkLock(entry->m_mutex);
        entry->m_flags &= ~(CacheEntry::kClosed | CacheEntry::kCancelled);
        // Data of an earlier fetch must not mix with the new one. The first chunk is emptied and
        // kept for reuse, the others are removed from the end so the remaining indexes stay valid.
        if (entry->m_chunks.GetCount())
        {
            if (entry->m_chunks[0]) entry->m_chunks[0]->Empty(false);
            while (entry->m_chunks.GetCount() > 1) entry->RemoveChunkAt(entry->m_chunks.GetCount() - 1);
        }
    }
    else if (!(entry = LookupEntry(key, true))) return;

    if (noLocalName) entry->m_kind = CacheEntry::kKindPackPart;
    // An available pack or pack part is not fetched twice. Content the game wrote under the name
    // does not count as the pack, and entries of other kinds are fetched again even when
    // available.
    if (entry->Has(CacheEntry::kAvailable) && !entry->m_content &&
        (entry->m_kind == CacheEntry::kKindPack || entry->m_kind == CacheEntry::kKindPackPart || noLocalName))
        return;

    if (IsNetworkURL(url))
    {
        BeginDownload(*entry, stream);
        HTTPConnectionManager* http = GetHTTP();
        bool                   queued = false;
        if (url.StartsWith("ftp://"))
            // The HTTP client speaks HTTP only: asked of an FTP host's port 80, it would not get the file.
            Log::WarningF(kLogChannelNone, "Cache cannot fetch %s: only HTTP transfers are supported", url.Chars());
        else if (!http)
            // Without HTTP connections no request can be made: the entry reports failure
            // rather than waiting for ever.
            Log::WarningF(kLogChannelNone, "No HTTP connection manager: %s cannot be fetched", url.Chars());
        else
        {
            // The kind is read after BeginDownload, which may have made it a stream. A named pack
            // fetched as a stream therefore uses OnReceiveFileData and stays in memory, while a
            // nameless one uses OnReceivePackData and is also written to disk.
            const HTTPDataCallback data = noLocalName || entry->m_kind == CacheEntry::kKindPack || entry->m_kind == CacheEntry::kKindPackPart
                                              ? &OnReceivePackData
                                              : &OnReceiveFileData;
            const uintptr_t entryWord = reinterpret_cast<uintptr_t>(entry), selfWord = reinterpret_cast<uintptr_t>(this);
            if (post.IsEmpty())
                queued = http->CreateGetRequest(url, cookie, data, entryWord, selfWord, &IsReceivingPaused, entryWord, selfWord,
                                                &IsReceivingCancelled, entryWord, selfWord);
            else
            {
                // Post data is gathered in the connection manager before the request is made, so
                // earlier data is cleared to keep it out of this one.
                http->ClearPostData();
                http->AppendPostText(post);
                queued = http->CreatePostRequest(url, cookie, data, entryWord, selfWord, &IsReceivingPaused, entryWord, selfWord,
                                                 &IsReceivingCancelled, entryWord, selfWord);
            }
        }
        // Covers all three ways to end without a request. The flags say finished and the -2 says
        // failed, so anything testing kAvailable must also test for -2, as SendFile and OnFileOpen
        // do.
        if (!queued)
        {
            entry->m_flags |= CacheEntry::kAvailable | CacheEntry::kComplete;
            entry->m_received = entry->m_expected = -2;
        }
        return;
    }

    String source(url.StartsWith("file://") ? String::Mid(url, 7, url.GetLength() - 7) : url);
    String resolved;
    bool   found = ResolveLocalPath(source, resolved) && FileUtils::FileExists(resolved);
    // If the path as given leads nowhere, it is tried below the data path and then below the
    // application data directory. Each candidate passes ResolveLocalPath again, since joining can
    // produce a path outside the permitted directories.
    for (int attempt = 0; attempt < 2 && !found; ++attempt)
    {
        String candidate(attempt == 0 ? Kernel::GetInstance().GetDataPath() : SystemInfo::GetApplicationDataDirectory());
        if (candidate.IsEmpty()) continue;
        candidate.AppendChar('/');
        candidate.Append(source);
        found = ResolveLocalPath(candidate, resolved) && FileUtils::FileExists(resolved);
    }
    entry->m_headerSize = 0;
    entry->m_content    = false;
    if (!found)
    {
        // A missing file leaves the entry registered but unavailable. kLocalFile keeps ForgetEntry
        // from deleting whatever the path names.
        entry->m_flags = (entry->m_flags & ~(CacheEntry::kComplete | CacheEntry::kAvailable | CacheEntry::kHeaderPending)) |
                         CacheEntry::kLocalFile;
        entry->m_received = -1;
        entry->m_expected = 0;
        return;
    }
    entry->m_flags = (entry->m_flags & ~CacheEntry::kHeaderPending) | CacheEntry::kComplete | CacheEntry::kAvailable |
                     CacheEntry::kLocalFile;
    entry->m_path.Assign(resolved);
    entry->m_received = entry->m_expected = 1;
    // OnFileOpen and SendFile read temporary entries from chunks and not from the path, so the
    // file has to be loaded into one.
    if (entry->m_kind == CacheEntry::kKindTemporary)
    {
        MutexLock chunkLock(entry->m_mutex);
        Buffer* last = entry->m_chunks.GetCount() ? entry->m_chunks[entry->m_chunks.GetCount() - 1] : nullptr;
        if (!last) last = entry->AddChunk(0);
        if (last)
        {
            last->Empty(false);
            last->LoadFile(resolved.Chars(), 0, 0);
        }
    }
    // LookupEntry may already have mounted the pack and set kReady; a second mount is avoided.
    if (!entry->Has(CacheEntry::kReady)) entry->MountPack();
}

float CacheManager::GetFileStatus(const String& name, bool mount)
{
    // Asking for an unknown name registers an entry for it; -1 comes back only if none could be
    // made. Mounting needs both the caller's wish and m_mountPacks.
    MutexLock   lock(m_mutex);
    // A status asked without mounting (a game pack the client loads itself) mounts nothing,
    // also when the entry is first looked up.
    CacheEntry* entry = FindOrLookup(name, mount && m_mountPacks);
    if (!entry) return -1.0f;
    return entry->GetStatus(mount && m_mountPacks);
}

bool CacheManager::WriteContent(const String& name, const Buffer& buffer)
{
    // Stores a game's bytes under a name, creating the entry if needed. Temporary names keep them
    // in a chunk; others are written to the site's content file behind a tag before the call
    // returns.
    MutexLock lock(m_mutex);
    if (!m_table) return false;
    CacheEntry* entry = m_table->Find(name);
    if (!entry)
    {
        entry = VEK_NEW(CacheEntry, kMemoryTagCache);
        if (!entry) return false;
        entry->m_today = m_today;
        if (!m_table->Add(name, entry))
        {
            VEK_DELETE(entry);
            return false;
        }
    }
    entry->m_name.Assign(name);
    // A name that tells no kind keeps the kind the entry already has.
    entry->m_kind = GetKindFromName(name, entry->m_kind);
    const bool temporary = entry->m_kind == CacheEntry::kKindTemporary;
    String path = temporary ? GetCacheFilePath(name) : GetContentFilePath(name);
    // Only content needs a path, as temporary data never leaves memory here.
    if (path.IsEmpty() && !temporary)
    {
        Log::WarningF(kLogChannelNone, "Cannot write cache content : %s", name.Chars());
        return false;
    }
    entry->m_path.Assign(path);
    entry->m_content = !temporary;
    // Clearing kCancelled lets a name removed earlier be used again.
    entry->m_flags   = (entry->m_flags & ~(CacheEntry::kHeaderPending | CacheEntry::kCancelled | CacheEntry::kLocalFile)) |
                     CacheEntry::kAvailable;

    MutexLock chunkLock(entry->m_mutex);
    Buffer* last = entry->m_chunks.GetCount() ? entry->m_chunks[entry->m_chunks.GetCount() - 1] : nullptr;
    if (!last) last = entry->AddChunk(0);
    if (!last) return false;
    const int32_t size = int32_t(buffer.GetSize());
    // The counts cover the game's bytes without the tag: 10 bytes written give 10 of 10, though
    // the file holds 14.
    entry->m_received = entry->m_expected = size;
    last->Empty(false);
    if (temporary)
    {
        if (size) last->Append(buffer.GetSize(), buffer.GetData());
        return true;
    }
    CreateDirectoryOnce();
    // Readers skip this many bytes, so it has to match the tag appended next.
    entry->m_headerSize = CacheEntry::kContentHeaderSize;
    last->Append(4, CacheEntry::kContentTag);
    if (size) last->Append(buffer.GetSize(), buffer.GetData());
    // Written at once: an asynchronous write still queued for the path would come after.
    if (FileManager* manager = GetFileManager()) manager->CancelWrite(path);
    const bool written = FileUtils::WriteFile(0, path, *last);
    // The bytes are handed over with the tag in front, so the preloaded copy and the file are read
    // with the same header size.
    if (FileManager* manager = GetFileManager()) manager->AddPreloadedFile(path, last->GetSize(), last->GetData(), 1);
    entry->m_flags |= CacheEntry::kReady;
    last->Empty(false);
    if (!written)
    {
        // Nothing is reported stored that is not.
        entry->m_flags &= ~CacheEntry::kAvailable;
        entry->m_received = -1;
        entry->m_expected = 0;
        Log::WarningF(kLogChannelNone, "Cannot write cache content : %s", name.Chars());
    }
    return written;
}

bool CacheManager::SendFile(const String& nameIn, const String& url)
{
    MutexLock lock(m_mutex);
    const String name = StripDataPath(nameIn);
    if (!m_table) return false;
    CacheEntry* entry = m_table->Find(name);
    // A failed download also carries kAvailable, so the -2 has to be tested separately.
    if (!entry || !entry->Has(CacheEntry::kAvailable) || entry->Has(CacheEntry::kCancelled) || entry->m_received == -2)
        return false;

    Buffer content;
    bool   fromChunk = entry->m_kind == CacheEntry::kKindTemporary;
    if (fromChunk)
    {
        MutexLock chunkLock(entry->m_mutex);
        if (!entry->m_chunks.GetCount() || !entry->m_chunks[0] || !entry->m_chunks[0]->GetSize()) return false;
        content.Assign(*entry->m_chunks[0]);
    }
    else
    {
        FileManager* manager = GetFileManager();
        // The file manager's copy is preferred to the disk. Both reads start behind the header, so
        // neither the cache header nor the content tag is sent.
        bool loaded = manager && manager->GetPreloadedFile(entry->m_path, content, entry->m_headerSize, 0);
        if (!loaded) content.LoadFile(entry->m_path.Chars(), entry->m_headerSize, 0);
    }

    if (url.StartsWith("file://"))
    {
        // An embedded player (client mode 0, also without a network manager) copies out only
        // the game's own content; the other modes any available entry.
        const bool   anyEntry = m_network && m_network->GetClientMode() != 0;
        String       target;
        const String local   = String::Mid(url, 7, url.GetLength() - 7);
        // Content is recognised by its header size, which WriteContent sets.
        bool         allowed = anyEntry || fromChunk || entry->m_headerSize == CacheEntry::kContentHeaderSize;
        // A script must not write outside the data folder, nor replace what the player reads
        // at its start.
        if (allowed && !(ResolveLocalPath(local, target) && IsSendTarget(target)))
        {
            Log::WarningF(kLogChannelNone, "Cache refuses send target : %s", local.Chars());
            allowed = false;
        }
        if (allowed)
        {
            uint32_t slash = target.FindLastOf("/\\");
            // Creates the parent directory first: for "/data/out/a.txt" the last slash is at 9,
            // which gives "/data/out". A slash at 0 is the root and needs no creating.
            if (slash != String::kNotFound && slash > 0) FileUtils::CreateDirectory(0, String::Left(target, slash));
            allowed = FileUtils::WriteFile(0, target, content);
        }
        if (!allowed)
        {
            // A refused target and a failed write end alike, so the send status reports failure in
            // both cases.
            entry->m_sent = entry->m_sendTotal = -2;
            entry->m_flags &= ~CacheEntry::kSendDone;
            return false;
        }
        entry->m_sent = entry->m_sendTotal = int32_t(content.GetSize());
        entry->m_flags |= CacheEntry::kSendDone;
        return true;
    }
    HTTPConnectionManager* http = GetHTTP();
    if (!http)
    {
        // Uploads go through the network manager's HTTP connections; without them the send fails.
        Log::WarningF(kLogChannelNone, "No HTTP connection manager: %s cannot be sent", name.Chars());
        entry->m_sent = entry->m_sendTotal = -2;
        entry->m_flags &= ~CacheEntry::kSendDone;
        return false;
    }
    // Set before the request is made, because OnSendProgress compares its count with m_sendTotal
    // to tell when the send is done.
    entry->m_sent      = 0;
    entry->m_sendTotal = int32_t(content.GetSize());
    entry->m_flags &= ~CacheEntry::kSendDone;
    const uintptr_t entryWord = reinterpret_cast<uintptr_t>(entry), selfWord = reinterpret_cast<uintptr_t>(this);
    bool            queued = false;
    if (fromChunk)
    {
        // A temporary entry goes as a form field.
        http->AddPostData(String("DVContent"), content);
        queued = http->CreatePostRequest(url, String(), &OnSendProgress, entryWord, selfWord);
    }
    else
    {
        // Only the last part of the name is sent as the file name: in "maps/a.dat" the slash is at
        // 4, so the 5 characters from 5 on give "a.dat".
        const uint32_t slash = name.FindLast("/");
        const String   fileName = slash == String::kNotFound ? name : String::Mid(name, slash + 1, name.GetLength() - slash - 1);
        queued = http->CreateFilePostRequest(url, String(), content, fileName, &OnSendProgress, entryWord, selfWord, nullptr, 0, 0,
                                             &IsReceivingCancelled, entryWord, selfWord);
    }
    if (!queued)
    {
        entry->m_sent = entry->m_sendTotal = -2;
        return false;
    }
    return true;
}

uint16_t CacheManager::GetHeaderSize(const String& name)
{
    // 0 stands both for an unknown name and for an entry without a header.
    MutexLock   lock(m_mutex);
    CacheEntry* entry = m_table ? m_table->Find(name) : nullptr;
    return entry ? entry->m_headerSize : 0;
}

float CacheManager::GetSendStatus(const String& name)
{
    MutexLock   lock(m_mutex);
    CacheEntry* entry = m_table ? m_table->Find(name) : nullptr;
    return entry ? entry->GetSendStatus() : -1.0f;
}

void CacheManager::PauseReceiving(const String& name)
{
    // Only sets a flag, which Receive and IsReceivingPaused consult during the transfer. An
    // unknown name is ignored.
    MutexLock lock(m_mutex);
    if (CacheEntry* entry = m_table ? m_table->Find(name) : nullptr) entry->m_flags |= CacheEntry::kPaused;
}

void CacheManager::ResumeReceiving(const String& name)
{
    // Starts no request itself; the transfer goes on once IsReceivingPaused answers 0.
    MutexLock lock(m_mutex);
    if (CacheEntry* entry = m_table ? m_table->Find(name) : nullptr) entry->m_flags &= ~CacheEntry::kPaused;
}
