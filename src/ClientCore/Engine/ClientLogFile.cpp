/*
 * Points the engine's log at a file only while that file's handle is open, detaching the log
 * before each close.
 */
#include "ClientCore/Engine/ClientLogFile.h"
#include "EngineCore/LowLevel/Core/Log.h"

ClientLogFile::ClientLogFile() : m_enabled(false), m_file(nullptr) {}

ClientLogFile::~ClientLogFile()
{
    Close();
    m_path.Empty();
}

void ClientLogFile::Open(const String& path)
{
    if (!m_enabled || path.IsEmpty()) return;
    Close();
    m_file = fopen(path.Chars(), "w");
    Log::SetOutputFile(m_file);
}

void ClientLogFile::Close()
{
    // Makes a repeated Close harmless, such as the destructor's.
    if (!m_file) return;
    // The log must never write to a closed handle.
    Log::SetOutputFile(nullptr);
    fclose(m_file);
    m_file = nullptr;
}
