/*
 * Builds a demo pack by running two command-line tools in order, stopping at the first failure;
 * the stage folder passed to DemoBuilder is then handed to PakWriter.
 */
#include "tools/DemoPack.h"
#include "BuildDirs.h"
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace
{
int RunCommand(const std::string& command)
{
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    // The raw wait status must be decoded: exit code 3 yields 3, while a shell that could not be
    // started yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }
}

std::string ToolBinary(const char* name) { return std::string(VEK_BINARY_DIR) + "/" + name; }

std::string BuildDemoPack(const std::string& stageDir, const std::string& packPath)
{
    std::error_code ec;
    // A folder that already exists is not an error.
    std::filesystem::create_directories(std::filesystem::path(packPath).parent_path(), ec);
    if (ec) return "cannot make the folder of " + packPath;
    const std::string builder = Quoted(ToolBinary("DemoBuilder")) + " " + Quoted(std::string(VEK_SOURCE_DIR) + "/demo") + " " + Quoted(stageDir);
    if (RunCommand(builder) != 0) return "DemoBuilder failed: " + builder;
    const std::string writer = Quoted(ToolBinary("PakWriter")) + " " + Quoted(stageDir) + " " + Quoted(packPath);
    if (RunCommand(writer) != 0) return "PakWriter failed: " + writer;
    // Empty means success, since every failure returns text.
    return std::string();
}
