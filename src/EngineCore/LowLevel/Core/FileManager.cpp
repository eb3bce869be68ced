/*
 * Serves files in the background: it preloads whole files, validates packs, writes files
 * asynchronously and tops up streamed files. Callers queue requests on three rings; the worker
 * (RunWorkerPass) does the disk work, while Update, on the frame thread, moves requests from ring
 * to current slot and retires finished ones. A preload or validation signals its end with kDone, a
 * write through m_finishedWrite, and the worker handles one current request of each kind. The
 * worker holds that kind's mutex while it works, so taking the mutex waits until the request is
 * free to be destroyed. Mounted packs are searched from the last added to the first.
 */
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include <cstring>
#include <unistd.h>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Core/FileManager";
const char* const kSeparator  = "========================================";

// A mount name matches only as whole leading folders of a path: "name/" at the start or
// right after a '/'. Returns the position just behind "name/", or String::kNotFound.
uint32_t FindMountPrefix(const String& path, const String& mountName)
{
    // The search goes on after a match inside a longer folder name. With mount "data" and path
    // "x/mydata/data/a", the first hit at 4 follows 'y' and is refused; the next at 9 follows '/',
    // so the result is 9 + 5 = 14, the position of "a".
    String   prefix = String::ConcatCString(mountName, "/");
    uint32_t from   = 0;
    while (true)
    {
        uint32_t at = path.Find(prefix.Chars(), from);
        if (at == String::kNotFound) return String::kNotFound;
        if (at == 0 || path[at - 1] == '/') return at + prefix.GetLength();
        from = at + 1;
    }
}

uint32_t FileSizeOf(FILE* file) { return Buffer::GetFileSize(file); }
}

FileManager::FileManager()
    : m_preloadRing(kRingCapacity), m_validationRing(kRingCapacity), m_writeRing(kRingCapacity), m_currentPreload(nullptr),
      m_currentValidation(nullptr), m_currentWrite(nullptr), m_finishedWrite(nullptr), m_stop(false), m_autoStart(true),
      m_preloadedBytes(0), m_reservedPreloads(0), m_fileCacheBudget(0), m_readBuffer(nullptr),
      m_streamTurnHook(nullptr), m_streamTurnHookData(nullptr)
{
    // The mutexes must be ready before a request can start the worker. The thread itself is not
    // started here: StartWorker does that when the first request or streamed file arrives, as long
    // as m_autoStart is set.
    m_pakListMutex.Init();
    m_pakChangeMutex.Init();
    m_pakIOMutex.Init();
    m_preloadMutex.Init();
    m_currentPreloadMutex.Init();
    m_validationMutex.Init();
    m_writeMutex.Init();
    m_streamedFileMutex.Init();
    SetName("FileManagerThread");
    SetPriority(-0.5f);
    SetProcessorHint(1);
}

FileManager::~FileManager()
{
    // The worker tests this flag between its steps and during pack searches. Waiting for the
    // thread to end comes before everything else, because the lists, the read buffer and the
    // mutexes torn down below are those it uses.
    m_stop = true;
    while (IsRunning()) usleep(1000);

    RemoveAllPakFiles(true);

    m_validationMutex.Lock();
    // The current validation is also an entry of m_validatedFiles, so the pointer is just dropped
    // here and the request is destroyed once, with the table. The current preload below is treated
    // the same way.
    m_currentValidation = nullptr;
    m_validationMutex.Unlock();
    for (uint32_t i = 0; i < m_validatedFiles.GetCount(); ++i) DestroyOwned(m_validatedFiles.GetValueAt(i));
    m_validatedFiles.Empty(true);
    for (uint32_t i = 0; i < m_validationRing.GetCount(); ++i) DestroyOwned(*m_validationRing.At(i));
    m_validationRing.Clear();

    m_currentPreloadMutex.Lock();
    m_currentPreload = nullptr;
    m_currentPreloadMutex.Unlock();
    m_preloadMutex.Lock();
    for (uint32_t i = 0; i < m_preloadedFiles.GetCount(); ++i) DestroyOwned(m_preloadedFiles.GetValueAt(i));
    m_preloadedFiles.Empty(true);
    for (uint32_t i = 0; i < m_preloadRing.GetCount(); ++i) DestroyOwned(*m_preloadRing.At(i));
    m_preloadRing.Clear();
    m_rejectedFiles.Empty(true);
    m_preloadMutex.Unlock();

    m_writeMutex.Lock();
    // Unlike a preload or a validation, the current write has left its ring and sits in no table,
    // so it has to be destroyed through this pointer.
    if (m_currentWrite) DestroyOwned(m_currentWrite);
    m_currentWrite = m_finishedWrite = nullptr;
    for (uint32_t i = 0; i < m_writeRing.GetCount(); ++i) DestroyOwned(*m_writeRing.At(i));
    m_writeRing.Clear();
    m_writeMutex.Unlock();

    m_streamedFileMutex.Lock();
    m_streamedFiles.RemoveAll(true);
    m_streamedFileMutex.Unlock();

    if (m_readBuffer) Memory::Free(m_readBuffer, kReadChunkSize);
    m_pakListMutex.Destroy();
    m_pakChangeMutex.Destroy();
    m_pakIOMutex.Destroy();
    m_preloadMutex.Destroy();
    m_currentPreloadMutex.Destroy();
    m_validationMutex.Destroy();
    m_writeMutex.Destroy();
    m_streamedFileMutex.Destroy();
}

// ---------------------------------------------------------------------------------------------
// Requests and helpers

String FileManager::NormalizePath(const String& path)
{
    // Turns a full path into the key the preload and validation lists use. With the data path
    // "/data/", "/data/a/b.bin" becomes "a/b.bin"; a path outside the data path is returned as it
    // is, so both spellings of one file find the same request.
    const String& dataPath = Kernel::GetInstance().GetDataPath();
    if (!dataPath.IsEmpty() && path.StartsWith(dataPath))
        return String::Mid(path, dataPath.GetLength(), path.GetLength() - dataPath.GetLength());
    return path;
}

void FileManager::StartWorker()
{
    // Called by the request methods, so the thread starts with the first work given to it and
    // later calls find it running.
    if (m_autoStart && !IsRunning()) Start();
}

FileRequest* FileManager::NewRequest(const String& path)
{
    // The new request has size 0, which ProbePreloads reads as "not looked up yet". The result is
    // null when memory is short, and callers test for it.
    FileRequest* request = VEK_NEW(FileRequest, kMemoryTagCache);
    if (request) request->path = path;
    return request;
}

void FileManager::DestroyRequest(FileRequest* request)
{
    if (!request) return;
    // A preload that was probed but dropped before it was read still has its file open, so the
    // handle is closed before the request goes.
    if (request->handle) fclose(request->handle);
    request->handle = nullptr;
    VEK_DELETE(request);
}

void FileManager::DestroyOwned(FileRequest* request)
{
    // Requests handed in through QueueWriteRequest belong to the caller and are left alone here.
    // Lists can therefore be emptied with this call without knowing who made their entries; null
    // slots are accepted too.
    if (request && !request->Has(FileRequest::kOwnedByCaller)) DestroyRequest(request);
}

void FileManager::AddRejected(const String& path)
{
    // The table serves as a set: IsFileRejected asks whether the key is present, and the value 1
    // carries no meaning.
    if (!m_rejectedFiles.Get(path)) m_rejectedFiles.Add(path, 1);
}

// ---------------------------------------------------------------------------------------------
// Mounted packs

template <typename Ask>
bool FileManager::SearchPacks(const String& path, bool workerRule, Ask ask)
{
    // Asks the packs from last to first until one accepts, so a later mount hides an earlier one.
    // A pack with a mount name is asked just for paths that contain it, and the shortened name
    // carries over to the packs after it: "a/b/c.tex" becomes "b/c.tex" after a pack mounted as
    // "a". The worker's rule looks for the mount name in that shortened name, the other rule in
    // the full path, so a second pack mounted as "a" is asked under the latter and skipped under
    // the former.
    String working(path);
    for (uint32_t i = m_packs.GetCount(); i-- > 0;)
    {
        // Lets the destructor's wait end soon; callers on the worker take this result as "not
        // found".
        if (workerRule && m_stop) return false;
        PakFile*      pack      = m_packs[i];
        const String& mountName = pack->GetMountName();
        if (!mountName.IsEmpty())
        {
            uint32_t after = FindMountPrefix(workerRule ? working : path, mountName);
            if (after == String::kNotFound) continue;
            uint32_t inWorking = FindMountPrefix(working, mountName);
            if (inWorking != String::kNotFound) working = String::Mid(working, inWorking, working.GetLength() - inWorking);
        }
        if (ask(pack, working)) return true;
    }
    return false;
}

void FileManager::AddPakFile(PakFile* pack)
{
    if (!pack) return;
    pack->SetIOMutex(&m_pakIOMutex);
    pack->SetFileManager(this);
    // Changing the list takes both mutexes, in this order. Lookups hold the list mutex, while
    // ReadCurrentPreload holds the change mutex for a whole entry read; each alone is enough to
    // keep the list still, and lookups can go on beside a long read.
    m_pakListMutex.Lock();
    m_pakChangeMutex.Lock();
    m_packs.Add(pack);
    m_pakChangeMutex.Unlock();
    m_pakListMutex.Unlock();

    // Copies read before the pack was mounted may now be shadowed by it.
    m_currentPreloadMutex.Lock();
    // The worker holds this mutex through a whole read. Once it is obtained here no read is
    // running, and with the pointer cleared none starts on the requests destroyed below.
    m_currentPreload = nullptr;
    m_currentPreloadMutex.Unlock();
    for (uint32_t i = 0; i < m_preloadedFiles.GetCount(); ++i) DestroyOwned(m_preloadedFiles.GetValueAt(i));
    m_preloadedBytes = 0;
    m_preloadedFiles.Empty(true);
}

void FileManager::RemovePakFile(PakFile* pack)
{
    m_pakListMutex.Lock();
    m_pakChangeMutex.Lock();
    m_packs.RemoveValue(pack);
    m_pakChangeMutex.Unlock();
    m_pakListMutex.Unlock();
}

void FileManager::RemovePakFileAt(uint32_t index)
{
    m_pakListMutex.Lock();
    m_pakChangeMutex.Lock();
    if (index < m_packs.GetCount())
    {
        // The pack is detached but not deleted; it stays with whoever holds it. An index past the
        // end changes nothing.
        m_packs[index]->SetFileManager(nullptr);
        m_packs.RemoveAt(index);
    }
    m_pakChangeMutex.Unlock();
    m_pakListMutex.Unlock();
}

void FileManager::RemoveAllPakFiles(bool remove)
{
    // With false the call does nothing. Otherwise packs are taken from the front and deleted;
    // RemovePakFile locks for itself, so the loop must not hold the pack mutexes.
    if (!remove) return;
    while (m_packs.GetCount() != 0)
    {
        PakFile* pack = m_packs[0];
        RemovePakFile(pack);
        pack->SetFileManager(nullptr);
        VEK_DELETE(pack);
    }
}

uint32_t FileManager::IsFileInPaks(const String& path)
{
    // Gives the CRC of the entry in the last mounted pack that has the path, or 0 when none has
    // it. As 0 means "absent", a pack that reports 0 is passed over and the search continues.
    String   key = NormalizePath(path);
    uint32_t crc = 0;
    MutexLock lock(m_pakListMutex);
    SearchPacks(key, false, [&](PakFile* pack, const String& stripped) {
        crc = pack->GetEntryCRC(stripped);
        return crc != 0;
    });
    return crc;
}

bool FileManager::OpenFileFromPaks(String& path, Buffer& output, uint32_t& size, uint32_t, uint32_t offset, uint32_t length)
{
    // On success the caller's path is replaced by the name the pack knows, without its mount
    // folder; on failure it keeps its value. The list mutex is held while the pack reads, so the
    // pack cannot be removed halfway. The unnamed parameter is ignored.
    String    key = NormalizePath(path);
    MutexLock lock(m_pakListMutex);
    return SearchPacks(key, false, [&](PakFile* pack, const String& stripped) {
        if (!pack->OpenFile(stripped, &output, size, offset, length)) return false;
        path = stripped;
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// The worker

void FileManager::Run()
{
    while (!m_stop)
    {
        RunWorkerPass();
        usleep(1000);
    }
}

void FileManager::RunWorkerPass()
{
    // Allocated on the first pass and shared by the preload and streaming steps, which run one
    // after the other on this thread. When memory is short the pass does nothing and the next one
    // tries again.
    if (!m_readBuffer)
    {
        m_readBuffer = static_cast<uint8_t*>(Memory::Alloc(kReadChunkSize, kMemoryTagCache, kSourcePath, 300));
        if (!m_readBuffer) return;
    }
    PreloadStep();
    if (m_stop) return;
    ValidationStep();
    if (m_stop) return;
    WriteStep();
    if (m_stop) return;
    StreamStep();
}

void FileManager::PreloadStep()
{
    // Preloading alternates between two threads: the probe finds the size, Update reserves exactly
    // that much memory and makes the request current, and the read below fills it on a later pass.
    ProbePreloads();
    ReadCurrentPreload();
}

void FileManager::ProbePreloads()
{
    // Looks up the size of queued files. Size 0 means not probed, kSizeNotFound means found
    // nowhere, and another value is the real size. Both this mutex and then the write mutex (in
    // IsBeingWritten) are held here, so code that holds the write mutex must not go on to take
    // this one.
    MutexLock lock(m_preloadMutex);
    const String& dataPath = Kernel::GetInstance().GetDataPath();
    for (uint32_t i = 0; i < m_preloadRing.GetCount(); ++i)
    {
        FileRequest* request = *m_preloadRing.At(i);
        if (!request || request->size != 0 || request->Has(FileRequest::kCancelled)) continue;
        // A file with a pending write is left unprobed until a later pass; otherwise its old or
        // half-written size would be taken and the copy would not match.
        if (IsBeingWritten(request->path)) continue;
        // Up to three places are tried in turn. For "levels/one/a.bin" with the data path "/data/"
        // they are "/data/levels/one/a.bin", "/data/one/a.bin" (the first folder dropped: slash =
        // 6, 9 characters kept) and "levels/one/a.bin". The first that opens is used, and its
        // handle stays open for ReadCurrentPreload.
        String candidates[3];
        uint32_t count = 0;
        candidates[count++] = String::Concat(dataPath, request->path);
        uint32_t slash = request->path.Find("/");
        if (slash != String::kNotFound)
            candidates[count++] = String::Concat(dataPath, String::Mid(request->path, slash + 1, request->path.GetLength() - slash - 1));
        candidates[count++] = request->path;
        for (uint32_t c = 0; c < count && !request->handle; ++c)
        {
            if (candidates[c].IsEmpty()) continue;
            request->handle = fopen(candidates[c].Chars(), "rb");
        }
        if (request->handle)
        {
            request->size = FileSizeOf(request->handle);
            // An empty file is treated like a missing one, because size 0 would leave the request
            // looking unprobed; the packs are asked next.
            if (request->size == 0)
            {
                fclose(request->handle);
                request->handle = nullptr;
            }
        }
        if (request->size == 0)
        {
            bool found = false;
            {
                MutexLock packLock(m_pakListMutex);
                found = SearchPacks(request->path, true, [&](PakFile* pack, const String& stripped) {
                    uint32_t storedSize = 0, size = 0;
                    if (!pack->GetEntrySizes(stripped, storedSize, size)) return false;
                    // A packedSize other than 0 is what later tells ReadCurrentPreload to read
                    // from a pack rather than from an open file.
                    request->packedSize = storedSize;
                    request->size       = size;
                    return true;
                });
            }
            // Without this mark a missing file would be probed again on each pass. ReservePreloads
            // turns the mark into kFailed, and PromotePreload then puts the path on the rejected
            // list.
            if (!found || m_stop || request->size == 0) request->size = FileRequest::kSizeNotFound;
        }
    }
}

void FileManager::ReadCurrentPreload()
{
    // The first test is a cheap look without the mutex, so the pointer is read again once the
    // mutex is held. If the frame thread has the mutex the read waits for the next pass instead of
    // blocking the worker.
    if (!m_currentPreload || !m_currentPreloadMutex.TryLock()) return;
    FileRequest* request = m_currentPreload;
    // A capacity equal to the size is the sign that the memory was reserved, so this depends on
    // Reserve giving exactly the amount asked for.
    if (request && !request->Has(FileRequest::kDone) && request->data.GetCapacity() == request->size)
    {
        if (request->packedSize != 0)
        {
            // The change mutex, not the list mutex, keeps the packs in place here. If a pack
            // cannot read the entry, ReadEntry returns false and the next pack is tried.
            MutexLock changeLock(m_pakChangeMutex);
            SearchPacks(request->path, true, [&](PakFile* pack, const String& stripped) {
                return pack->ReadEntry(stripped, request->packed, request->data, 0, 0);
            });
        }
        else if (request->handle)
        {
            while (request->data.GetSize() < request->size)
            {
                // The bytes collected so far are also the file position of the next chunk. The
                // last chunk is cut to what is left, so the data cannot grow past the probed size
                // even if the file has; a file that became shorter ends the loop with got == 0.
                uint32_t want = request->size - request->data.GetSize();
                if (want > kReadChunkSize) want = kReadChunkSize;
                uint32_t got = Buffer::ReadFileAt(m_readBuffer, 1, want, request->handle, request->data.GetSize());
                if (got == 0) break;
                request->data.Append(got, m_readBuffer);
            }
        }
        if (request->handle)
        {
            fclose(request->handle);
            request->handle = nullptr;
        }
        // A copy that came out short would be served as a damaged file: it is marked failed so
        // the open falls back to the file itself.
        if (request->data.GetSize() != request->size) request->flags |= FileRequest::kFailed;
        // Set last, after kFailed, because Update acts on kDone without taking the mutex and the
        // result must be in place by then.
        request->flags |= FileRequest::kDone;
    }
    m_currentPreloadMutex.Unlock();
}

void FileManager::ValidationStep()
{
    // The mutex is held for the whole check, so UnvalidateFile, which takes it before destroying a
    // request, waits until the check is over.
    if (!m_currentValidation || !m_validationMutex.TryLock()) return;
    FileRequest* request = m_currentValidation;
    if (request && !request->Has(FileRequest::kDone) && !request->Has(FileRequest::kCancelled))
    {
        PakFile pack;
        // The parameter is the offset given to RequestValidation. The result is held in kFailed
        // and is meaningful once kDone is set.
        if (pack.Validate(request->path, false, request->parameter, true)) request->flags &= ~FileRequest::kFailed;
        else request->flags |= FileRequest::kFailed;
        request->flags |= FileRequest::kDone;
    }
    m_validationMutex.Unlock();
}

void FileManager::WriteStep()
{
    if (!m_currentWrite) return;
    // Held through the disk write, so CancelWrite and Reset cannot free the request while its data
    // is in use. A request equal to m_finishedWrite is already dealt with and waits for Update to
    // retire it.
    MutexLock    lock(m_writeMutex);
    FileRequest* request = m_currentWrite;
    if (!request || m_finishedWrite == request) return;
    if (request->Has(FileRequest::kReady) && !request->path.IsEmpty())
    {
        // Cleared before writing, so one kReady gives one attempt. A parameter other than 0
        // appends to the file; 0 replaces its content.
        request->flags &= ~FileRequest::kReady;
        bool  ok   = false;
        FILE* file = fopen(request->path.Chars(), request->parameter ? "ab" : "wb");
        if (file)
        {
            uint32_t n = request->data.GetSize();
            // Having no data is a success: opening with "wb" has already left an empty file. The
            // result of fclose counts as well, since buffered bytes may reach the disk just then
            // and a full disk can first show up there.
            ok = n == 0 || fwrite(request->data.GetData(), 1, n, file) == n;
            if (fclose(file) != 0) ok = false;
        }
        // Nothing is reported written that was not.
        if (ok) request->flags &= ~FileRequest::kFailed;
        else request->flags |= FileRequest::kFailed;
    }
    // Reached for a request that could not be written as well, so a failed write does not block
    // those behind it.
    m_finishedWrite = request;
}

bool FileManager::StreamFromLocalFile(File* file, uint32_t room, bool finishOnlyWhenComplete, float completeness)
{
    Buffer& buffer = file->GetBuffer();
    // Opened again for each turn, so a file that is still growing is seen at its present length.
    // False means that it could not be opened; the caller decides whether that ends the stream.
    FILE*   source = fopen(file->GetPath().Chars(), "rb");
    if (!source) return false;
    uint32_t size = FileSizeOf(source);
    // A file still being received is shorter than its announced size, so the larger value stays:
    // with 1000 announced and 400 on disk the total remains 1000. A plain local file simply
    // reports its own size.
    if (finishOnlyWhenComplete) file->SetTotalSize(size > file->GetTotalSize() ? size : file->GetTotalSize());
    else file->SetTotalSize(size);
    bool exhausted = false;
    while (buffer.GetSize() < buffer.GetCapacity())
    {
        // Fills the free part of the buffer, one chunk at a time, from the stream offset, which
        // moves on by the bytes really read. A buffer that becomes full exactly at the end of the
        // file is not yet taken as finished; a later turn with room reads 0 bytes and settles it.
        room          = buffer.GetCapacity() - buffer.GetSize();
        uint32_t want = room < kReadChunkSize ? room : kReadChunkSize;
        uint32_t got  = Buffer::ReadFileAt(m_readBuffer, 1, want, source, file->GetStreamOffset());
        if (got == 0)
        {
            exhausted = true;
            break;
        }
        buffer.Append(got, m_readBuffer);
        file->SetStreamOffset(file->GetStreamOffset() + got);
    }
    fclose(source);
    // Running out of bytes ends the stream for a plain local file. For one still arriving it does
    // so just when the host reports 1.0; at 0.5 the streaming bit stays and a later pass looks for
    // more.
    bool finished = exhausted && (!finishOnlyWhenComplete || completeness == 1.0f);
    if (finished) file->ClearSourceFlags(File::kSourceStreaming);
    return true;
}

void FileManager::StreamStep()
{
    // A File in the list is alive: its owner takes it off the list (Close) before it can free
    // it. Once the worker has cleared the streaming bit and released the File's mutex, though,
    // the owner may close and free it at any moment, so whether the File stays in the list is
    // decided before that release and the File is not touched after it.
    MutexLock lock(m_streamedFileMutex);
    // The index moves on when a File is kept. After a removal the next File has slid into the same
    // position, so moving on would skip it.
    for (uint32_t i = 0; i < m_streamedFiles.GetCount();)
    {
        File* file = m_streamedFiles[i];
        if (!file)
        {
            m_streamedFiles.RemoveAt(i);
            continue;
        }
        // The source bits are fixed once the File is in the list. A local file the host is
        // still receiving is served under the write mutex, taken before the File's.
        uint8_t flags       = file->GetSourceFlags();
        bool    pack        = (flags & File::kSourcePack) != 0;
        bool    localOnly   = (flags & File::kSourceLocalFile) && !(flags & File::kSourceHook);
        bool    hookOnly    = (flags & File::kSourceHook) && !(flags & File::kSourceLocalFile);
        // Covers Files with both the local and the hook bit, and those with none of the three
        // source bits.
        bool    withWriting = !pack && !localOnly && !hookOnly;
        if (withWriting) m_writeMutex.Lock();
        // The worker must not wait here: it holds the list mutex, and a thread that has this
        // File's mutex while it waits in RemoveStreamedFile would then block it for good.
        if (!file->TryLock())
        {
            // Its reader holds it: served on a later pass.
            if (withWriting) m_writeMutex.Unlock();
            ++i;
            continue;
        }
        if (file->IsOpen()) ServeStreamedFile(file, pack, localOnly, hookOnly);
        bool keep = file->IsOpen() && (file->GetSourceFlags() & File::kSourceStreaming);
        file->Lock(false);
        if (withWriting) m_writeMutex.Unlock();
        // Runs after the File's mutex is released but still under the list mutex.
        if (m_streamTurnHook) m_streamTurnHook(m_streamTurnHookData);
        if (keep) ++i;
        else m_streamedFiles.RemoveAt(i);
    }
}

void FileManager::ServeStreamedFile(File* file, bool pack, bool localOnly, bool hookOnly)
{
    Buffer&        buffer       = file->GetBuffer();
    uint32_t       room         = buffer.GetCapacity() - buffer.GetSize();
    float          completeness = 0.0f;
    uint32_t       dataOffset   = 1;
    uint32_t       total        = file->GetTotalSize();
    File::OpenHook hook         = File::GetOpenHook();
    if (pack)
    {
        if (room == 0) return;
        // OpenFileFromPaks rewrites the path it is given. A copy is passed so that the File keeps
        // its full name, mount folder included, for the next slice.
        String   path(file->GetPath());
        uint32_t before = buffer.GetSize();
        if (OpenFileFromPaks(path, buffer, total, 0, file->GetStreamOffset(), room) && buffer.GetSize() >= before)
        {
            file->SetTotalSize(total);
            // The slice is measured by how much the buffer grew: from 1000 to 3048 bytes at stream
            // offset 4096 gives the new offset 6144. The stream ends when that reaches the total
            // or when nothing was added; a failed read ends it too.
            file->SetStreamOffset(file->GetStreamOffset() + (buffer.GetSize() - before));
            if (buffer.GetSize() == before || file->GetStreamOffset() >= total) file->ClearSourceFlags(File::kSourceStreaming);
        }
        else file->ClearSourceFlags(File::kSourceStreaming);
    }
    else if (localOnly)
    {
        // A full buffer is left for a later pass. A file that no longer opens ends the stream, so
        // its reader does not wait for bytes that will not come.
        if (room && !StreamFromLocalFile(file, room, false, 1.0f)) file->ClearSourceFlags(File::kSourceStreaming);
    }
    else if (hookOnly)
    {
        if (room && hook)
        {
            // The hook may rewrite the path, so it works on a copy.
            String path(file->GetPath());
            hook(path, buffer, completeness, dataOffset, total, File::GetOpenHookUserData());
            file->SetTotalSize(total);
        }
    }
    else if (hook)
    {
        // A local file the host is still receiving: the host is asked how far it got (the
        // caller holds the write mutex, so this never runs beside an asynchronous write).
        String name(file->GetRequestedName());
        // Asked even when the buffer is full, because the host's answer also updates the total
        // size; bytes are read just when there is room and the host has some.
        bool   handled = hook(name, buffer, completeness, dataOffset, total, File::GetOpenHookUserData());
        file->SetTotalSize(total);
        if (handled && completeness > 0.0f && (file->GetSourceFlags() & File::kSourceLocalFile) && room)
            StreamFromLocalFile(file, room, true, completeness);
    }
}

// ---------------------------------------------------------------------------------------------
// The frame thread's step

void FileManager::Update()
{
    // Reservations come first, so a request whose memory is obtained now can be promoted in the
    // same call. Writes come last, because an unfinished one returns early and must not hold up
    // the other two kinds.
    ReservePreloads();
    FileRequest* current = m_currentPreload;
    if (current && current->Has(FileRequest::kDone))
    {
        // The stored bytes of a pack entry are no longer needed once the data is read. The request
        // itself remains in m_preloadedFiles; dropping the current pointer is what makes
        // IsFilePreloaded report it.
        current->packed.Destroy();
        m_currentPreloadMutex.Lock();
        m_currentPreload = nullptr;
        m_currentPreloadMutex.Unlock();
    }
    if (!m_currentPreload) PromotePreload();

    current = m_currentValidation;
    if (current && current->Has(FileRequest::kDone)) RetireValidation();
    if (!m_currentValidation) PromoteValidation();

    if (m_currentWrite)
    {
        // The worker still has this write. It is retired, and the next one promoted, by a later
        // update.
        if (m_finishedWrite != m_currentWrite) return;
        RetireWrite();
    }
    if (!m_currentWrite) PromoteWrite();
}

void FileManager::ReservePreloads()
{
    if (m_preloadRing.IsEmpty()) return;
    MutexLock lock(m_preloadMutex);
    for (uint32_t i = 0; i < m_preloadRing.GetCount(); ++i)
    {
        FileRequest* request = *m_preloadRing.At(i);
        if (!request || request->size == 0 || request->Has(FileRequest::kCancelled) || request->Has(FileRequest::kFailed)) continue;
        // Missing and oversized files are marked whatever the reservations, so they can never
        // hold the ring back.
        if (request->size == FileRequest::kSizeNotFound || request->size >= kPreloadSizeLimit)
        {
            request->flags |= FileRequest::kFailed;
            continue;
        }
        // Passes over requests that already have their memory. The limit bounds how many reserved
        // requests wait in the ring; PromotePreload gives a place back when one leaves it.
        if (request->data.GetCapacity() == request->size || m_reservedPreloads >= kReservationLimit) continue;
        // Called without bytes, it just reserves the data and adds it to m_preloadedBytes. The 0
        // for uses means that the file cache budget is not consulted.
        if (AddPreloadedFile(request->path, request->size, nullptr, 0))
        {
            if (request->packedSize != 0 && !request->packed.Reserve(request->packedSize))
            {
                // Without room for the stored bytes the copy cannot be read: give the data back
                // and try again at a later update.
                m_preloadedBytes -= request->data.GetCapacity() <= m_preloadedBytes ? request->data.GetCapacity() : m_preloadedBytes;
                request->data.Destroy();
                continue;
            }
            ++m_reservedPreloads;
        }
    }
}

void FileManager::PromotePreload()
{
    if (m_preloadRing.IsEmpty()) return;
    MutexLock lock(m_preloadMutex);
    while (!m_preloadRing.IsEmpty())
    {
        // Clears dropped requests from the front until it meets a live one. If that one is not
        // probed or has no memory yet, the method returns and those behind it wait, so preloads
        // are read in the order requested.
        FileRequest* request = m_preloadRing.Front();
        if (!request)
        {
            m_preloadRing.Pop();
            continue;
        }
        if (request->Has(FileRequest::kCancelled))
        {
            DestroyOwned(request);
            m_preloadRing.Pop();
            continue;
        }
        if (request->Has(FileRequest::kFailed))
        {
            AddRejected(request->path);
            DestroyOwned(request);
            m_preloadRing.Pop();
            continue;
        }
        if (request->size == 0 || request->data.GetCapacity() != request->size) return;
        // Entered in the table before it is read, so lookups must test kDone. From here the table
        // holds the request and the ring lets go of it.
        m_preloadedFiles.Add(request->path, request);
        m_currentPreloadMutex.Lock();
        m_currentPreload = request;
        m_currentPreloadMutex.Unlock();
        if (m_reservedPreloads) --m_reservedPreloads;
        m_preloadRing.Pop();
        return;
    }
}

void FileManager::RetireValidation()
{
    FileRequest* request = m_currentValidation;
    if (request->Has(FileRequest::kFailed) || request->Has(FileRequest::kCancelled))
    {
        if (request->Has(FileRequest::kFailed)) AddRejected(request->path);
        // Copied because UnvalidateFile destroys the request, and with it the string it would
        // otherwise be working from.
        String path(request->path);
        UnvalidateFile(path);
        return;
    }
    MutexLock lock(m_validationMutex);
    // A pack that passed stays in m_validatedFiles; just the current slot becomes free.
    m_currentValidation = nullptr;
}

void FileManager::PromoteValidation()
{
    while (!m_validationRing.IsEmpty())
    {
        FileRequest* request = m_validationRing.Front();
        m_validationRing.Pop();
        if (!request) continue;
        if (request->Has(FileRequest::kCancelled))
        {
            DestroyOwned(request);
            continue;
        }
        if (request->Has(FileRequest::kFailed))
        {
            AddRejected(request->path);
            DestroyOwned(request);
            continue;
        }
        if (FileRequest** existing = m_validatedFiles.Get(request->path))
        {
            // The table keeps its entry: the older result stands and this request goes.
            DestroyOwned(request);
            request = *existing;
            // A finished result needs no second check, so the slot stays empty until the next
            // update. An unfinished entry is made current again.
            if (request->Has(FileRequest::kDone)) return;
        }
        else m_validatedFiles.Add(request->path, request);
        MutexLock lock(m_validationMutex);
        m_currentValidation = request;
        return;
    }
}

void FileManager::RetireWrite()
{
    MutexLock    lock(m_writeMutex);
    FileRequest* request = m_currentWrite;
    // A caller's request is kept and gets kDone, with kFailed telling whether the write worked.
    // Others are destroyed here, and their result goes with them.
    if (request->Has(FileRequest::kOwnedByCaller))
    {
        request->flags &= ~FileRequest::kReady;
        request->flags |= FileRequest::kDone;
    }
    else DestroyRequest(request);
    m_currentWrite  = nullptr;
    // Must be cleared along with the current write: a later request allocated at the same address
    // would otherwise look finished before it was written.
    m_finishedWrite = nullptr;
}

void FileManager::PromoteWrite()
{
    MutexLock lock(m_writeMutex);
    while (!m_writeRing.IsEmpty() && m_writeRing.Front() == nullptr) m_writeRing.Pop();
    if (m_writeRing.IsEmpty()) return;
    FileRequest* request = m_writeRing.Front();
    // A request from RequestWrite has no kReady yet. While it is at the front it holds back the
    // writes behind it, which keeps them in order.
    if (!request->Has(FileRequest::kReady)) return;
    m_currentWrite  = request;
    m_finishedWrite = nullptr;
    m_writeRing.Pop();
}

void FileManager::Reset()
{
    // Drops the queued, current and finished work while the worker may be running. The current
    // pointers are cleared under their mutexes first, which waits for a running step; the tables
    // are emptied after that. Mounted packs and the rejected list stay.
    m_currentPreloadMutex.Lock();
    m_currentPreload = nullptr;
    m_currentPreloadMutex.Unlock();
    m_validationMutex.Lock();
    m_currentValidation = nullptr;
    m_validationMutex.Unlock();
    m_writeMutex.Lock();
    // A write in no list would be lost: the current one goes with the rest.
    if (m_currentWrite)
    {
        // The caller still holds this request, so it is marked kCancelled instead of being
        // destroyed and the caller can see that it was not completed.
        if (m_currentWrite.load()->Has(FileRequest::kOwnedByCaller)) m_currentWrite.load()->flags = (m_currentWrite.load()->flags & ~FileRequest::kReady) | FileRequest::kCancelled;
        else DestroyRequest(m_currentWrite);
    }
    m_currentWrite = m_finishedWrite = nullptr;
    m_writeMutex.Unlock();

    m_streamedFileMutex.Lock();
    m_streamedFiles.RemoveAll(true);
    m_streamedFileMutex.Unlock();

    // The worker's probe works on the preload ring under the preload mutex.
    m_preloadMutex.Lock();
    for (uint32_t i = 0; i < m_preloadedFiles.GetCount(); ++i) DestroyOwned(m_preloadedFiles.GetValueAt(i));
    m_preloadedFiles.Empty(true);
    for (uint32_t i = 0; i < m_preloadRing.GetCount(); ++i) DestroyOwned(*m_preloadRing.At(i));
    m_preloadRing.Clear();
    m_preloadMutex.Unlock();

    for (uint32_t i = 0; i < m_validatedFiles.GetCount(); ++i) DestroyOwned(m_validatedFiles.GetValueAt(i));
    m_validatedFiles.Empty(true);
    for (uint32_t i = 0; i < m_validationRing.GetCount(); ++i) DestroyOwned(*m_validationRing.At(i));
    m_validationRing.Clear();

    m_writeMutex.Lock();
    for (uint32_t i = 0; i < m_writeRing.GetCount(); ++i) DestroyOwned(*m_writeRing.At(i));
    m_writeRing.Clear();
    m_writeMutex.Unlock();

    m_reservedPreloads = 0;
    m_preloadedBytes   = 0;
}

void FileManager::DumpStatus()
{
    // Counts the stored bytes of a pack entry as well as the data, so the sum shows what the
    // request occupies now.
    auto line = [](const FileRequest* r) {
        Log::MessageF(kLogChannelNone, "%s\t\t\tAlloc size : %d", r->path.Chars(), int(r->data.GetCapacity() + r->packed.GetCapacity()));
    };
    auto header = [](const char* title) {
        Log::Message(kLogChannelNone, kSeparator);
        Log::Message(kLogChannelNone, title);
        Log::Message(kLogChannelNone, kSeparator);
    };
    {
        MutexLock lock(m_preloadMutex);
        header("Waiting for Preload :");
        for (uint32_t i = 0; i < m_preloadRing.GetCount(); ++i)
            if (const FileRequest* r = *m_preloadRing.At(i)) line(r);
    }
    if (m_currentPreload)
    {
        // Tested again under the mutex, since the pointer may have been cleared in between. The
        // same request is listed once more under the preloaded files, whose table it joined when
        // it was promoted.
        MutexLock lock(m_currentPreloadMutex);
        header("Current :");
        if (m_currentPreload) line(m_currentPreload);
    }
    header("Preloaded file :");
    for (uint32_t i = 0; i < m_preloadedFiles.GetCount(); ++i) line(m_preloadedFiles.GetValueAt(i));
    header("Waiting for Validate :");
    for (uint32_t i = 0; i < m_validationRing.GetCount(); ++i)
        if (const FileRequest* r = *m_validationRing.At(i)) Log::Message(kLogChannelNone, r->path.Chars());
    if (m_currentValidation)
    {
        MutexLock lock(m_validationMutex);
        header("Current :");
        if (m_currentValidation) Log::Message(kLogChannelNone, m_currentValidation.load()->path.Chars());
    }
    header("Validated file :");
    for (uint32_t i = 0; i < m_validatedFiles.GetCount(); ++i) Log::Message(kLogChannelNone, m_validatedFiles.GetKeyAt(i).Chars());
    header("Rejected file :");
    for (uint32_t i = 0; i < m_rejectedFiles.GetCount(); ++i) Log::MessageF(kLogChannelNone, "%s", m_rejectedFiles.GetKeyAt(i).Chars());
}

// ---------------------------------------------------------------------------------------------
// Preloading

bool FileManager::RequestPreload(const String& path)
{
    StartWorker();
    String key = NormalizePath(path);
    // Asking again for a file that is already loaded discards the old copy and its rejected mark
    // and reads it afresh; a file still on its way is left alone. False means that the ring is
    // full or memory is short.
    if (IsFilePreloaded(key))
    {
        UnloadFile(key);
        m_rejectedFiles.Remove(key);
    }
    if (IsPreloadPending(key)) return true;
    if (m_preloadRing.IsFull()) return false;
    FileRequest* request = NewRequest(key);
    if (!request) return false;
    MutexLock lock(m_preloadMutex);
    if (!m_preloadRing.Push(request))
    {
        DestroyRequest(request);
        return false;
    }
    return true;
}

bool FileManager::IsFilePreloaded(const String& path)
{
    String        key     = NormalizePath(path);
    FileRequest** request = m_preloadedFiles.Get(key);
    // True once the read is over and Update has retired it. A failed read counts here too;
    // GetPreloadedFile is where it is refused.
    return request && (*request)->Has(FileRequest::kDone) && *request != m_currentPreload;
}

bool FileManager::IsPreloadPending(const String& path)
{
    // Covers the whole way of a request: in the ring, being read, or read but not yet retired by
    // Update.
    if (FindQueuedPreload(path)) return true;
    String        key     = NormalizePath(path);
    FileRequest** request = m_preloadedFiles.Get(key);
    return request && (!(*request)->Has(FileRequest::kDone) || *request == m_currentPreload);
}

bool FileManager::IsFileRejected(const String& path) { return m_rejectedFiles.Get(NormalizePath(path)) != nullptr; }

FileRequest* FileManager::FindQueuedPreload(const String& path)
{
    String key = NormalizePath(path);
    for (uint32_t i = m_preloadRing.GetCount(); i-- > 0;)
    {
        FileRequest* request = *m_preloadRing.At(i);
        if (request && request->path == key) return request;
    }
    return nullptr;
}

FileRequest* FileManager::FindPreloadedFile(const String& path)
{
    FileRequest** request = m_preloadedFiles.Get(NormalizePath(path));
    return (request && (*request)->Has(FileRequest::kDone)) ? *request : nullptr;
}

bool FileManager::GetPreloadedFile(const String& path, Buffer& output, uint32_t offset, uint32_t length)
{
    FileRequest* request = FindPreloadedFile(path);
    if (!request || request->Has(FileRequest::kFailed)) return false;
    // Hands the copy out once: it is unloaded afterwards, even if just a part was asked for.
    // Length 0 means up to the end. With 100 bytes loaded, offset 30 and length 0 give 70 bytes,
    // length 50 gives 50, and offset 100 gives an empty buffer with the result still true.
    output.SetSize(0);
    uint32_t size = request->data.GetSize();
    if (offset < size)
    {
        uint32_t count = size - offset;
        if (length != 0 && length < count) count = length;
        output.Append(count, request->data.GetData() + offset);
    }
    UnloadFile(path);
    return true;
}

bool FileManager::UnloadFile(const String& path)
{
    if (path.IsEmpty()) return false;
    String key = NormalizePath(path);
    if (IsCurrent(m_currentPreload, key))
    {
        // Waits for a running read to end, so the request can be destroyed below without the
        // worker still filling it.
        MutexLock lock(m_currentPreloadMutex);
        m_currentPreload = nullptr;
    }
    uint32_t index;
    if (!m_preloadedFiles.Find(key, index)) return false;
    FileRequest* request = m_preloadedFiles.GetValueAt(index);
    m_preloadedFiles.RemoveAt(index);
    if (!request->Has(FileRequest::kOwnedByCaller))
    {
        uint32_t capacity = request->data.GetCapacity();
        // Subtracts at most what is counted, as the unsigned total would wrap to a huge value
        // below zero.
        m_preloadedBytes -= capacity <= m_preloadedBytes ? capacity : m_preloadedBytes;
        DestroyRequest(request);
    }
    return true;
}

bool FileManager::CancelPreload(const String& path)
{
    if (path.IsEmpty()) return false;
    String key = NormalizePath(path);
    if (IsCurrent(m_currentPreload, key))
    {
        MutexLock lock(m_currentPreloadMutex);
        m_currentPreload = nullptr;
        return false;
    }
    MutexLock lock(m_preloadMutex);
    for (uint32_t i = 0; i < m_preloadRing.GetCount(); ++i)
    {
        FileRequest* request = *m_preloadRing.At(i);
        if (!request || request->path != key) continue;
        if (!request->Has(FileRequest::kOwnedByCaller))
        {
            uint32_t capacity = request->data.GetCapacity();
            // Decided before the data is destroyed. It is the test by which ReservePreloads
            // recognises a reserved request, so the count drops just for requests that were
            // included in it.
            bool     reserved = capacity != 0 && capacity == request->size;
            if (m_preloadedBytes >= capacity)
            {
                m_preloadedBytes -= capacity;
                request->data.Destroy();
                request->packed.Destroy();
            }
            if (reserved && m_reservedPreloads) --m_reservedPreloads;
        }
        // The request stays in the ring, where the worker and ReservePreloads pass over it;
        // PromotePreload destroys it when it reaches the front.
        request->flags |= FileRequest::kCancelled;
        return true;
    }
    return false;
}

bool FileManager::AddPreloadedFile(const String& path, uint32_t size, const uint8_t* bytes, uint8_t uses)
{
    if (uses != 0 && m_fileCacheBudget == 0) return false;
    // Serves two uses: without bytes it reserves memory for the worker to fill, with bytes it
    // completes the copy at once. The path must already have been requested, otherwise nothing is
    // stored.
    FileRequest* request = FindQueuedPreload(path);
    if (!request) request = FindPreloadedFile(path);
    if (!request) return false;
    if (size == 0 || size >= kPreloadSizeLimit)
    {
        request->flags |= FileRequest::kFailed;
        return false;
    }
    request->uses = uses;
    uint32_t oldCapacity = request->data.GetCapacity();
    request->data.SetSize(0);
    if (!request->data.Reserve(size)) return false; // only reservations that succeeded count
    // Replaces the old capacity in the total by the new one: with 1000 bytes counted, growing a
    // request from 300 to 500 gives 1200.
    if (oldCapacity != request->data.GetCapacity())
    {
        m_preloadedBytes -= oldCapacity <= m_preloadedBytes ? oldCapacity : m_preloadedBytes;
        m_preloadedBytes += request->data.GetCapacity();
    }
    if (bytes)
    {
        request->data.Append(size, bytes);
        request->flags |= FileRequest::kDone;
    }
    else request->flags &= ~FileRequest::kDone;
    request->flags &= ~FileRequest::kFailed;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Validation

bool FileManager::RequestValidation(const String& path, uint32_t offset)
{
    StartWorker();
    String key = NormalizePath(path);
    // A finished result is thrown away and the pack checked again, while one queued or under way
    // is kept as it is.
    if (IsFileValidated(key))
    {
        UnvalidateFile(key);
        m_rejectedFiles.Remove(key);
    }
    if (IsValidationPending(key)) return true;
    if (m_validationRing.IsFull()) return false;
    FileRequest* request = NewRequest(key);
    if (!request) return false;
    request->parameter = offset;
    if (!m_validationRing.Push(request))
    {
        DestroyRequest(request);
        return false;
    }
    return true;
}

bool FileManager::IsFileValidated(const String& path)
{
    FileRequest** request = m_validatedFiles.Get(NormalizePath(path));
    return request && (*request)->Has(FileRequest::kDone) && *request != m_currentValidation;
}

bool FileManager::IsValidationPending(const String& path)
{
    if (FindQueuedValidation(path)) return true;
    FileRequest** request = m_validatedFiles.Get(NormalizePath(path));
    return request && (!(*request)->Has(FileRequest::kDone) || *request == m_currentValidation);
}

bool FileManager::UnvalidateFile(const String& path)
{
    if (path.IsEmpty()) return false;
    String key = NormalizePath(path);
    if (IsCurrent(m_currentValidation, key))
    {
        // Waits for a running check, so the request is not destroyed under the worker.
        MutexLock lock(m_validationMutex);
        m_currentValidation = nullptr;
    }
    uint32_t index;
    if (!m_validatedFiles.Find(key, index)) return false;
    FileRequest* request = m_validatedFiles.GetValueAt(index);
    m_validatedFiles.RemoveAt(index);
    DestroyOwned(request);
    return true;
}

bool FileManager::CancelValidation(const String& path)
{
    if (path.IsEmpty()) return false;
    String key = NormalizePath(path);
    if (IsCurrent(m_currentValidation, key))
    {
        // Marked rather than forgotten: the next update retires and destroys it, so it never
        // sits unfinished in the table nor is freed while the worker checks it.
        MutexLock lock(m_validationMutex);
        m_currentValidation.load()->flags |= FileRequest::kCancelled | FileRequest::kDone;
        return false;
    }
    for (uint32_t i = 0; i < m_validationRing.GetCount(); ++i)
    {
        FileRequest* request = *m_validationRing.At(i);
        if (request && request->path == key)
        {
            // Just marked here; PromoteValidation destroys it when it comes to the front.
            request->flags |= FileRequest::kCancelled;
            return true;
        }
    }
    return false;
}

bool FileManager::RemoveRejectedFile(const String& path) { return m_rejectedFiles.Remove(NormalizePath(path)); }

FileRequest* FileManager::GetValidatedFile(const String& path)
{
    FileRequest** request = m_validatedFiles.Get(NormalizePath(path));
    return (request && (*request)->Has(FileRequest::kDone)) ? *request : nullptr;
}

FileRequest* FileManager::FindQueuedValidation(const String& path)
{
    String key = NormalizePath(path);
    for (uint32_t i = m_validationRing.GetCount(); i-- > 0;)
    {
        FileRequest* request = *m_validationRing.At(i);
        if (request && request->path == key) return request;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Asynchronous writes

bool FileManager::RequestWrite(const String& path)
{
    StartWorker();
    if (IsWritePending(path)) return true;
    if (m_writeRing.IsFull()) return false;
    // Queued without data or kReady, so it stays in the ring until it is made ready. Write paths
    // are not normalised: the worker opens them exactly as given.
    FileRequest* request = NewRequest(path);
    if (!request) return true;
    MutexLock lock(m_writeMutex);
    if (!m_writeRing.Push(request)) DestroyRequest(request);
    return true;
}

bool FileManager::RequestWriteData(const String& path, const Buffer& bytes)
{
    StartWorker();
    // One write per path at a time: while one is waiting or running, the call returns true and the
    // earlier request stands with the bytes it has.
    if (IsWritePending(path)) return true;
    if (m_writeRing.IsFull()) return false;
    FileRequest* request = NewRequest(path);
    if (!request) return true;
    request->data.Assign(bytes);
    request->flags |= FileRequest::kReady;
    MutexLock lock(m_writeMutex);
    if (!m_writeRing.Push(request)) DestroyRequest(request);
    return true;
}

bool FileManager::QueueWriteRequest(FileRequest* request)
{
    if (!request) return false;
    StartWorker();
    MutexLock lock(m_writeMutex);
    // Tested before the flags change, so a refused request keeps its state. An accepted one must
    // stay alive while it is queued or current, because the manager holds the caller's pointer;
    // RetireWrite sets kDone on it.
    if (m_writeRing.IsFull()) return false;
    request->flags = (request->flags | FileRequest::kOwnedByCaller | FileRequest::kReady) &
                     ~(FileRequest::kDone | FileRequest::kFailed | FileRequest::kCancelled);
    return m_writeRing.Push(request);
}

FileRequest* FileManager::FindQueuedWrite(const String& path)
{
    // Takes no mutex itself; IsWritePending locks before it gets here. Null slots left by
    // CancelWrite are passed over.
    for (uint32_t i = m_writeRing.GetCount(); i-- > 0;)
    {
        FileRequest* request = *m_writeRing.At(i);
        if (request && request->path == path) return request;
    }
    return nullptr;
}

bool FileManager::IsWritePendingLocked(const String& path)
{
    return FindQueuedWrite(path) != nullptr || IsCurrent(m_currentWrite, path);
}

bool FileManager::IsBeingWritten(const String& key)
{
    // Write paths are kept as given; preload keys are normalised, so both are compared
    // normalised.
    MutexLock lock(m_writeMutex);
    // With the data path "/data/", a write to "/data/save.bin" matches the preload key "save.bin".
    if (m_currentWrite && NormalizePath(m_currentWrite.load()->path) == key) return true;
    for (uint32_t i = 0; i < m_writeRing.GetCount(); ++i)
    {
        FileRequest* request = *m_writeRing.At(i);
        if (request && NormalizePath(request->path) == key) return true;
    }
    return false;
}

bool FileManager::IsWritePending(const String& path)
{
    MutexLock lock(m_writeMutex);
    return IsWritePendingLocked(path);
}

bool FileManager::CancelWrite(const String& path)
{
    MutexLock lock(m_writeMutex);
    if (IsCurrent(m_currentWrite, path))
    {
        // The worker performs writes under this mutex, so the request is not in use now; it is
        // finished here instead of being forgotten in no list.
        if (m_currentWrite.load()->Has(FileRequest::kOwnedByCaller))
            m_currentWrite.load()->flags = (m_currentWrite.load()->flags & ~FileRequest::kReady) | FileRequest::kCancelled;
        else DestroyRequest(m_currentWrite);
        m_currentWrite  = nullptr;
        m_finishedWrite = nullptr;
    }
    for (uint32_t i = 0; i < m_writeRing.GetCount(); ++i)
    {
        FileRequest** slot = m_writeRing.At(i);
        if (*slot && (*slot)->path == path)
        {
            // The slot is set to null rather than taken out, so the other writes keep their
            // places; PromoteWrite discards such slots. True is returned for a queued request,
            // while cancelling just the current one ends with false.
            DestroyOwned(*slot);
            *slot = nullptr;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Streamed files

void FileManager::AddStreamedFile(File* file)
{
    if (!file) return;
    {
        MutexLock lock(m_streamedFileMutex);
        // Reserved before the File joins the list: the worker fills up to the buffer's capacity,
        // so without it there would be no room to stream into. Adding a File twice leaves one
        // entry.
        file->GetBuffer().Reserve(kSliceSize);
        if (m_streamedFiles.Find(file) == Array<File*, kMemoryTagCache>::kInvalidIndex) m_streamedFiles.Add(file);
    }
    StartWorker();
}

void FileManager::RemoveStreamedFile(File* file)
{
    // StreamStep holds this mutex for its whole pass, so once the call returns the worker is not
    // using the File and its owner may free it.
    MutexLock lock(m_streamedFileMutex);
    m_streamedFiles.RemoveValue(file);
}

void FileManager::ClearStreamedFiles()
{
    MutexLock lock(m_streamedFileMutex);
    // Just the pointers are dropped; the Files belong to their owners.
    m_streamedFiles.RemoveAll(true);
}

void FileManager::RemoveStreamedFileAt(uint32_t index)
{
    MutexLock lock(m_streamedFileMutex);
    m_streamedFiles.RemoveAt(index);
}

uint32_t FileManager::GetStreamedFileCount()
{
    MutexLock lock(m_streamedFileMutex);
    return m_streamedFiles.GetCount();
}
