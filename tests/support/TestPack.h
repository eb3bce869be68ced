#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Packs built with the project's own pack writer, for tests that read from a pack.
struct TestPackFile
{
    std::string path;  // inside the pack, "/" separators
    std::string bytes;
};

// Writes the files as a pack of the given version to path; false when the writer refuses.
bool WriteTestPack(const std::string& path, const std::vector<TestPackFile>& files, uint8_t version = 6);
// The same pack as bytes.
std::string BuildTestPack(const std::vector<TestPackFile>& files, uint8_t version = 6);
