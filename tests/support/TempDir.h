#pragma once
#include <string>

// A fresh temporary directory, removed with its contents at the end of the test.
// With pointEnvironment, HOME and TEMP point at it while it lives.
class TempDir
{
public:
    explicit TempDir(bool pointEnvironment = false);
    ~TempDir();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    void WriteFile(const std::string& name, const std::string& bytes) const;
    std::string ReadFile(const std::string& name) const;

private:
    std::string m_path;
    std::string m_oldHome, m_oldTemp;
    bool        m_hadHome = false, m_hadTemp = false, m_pointed;
};
