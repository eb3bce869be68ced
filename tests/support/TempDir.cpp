/*
 * Gives a test a uniquely named directory and, on request, redirects HOME and TEMP to it, putting
 * both back before the directory is deleted.
 */
#include "support/TempDir.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir(bool pointEnvironment) : m_pointed(pointEnvironment)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vektest-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the pattern then holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    if (m_pointed)
    {
        if (const char* h = getenv("HOME")) { m_hadHome = true; m_oldHome = h; }
        if (const char* t = getenv("TEMP")) { m_hadTemp = true; m_oldTemp = t; }
        setenv("HOME", m_path.c_str(), 1);
        setenv("TEMP", m_path.c_str(), 1);
    }
}

TempDir::~TempDir()
{
    if (m_pointed)
    {
        // A variable that was unset is unset again, not left empty.
        if (m_hadHome) setenv("HOME", m_oldHome.c_str(), 1); else unsetenv("HOME");
        if (m_hadTemp) setenv("TEMP", m_oldTemp.c_str(), 1); else unsetenv("TEMP");
    }
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void TempDir::WriteFile(const std::string& name, const std::string& bytes) const
{
    std::filesystem::path p = std::filesystem::path(m_path) / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string TempDir::ReadFile(const std::string& name) const
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(std::filesystem::path(m_path) / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
