// The private folder of one fuzz process: created once under $TMPDIR (or /tmp), made the
// working directory, HOME and TEMP, and removed when the process ends. Every file a target
// writes, and every file the engine writes for it (saves, logs, caches), lands inside.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace FuzzFolder
{
inline std::string& Root()
{
    static std::string root;
    return root;
}

inline void RemoveRoot()
{
    std::error_code ignored;
    if (!Root().empty()) std::filesystem::remove_all(Root(), ignored);
}

inline const std::string& Get()
{
    if (!Root().empty()) return Root();
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/vek-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0]))
    {
        std::perror("mkdtemp");
        std::abort();
    }
    Root() = pattern;
    setenv("HOME", pattern.c_str(), 1);
    setenv("TEMP", pattern.c_str(), 1);
    setenv("TMPDIR", pattern.c_str(), 1);
    if (chdir(pattern.c_str()) != 0) std::abort();
    std::atexit(&RemoveRoot);
    return Root();
}

// path inside the folder ("a/b.x" creates "a/"), written with the bytes.
inline std::string WriteFile(const std::string& relative, const uint8_t* data, size_t size)
{
    const std::string path = Get() + "/" + relative;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) std::abort();
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
    return path;
}
} // namespace FuzzFolder
