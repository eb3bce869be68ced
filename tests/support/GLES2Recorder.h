#pragma once
#include <map>
#include <ostream>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"

// Replaces the device's GL call table while it lives: state calls are recorded (and passed
// on only in pass-through mode), queries go to the library unless a test gave an answer of
// its own, and the calls that create, fill, clear or draw are recorded and always passed on.
// Restores the previous table at the end; without pass-through, the current context then
// forgets what it believes GL holds, since the recorded state calls never reached GL.
class GLES2Recorder
{
public:
    struct Call
    {
        std::string         name;
        std::vector<double> args;
        bool operator==(const Call& other) const { return name == other.name && args == other.args; }
        friend std::ostream& operator<<(std::ostream& out, const Call& call)
        {
            out << call.name << "(";
            for (size_t i = 0; i < call.args.size(); ++i) out << (i ? ", " : "") << "0x" << std::hex << int64_t(call.args[i]) << std::dec;
            return out << ")";
        }
    };

    explicit GLES2Recorder(bool passThrough = false);
    ~GLES2Recorder();
    GLES2Recorder(const GLES2Recorder&) = delete;
    GLES2Recorder& operator=(const GLES2Recorder&) = delete;

    const std::vector<Call>& Calls() const { return m_calls; }
    void Clear()
    {
        m_calls.clear();
        m_compressedData.clear();
    }
    bool Has(const std::string& name, const std::vector<double>& args) const;
    int  Count(const std::string& name) const;
    std::vector<Call> CallsNamed(const std::string& name) const;

    // Answers of glGetString for a name (null text: the library answers).
    void SetString(GLenum name, const char* text);

    // A framebuffer status that glCheckFramebufferStatus answers instead of the library (0: the
    // library answers).
    void   SetFramebufferStatus(GLenum status) { m_framebufferStatus = status; }
    GLenum FramebufferStatus() const { return m_framebufferStatus; }

    // While set, glCreateShader answers 0 (no shader object) without asking the library.
    void SetFailShaderCreation(bool fail) { m_failShaderCreation = fail; }
    bool FailsShaderCreation() const { return m_failShaderCreation; }

    bool                  PassesThrough() const { return m_passThrough; }
    const GLES2Functions& Saved() const { return m_saved; }
    void Record(const std::string& name, std::vector<double> args) { m_calls.push_back({name, std::move(args)}); }
    // The bytes each compressed upload handed to the library, in call order.
    void RecordCompressedData(std::vector<uint8_t> bytes) { m_compressedData.push_back(std::move(bytes)); }
    const std::vector<std::vector<uint8_t>>& CompressedData() const { return m_compressedData; }
    const char* StringFor(GLenum name) const;

private:
    GLES2Functions                m_saved;
    std::vector<Call>             m_calls;
    std::vector<std::vector<uint8_t>> m_compressedData;
    std::map<GLenum, std::string> m_strings;
    bool                          m_passThrough;
    GLenum                        m_framebufferStatus;
    bool                          m_failShaderCreation = false;
};
