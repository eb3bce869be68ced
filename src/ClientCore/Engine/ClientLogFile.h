#pragma once
#include <cstdio>
#include "EngineCore/LowLevel/Core/String.h"

// The file that receives the engine's log lines. Every open starts an empty file.
class ClientLogFile
{
public:
    ClientLogFile();
    ~ClientLogFile();
    ClientLogFile(const ClientLogFile&) = delete;
    ClientLogFile& operator=(const ClientLogFile&) = delete;

    void          SetPath(const String& path) { m_path.Assign(path); }
    const String& GetPath() const { return m_path; }
    void          SetEnabled(bool enabled) { m_enabled = enabled; }
    bool          IsEnabled() const { return m_enabled; }
    bool          IsOpen() const { return m_file != nullptr; }

    // Nothing while disabled or for an empty path; otherwise closes an open file, creates or
    // truncates the path and hands it to the log (a file that cannot be created leaves the
    // log without one).
    void Open(const String& path);
    // Takes the file away from the log before closing it.
    void Close();

private:
    String m_path;
    bool   m_enabled;
    FILE*  m_file;
};
