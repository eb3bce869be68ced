/*
 * Connects the kernel, the file layer and the HTTP transfers to the cache through static functions
 * that recover the manager from user data or from a request's words. Received data passes through
 * Receive, which checks the response, collects bytes in the entry's chunks and, for entries kept
 * on disk, hands them on to be written. OnFileOpen serves the same entries, from chunks for
 * streams and temporary names and through a path and header offset for files. Both sides share the
 * entry's flags and counts under the manager's mutex, and its chunks under the entry's own mutex
 * taken after it. A forgotten entry stays in the table marked cancelled, which is how its
 * transfers learn to stop.
 */
#include <climits>
#include <unistd.h>
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileRequest.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"

namespace
{
FileManager* GetFileManager() { return Kernel::GetInstance().GetFileManager(); }

// Sets the size of a normal chunk in Receive and the room OnFileOpen reserves for a stream read.
// The constant stands in when there is no file manager.
uint32_t GetStreamBlockSize()
{
    FileManager* manager = GetFileManager();
    return manager ? manager->GetSliceSize() : FileManager::kSliceSize;
}

// The file manager's worker asks the open hook while it holds its own locks, which the frame
// thread may wait for while it holds the cache's: off the frame thread the lock is only tried,
// for a bounded time, and the file is not served this time when it stays busy.
constexpr int kLockAttempts = 50;

// Releases a mutex taken before the scope began.
struct Release
{
    Mutex& mutex;
    // OnFileOpen takes the mutex by Lock or by TryLock and has many returns; this unlocks on each
    // of them.
    ~Release() { mutex.Unlock(); }
};
}

// ---------------------------------------------------------------------------------------------
// Kernel hooks

void CacheManager::OnAddFile(const String& name, const String& url, const String& post, bool stream, void* userData)
{
    CacheManager* self = static_cast<CacheManager*>(userData);
    if (!self || url.IsEmpty()) return;
    // Relative URLs are resolved against the page the game came from; without a network
    // manager the URL is taken as given.
    const String absolute = self->m_network ? self->m_network->MakeAbsoluteURL(url, String()) : url;
    // A nameless file is registered under the URL as the game gave it, not the absolute one, so
    // asking later with the same text finds it. The last argument then marks it as a pack part.
    self->FetchFile(name.IsEmpty() ? url : name, absolute, String(), post, stream, name.IsEmpty());
}

float CacheManager::OnGetFileStatus(const String& name, void* userData)
{
    CacheManager* self = static_cast<CacheManager*>(userData);
    // The same answer as for a name that has no entry.
    if (!self || name.IsEmpty()) return -1.0f;
    return self->GetFileStatus(name, true);
}

void CacheManager::OnPauseReceiving(const String& name, void* userData)
{
    CacheManager* self = static_cast<CacheManager*>(userData);
    if (self && !name.IsEmpty()) self->PauseReceiving(name);
}

void CacheManager::OnResumeReceiving(const String& name, void* userData)
{
    CacheManager* self = static_cast<CacheManager*>(userData);
    if (self && !name.IsEmpty()) self->ResumeReceiving(name);
}

float CacheManager::OnGetSendStatus(const String& name, void* userData)
{
    CacheManager* self = static_cast<CacheManager*>(userData);
    if (!self || name.IsEmpty()) return -1.0f;
    return self->GetSendStatus(name);
}

bool CacheManager::OnWriteContent(const String& name, const Buffer& buffer, void* userData)
{
    CacheManager* self = static_cast<CacheManager*>(userData);
    return self && self->WriteContent(name, buffer);
}

bool CacheManager::OnSendFile(const String& name, const String& url, void* userData)
{
    CacheManager* self = static_cast<CacheManager*>(userData);
    return self && self->SendFile(name, url);
}

void CacheManager::ForgetEntry(CacheEntry& entry)
{
    // Expects the manager's mutex to be held. The entry stays in the table, because a running
    // transfer may still call back with its address; kCancelled tells those callbacks to stop, and
    // a later FetchFile or WriteContent clears it.
    MutexLock chunkLock(entry.m_mutex);
    entry.m_flags &= ~(CacheEntry::kReady | CacheEntry::kPreloadRequested | CacheEntry::kComplete | CacheEntry::kAvailable);
    entry.m_flags |= CacheEntry::kCancelled | CacheEntry::kHeaderPending;
    FileManager* manager = GetFileManager();
    // The file manager lets go of the path before the file is deleted; a write still queued could
    // otherwise create it again.
    if (manager && !entry.m_path.IsEmpty())
    {
        manager->UnloadFile(entry.m_path);
        manager->CancelPreload(entry.m_path);
        manager->CancelValidation(entry.m_path);
        manager->RemoveRejectedFile(entry.m_path);
        manager->CancelWrite(entry.m_path);
    }
    entry.m_expected = entry.m_sendTotal = 0;
    entry.m_sent = entry.m_received = -1;
    entry.FreeChunks();
    // Local files do not belong to the cache and are left on disk. Content files do, and are
    // deleted like downloads.
    if (entry.m_kind != CacheEntry::kKindStream && !entry.Has(CacheEntry::kLocalFile) && !entry.m_path.IsEmpty())
        FileUtils::RemoveFile(entry.m_path);
}

bool CacheManager::OnRemoveFile(const String& name, void* userData)
{
    CacheManager* self = static_cast<CacheManager*>(userData);
    if (!self) return false;
    MutexLock   lock(self->m_mutex);
    CacheEntry* entry = self->m_table ? self->m_table->Find(self->StripDataPath(name)) : nullptr;
    if (!entry) return false;
    // Requests end first, so that none goes on filling the entry while it is being reset. The
    // result says that an entry was found, not that a file was deleted.
    self->CancelRequests(*entry);
    self->ForgetEntry(*entry);
    return true;
}

void CacheManager::OnEmptyCache(void* userData)
{
    CacheManager* self = static_cast<CacheManager*>(userData);
    if (!self) return;
    {
        // Requests are not ended one by one here: ForgetEntry marks each entry cancelled, and
        // transfers notice this through IsReceivingCancelled or Receive. The lock ends with this
        // block, before EmptyDirectory runs.
        MutexLock lock(self->m_mutex);
        for (uint32_t i = 0; self->m_table && i < self->m_table->GetCount(); ++i) self->ForgetEntry(*self->m_table->GetAt(i));
    }
    self->EmptyDirectory(true);
}

// ---------------------------------------------------------------------------------------------
// File hooks

bool CacheManager::OnFileOpen(String& path, Buffer& buffer, float& progress, uint32_t& offset, uint32_t& size, void* userData)
{
    // Answers an open in one of three ways: a stream hands over the bytes that have arrived, a
    // temporary entry copies all its chunks into the buffer, and any other entry replaces the path
    // and offset so that the caller reads the file. False means the cache does not serve this
    // path.
    CacheManager* self = static_cast<CacheManager*>(userData);
    if (!self) return false;
    const bool frameThread = self->IsFrameThread();
    if (frameThread) self->m_mutex.Lock();
    else
    {
        int attempt = 0;
        while (!self->m_mutex.TryLock())
        {
            // The 50th failed try gives up without sleeping, so a busy mutex costs 49 sleeps of at
            // least a millisecond each.
            if (++attempt >= kLockAttempts) return false;
            usleep(1000);
        }
    }
    Release     release{self->m_mutex};
    CacheEntry* entry = nullptr;
    if (self->m_table && self->m_table->GetCount())
    {
        String key = self->StripDataPath(path);
        entry      = self->m_table->Find(key);
        // The caller's path may have folders in front of the registered name, so leading parts are
        // dropped until one matches: "a/b/c.png", then "b/c.png", then "c.png". The longest match
        // wins.
        for (uint32_t slash = key.Find("/"); !entry && slash != String::kNotFound; slash = key.Find("/"))
        {
            key   = String::Mid(key, slash + 1, key.GetLength() - slash - 1);
            entry = self->m_table->Find(key);
        }
    }
    // Failed downloads are marked available too, so the -2 has to be caught here.
    if (!entry || entry->Has(CacheEntry::kCancelled) || entry->m_received == -2) return false;

    // An open stream has a reader again, so Receive stops dropping its bytes.
    entry->m_flags &= ~CacheEntry::kClosed;
    const float status = entry->GetStatus(true, frameThread);
    // On entry progress is the least the caller accepts: with 0.5 asked, an unfinished entry at
    // 0.3 is refused, while one at 0.6 is served and progress becomes 0.6. An available entry
    // passes whatever its status.
    if (!entry->Has(CacheEntry::kAvailable) && status < progress) return false;
    progress = status;

    if (entry->m_kind == CacheEntry::kKindStream)
    {
        MutexLock chunkLock(entry->m_mutex);
        // Reserving happens only when there are chunks to take from. The room is what the caller
        // has not yet used up in its buffer.
        if (entry->m_chunks.GetCount()) buffer.Reserve(GetStreamBlockSize());
        uint32_t room  = buffer.GetCapacity() - buffer.GetSize();
        Buffer*  first = entry->m_chunks.GetCount() ? entry->m_chunks[0] : nullptr;
        // With too little room nothing is moved, yet the open still succeeds: a buffer of 131072
        // holding 100000 leaves 31072, below the floor, and the bytes wait for a later call.
        if (room > kStreamHandOutFloor && first && first->GetSize())
        {
            if (first->GetSize() > room)
            {
                buffer.Append(room, first->GetData());
                // Bytes handed out leave the chunk, so the next call goes on exactly where this
                // one stopped.
                first->RemoveHead(room);
            }
            else
            {
                const uint32_t moved = first->GetSize();
                buffer.Append(moved, first->GetData());
                first->Empty(false);
                room -= moved;
                Buffer* second = entry->m_chunks.GetCount() > 1 ? entry->m_chunks[1] : nullptr;
                // The rest of the room is filled from the next chunk. With room for 65536 and
                // 40000 bytes in the first, 25536 are left; a second chunk of 30000 gives those
                // and keeps 4464.
                if (room && second && second->GetSize())
                {
                    const uint32_t take = second->GetSize() < room ? second->GetSize() : room;
                    buffer.Append(take, second->GetData());
                    second->RemoveHead(take);
                }
                // While the download runs, Receive drops the drained first chunk when more data
                // comes. Once the entry is available no delivery may follow, so it is dropped
                // here.
                if (entry->Has(CacheEntry::kAvailable) && entry->m_chunks.GetCount() > 1) entry->RemoveChunkAt(0);
            }
        }
        // The size expected for the whole stream, not the number of bytes handed over by this
        // call.
        size = uint32_t(entry->m_expected);
        return true;
    }
    if (entry->m_kind == CacheEntry::kKindTemporary)
    {
        MutexLock chunkLock(entry->m_mutex);
        // Copies without removing, unlike a stream, so a temporary entry can be opened again and
        // again.
        buffer.Empty(false);
        for (uint32_t i = 0; i < entry->m_chunks.GetCount(); ++i)
            if (Buffer* chunk = entry->m_chunks[i]) buffer.Append(chunk->GetSize(), chunk->GetData());
        offset = entry->m_headerSize;
        size   = uint32_t(entry->m_expected);
        return true;
    }
    size = uint32_t(entry->m_expected);
    // An open from the start is sent to the entry's real file, behind its header. With any other
    // offset the caller's path and offset stay as they were.
    if (offset == 0)
    {
        offset = entry->m_headerSize;
        path.Assign(entry->m_path);
    }
    return true;
}

bool CacheManager::OnFileClose(const String& path, void* userData)
{
    CacheManager* self = static_cast<CacheManager*>(userData);
    if (!self) return false;
    MutexLock   lock(self->m_mutex);
    CacheEntry* entry = self->m_table ? self->m_table->Find(self->StripDataPath(path)) : nullptr;
    if (!entry) return false;
    // Only marks the entry. Receive uses the mark to drop the bytes of a stream that is kept in
    // memory and has no reader.
    entry->m_flags |= CacheEntry::kClosed;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Transfer callbacks

int32_t CacheManager::Receive(bool pack, const uint8_t* data, int32_t length, int64_t total, bool complete,
                              const String& header, CacheEntry& entry)
{
    // Runs with the manager's mutex held, for each delivery of a transfer. It settles failure and
    // cancellation, then the response header, then stores the bytes, writes them out and updates
    // the status. The result steers the transfer: one of the kTransfer codes, or a positive number
    // to ask for more.
    if (length == kTransferFailed) return FailDownload(entry, false);
    if (entry.Has(CacheEntry::kCancelled))
    {
        MutexLock chunkLock(entry.m_mutex);
        if (entry.m_chunks.GetCount() && entry.m_chunks[0]) entry.m_chunks[0]->Empty(true);
        entry.m_received = entry.m_expected = 0;
        entry.m_flags &= ~(CacheEntry::kComplete | CacheEntry::kAvailable);
        return kTransferDone;
    }

    // Decides whether the bytes go to disk. Temporary entries never do; a stream does only when it
    // came through the pack callback.
    const bool written = pack ? entry.m_kind != CacheEntry::kKindTemporary
                              : entry.m_kind != CacheEntry::kKindTemporary && entry.m_kind != CacheEntry::kKindStream;
    // The check is skipped once kResponseChecked is set; BeginDownload clears that flag for each
    // new download.
    if (!header.IsEmpty() && !entry.Has(CacheEntry::kResponseChecked) &&
        (pack || (entry.m_kind != CacheEntry::kKindTemporary && entry.m_kind != CacheEntry::kKindStream)))
    {
        if (m_revalidate)
        {
            if (entry.CheckCacheHeader(header))
            {
                PakFile check;
                // A matching header is enough for a plain file, but a pack on disk must also pass
                // validation.
                if (!pack || check.Validate(entry.m_path, false, entry.m_headerSize, true))
                {
                    // The copy on disk is the server's: the body is not needed.
                    entry.m_flags = (entry.m_flags & ~CacheEntry::kHeaderPending) | CacheEntry::kAvailable;
                    return kTransferDone;
                }
                // A copy that fails validation is deleted, and the download goes on as a new file
                // with its header still to be written.
                FileUtils::RemoveFile(entry.m_path);
                entry.m_flags = (entry.m_flags & ~CacheEntry::kAvailable) | CacheEntry::kHeaderPending;
            }
            else entry.m_flags |= CacheEntry::kHeaderPending;
        }
        else if (!pack) entry.CheckCacheHeader(header);
    }

    const bool given = data && length > 0;
    // A paused entry takes nothing: the request asks again for every byte not taken, so bytes
    // stored now would be written twice.
    if (given && entry.Has(CacheEntry::kPaused)) return kTransferPause;
    bool tooLarge = false;
    if (given)
    {
        const uint32_t block = GetStreamBlockSize();
        MutexLock      chunkLock(entry.m_mutex);
        // Nobody reads a closed stream any more, unless its bytes go to disk.
        const bool drop = entry.m_kind == CacheEntry::kKindStream && entry.Has(CacheEntry::kClosed) &&
                          entry.m_chunks.GetCount() && !written;
        // The memory limit concerns only entries that are not written out; the others pass their
        // bytes on to disk.
        if (!drop && !written)
        {
            uint64_t held = 0;
            for (uint32_t i = 0; i < entry.m_chunks.GetCount(); ++i) held += entry.m_chunks[i] ? entry.m_chunks[i]->GetSize() : 0;
            // Summed in 64 bits so it cannot wrap. The limit is 67108864 bytes: with 67000000
            // held, a delivery of 200000 fails the download.
            tooLarge = held + uint32_t(length) > kMaxHeldInMemory;
        }
        if (!drop && !tooLarge)
        {
            Buffer* last = entry.m_chunks.GetCount() ? entry.m_chunks[entry.m_chunks.GetCount() - 1] : nullptr;
            // A delivery is never split between chunks. With blocks of 65536, 8000 bytes do not
            // fit behind 60000 and start a new chunk, and a delivery of 100000 gets a chunk of its
            // own size.
            if (!last || uint64_t(last->GetSize()) + uint32_t(length) > block)
            {
                last = entry.AddChunk(uint32_t(length) > block ? uint32_t(length) : block);
                // Leaves before m_received is raised, so bytes that were not stored are not
                // counted.
                if (!last) return kTransferRetry;
            }
            if (!last->Append(uint32_t(length), data)) return kTransferRetry;
            // A reader empties the first chunk but leaves it in place while the download runs.
            // Removing it brings the next unread bytes to the front, where OnFileOpen looks.
            if (entry.m_chunks.GetCount() > 1 && entry.m_chunks[0] != last && entry.m_chunks[0] &&
                entry.m_chunks[0]->GetSize() == 0)
                entry.RemoveChunkAt(0);
        }
    }

    // Waits until the block above has released the chunk mutex, which FailDownload takes itself.
    if (tooLarge) return FailDownload(entry, false);
    // Bytes dropped for a closed stream count as well, so its progress still reaches the end.
    entry.m_received += given ? length : 0;
    if (given && written)
    {
        if (entry.Has(CacheEntry::kHeaderPending))
        {
            // The start of the file goes through SaveCacheHeader. The first chunk is emptied only
            // if that succeeds; otherwise its bytes stay held.
            if (entry.SaveCacheHeader(m_today, true))
            {
                MutexLock chunkLock(entry.m_mutex);
                if (entry.m_chunks.GetCount() && entry.m_chunks[0]) entry.m_chunks[0]->Empty(false);
            }
        }
        else
        {
            MutexLock chunkLock(entry.m_mutex);
            Buffer*   first   = entry.m_chunks.GetCount() ? entry.m_chunks[0] : nullptr;
            FileManager* manager = GetFileManager();
            // Every chunk goes with the write: a delivery larger than a chunk fills several, and
            // writing only the first would let the others pile up with the file's size.
            uint32_t held = 0;
            for (uint32_t i = 0; i < entry.m_chunks.GetCount(); ++i) held += entry.m_chunks[i] ? entry.m_chunks[i]->GetSize() : 0;
            // Small deliveries are collected to avoid many short writes: 200000 held bytes wait,
            // 270000 exceed the threshold of 262144 and go out. The last delivery goes out
            // whatever its size.
            if (first && held && manager && (complete || held > kWriteThreshold))
            {
                // One request per entry is reused for all its writes. It is created already done
                // so that it passes the test below the first time.
                if (!entry.m_writeRequest && (entry.m_writeRequest = VEK_NEW(FileRequest, kMemoryTagCache)))
                {
                    entry.m_writeRequest->path  = entry.m_path;
                    entry.m_writeRequest->flags = FileRequest::kOwnedByCaller | FileRequest::kDone;
                }
                // While the previous write is still running its data must not be touched, so the
                // new bytes stay in the chunks until a later delivery finds the request done.
                if (entry.m_writeRequest && entry.m_writeRequest->Has(FileRequest::kDone))
                {
                    entry.m_writeRequest->data.Empty(false);
                    entry.m_writeRequest->data.Reserve(held);
                    for (uint32_t i = 0; i < entry.m_chunks.GetCount(); ++i)
                        if (Buffer* chunk = entry.m_chunks[i]) entry.m_writeRequest->data.Append(chunk->GetSize(), chunk->GetData());
                    // Appended after the header the first write laid down.
                    entry.m_writeRequest->parameter = 1;
                    // The chunks are cleared only once the write is queued; if queuing fails they
                    // still hold the bytes.
                    if (manager->QueueWriteRequest(entry.m_writeRequest))
                    {
                        first->Empty(false);
                        while (entry.m_chunks.GetCount() > 1) entry.RemoveChunkAt(entry.m_chunks.GetCount() - 1);
                        entry.m_flags |= CacheEntry::kWriting;
                    }
                }
            }
        }
    }
    int64_t declared = 0;
    // If the header declares 1000 bytes and the transfer completes with 900, the download fails.
    // Without a declared length this test is skipped.
    if (complete && HTTPRequest::GetHeaderField(header, HTTPRequest::kFieldLength, &declared) && entry.m_received < declared)
    {
        // The server cut the body off (the transfer ended at its time-out): what arrived is no
        // file, on disk or in memory.
        return FailDownload(entry, written);
    }
    entry.SetReceived(entry.m_received, total, complete);
    // Availability is decided anew with each delivery, from the end of the transfer and the count
    // together. A total of 0 or less is met by any count.
    entry.m_flags &= ~CacheEntry::kAvailable;
    if (complete && entry.m_received >= total) entry.m_flags |= CacheEntry::kAvailable;
    if (entry.Has(CacheEntry::kAvailable)) return kTransferDone;
    if (entry.Has(CacheEntry::kPaused)) return kTransferPause;
    // Any count above 0 asks for more; a 64-bit count is held at the largest.
    return entry.m_received < INT32_MAX - 3 ? int32_t(entry.m_received + 3) : INT32_MAX;
}

int32_t CacheManager::FailDownload(CacheEntry& entry, bool removeFile)
{
    // Marks the entry finished as well as failed, so that nobody waits for it any longer. It
    // returns the failure code for the caller to pass straight on to the transfer.
    MutexLock chunkLock(entry.m_mutex);
    entry.m_flags |= CacheEntry::kAvailable | CacheEntry::kComplete;
    entry.m_received = entry.m_expected = -2;
    entry.FreeChunks();
    if (removeFile && !entry.m_path.IsEmpty() && !entry.Has(CacheEntry::kLocalFile))
    {
        // A write still queued could bring the partial file back after its removal, so it is
        // cancelled first.
        if (FileManager* manager = GetFileManager()) manager->CancelWrite(entry.m_path);
        FileUtils::RemoveFile(entry.m_path);
    }
    return kTransferFailed;
}

namespace
{
// The words are plain addresses, so an entry and its manager must outlive the requests that carry
// them.
CacheEntry*   EntryOf(uintptr_t word) { return reinterpret_cast<CacheEntry*>(word); }
CacheManager* ManagerOf(uintptr_t word) { return reinterpret_cast<CacheManager*>(word); }
}

int32_t CacheManager::OnReceivePackData(const uint8_t* data, int32_t length, int64_t total, bool complete, const char* header,
                                        uintptr_t entryWord, uintptr_t managerWord)
{
    CacheEntry*   entry = EntryOf(entryWord);
    CacheManager* self  = ManagerOf(managerWord);
    if (!entry || !self) return kTransferFailed;
    // Held for the whole of Receive, which relies on it when it changes the entry's state. A null
    // header becomes an empty string, and the response check is then skipped.
    MutexLock lock(self->m_mutex);
    return self->Receive(true, data, length, total, complete, String(header ? header : ""), *entry);
}

int32_t CacheManager::OnReceiveFileData(const uint8_t* data, int32_t length, int64_t total, bool complete, const char* header,
                                        uintptr_t entryWord, uintptr_t managerWord)
{
    CacheEntry*   entry = EntryOf(entryWord);
    CacheManager* self  = ManagerOf(managerWord);
    // Differs from the pack callback only in the flag given to Receive: streams are not written to
    // disk, and a stored copy is accepted on its header alone.
    if (!entry || !self) return kTransferFailed;
    MutexLock lock(self->m_mutex);
    return self->Receive(false, data, length, total, complete, String(header ? header : ""), *entry);
}

uint32_t CacheManager::IsReceivingPaused(uintptr_t entryWord, uintptr_t managerWord)
{
    CacheEntry*   entry = EntryOf(entryWord);
    CacheManager* self  = ManagerOf(managerWord);
    // Without an entry there is nothing to hold back, so the answer is not paused.
    if (!entry || !self) return 0;
    MutexLock lock(self->m_mutex);
    return entry->Has(CacheEntry::kPaused) ? 1 : 0;
}

bool CacheManager::IsReceivingCancelled(uintptr_t entryWord, uintptr_t managerWord)
{
    CacheEntry*   entry = EntryOf(entryWord);
    CacheManager* self  = ManagerOf(managerWord);
    // Without an entry nobody can use the data, so the transfer is told to stop.
    if (!entry || !self) return true;
    MutexLock lock(self->m_mutex);
    return entry->Has(CacheEntry::kCancelled);
}

int32_t CacheManager::OnSendProgress(const uint8_t*, int32_t count, int64_t, bool complete, const char*, uintptr_t entryWord,
                                     uintptr_t managerWord)
{
    CacheEntry*   entry = EntryOf(entryWord);
    CacheManager* self  = ManagerOf(managerWord);
    if (!entry || !self) return kTransferFailed;
    MutexLock lock(self->m_mutex);
    // A host that moves the transfers itself reports nothing back: the send counts as done.
    HTTPConnectionManager* http = self->GetHTTP();
    // Reports the full size as sent, so the send status still reaches its end.
    if (http && http->HasStartHooks())
    {
        entry->SetSent(entry->m_sendTotal, true);
        return kTransferDone;
    }
    if (count == kTransferFailed)
    {
        // Records the same -2 that SendFile stores when a request cannot be queued.
        entry->SetSent(-2, false);
        return kTransferFailed;
    }
    // Reaching the total ends the send even before the transfer reports completion. Of 1000 bytes,
    // a count of 400 returns 403 to ask for more, and 1000 counts as complete.
    entry->SetSent(count, complete || count >= entry->m_sendTotal);
    return entry->Has(CacheEntry::kSendDone) ? kTransferDone : count + 3;
}
