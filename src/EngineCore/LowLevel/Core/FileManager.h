#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/FileRequest.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Queue.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"

class File;
class PakFile;

// The engine's asynchronous file service. It owns the mounted packs (searched newest first by
// every file open) and a worker, "FileManagerThread", that preloads files, validates
// downloaded packs, writes files for the cache and feeds streamed files slice by slice. The
// frame thread hands work over through rings and moves it along in Update.
//
// Lock order, outer first: pack list before pack change; current preload before pack change
// before pack input/output; streamed files before a File's mutex before pack list before pack
// input/output; streamed files before write before a File's mutex; preload before write.
class FileManager : public Thread
{
public:
    static constexpr uint32_t kRingCapacity      = 128;
    static constexpr uint32_t kPreloadSizeLimit  = 0x100000;
    static constexpr uint32_t kSliceSize         = 0x80000;
    static constexpr uint32_t kReservationLimit  = 8;
    static constexpr uint32_t kReadChunkSize     = 0x40000;

    FileManager();
    ~FileManager() override;

    // ---- mounted packs ----
    void     AddPakFile(PakFile* pack);
    void     RemovePakFile(PakFile* pack);
    void     RemoveAllPakFiles(bool remove);
    void     RemovePakFileAt(uint32_t index);
    uint32_t GetPakFileCount() const { return m_packs.GetCount(); }
    PakFile* GetPakFile(uint32_t index) const { return m_packs[index]; }
    uint32_t IsFileInPaks(const String& path);
    bool     OpenFileFromPaks(String& path, Buffer& output, uint32_t& size, uint32_t reserved, uint32_t offset, uint32_t length);
    Mutex&   GetPakIOMutex() { return m_pakIOMutex; }

    // ---- per-frame step and maintenance ----
    void Update();
    void Reset();
    void DumpStatus();

    // ---- preloading ----
    bool         RequestPreload(const String& path);
    bool         IsFilePreloaded(const String& path);
    bool         IsPreloadPending(const String& path);
    bool         IsFileRejected(const String& path);
    bool         GetPreloadedFile(const String& path, Buffer& output, uint32_t offset, uint32_t length);
    bool         UnloadFile(const String& path);
    bool         CancelPreload(const String& path);
    bool         AddPreloadedFile(const String& path, uint32_t size, const uint8_t* bytes, uint8_t uses);
    FileRequest* FindQueuedPreload(const String& path);
    FileRequest* FindPreloadedFile(const String& path);

    // ---- validation ----
    bool         RequestValidation(const String& path, uint32_t offset);
    bool         IsFileValidated(const String& path);
    bool         IsValidationPending(const String& path);
    bool         UnvalidateFile(const String& path);
    bool         CancelValidation(const String& path);
    bool         RemoveRejectedFile(const String& path);
    FileRequest* GetValidatedFile(const String& path);
    FileRequest* FindQueuedValidation(const String& path);

    // ---- asynchronous writes (paths as given) ----
    bool         RequestWrite(const String& path);
    bool         RequestWriteData(const String& path, const Buffer& bytes);
    bool         QueueWriteRequest(FileRequest* request);
    FileRequest* FindQueuedWrite(const String& path);
    bool         IsWritePending(const String& path);
    bool         CancelWrite(const String& path);

    // ---- streamed files ----
    void     AddStreamedFile(File* file);
    void     RemoveStreamedFile(File* file);
    void     ClearStreamedFiles();
    void     RemoveStreamedFileAt(uint32_t index);
    uint32_t GetStreamedFileCount();

    uint32_t GetSliceSize() const { return kSliceSize; }
    uint32_t GetFileCacheBudget() const { return m_fileCacheBudget; }
    uint32_t GetPreloadedBytes() const { return m_preloadedBytes; }
    uint32_t GetReservedPreloads() const { return m_reservedPreloads; }

    // The key under which requests and tables know a path: without the kernel's data path.
    static String NormalizePath(const String& path);

    // One pass of the worker's loop (the preload, validation, write and streamed-file steps).
    // The thread runs it every millisecond; tests call it directly.
    void RunWorkerPass();
    // Tests drive the worker by hand: queued work then does not start the thread.
    void SetAutoStart(bool autoStart) { m_autoStart = autoStart; }
    // Test seam: called on the worker after each streamed File's turn, once the File's mutex
    // is released (the File's owner may free it from then on). Set before streaming starts.
    typedef void (*StreamTurnHook)(void* userData);
    void SetStreamTurnHook(StreamTurnHook hook, void* userData)
    {
        m_streamTurnHook     = hook;
        m_streamTurnHookData = userData;
    }

protected:
    void Run() override;

private:
    typedef HashTable<String, FileRequest*, kMemoryTagCache> RequestTable;
    typedef Queue<FileRequest*, kMemoryTagCache>             RequestRing;

    void         StartWorker();
    FileRequest* NewRequest(const String& path);
    void         DestroyRequest(FileRequest* request);
    void         DestroyOwned(FileRequest* request);
    void         AddRejected(const String& path);

    // Asks the packs from the newest to the oldest; ask returns true to end the search.
    template <typename Ask>
    bool SearchPacks(const String& path, bool workerRule, Ask ask);

    void PreloadStep();
    void ProbePreloads();
    void ReadCurrentPreload();
    void ValidationStep();
    void WriteStep();
    void StreamStep();
    // One turn of a streamed File, under its mutex.
    void ServeStreamedFile(File* file, bool pack, bool localOnly, bool hookOnly);
    bool StreamFromLocalFile(File* file, uint32_t room, bool finishOnlyWhenComplete, float completeness);

    void ReservePreloads();
    void PromotePreload();
    void RetireValidation();
    void PromoteValidation();
    void RetireWrite();
    void PromoteWrite();
    bool IsWritePendingLocked(const String& path);
    bool IsBeingWritten(const String& key);
    static bool IsCurrent(FileRequest* current, const String& path) { return current && current->path == path; }

    RequestTable                          m_preloadedFiles;
    RequestRing                           m_preloadRing;
    RequestTable                          m_validatedFiles;
    RequestRing                           m_validationRing;
    RequestRing                           m_writeRing;
    Array<File*, kMemoryTagCache>         m_streamedFiles;
    HashTable<String, uint8_t, kMemoryTagCache> m_rejectedFiles;
    Array<PakFile*, kMemoryTagCache>      m_packs;

    Mutex m_pakListMutex;
    Mutex m_pakChangeMutex;
    Mutex m_pakIOMutex;
    Mutex m_preloadMutex;
    Mutex m_currentPreloadMutex;
    Mutex m_validationMutex;
    Mutex m_writeMutex;
    Mutex m_streamedFileMutex;

    // The worker glances at the current items before it takes their mutexes, and the frame
    // thread at the worker's flags: both are atomic so those glances are well defined.
    std::atomic<FileRequest*> m_currentPreload;
    std::atomic<FileRequest*> m_currentValidation;
    std::atomic<FileRequest*> m_currentWrite;
    // The write the worker has performed: retiring checks it is the current one, so a flag
    // left from a cancelled write never retires the next.
    std::atomic<FileRequest*> m_finishedWrite;
    std::atomic<bool> m_stop;
    bool              m_autoStart;
    uint32_t          m_preloadedBytes;
    uint32_t          m_reservedPreloads;
    uint32_t          m_fileCacheBudget;
    uint8_t*          m_readBuffer;
    StreamTurnHook    m_streamTurnHook;
    void*             m_streamTurnHookData;
};
