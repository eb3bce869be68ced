#include <gtest/gtest.h>
#include <utility>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/TestPack.h"
#include "support/TempDir.h"

namespace
{
std::string Text(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize()); }

PakFile* OpenPack(const std::string& path, const char* mountName = nullptr)
{
    PakFile* pack = VEK_NEW(PakFile, kMemoryTagCache);
    if (!pack->Open(String(path.c_str()), false, nullptr, String("gam"), 0, nullptr, false))
    {
        VEK_DELETE(pack);
        return nullptr;
    }
    pack->SetEnabled(true);
    if (mountName) pack->SetMountName(String(mountName));
    return pack;
}

// A file manager driven by hand: the test runs the worker's passes itself.
class FileManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Kernel::GetInstance().Init(1);
        Kernel::GetInstance().SetDataPath(String(m_dir.Path().c_str()));
        m_manager = Kernel::GetInstance().GetFileManager();
        ASSERT_NE(m_manager, nullptr);
        m_manager->SetAutoStart(false);
    }
    void TearDown() override { Kernel::GetInstance().Shutdown(); }

    void Cycle(int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            m_manager->RunWorkerPass();
            m_manager->Update();
        }
    }

    TempDir      m_dir;
    FileManager* m_manager = nullptr;
};
}

TEST_F(FileManagerTest, NewestPackWinsAndMountNamesMatchWholeFolders)
{
    String path("a.txt");
    Buffer out;
    uint32_t size = 0;
    EXPECT_EQ(m_manager->IsFileInPaks(path), 0u);
    EXPECT_FALSE(m_manager->OpenFileFromPaks(path, out, size, 0, 0, 0));

    ASSERT_TRUE(WriteTestPack(m_dir.File("one.dvk"), {{"a.txt", "from one"}, {"only1.txt", "1"}}));
    ASSERT_TRUE(WriteTestPack(m_dir.File("two.dvk"), {{"a.txt", "from two"}}));
    m_manager->AddPakFile(OpenPack(m_dir.File("one.dvk")));
    m_manager->AddPakFile(OpenPack(m_dir.File("two.dvk")));
    ASSERT_TRUE(m_manager->OpenFileFromPaks(path, out, size, 0, 0, 0));
    EXPECT_EQ(Text(out), "from two");
    String only("only1.txt");
    ASSERT_TRUE(m_manager->OpenFileFromPaks(only, out, size, 0, 0, 0));
    EXPECT_EQ(Text(out), "1");

    // A whole file through File takes the same road.
    File f;
    ASSERT_TRUE(f.OpenForRead("a.txt"));
    EXPECT_EQ(Text(f.GetBuffer()), "from two");
    EXPECT_TRUE(File::ExistsInPaks("a.txt"));

    ASSERT_TRUE(WriteTestPack(m_dir.File("patch.dvk"), {{"a.txt", "patched"}}));
    m_manager->AddPakFile(OpenPack(m_dir.File("patch.dvk"), "patch"));
    String patched("patch/a.txt");
    ASSERT_TRUE(m_manager->OpenFileFromPaks(patched, out, size, 0, 0, 0));
    EXPECT_EQ(Text(out), "patched");
    EXPECT_STREQ(patched.Chars(), "a.txt");
    String other("b/a.txt"); // not under the mount name: the patch pack is not asked
    ASSERT_TRUE(m_manager->OpenFileFromPaks(other, out, size, 0, 0, 0) == false);
    String inside("xpatch/a.txt"); // "patch/" inside a folder name is not the mount name
    EXPECT_FALSE(m_manager->OpenFileFromPaks(inside, out, size, 0, 0, 0));
    String plain("a.txt");
    ASSERT_TRUE(m_manager->OpenFileFromPaks(plain, out, size, 0, 0, 0));
    EXPECT_EQ(Text(out), "from two");

    EXPECT_EQ(m_manager->GetPakFileCount(), 3u);
    PakFile notMounted;
    m_manager->RemovePakFile(&notMounted);
    EXPECT_EQ(m_manager->GetPakFileCount(), 3u);
}

TEST_F(FileManagerTest, RingsRefuseThe129thRequest)
{
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(m_manager->RequestPreload(String(("f" + std::to_string(i)).c_str())));
    EXPECT_TRUE(m_manager->RequestPreload(String("f5"))); // already queued: true, nothing new
    EXPECT_FALSE(m_manager->RequestPreload(String("f128")));
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(m_manager->RequestValidation(String(("v" + std::to_string(i)).c_str()), 0));
    EXPECT_FALSE(m_manager->RequestValidation(String("v128"), 0));
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(m_manager->RequestWrite(String(m_dir.File("w" + std::to_string(i)).c_str())));
    EXPECT_FALSE(m_manager->RequestWrite(String(m_dir.File("w128").c_str())));
}

TEST_F(FileManagerTest, PreloadSizeLimitAndSlices)
{
    m_dir.WriteFile("small.bin", std::string(0xFFFFF, 's'));
    m_dir.WriteFile("big.bin", std::string(0x100000, 'b'));
    std::string mid(0xC0000, 'm');
    mid[0x80000] = 'X';
    m_dir.WriteFile("mid.bin", mid);
    for (const char* name : {"small.bin", "big.bin", "mid.bin", "missing.bin"}) ASSERT_TRUE(m_manager->RequestPreload(String(name)));
    Cycle(12);
    EXPECT_TRUE(m_manager->IsFilePreloaded(String("small.bin")));
    EXPECT_TRUE(m_manager->IsFileRejected(String("big.bin")));
    EXPECT_FALSE(m_manager->IsPreloadPending(String("big.bin")));
    EXPECT_TRUE(m_manager->IsFileRejected(String("missing.bin")));
    // The data path in front names the same entry.
    EXPECT_TRUE(m_manager->IsFileRejected(String(m_dir.File("missing.bin").c_str())));
    ASSERT_TRUE(m_manager->IsFilePreloaded(String("mid.bin")));

    Buffer out;
    ASSERT_TRUE(m_manager->GetPreloadedFile(String("mid.bin"), out, 0x80000, 0x80000));
    EXPECT_EQ(out.GetSize(), 0x40000u);
    EXPECT_EQ(out.GetData()[0], 'X');
    EXPECT_FALSE(m_manager->GetPreloadedFile(String("mid.bin"), out, 0, 0)); // a copy serves one read
    EXPECT_FALSE(m_manager->IsFilePreloaded(String("mid.bin")));

    // The next open of a preloaded file takes the copy, even if the disk changed meanwhile.
    m_dir.WriteFile("small.bin", "changed");
    File f;
    ASSERT_TRUE(f.OpenForRead("small.bin"));
    EXPECT_EQ(f.GetBuffer().GetSize(), 0xFFFFFu);
    EXPECT_FALSE(m_manager->IsFilePreloaded(String("small.bin")));
    EXPECT_EQ(m_manager->GetPreloadedBytes(), 0u);
}

TEST_F(FileManagerTest, ReservationsAndTheFrontHoldingBack)
{
    for (int i = 0; i < 9; ++i)
    {
        m_dir.WriteFile("n" + std::to_string(i), std::string(100 + i, char('a' + i)));
        ASSERT_TRUE(m_manager->RequestPreload(String(("n" + std::to_string(i)).c_str())));
    }
    m_manager->RunWorkerPass(); // probes all nine
    m_manager->Update();        // reserves eight, the first becomes current
    EXPECT_EQ(m_manager->GetReservedPreloads(), 7u);
    EXPECT_NE(m_manager->FindQueuedPreload(String("n8")), nullptr);
    EXPECT_NE(m_manager->FindQueuedPreload(String("n8"))->data.GetCapacity(), 108u);
    m_manager->Update(); // room for the ninth
    EXPECT_EQ(m_manager->FindQueuedPreload(String("n8"))->data.GetCapacity(), 108u);
    Cycle(20);
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(m_manager->IsFilePreloaded(String(("n" + std::to_string(i)).c_str()))) << i;

    // A front request that is not probed yet holds back requests that are.
    m_dir.WriteFile("late", "late");
    m_dir.WriteFile("ready", "ready");
    ASSERT_TRUE(m_manager->RequestPreload(String("late")));
    ASSERT_TRUE(m_manager->RequestPreload(String("ready")));
    m_manager->FindQueuedPreload(String("ready"))->size = 5; // probed by hand; "late" is not
    m_manager->Update();
    EXPECT_TRUE(m_manager->IsPreloadPending(String("ready")));
    EXPECT_NE(m_manager->FindQueuedPreload(String("ready")), nullptr);
    Cycle(6);
    EXPECT_TRUE(m_manager->IsFilePreloaded(String("late")));
}

TEST_F(FileManagerTest, PreloadsFromPacksAndCancellation)
{
    ASSERT_TRUE(WriteTestPack(m_dir.File("game.dvk"), {{"Scenes/s.scn", std::string(5000, 'p')}}));
    m_manager->AddPakFile(OpenPack(m_dir.File("game.dvk")));
    ASSERT_TRUE(m_manager->RequestPreload(String("Scenes/s.scn")));
    Cycle(6);
    Buffer out;
    ASSERT_TRUE(m_manager->GetPreloadedFile(String("Scenes/s.scn"), out, 0, 0));
    EXPECT_EQ(Text(out), std::string(5000, 'p'));

    m_dir.WriteFile("c1", "c1");
    ASSERT_TRUE(m_manager->RequestPreload(String("c1")));
    m_manager->RunWorkerPass();
    m_manager->FindQueuedPreload(String("c1"))->size = 2;
    EXPECT_TRUE(m_manager->CancelPreload(String("c1")));
    Cycle(3);
    EXPECT_FALSE(m_manager->IsPreloadPending(String("c1")));
    EXPECT_FALSE(m_manager->IsFilePreloaded(String("c1")));
    EXPECT_FALSE(m_manager->IsFileRejected(String("c1")));
    EXPECT_EQ(m_manager->GetReservedPreloads(), 0u);
}

TEST_F(FileManagerTest, ValidationRejectsDamagedPacks)
{
    ASSERT_TRUE(WriteTestPack(m_dir.File("good.dvk"), {{"a", std::string(3000, 'a')}, {"b", "bb"}}));
    std::string damaged = BuildTestPack({{"a", std::string(3000, 'a')}, {"b", "bb"}});
    damaged[damaged.size() - 3] ^= 0x40;
    m_dir.WriteFile("bad.dvk", damaged);
    ASSERT_TRUE(m_manager->RequestValidation(String("good.dvk"), 0));
    ASSERT_TRUE(m_manager->RequestValidation(String("bad.dvk"), 0));
    EXPECT_TRUE(m_manager->RequestValidation(String("good.dvk"), 0)); // pending: nothing new
    EXPECT_TRUE(m_manager->IsValidationPending(String("good.dvk")));
    Cycle(6);
    EXPECT_TRUE(m_manager->IsFileValidated(String("good.dvk")));
    EXPECT_TRUE(m_manager->IsFileRejected(String("bad.dvk")));
    EXPECT_FALSE(m_manager->IsFileValidated(String("bad.dvk")));
    EXPECT_FALSE(m_manager->IsValidationPending(String("bad.dvk")));

    // Validating again drops the old result first.
    ASSERT_TRUE(m_manager->RequestValidation(String("good.dvk"), 0));
    EXPECT_FALSE(m_manager->IsFileValidated(String("good.dvk")));
    m_manager->Update(); // becomes current
    EXPECT_FALSE(m_manager->CancelValidation(String("good.dvk")));
    Cycle(3);
    EXPECT_FALSE(m_manager->IsValidationPending(String("good.dvk"))); // not left pending for ever
    EXPECT_FALSE(m_manager->IsFileValidated(String("good.dvk")));
}

TEST_F(FileManagerTest, AsynchronousWrites)
{
    String target(m_dir.File("cache.bin").c_str());
    ASSERT_TRUE(m_manager->RequestWrite(target));
    EXPECT_TRUE(m_manager->RequestWrite(target)); // one request per path
    FileRequest* request = m_manager->FindQueuedWrite(target);
    ASSERT_NE(request, nullptr);
    Cycle(3); // not ready: holds the ring
    EXPECT_TRUE(m_manager->IsWritePending(target));
    request->data.Append(5, "hello");
    request->flags |= FileRequest::kReady;
    Cycle(3);
    EXPECT_FALSE(m_manager->IsWritePending(target));
    EXPECT_EQ(m_dir.ReadFile("cache.bin"), "hello");

    FileRequest mine;
    mine.path = target;
    mine.data.Append(6, " world");
    mine.parameter = 1; // append
    ASSERT_TRUE(m_manager->QueueWriteRequest(&mine));
    Cycle(3);
    EXPECT_TRUE(mine.Has(FileRequest::kDone));
    EXPECT_FALSE(mine.Has(FileRequest::kFailed));
    EXPECT_EQ(m_dir.ReadFile("cache.bin"), "hello world");

    // A write that cannot happen is reported, not taken for written.
    FileRequest failing;
    failing.path = m_dir.File("no/such/dir/x.bin").c_str();
    failing.data.Append(1, "x");
    ASSERT_TRUE(m_manager->QueueWriteRequest(&failing));
    Cycle(3);
    EXPECT_TRUE(failing.Has(FileRequest::kDone));
    EXPECT_TRUE(failing.Has(FileRequest::kFailed));

    // A cancelled queued write leaves an empty slot that nothing sees.
    String other(m_dir.File("other.bin").c_str());
    ASSERT_TRUE(m_manager->RequestWrite(other));
    EXPECT_TRUE(m_manager->CancelWrite(other));
    EXPECT_FALSE(m_manager->IsWritePending(other));
    EXPECT_EQ(m_manager->FindQueuedWrite(other), nullptr);
    Cycle(2);

    // A current write cancelled before the worker ran is never performed, and the next write
    // is not retired by a stale flag.
    ASSERT_TRUE(m_manager->RequestWrite(other));
    m_manager->FindQueuedWrite(other)->flags |= FileRequest::kReady;
    m_manager->Update(); // current, not yet written
    EXPECT_TRUE(m_manager->CancelWrite(other) == false);
    EXPECT_FALSE(m_manager->IsWritePending(other));
    Cycle(2);
    EXPECT_FALSE(m_dir.ReadFile("other.bin").size() > 0);
}

TEST_F(FileManagerTest, AWriteHoldsBackTheProbeOfItsPath)
{
    String path("held.bin");
    String target(m_dir.File("held.bin").c_str());
    ASSERT_TRUE(m_manager->RequestWrite(target));
    m_dir.WriteFile("held.bin", "old");
    ASSERT_TRUE(m_manager->RequestPreload(target));
    m_manager->RunWorkerPass();
    EXPECT_EQ(m_manager->FindQueuedPreload(path)->size, 0u); // not probed while the write waits
    m_manager->CancelWrite(target);
    m_manager->RunWorkerPass();
    EXPECT_EQ(m_manager->FindQueuedPreload(path)->size, 3u);
}

TEST_F(FileManagerTest, StreamedLocalFileNeverHoldsMoreThanASlice)
{
    std::string content(0x80000 * 3 + 1234, 0);
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + (i >> 16));
    m_dir.WriteFile("movie.ogv", content);
    File f;
    ASSERT_TRUE(f.OpenForRead(m_dir.File("movie.ogv").c_str(), true, " ", true, 0, true));
    EXPECT_EQ(f.GetSourceFlags() & (File::kSourceStreaming | File::kSourceLocalFile), File::kSourceStreaming | File::kSourceLocalFile);
    EXPECT_EQ(f.GetBuffer().GetSize(), 0x80000u);
    EXPECT_EQ(f.GetTotalSize(), content.size());
    EXPECT_EQ(m_manager->GetStreamedFileCount(), 1u);

    std::string received;
    for (int pass = 0; pass < 100 && received.size() < content.size(); ++pass)
    {
        f.Lock(true);
        Buffer& buffer = f.GetBuffer();
        EXPECT_LE(buffer.GetSize(), 0x80000u);
        uint32_t take = buffer.GetSize() < 300000 ? buffer.GetSize() : 300000;
        received.append(reinterpret_cast<const char*>(buffer.GetData()), take);
        buffer.RemoveHead(take);
        f.Lock(false);
        m_manager->RunWorkerPass();
    }
    EXPECT_EQ(received.size(), content.size());
    EXPECT_TRUE(received == content);
    m_manager->RunWorkerPass();
    EXPECT_EQ(f.GetSourceFlags() & File::kSourceStreaming, 0);
    EXPECT_EQ(m_manager->GetStreamedFileCount(), 0u);

    // A File its reader holds is skipped for that pass.
    File g;
    ASSERT_TRUE(g.OpenForRead(m_dir.File("movie.ogv").c_str(), true, " ", true, 0, true));
    g.Lock(true);
    g.GetBuffer().RemoveHead(1000);
    m_manager->RunWorkerPass();
    EXPECT_EQ(g.GetBuffer().GetSize(), 0x80000u - 1000);
    g.Lock(false);
    m_manager->RunWorkerPass();
    EXPECT_EQ(g.GetBuffer().GetSize(), 0x80000u);
    g.Close();
    EXPECT_EQ(m_manager->GetStreamedFileCount(), 0u);
}

TEST_F(FileManagerTest, StreamedPackEntryArrivesWhole)
{
    // Media are stored as they are (they do not compress), so the pack can deliver slices.
    std::string content(0x80000 * 2 + 77, 0);
    uint32_t    state = 12345;
    for (size_t i = 0; i < content.size(); ++i)
    {
        state      = state * 1103515245u + 12345u;
        content[i] = char(state >> 24);
    }
    // A movie that does compress (a still picture) is stored compressed: it arrives whole,
    // decoded, at once.
    std::string still;
    for (int i = 0; i < 20000; ++i) still += "still frame " + std::to_string(i % 7) + "\n";
    ASSERT_TRUE(WriteTestPack(m_dir.File("media.dvk"), {{"Movies/m.ogv", content}, {"Movies/still.ogv", still}}));
    m_manager->AddPakFile(OpenPack(m_dir.File("media.dvk")));
    for (const auto& expected : {std::make_pair("Movies/m.ogv", &content), std::make_pair("Movies/still.ogv", &still)})
    {
        SCOPED_TRACE(expected.first);
        File f;
        ASSERT_TRUE(f.OpenForRead(expected.first, true, " ", true, 0, true));
        std::string received;
        for (int pass = 0; pass < 50 && received.size() < expected.second->size(); ++pass)
        {
            f.Lock(true);
            Buffer& buffer = f.GetBuffer();
            received.append(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
            buffer.SetSize(0);
            f.Lock(false);
            m_manager->RunWorkerPass();
        }
        EXPECT_TRUE(received == *expected.second);
    }
}

TEST_F(FileManagerTest, StreamedOpenOfALargePreloadedCopyDeliversTheWholeFile)
{
    std::string content(0xC0000, 0); // 786,432 bytes: one slice and a half
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 31 + (i >> 11));
    m_dir.WriteFile("intro.ogv", content);
    ASSERT_TRUE(m_manager->RequestPreload(String("intro.ogv")));
    for (int i = 0; i < 20 && !m_manager->IsFilePreloaded(String("intro.ogv")); ++i) Cycle();
    ASSERT_TRUE(m_manager->IsFilePreloaded(String("intro.ogv")));

    File f;
    ASSERT_TRUE(f.OpenForRead("intro.ogv", true, " ", true, 0, true));
    EXPECT_EQ(f.GetTotalSize(), content.size());
    std::string received;
    for (int pass = 0; pass < 50 && received.size() < content.size(); ++pass)
    {
        f.Lock(true);
        Buffer& buffer = f.GetBuffer();
        received.append(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
        buffer.SetSize(0);
        f.Lock(false);
        m_manager->RunWorkerPass();
    }
    EXPECT_EQ(received.size(), content.size());
    EXPECT_TRUE(received == content);
    m_manager->RunWorkerPass();
    EXPECT_EQ(f.GetSourceFlags() & File::kSourceStreaming, 0);
    EXPECT_FALSE(m_manager->IsFilePreloaded(String("intro.ogv"))); // the copy served its one read
}

TEST_F(FileManagerTest, ResetKeepsPacksAndRejections)
{
    ASSERT_TRUE(WriteTestPack(m_dir.File("k.dvk"), {{"a", "a"}}));
    m_manager->AddPakFile(OpenPack(m_dir.File("k.dvk")));
    ASSERT_TRUE(m_manager->RequestPreload(String("nothing")));
    Cycle(3);
    ASSERT_TRUE(m_manager->IsFileRejected(String("nothing")));
    m_dir.WriteFile("p", "p");
    ASSERT_TRUE(m_manager->RequestPreload(String("p")));
    m_manager->Reset();
    EXPECT_FALSE(m_manager->IsPreloadPending(String("p")));
    EXPECT_TRUE(m_manager->IsFileRejected(String("nothing")));
    EXPECT_EQ(m_manager->GetPakFileCount(), 1u);
}

TEST(FileManagerThread, WorkerRunsAndStops)
{
    TempDir dir;
    Kernel::GetInstance().Init(1);
    Kernel::GetInstance().SetDataPath(String(dir.Path().c_str()));
    FileManager* manager = Kernel::GetInstance().GetFileManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_STREQ(manager->GetName(), "FileManagerThread");
    EXPECT_FLOAT_EQ(manager->GetPriority(), -0.5f);
    EXPECT_FALSE(manager->IsRunning()); // started by the first queued work
    dir.WriteFile("t.bin", std::string(70000, 't'));
    ASSERT_TRUE(manager->RequestPreload(String("t.bin")));
    EXPECT_TRUE(manager->IsRunning());
    for (int i = 0; i < 2000 && !manager->IsFilePreloaded(String("t.bin")); ++i)
    {
        manager->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(manager->IsFilePreloaded(String("t.bin")));
    String target(dir.File("w.bin").c_str());
    Buffer bytes;
    bytes.Append(3, "abc");
    ASSERT_TRUE(manager->RequestWriteData(target, bytes));
    for (int i = 0; i < 2000 && manager->IsWritePending(target); ++i)
    {
        manager->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(dir.ReadFile("w.bin"), "abc");
    Kernel::GetInstance().Shutdown(); // stops the worker before anything is freed
    EXPECT_EQ(Kernel::GetInstance().GetFileManager(), nullptr);
}

// The owner of a streamed File follows the reader's protocol (lock, take, unlock) and closes
// and deletes the File the moment it sees the stream end, while the real worker thread may
// still be finishing its turn on it. Run under AddressSanitizer and ThreadSanitizer.
namespace
{
struct StreamRound
{
    std::atomic<bool> deleted{false};
};

// Holds the worker just after a File's turn until the owner has freed the File (or a short
// while has passed): a worker that still touched the File would then read freed memory.
void WaitForTheOwner(void* userData)
{
    StreamRound* round = static_cast<StreamRound*>(userData);
    for (int i = 0; i < 50 && !round->deleted.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Opens the file streamed, takes everything until the stream ends, then closes and frees
// the File at once. Returns what arrived.
std::string StreamAndDelete(const std::string& path, StreamRound& round)
{
    round.deleted = false;
    File* file    = new File;
    if (!file->OpenForRead(path.c_str(), true, " ", true, 0, true))
    {
        delete file;
        return std::string();
    }
    std::string received;
    bool        streaming = true;
    for (int spin = 0; streaming && spin < 2000000; ++spin)
    {
        file->Lock(true);
        Buffer& buffer = file->GetBuffer();
        received.append(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
        buffer.SetSize(0);
        file->Lock(false);
        streaming = (file->GetSourceFlags() & File::kSourceStreaming) != 0;
        if (streaming) std::this_thread::yield();
    }
    // What arrived between the last take and the end of the stream.
    file->Lock(true);
    received.append(reinterpret_cast<const char*>(file->GetBuffer().GetData()), file->GetBuffer().GetSize());
    file->Lock(false);
    file->Close();
    delete file;
    round.deleted = true;
    return received;
}
}

TEST(FileManagerThread, OwnerMayDeleteAStreamedFileAsSoonAsItEnds)
{
    TempDir     dir;
    std::string content(0x80000 + 16, 0);
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 13 + (i >> 12));
    dir.WriteFile("clip.ogv", content);
    const std::string path = dir.File("clip.ogv");

    // Held after each turn: the File is freed while the worker is still in its step.
    StreamRound round;
    Kernel::GetInstance().Init(1);
    ASSERT_NE(Kernel::GetInstance().GetFileManager(), nullptr);
    Kernel::GetInstance().GetFileManager()->SetStreamTurnHook(&WaitForTheOwner, &round);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(StreamAndDelete(path, round) == content) << "held round " << i;
    Kernel::GetInstance().Shutdown();

    // Free running: owner and worker hand the streaming flag over at full speed.
    Kernel::GetInstance().Init(1);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(StreamAndDelete(path, round) == content) << "round " << i;
    Kernel::GetInstance().Shutdown();
}
