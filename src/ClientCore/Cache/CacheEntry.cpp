/*
 * Carries one downloaded resource from received chunks in memory to a cache file and on to being
 * preloaded or mounted as a pack. The file starts with a small header holding the server's
 * validators and the content length; LoadCacheHeader reads them back, and CheckCacheHeader then
 * compares them with a new response. GetStatus drives the later steps when polled on the frame
 * thread: it calls FlushData until nothing is left to write, then MountPack. The steps share the
 * flag bits, m_headerSize as the offset of the content, and m_received, where -1 and -2 are states
 * and not byte counts.
 */
#include "ClientCore/Cache/CacheEntry.h"
#include <cstdio>
#include <cstring>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileRequest.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"

namespace
{
// Fetched anew at each use and may be null, which the callers check for.
FileManager* GetFileManager() { return Kernel::GetInstance().GetFileManager(); }

// Reads at most count bytes from the start of a file; the number read.
uint32_t ReadHead(const String& path, uint8_t* bytes, uint32_t count)
{
    // An empty path and a file that cannot be opened both give 0, just like an empty file, so
    // callers see one "nothing there" case.
    if (path.IsEmpty()) return 0;
    FILE* file = fopen(path.Chars(), "rb");
    if (!file) return 0;
    size_t n = fread(bytes, 1, count, file);
    fclose(file);
    return uint32_t(n);
}

// Size of a file, or false when it cannot be opened or measured.
bool GetSize(const String& path, uint32_t& size)
{
    if (path.IsEmpty()) return false;
    FILE* file = fopen(path.Chars(), "rb");
    if (!file) return false;
    uint32_t n = Buffer::GetFileSize(file);
    fclose(file);
    // GetFileSize's all-ones result is treated as failure. The caller's size stays untouched
    // whenever false is returned.
    if (n == 0xFFFFFFFFu) return false;
    size = n;
    return true;
}

void AppendText(Buffer& out, const String& text)
{
    // The length byte is the length modulo 256 and exactly that many bytes follow.
    uint8_t length = uint8_t(text.GetLength() & 0xFF);
    // A text of 300 characters writes the length byte 44 and its first 44 characters.
    // BuildCacheHeader applies the same mask when it adds up the header size, and the two must
    // agree.
    out.Append(1, &length);
    if (length) out.Append(length, text.Chars());
}

// The value of a response header field: after the colon that follows its name, to the end of
// its line. False when the name is absent or its line has no end.
bool FindField(const String& response, const char* name, String& value)
{
    uint32_t at = response.Find(name);
    if (at == String::kNotFound) return false;
    uint32_t colon = response.Find(":", at + uint32_t(strlen(name)));
    if (colon == String::kNotFound) return false;
    // The value begins right after the colon, so the usual blank is kept: "Content-Length: 512"
    // yields " 512". ParseLength skips such blanks, and stored values compare equal because they
    // were cut the same way.
    uint32_t start = colon + 1;
    uint32_t end   = response.Find("\r\n", start);
    // Falls back to a bare line feed for responses that do not use CR LF.
    if (end == String::kNotFound) end = response.Find("\n", start);
    if (end == String::kNotFound) return false;
    value = String::Mid(response, start, end - start);
    return true;
}
}

// A new entry owes its file a header, and m_received and m_sent start at -1, which the status
// methods report as -1 until the setters store a count.
CacheEntry::CacheEntry()
    : m_flags(kHeaderPending), m_kind(kKindOther), m_day(0), m_headerSize(0), m_writeRequest(nullptr),
      m_received(-1), m_expected(0), m_sent(-1), m_sendTotal(0), m_today(0), m_content(false)
{
    m_mutex.Init();
}

// The write request is cancelled first, and the chunks are freed before the mutex that guards them
// goes.
CacheEntry::~CacheEntry()
{
    DestroyWriteRequest();
    FreeChunks();
    m_mutex.Destroy();
    m_chunks.RemoveAll(true);
}

void CacheEntry::DestroyWriteRequest()
{
    if (!m_writeRequest) return;
    // The queue is told to drop the write before the request is freed, so that it is not left
    // pointing at deleted memory. The entry deletes the request itself because it was queued as
    // kOwnedByCaller.
    if (FileManager* manager = GetFileManager()) manager->CancelWrite(m_writeRequest->path);
    if (m_writeRequest->handle) fclose(m_writeRequest->handle);
    m_writeRequest->handle = nullptr;
    VEK_DELETE(m_writeRequest);
    m_writeRequest = nullptr;
}

// Returns null on failure, with the new buffer freed and not listed. On success m_chunks owns the
// buffer and the caller merely borrows the pointer. A reserve of 0 skips the early allocation.
Buffer* CacheEntry::AddChunk(uint32_t reserve)
{
    Buffer* chunk = VEK_NEW(Buffer, kMemoryTagCache);
    if (!chunk) return nullptr;
    if ((reserve && !chunk->Reserve(reserve)) || m_chunks.Add(chunk) == m_chunks.kInvalidIndex)
    {
        VEK_DELETE(chunk);
        return nullptr;
    }
    return chunk;
}

void CacheEntry::FreeChunks()
{
    for (uint32_t i = m_chunks.GetCount(); i-- > 0;)
        if (m_chunks[i]) VEK_DELETE(m_chunks[i]);
    m_chunks.RemoveAll(false);
}

// Takes no lock itself; FlushData calls it with m_mutex already held. An index past the end is
// ignored.
void CacheEntry::RemoveChunkAt(uint32_t index)
{
    if (index >= m_chunks.GetCount()) return;
    if (m_chunks[index]) VEK_DELETE(m_chunks[index]);
    m_chunks.RemoveAt(index);
}

// The complete flag follows the argument both ways, so a later call with false withdraws it.
// Passing -2 as received marks the transfer as failed for GetStatus.
void CacheEntry::SetReceived(int64_t received, int64_t expected, bool complete)
{
    m_received = received;
    m_expected = expected;
    if (complete) m_flags |= kComplete;
    else m_flags &= ~kComplete;
}

void CacheEntry::SetSent(int32_t sent, bool done)
{
    m_sent = sent;
    if (done) m_flags |= kSendDone;
    else m_flags &= ~kSendDone;
}

// ---------------------------------------------------------------------------------------------
// The cache header

void CacheEntry::BuildCacheHeader(int32_t day, Buffer& out)
{
    // The fixed part written below takes 15 bytes: tag 4, day 4, size 2, four length bytes and the
    // final line feed. kMinHeaderSize has to equal that, or ParseCacheHeader rejects the result. A
    // 10-character name and a 4-character length, with the other texts empty, make 29.
    const uint32_t size = kMinHeaderSize + (m_name.GetLength() & 0xFF) + (m_lastModified.GetLength() & 0xFF) +
                          (m_entityTag.GetLength() & 0xFF) + (m_contentLength.GetLength() & 0xFF);
    // This overwrites the size of the header now on disk, which is why SaveCacheHeader keeps a
    // copy before calling.
    m_headerSize = uint16_t(size);
    out.Empty(false);
    out.Reserve(size);
    const uint32_t dayWord = uint32_t(day);
    const uint16_t sizeWord = m_headerSize;
    // Bytes are split off by shifting, low byte first, so the file layout does not depend on the
    // machine's byte order.
    const uint8_t  dayBytes[4]  = {uint8_t(dayWord), uint8_t(dayWord >> 8), uint8_t(dayWord >> 16), uint8_t(dayWord >> 24)};
    const uint8_t  sizeBytes[2] = {uint8_t(sizeWord), uint8_t(sizeWord >> 8)};
    out.Append(4, kCacheTag);
    out.Append(4, dayBytes);
    out.Append(2, sizeBytes);
    AppendText(out, m_name);
    AppendText(out, m_lastModified);
    AppendText(out, m_entityTag);
    AppendText(out, m_contentLength);
    const uint8_t end = 0x0A;
    out.Append(1, &end);
}

// Returns true once the header sits in a queued write, or when the entry needs none. On false the
// header stays pending; with queue false the call still updates m_headerSize.
bool CacheEntry::SaveCacheHeader(int32_t day, bool queue)
{
    if (Has(kLocalFile) || m_kind == kKindTemporary) return true;
    // The content of a file saved before sits behind its old header.
    const uint16_t oldHeaderSize = m_headerSize;
    Buffer header;
    BuildCacheHeader(day, header);
    FileManager* manager = GetFileManager();
    if (!queue || !manager || !manager->RequestWrite(m_path)) return false;
    // Set as soon as the manager accepts the write, even if the header cannot join it below.
    // FlushData clears the flag when the manager no longer has a write pending for this path.
    m_flags |= kWriting;
    FileRequest* request = manager->FindQueuedWrite(m_path);
    // Only a fresh write from the file's start may carry the header: a write the entry queued
    // itself appends data, and a header dropped there would leave the file without one. The
    // header stays pending and goes with a later write.
    if (!request || request->Has(FileRequest::kOwnedByCaller) || request->parameter != 0) return false;
    // kReady stays down while the data is replaced and is raised again once header and content are
    // both in, so the request is not marked ready half filled.
    request->flags &= ~FileRequest::kReady;
    request->data.Empty(false);
    request->data.Append(header.GetSize(), header.GetData());
    MutexLock lock(m_mutex);
    Buffer* first = m_chunks.GetCount() ? m_chunks[0] : nullptr;
    if (first && first->GetSize())
        request->data.Append(first->GetSize(), first->GetData());
    else
    {
        Buffer content;
        // With nothing in memory, the content already on disk is carried over. If the header grows
        // from 29 to 35 bytes, content is read from offset 29 and written again behind the new 35.
        if (content.LoadFile(m_path.Chars(), oldHeaderSize, 0)) request->data.Append(content.GetSize(), content.GetData());
    }
    request->flags |= FileRequest::kReady;
    m_flags &= ~kHeaderPending;
    return true;
}

// Accepts decimal digits with blanks or tabs on either side and nothing else. The output is left
// alone on failure.
bool CacheEntry::ParseLength(const String& text, uint32_t& value)
{
    const char* p = text.Chars();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        v = v * 10 + uint64_t(*p - '0');
        // Checking after each digit keeps the 64-bit sum from ever wrapping: 4294967295 passes and
        // 4294967296 is refused.
        if (v > 0xFFFFFFFFull) return false;
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p) return false;
    value = uint32_t(v);
    return true;
}

bool CacheEntry::ParseCacheHeader(const uint8_t* bytes, uint32_t count, Header& header)
{
    // Ten bytes cover the tag, the day and the header size, which are read before anything else
    // can be checked.
    if (count < 10 || memcmp(bytes, kCacheTag, 4) != 0) return false;
    header.day        = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    header.headerSize = uint16_t(bytes[8] | bytes[9] << 8);
    const uint32_t size = header.headerSize;
    // Every byte of the header must have been read, and each text must end before the final
    // line feed: nothing of the header is taken from outside it.
    if (size < kMinHeaderSize || size > kMaxHeaderSize || size > count || bytes[size - 1] != 0x0A) return false;
    String* texts[4] = {&header.name, &header.lastModified, &header.entityTag, &header.contentLength};
    uint32_t position = 10;
    for (String* text : texts)
    {
        if (position >= size - 1) return false;
        const uint32_t length = bytes[position++];
        // The length byte comes from the file, so it is held against the space left before the
        // final line feed. The check above guarantees position is at most size - 1 here, so the
        // subtraction cannot wrap.
        if (length > size - 1 - position) return false;
        text->Empty();
        if (length) text->AppendBytes(length, bytes + position);
        position += length;
    }
    // The four texts must fill the header exactly. For the 29-byte example position moves 10, 21,
    // 22, 23, 28, which is size - 1. On false the output may be partly filled.
    return position == size - 1;
}

bool CacheEntry::LoadCacheHeader()
{
    if (Has(kLocalFile) || m_kind == kKindTemporary) return true;
    Log::MessageF(kLogChannelNone, "Load cache header from file : %s", m_path.Chars());
    uint8_t  bytes[kHeaderReadSize];
    uint32_t count = ReadHead(m_path, bytes, sizeof(bytes));
    if (count == 0) return false;
    // The size is taken even if the rest of the header is then refused, because SaveCacheHeader
    // and CheckCacheHeader use it as the content's offset.
    if (count >= 10 && memcmp(bytes, kCacheTag, 4) == 0) m_headerSize = uint16_t(bytes[8] | bytes[9] << 8);
    Header header;
    if (!ParseCacheHeader(bytes, count, header)) return false;
    // The validators are kept even when the length test below fails, so they are there for
    // CheckCacheHeader to compare.
    m_lastModified.Assign(header.lastModified);
    m_entityTag.Assign(header.entityTag);
    // Without a recorded length there is nothing to measure the file against; the header is
    // accepted and m_day is left as it was.
    if (header.contentLength.IsEmpty()) return true;
    uint32_t fileSize = 0, length = 0;
    if (!GetSize(m_path, fileSize)) return false;
    m_contentLength.Assign(header.contentLength);
    // The file must be exactly header plus content: a 29-byte header recording 1000 needs 1029
    // bytes, so a truncated file fails. The order of the tests keeps the subtraction from
    // wrapping.
    if (!ParseLength(header.contentLength, length) || fileSize < header.headerSize || length != fileSize - header.headerSize)
        return false;
    m_day = int32_t(header.day & 0xFFFF);
    return true;
}

bool CacheEntry::IsContentFile()
{
    if (Has(kLocalFile) || m_kind == kKindTemporary) return true;
    uint8_t  bytes[kHeaderReadSize];
    uint32_t count = ReadHead(m_path, bytes, sizeof(bytes));
    // Set whether or not the tag matches, so calling this changes the content offset that later
    // steps use.
    m_headerSize = kContentHeaderSize;
    return count >= 4 && memcmp(bytes, kContentTag, 4) == 0;
}

// True means the cached copy still matches the server's response. Each field found is stored after
// its comparison, even on a mismatch, so the next saved header carries the new values.
bool CacheEntry::CheckCacheHeader(const String& response)
{
    if (Has(kLocalFile) || m_kind == kKindTemporary) return true;
    m_flags |= kResponseChecked;
    bool result = true;
    if (!response.IsEmpty())
    {
        String value;
        if (FindField(response, "Last-Modified", value))
        {
            // A missing stored date counts as a mismatch, whereas a missing stored entity tag
            // below is let through.
            if (!(value == m_lastModified))
            {
                result = false;
                Log::MessageF(kLogChannelNone, "CheckCacheHeader failed due to LastModified field : %s - %s",
                              m_lastModified.Chars(), value.Chars());
            }
            m_lastModified.Assign(value);
        }
        if (FindField(response, "Etag", value))
        {
            if (result && !m_entityTag.IsEmpty() && !(value == m_entityTag))
            {
                result = false;
                Log::MessageF(kLogChannelNone, "CheckCacheHeader failed due to ETag field : %s - %s", m_entityTag.Chars(),
                              value.Chars());
            }
            m_entityTag.Assign(value);
        }
        // In a partial response Content-Length describes the part sent and not the whole resource,
        // so it is neither compared nor stored.
        if (response.Find("Partial Content") == String::kNotFound)
        {
            if (!FindField(response, "Content-Length", value)) result = false;
            else
            {
                // Must be worked out before the assignment, which would make the two equal.
                const bool same = value == m_contentLength;
                m_contentLength.Assign(value);
                uint32_t fileSize = 0, length = 0;
                bool     sized    = GetSize(m_path, fileSize);
                bool     parsed   = ParseLength(value, length);
                // Signed 64-bit arithmetic lets a file shorter than its header give a negative
                // number, which cannot equal a parsed length, instead of wrapping to a huge one.
                int64_t  content  = sized ? int64_t(fileSize) - int64_t(m_headerSize) : -1;
                if (result && same && sized && (!parsed || content != int64_t(length)))
                    Log::MessageF(kLogChannelNone, "CheckCacheHeader failed due to ContentLength field : %i - %i",
                                  int(length), int(content));
                result = result && same && sized && parsed && content == int64_t(length);
            }
        }
    }
    // With neither a date nor an entity tag, a content length is the least evidence accepted. This
    // applies to an empty response as well.
    if (m_lastModified.IsEmpty() && m_entityTag.IsEmpty()) result = result && !m_contentLength.IsEmpty();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Writing, mounting and status

bool CacheEntry::FlushData()
{
    FileManager* manager = GetFileManager();
    // The flag is dropped here once the manager has finished, which allows the next chunk data to
    // be queued.
    if (Has(kWriting) && (!manager || !manager->IsWritePending(m_path))) m_flags &= ~kWriting;
    // Temporary and stream entries are not written from here; the result then says just whether an
    // earlier write is still running.
    if (m_kind == kKindTemporary || m_kind == kKindStream || m_chunks.GetCount() == 0) return Has(kWriting);

    MutexLock lock(m_mutex);
    while (m_chunks.GetCount() && (!m_chunks[0] || m_chunks[0]->GetSize() == 0) && m_chunks.GetCount() > 0)
    {
        // Leading empty chunks go, but the receiver keeps one to fill.
        if (m_chunks.GetCount() == 1 && m_chunks[0]) break;
        RemoveChunkAt(0);
    }
    if (Has(kWriting)) return true;
    Buffer* first = m_chunks.GetCount() ? m_chunks[0] : nullptr;
    if (!first || first->GetSize() == 0) return false;

    // Data must never reach the file before its header does.
    if (Has(kHeaderPending) && !Has(kLocalFile))
    {
        // SaveCacheHeader locks m_mutex itself, so the lock is given up around the call. It must
        // be taken again because the MutexLock above releases it on return.
        m_mutex.Unlock();
        bool saved = SaveCacheHeader(m_today, true);
        m_mutex.Lock();
        if (saved && m_chunks.GetCount() && m_chunks[0]) m_chunks[0]->Empty(false);
        return true;
    }
    if (!manager) return true;
    if (!m_writeRequest)
    {
        m_writeRequest = VEK_NEW(FileRequest, kMemoryTagCache);
        if (!m_writeRequest) return true;
        m_writeRequest->path  = m_path;
        // Starting as kDone lets the very first use pass the test below. The same request is then
        // reused for later writes.
        m_writeRequest->flags = FileRequest::kOwnedByCaller | FileRequest::kDone;
    }
    if (!m_writeRequest->Has(FileRequest::kDone)) return true;
    m_writeRequest->data.Empty(false);
    m_writeRequest->data.Append(first->GetSize(), first->GetData());
    // A nonzero parameter is also how SaveCacheHeader recognises a write that does not begin at
    // the file's start.
    m_writeRequest->parameter = uint32_t(m_received);
    if (manager->QueueWriteRequest(m_writeRequest))
    {
        // The chunk is emptied only after the queue accepted its copy; if refused, the data stays
        // for the next call.
        first->Empty(true);
        m_flags |= kWriting;
    }
    return true;
}

// Answers without queuing a write or clearing flags, so GetStatus can use it away from the frame
// thread.
bool CacheEntry::HasUnwrittenData() const
{
    if (Has(kWriting)) return true;
    if (m_kind == kKindTemporary || m_kind == kKindStream) return false;
    for (uint32_t i = 0; i < m_chunks.GetCount(); ++i)
        if (m_chunks[i] && m_chunks[i]->GetSize()) return true;
    return false;
}

// True means there is nothing further to wait for, which includes entries that need no mounting.
// False means ask again, or a failure recorded as -2 in m_received.
bool CacheEntry::MountPack()
{
    if (!Has(kAvailable) || FlushData()) return false;
    FileManager* manager = GetFileManager();
    if (m_kind == kKindTemporary || m_kind == kKindStream || !manager) return true;
    if (m_kind == kKindOther)
    {
        if (!Has(kPreloadRequested))
        {
            // A refused preload does not hold the entry back; it counts as ready.
            if (!manager->RequestPreload(m_path)) return true;
            m_flags |= kPreloadRequested;
        }
        return !manager->IsPreloadPending(m_path);
    }

    GameFactory* factory = Kernel::GetInstance().GetGameFactory();
    Game*        game    = factory && factory->GetGames().GetCount() ? factory->GetGames()[0] : nullptr;
    bool rejected = false;
    if (game && game->GetOption(Game::kOptionCheckCachedPackFilesIntegrity) && !manager->IsFileValidated(m_path))
    {
        rejected = manager->IsFileRejected(m_path);
        if (!rejected)
        {
            // Validation is requested once and polled on later calls. A rejected file skips this
            // branch, leaves pack null and ends in the failure below.
            if (!manager->IsValidationPending(m_path)) manager->RequestValidation(m_path, m_headerSize);
            return false;
        }
    }
    PakFile* pack = rejected ? nullptr : VEK_NEW(PakFile, kMemoryTagCache);
    String   gameName(factory ? factory->GetGameFolder() : String("Games/"));
    if (!pack || !pack->Open(m_path, false, &gameName, String(GameFactory::kGameFileExtension), m_headerSize, nullptr, false))
    {
        if (pack) VEK_DELETE(pack);
        // GetStatus still returns 0.99 for this call; the next one sees -2 and reports the failure
        // without trying to mount again.
        m_received = -2;
        Log::MessageF(kLogChannelLoading, "Packfile : %s failed to load from cache", m_name.Chars());
        return false;
    }
    bool holdsGame = false;
    const String folder(factory ? factory->GetGameFolder() : String("Games/"));
    for (uint32_t i = 0; i < pack->GetEntryCount() && !holdsGame; ++i)
        holdsGame = PakFile::IsGameEntryPath(pack->GetEntryAt(i).path, folder, String(GameFactory::kGameFileExtension), nullptr);
    // A pack holding a game is accepted solely for kKindPackPart.
    if (holdsGame && m_kind != kKindPackPart)
    {
        VEK_DELETE(pack);
        m_received = -2;
        Log::MessageF(kLogChannelLoading, "Packfile failed : %s contains a Game.", m_name.Chars());
        return false;
    }
    Log::MessageF(kLogChannelLoading, "Packfile : %s loaded from cache", m_name.Chars());
    pack->SetEnabled(true);
    const uint32_t length = m_name.GetLength();
    // Drops the last four characters, so "level.pak" mounts as "level". A name of four characters
    // or fewer gives an empty mount name.
    pack->SetMountName(String::Left(m_name, length > 4 ? length - 4 : 0));
    manager->AddPakFile(pack);
    return true;
}

// Negative results are states, 0 to 0.99 is progress, and 1 means finished. With mount set, the
// caller has to keep polling on the frame thread, since that is where mounting advances.
float CacheEntry::GetStatus(bool mount, bool onFrameThread)
{
    if (Has(kCancelled)) return -1.0f;
    // A failed transfer is reported at once, not after its partial data reached the disk.
    if (Has(kAvailable) && m_received == -2) return -2.0f;
    bool pending = true;
    if (Has(kAvailable)) pending = onFrameThread ? FlushData() : HasUnwrittenData();
    if (pending)
    {
        if (m_received == -1) return -1.0f;
        if (m_expected <= 0) return 0.0f;
        const float ratio = float(double(m_received) / double(m_expected));
        // Capped so that 1.0 is kept for data fully received and written: 995 of 1000 bytes
        // reports 0.99.
        return ratio > 0.99f ? 0.99f : ratio;
    }
    if (m_received == -2) return -2.0f;
    if (!mount || !onFrameThread) return 1.0f;
    if (Has(kReady)) return 1.0f;
    if (MountPack())
    {
        m_flags |= kReady;
        return 1.0f;
    }
    m_flags &= ~kReady;
    return 0.99f;
}

float CacheEntry::GetSendStatus() const
{
    if (Has(kSendDone)) return 1.0f;
    if (m_sent == -2) return -2.0f;
    if (m_sent == -1) return -1.0f;
    if (m_sendTotal == 0) return 0.0f;
    // The unsigned casts let counts above the signed range work: a stored -294967296 reads as
    // 4000000000. The values -1 and -2 were already taken out as states above.
    float ratio = float(uint32_t(m_sent)) / float(uint32_t(m_sendTotal));
    return ratio > 0.99f ? 0.99f : ratio;
}
