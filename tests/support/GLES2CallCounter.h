#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <string>
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"

// Every entry of the device's GL table, numbered; a new entry must be added here too (the
// counter's size check fails otherwise).
#define VEK_GLES2_ENTRIES(X)                                                                                        \
    X(0, Viewport) X(1, Scissor) X(2, Enable) X(3, Disable) X(4, BlendFunc) X(5, ColorMask) X(6, CullFace)          \
    X(7, DepthFunc) X(8, DepthMask) X(9, PolygonOffset) X(10, StencilMask) X(11, StencilFunc) X(12, StencilOp)      \
    X(13, UseProgram) X(14, ActiveTexture) X(15, BindTexture) X(16, Uniform1i) X(17, TexParameteri)                 \
    X(18, TexParameterf) X(19, Flush) X(20, Finish) X(21, GetString) X(22, GetIntegerv) X(23, GetFloatv)            \
    X(24, GetError) X(25, GenBuffers) X(26, DeleteBuffers) X(27, BindBuffer) X(28, BufferData) X(29, BufferSubData) \
    X(30, GetBufferParameteriv) X(31, VertexAttribPointer) X(32, EnableVertexAttribArray)                           \
    X(33, DisableVertexAttribArray) X(34, DrawArrays) X(35, DrawElements) X(36, ClearColor) X(37, ClearDepthf)      \
    X(38, ClearStencil) X(39, Clear) X(40, DeleteShader) X(41, CreateShader) X(42, ShaderSource)                    \
    X(43, CompileShader) X(44, GetShaderiv) X(45, GetShaderInfoLog) X(46, CreateProgram) X(47, AttachShader)        \
    X(48, BindAttribLocation) X(49, LinkProgram) X(50, GetProgramiv) X(51, GetProgramInfoLog)                       \
    X(52, GetUniformLocation) X(53, DeleteProgram) X(54, Uniform4fv) X(55, GenTextures) X(56, DeleteTextures)       \
    X(57, TexImage2D) X(58, CompressedTexImage2D) X(59, TexSubImage2D) X(60, GenRenderbuffers)                      \
    X(61, DeleteRenderbuffers) X(62, BindRenderbuffer) X(63, RenderbufferStorage) X(64, GenFramebuffers)            \
    X(65, DeleteFramebuffers) X(66, BindFramebuffer) X(67, FramebufferTexture2D) X(68, FramebufferRenderbuffer)     \
    X(69, CheckFramebufferStatus) X(70, PixelStorei) X(71, ReadPixels) X(72, CopyTexImage2D)                        \
    X(73, CopyTexSubImage2D)

// Counts every call the device makes through its GL table while it lives. Each entry is
// replaced by a forwarder that counts and then calls the entry that was in place before (the
// library's own function, or another test layer such as GLES2Recorder), so what is drawn does
// not change. The previous table is restored at the end. One counter at a time.
//
// Header only, so that the benchmarks can count the calls of a frame too.
class GLES2CallCounter
{
public:
    GLES2CallCounter() : m_saved(g_gles2)
    {
        Saved() = g_gles2;
        Clear();
#define VEK_GLES2_COUNT_ENTRY(index, name) g_gles2.name = &Forwarder<index, &GLES2Functions::name>::Call;
        VEK_GLES2_ENTRIES(VEK_GLES2_COUNT_ENTRY)
#undef VEK_GLES2_COUNT_ENTRY
    }
    ~GLES2CallCounter() { g_gles2 = m_saved; }
    GLES2CallCounter(const GLES2CallCounter&) = delete;
    GLES2CallCounter& operator=(const GLES2CallCounter&) = delete;

    void Clear()
    {
        for (size_t i = 0; i < kEntryCount; ++i) Counts()[i] = 0;
    }
    // Every call since the start or the last Clear.
    uint64_t Total() const
    {
        uint64_t total = 0;
        for (size_t i = 0; i < kEntryCount; ++i) total += Counts()[i];
        return total;
    }
    // The calls of one entry, by its name in the table ("BindTexture"); 0 for an unknown name.
    uint64_t Count(const std::string& name) const
    {
        for (size_t i = 0; i < kEntryCount; ++i)
            if (name == Names()[i]) return Counts()[i];
        return 0;
    }
    // While set, every call is also written there, one a line with its arguments (a benchmark's
    // look at the calls of a frame).
    static std::FILE*& Log()
    {
        static std::FILE* log = nullptr;
        return log;
    }
    // "Name count" for every entry that was called, for a failure message.
    std::string Summary() const
    {
        std::string out;
        for (size_t i = 0; i < kEntryCount; ++i)
            if (Counts()[i]) out += std::string(out.empty() ? "" : ", ") + Names()[i] + " " + std::to_string(Counts()[i]);
        return out;
    }

private:
    static constexpr size_t kEntryCount = 74;
    static_assert(sizeof(GLES2Functions) == kEntryCount * sizeof(void (*)()), "an entry of the GL table is not counted");

    static const char* const* Names()
    {
#define VEK_GLES2_ENTRY_NAME(index, name) #name,
        static const char* const names[kEntryCount] = {VEK_GLES2_ENTRIES(VEK_GLES2_ENTRY_NAME)};
#undef VEK_GLES2_ENTRY_NAME
        return names;
    }
    static uint64_t* Counts()
    {
        static uint64_t counts[kEntryCount];
        return counts;
    }
    static GLES2Functions& Saved()
    {
        static GLES2Functions saved;
        return saved;
    }

    template <typename T>
    static std::string Text(T value)
    {
        if constexpr (std::is_floating_point_v<T>) return std::to_string(value);
        else if constexpr (std::is_integral_v<T>) return std::to_string(int64_t(value));
        else return "ptr";
    }

    // One forwarder per entry: counts, then calls the saved entry with the same arguments.
    template <size_t Index, auto Member>
    struct Forwarder;
    template <size_t Index, typename R, typename... A, R (*GLES2Functions::*Member)(A...)>
    struct Forwarder<Index, Member>
    {
        static R Call(A... args)
        {
            ++Counts()[Index];
            if (std::FILE* log = Log())
            {
                std::fprintf(log, "%s(", Names()[Index]);
                [[maybe_unused]] const char* separator = "";
                ((std::fprintf(log, "%s%s", separator, Text(args).c_str()), separator = ", "), ...);
                std::fprintf(log, ")\n");
            }
            return (Saved().*Member)(args...);
        }
    };
    GLES2Functions m_saved;
};
#undef VEK_GLES2_ENTRIES
