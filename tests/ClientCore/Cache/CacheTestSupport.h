#pragma once
#include <string>
#include "ClientCore/Cache/CacheManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "support/TempDir.h"

// Reaches the cache's internals where a test stands in for the network manager.
class CacheManagerTestAccess
{
public:
    static void SetValidators(CacheEntry& e, const char* name, const char* lastModified, const char* tag, const char* length)
    {
        e.m_name         = name;
        e.m_lastModified = lastModified;
        e.m_entityTag    = tag;
        e.m_contentLength = length;
    }
    static void SetPath(CacheEntry& e, const std::string& path) { e.m_path = path.c_str(); }
    static void SetKind(CacheEntry& e, uint16_t kind) { e.m_kind = kind; }
    static void SetFlags(CacheEntry& e, uint32_t set, uint32_t clear) { e.m_flags = (e.m_flags | set) & ~clear; }
    static void SetCounts(CacheEntry& e, int32_t received, int32_t expected)
    {
        e.m_received = received;
        e.m_expected = expected;
    }
    // What a fetch does before the network manager takes over.
    static void BeginDownload(CacheManager& m, CacheEntry& e, bool stream) { m.BeginDownload(e, stream); }
};

// A kernel with a file manager driven by hand, a data directory and a cache under it.
class CacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Kernel& kernel = Kernel::GetInstance();
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String(m_dir.Path().c_str()));
        m_files = kernel.GetFileManager();
        ASSERT_NE(m_files, nullptr);
        m_files->SetAutoStart(false);
        m_cache = new CacheManager();
        m_cache->Init(nullptr, &kernel);
        m_cache->ChangeSite(String());
    }
    void TearDown() override
    {
        delete m_cache;
        Kernel::GetInstance().Shutdown();
    }
    // Runs the file manager's worker and frame steps.
    void Cycle(int times = 4)
    {
        for (int i = 0; i < times; ++i)
        {
            m_files->RunWorkerPass();
            m_files->Update();
        }
    }
    std::string CacheDir() const { return m_cache->GetCacheDirectory().Chars(); }
    CacheEntry* Entry(const char* name)
    {
        m_cache->GetFileStatus(String(name), false);
        return m_cache->FindEntry(String(name));
    }

    TempDir       m_dir;
    FileManager*  m_files = nullptr;
    CacheManager* m_cache = nullptr;
};
