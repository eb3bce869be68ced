// Packs a folder into a game pack: PakWriter <folder> <out.dvk> [--version N]
// Every regular file below the folder becomes an entry under its path relative to the folder,
// with "/" separators, in sorted order.
#include "EngineCore/LowLevel/Core/PakFileWriter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace
{
int Usage()
{
    std::fprintf(stderr, "usage: PakWriter <folder> <out.dvk> [--version N]   (N from 0 to %d, default %d)\n",
                 int(PakFileWriter::kLatestVersion), int(PakFileWriter::kLatestVersion));
    // Exit status 2 marks a bad command line; failures after the arguments are accepted return 1.
    return 2;
}

// Replaces whatever bytes held, so one vector can serve file after file. An empty file succeeds
// with size zero. Binary mode keeps line endings from being translated.
bool ReadWholeFile(const fs::path& path, std::vector<char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
}

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    int                      version = PakFileWriter::kLatestVersion;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--version") == 0)
        {
            if (i + 1 >= argc) return Usage();
            char* end = nullptr;
            long  v   = std::strtol(argv[++i], &end, 10);
            // The end check refuses trailing text such as "1x". A number too large for long comes
            // back as LONG_MAX or LONG_MIN, so the range test refuses it without looking at errno.
            if (*end || v < 0 || v > PakFileWriter::kLatestVersion) return Usage();
            version = int(v);
        }
        else if (argv[i][0] == '-' && argv[i][1] == '-')
            return Usage();
        else
            positional.push_back(argv[i]);
    }
    if (positional.size() != 2) return Usage();

    fs::path        folder(positional[0]);
    fs::path        output(positional[1]);
    std::error_code error;
    if (!fs::is_directory(folder, error))
    {
        std::fprintf(stderr, "PakWriter: '%s' is not a folder\n", folder.c_str());
        return 1;
    }
    // The output may not exist yet, which the weak form allows. Resolving links and ".." lets the
    // loop below recognise the file however its path was spelled.
    fs::path outputAbsolute = fs::weakly_canonical(output, error);

    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        if (!it->is_regular_file(error)) continue;
        // A pack written into the folder it packs is not part of itself.
        if (fs::weakly_canonical(it->path(), error) == outputAbsolute) continue;
        files.push_back(it->path());
    }
    if (error)
    {
        std::fprintf(stderr, "PakWriter: cannot list '%s': %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    // Directory iteration order is unspecified; sorting makes the order of entries repeatable for
    // the same set of paths.
    std::sort(files.begin(), files.end());

    PakFileWriter writer;
    writer.SetVersion(uint8_t(version));
    std::vector<char> bytes;
    for (const fs::path& file : files)
    {
        // The listed paths begin with the folder as typed, so a purely textual comparison is
        // enough: with folder "demo", "demo/Games/a.gam" becomes "Games/a.gam".
        std::string name = file.lexically_relative(folder).generic_string();
        // AddEntry takes a 32-bit size, so a larger file must stop here: 4294967296 bytes would be
        // cast to 0.
        if (!ReadWholeFile(file, bytes) || bytes.size() > 0xFFFFFFFFu)
        {
            std::fprintf(stderr, "PakWriter: cannot read '%s'\n", file.c_str());
            return 1;
        }
        if (!writer.AddEntry(String(name.c_str()), bytes.data(), uint32_t(bytes.size())))
        {
            std::fprintf(stderr, "PakWriter: cannot add '%s' (same CRC-32 as another path, a second game file, "
                                 "or out of memory)\n", name.c_str());
            return 1;
        }
    }
    // The writer first learns the output path here, so an earlier failure returns before that path
    // is handed over.
    if (!writer.Write(output.c_str()))
    {
        std::fprintf(stderr, "PakWriter: cannot write '%s'\n", output.c_str());
        return 1;
    }
    std::printf("PakWriter: %u files packed into '%s' (version %d)\n", writer.GetEntryCount(), output.c_str(), version);
    return 0;
}
