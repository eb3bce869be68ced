#include "support/GLES2Recorder.h"

namespace
{
GLES2Recorder* g_recorder = nullptr;

void Viewport(GLint x, GLint y, GLsizei w, GLsizei h) { g_recorder->Record("Viewport", {double(x), double(y), double(w), double(h)}); }
void Scissor(GLint x, GLint y, GLsizei w, GLsizei h) { g_recorder->Record("Scissor", {double(x), double(y), double(w), double(h)}); }
void Enable(GLenum c) { g_recorder->Record("Enable", {double(c)}); }
void Disable(GLenum c) { g_recorder->Record("Disable", {double(c)}); }
void BlendFunc(GLenum s, GLenum d) { g_recorder->Record("BlendFunc", {double(s), double(d)}); }
void ColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a) { g_recorder->Record("ColorMask", {double(r), double(g), double(b), double(a)}); }
void CullFace(GLenum f) { g_recorder->Record("CullFace", {double(f)}); }
void DepthFunc(GLenum f) { g_recorder->Record("DepthFunc", {double(f)}); }
void DepthMask(GLboolean w) { g_recorder->Record("DepthMask", {double(w)}); }
void PolygonOffset(GLfloat f, GLfloat u) { g_recorder->Record("PolygonOffset", {double(f), double(u)}); }
void StencilMask(GLuint m) { g_recorder->Record("StencilMask", {double(m)}); }
void StencilFunc(GLenum f, GLint r, GLuint m) { g_recorder->Record("StencilFunc", {double(f), double(r), double(m)}); }
void StencilOp(GLenum a, GLenum b, GLenum c) { g_recorder->Record("StencilOp", {double(a), double(b), double(c)}); }
void UseProgram(GLuint p) { g_recorder->Record("UseProgram", {double(p)}); }
void ActiveTexture(GLenum u) { g_recorder->Record("ActiveTexture", {double(u)}); }
void BindTexture(GLenum t, GLuint n) { g_recorder->Record("BindTexture", {double(t), double(n)}); }
void Uniform1i(GLint l, GLint v) { g_recorder->Record("Uniform1i", {double(l), double(v)}); }
void TexParameteri(GLenum t, GLenum n, GLint v) { g_recorder->Record("TexParameteri", {double(t), double(n), double(v)}); }
void TexParameterf(GLenum t, GLenum n, GLfloat v) { g_recorder->Record("TexParameterf", {double(t), double(n), double(v)}); }
void Flush() { g_recorder->Record("Flush", {}); }
void Finish() { g_recorder->Record("Finish", {}); }
const GLubyte* GetString(GLenum name)
{
    const char* text = g_recorder->StringFor(name);
    return text ? reinterpret_cast<const GLubyte*>(text) : glGetString(name);
}
}

GLES2Recorder::GLES2Recorder() : m_saved(g_gles2)
{
    g_recorder = this;
    g_gles2.Viewport      = &Viewport;
    g_gles2.Scissor       = &Scissor;
    g_gles2.Enable        = &Enable;
    g_gles2.Disable       = &Disable;
    g_gles2.BlendFunc     = &BlendFunc;
    g_gles2.ColorMask     = &ColorMask;
    g_gles2.CullFace      = &CullFace;
    g_gles2.DepthFunc     = &DepthFunc;
    g_gles2.DepthMask     = &DepthMask;
    g_gles2.PolygonOffset = &PolygonOffset;
    g_gles2.StencilMask   = &StencilMask;
    g_gles2.StencilFunc   = &StencilFunc;
    g_gles2.StencilOp     = &StencilOp;
    g_gles2.UseProgram    = &UseProgram;
    g_gles2.ActiveTexture = &ActiveTexture;
    g_gles2.BindTexture   = &BindTexture;
    g_gles2.Uniform1i     = &Uniform1i;
    g_gles2.TexParameteri = &TexParameteri;
    g_gles2.TexParameterf = &TexParameterf;
    g_gles2.Flush         = &Flush;
    g_gles2.Finish        = &Finish;
    g_gles2.GetString     = &GetString;
}

GLES2Recorder::~GLES2Recorder()
{
    g_gles2    = m_saved;
    g_recorder = nullptr;
}

bool GLES2Recorder::Has(const std::string& name, const std::vector<double>& args) const
{
    for (const Call& c : m_calls)
        if (c.name == name && c.args == args) return true;
    return false;
}

int GLES2Recorder::Count(const std::string& name) const
{
    int n = 0;
    for (const Call& c : m_calls) n += c.name == name;
    return n;
}

std::vector<GLES2Recorder::Call> GLES2Recorder::CallsNamed(const std::string& name) const
{
    std::vector<Call> out;
    for (const Call& c : m_calls)
        if (c.name == name) out.push_back(c);
    return out;
}

void GLES2Recorder::SetString(GLenum name, const char* text)
{
    if (text) m_strings[name] = text;
    else      m_strings.erase(name);
}

const char* GLES2Recorder::StringFor(GLenum name) const
{
    auto found = m_strings.find(name);
    return found != m_strings.end() ? found->second.c_str() : nullptr;
}
