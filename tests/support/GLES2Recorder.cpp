/*
 * Stands between the graphics device and GL by swapping the entries of g_gles2 for free functions
 * that note each call in the live recorder. State calls reach the saved table only when passing
 * through is on, while calls that create, fill or draw always do. Results can be faked for three
 * cases: shader creation, framebuffer status and GetString. Tests then search the recorded calls
 * with Has, Count and CallsNamed. The destructor puts the saved table back, so recorders and other
 * layers over the table must end in reverse order of their start.
 */
#include "support/GLES2Recorder.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include <cstdint>

namespace
{
// The table holds plain function pointers, which cannot carry an object, so the replacements find
// their recorder here. It is set for the life of one recorder and null otherwise; a second
// recorder would take over the calls of the first.
GLES2Recorder* g_recorder = nullptr;

// The pattern for the state calls down to Finish: record first, then call the saved entry only
// when passing through. Arguments become double so that one list type holds integers, enums and
// floats; a double holds every 32-bit integer exactly, so comparing with == works for them.
void Viewport(GLint x, GLint y, GLsizei w, GLsizei h) { g_recorder->Record("Viewport", {double(x), double(y), double(w), double(h)}); if (g_recorder->PassesThrough()) g_recorder->Saved().Viewport(x, y, w, h); }
void Scissor(GLint x, GLint y, GLsizei w, GLsizei h) { g_recorder->Record("Scissor", {double(x), double(y), double(w), double(h)}); if (g_recorder->PassesThrough()) g_recorder->Saved().Scissor(x, y, w, h); }
void Enable(GLenum c) { g_recorder->Record("Enable", {double(c)}); if (g_recorder->PassesThrough()) g_recorder->Saved().Enable(c); }
void Disable(GLenum c) { g_recorder->Record("Disable", {double(c)}); if (g_recorder->PassesThrough()) g_recorder->Saved().Disable(c); }
void BlendFunc(GLenum s, GLenum d) { g_recorder->Record("BlendFunc", {double(s), double(d)}); if (g_recorder->PassesThrough()) g_recorder->Saved().BlendFunc(s, d); }
// Booleans are recorded as numbers: a mask that leaves out alpha reads {1, 1, 1, 0}.
void ColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a) { g_recorder->Record("ColorMask", {double(r), double(g), double(b), double(a)}); if (g_recorder->PassesThrough()) g_recorder->Saved().ColorMask(r, g, b, a); }
void CullFace(GLenum f) { g_recorder->Record("CullFace", {double(f)}); if (g_recorder->PassesThrough()) g_recorder->Saved().CullFace(f); }
void DepthFunc(GLenum f) { g_recorder->Record("DepthFunc", {double(f)}); if (g_recorder->PassesThrough()) g_recorder->Saved().DepthFunc(f); }
void DepthMask(GLboolean w) { g_recorder->Record("DepthMask", {double(w)}); if (g_recorder->PassesThrough()) g_recorder->Saved().DepthMask(w); }
// Floats keep their float rounding when widened: 0.1f is recorded as about 0.1000000015, so an
// expected value must be written double(0.1f), not 0.1. Values such as 0.5 or -1 are exact in both
// types.
void PolygonOffset(GLfloat f, GLfloat u) { g_recorder->Record("PolygonOffset", {double(f), double(u)}); if (g_recorder->PassesThrough()) g_recorder->Saved().PolygonOffset(f, u); }
void StencilMask(GLuint m) { g_recorder->Record("StencilMask", {double(m)}); if (g_recorder->PassesThrough()) g_recorder->Saved().StencilMask(m); }
void StencilFunc(GLenum f, GLint r, GLuint m) { g_recorder->Record("StencilFunc", {double(f), double(r), double(m)}); if (g_recorder->PassesThrough()) g_recorder->Saved().StencilFunc(f, r, m); }
void StencilOp(GLenum a, GLenum b, GLenum c) { g_recorder->Record("StencilOp", {double(a), double(b), double(c)}); if (g_recorder->PassesThrough()) g_recorder->Saved().StencilOp(a, b, c); }
void UseProgram(GLuint p) { g_recorder->Record("UseProgram", {double(p)}); if (g_recorder->PassesThrough()) g_recorder->Saved().UseProgram(p); }
void ActiveTexture(GLenum u) { g_recorder->Record("ActiveTexture", {double(u)}); if (g_recorder->PassesThrough()) g_recorder->Saved().ActiveTexture(u); }
// Without passing through, GL's own binding stays as it was, while the texture uploads below still
// reach the library. A test that looks at real texture contents needs passing through on.
void BindTexture(GLenum t, GLuint n) { g_recorder->Record("BindTexture", {double(t), double(n)}); if (g_recorder->PassesThrough()) g_recorder->Saved().BindTexture(t, n); }
void Uniform1i(GLint l, GLint v) { g_recorder->Record("Uniform1i", {double(l), double(v)}); if (g_recorder->PassesThrough()) g_recorder->Saved().Uniform1i(l, v); }
void TexParameteri(GLenum t, GLenum n, GLint v) { g_recorder->Record("TexParameteri", {double(t), double(n), double(v)}); if (g_recorder->PassesThrough()) g_recorder->Saved().TexParameteri(t, n, v); }
void TexParameterf(GLenum t, GLenum n, GLfloat v) { g_recorder->Record("TexParameterf", {double(t), double(n), double(v)}); if (g_recorder->PassesThrough()) g_recorder->Saved().TexParameterf(t, n, v); }
// Calls without arguments are recorded with an empty list, so Has finds them with {}.
void Flush() { g_recorder->Record("Flush", {}); if (g_recorder->PassesThrough()) g_recorder->Saved().Flush(); }
void Finish() { g_recorder->Record("Finish", {}); if (g_recorder->PassesThrough()) g_recorder->Saved().Finish(); }
// Calls that create, fill or draw: recorded and always handed to the library, so that the
// objects the device creates are real.
#define FORWARD(name, ...) g_recorder->Saved().name(__VA_ARGS__)
// Queries like this one are forwarded without a record, so the device's error checks do not add to
// the calls a test counts.
GLenum GetError() { return FORWARD(GetError); }
// Forwarded before it is recorded, because the names exist only afterwards. Only the first is
// kept: three buffers named 5, 6 and 7 are recorded as {3, 5}, and a count of 0 as {0, 0} without
// reading the array. The other Gen functions follow the same order.
void GenBuffers(GLsizei n, GLuint* names) { FORWARD(GenBuffers, n, names); g_recorder->Record("GenBuffers", {double(n), double(n > 0 ? names[0] : 0)}); }
// The first name is read only when the count is above 0, so an empty delete does not touch the
// array.
void DeleteBuffers(GLsizei n, const GLuint* names) { g_recorder->Record("DeleteBuffers", {double(n), double(n > 0 ? names[0] : 0)}); FORWARD(DeleteBuffers, n, names); }
void BindBuffer(GLenum t, GLuint b) { g_recorder->Record("BindBuffer", {double(t), double(b)}); FORWARD(BindBuffer, t, b); }
// The data itself is not kept, only 1 or 0 for whether there was any; a null pointer reserves
// storage without filling it.
void BufferData(GLenum t, GLsizeiptr size, const void* data, GLenum usage) { g_recorder->Record("BufferData", {double(t), double(size), double(data != nullptr), double(usage)}); FORWARD(BufferData, t, size, data, usage); }
void BufferSubData(GLenum t, GLintptr offset, GLsizeiptr size, const void* data) { g_recorder->Record("BufferSubData", {double(t), double(offset), double(size)}); FORWARD(BufferSubData, t, offset, size, data); }
void GetBufferParameteriv(GLenum t, GLenum n, GLint* v) { FORWARD(GetBufferParameteriv, t, n, v); }
void VertexAttribPointer(GLuint slot, GLint c, GLenum type, GLboolean norm, GLsizei stride, const void* p)
{
    // With a vertex buffer bound, p is a byte offset and not an address, so an attribute 12 bytes
    // into the vertex is recorded with 12 as its last value.
    g_recorder->Record("VertexAttribPointer", {double(slot), double(c), double(type), double(norm), double(stride), double(reinterpret_cast<uintptr_t>(p))});
    FORWARD(VertexAttribPointer, slot, c, type, norm, stride, p);
}
void EnableVertexAttribArray(GLuint slot) { g_recorder->Record("EnableVertexAttribArray", {double(slot)}); FORWARD(EnableVertexAttribArray, slot); }
void DisableVertexAttribArray(GLuint slot) { g_recorder->Record("DisableVertexAttribArray", {double(slot)}); FORWARD(DisableVertexAttribArray, slot); }
void DrawArrays(GLenum mode, GLint first, GLsizei count) { g_recorder->Record("DrawArrays", {double(mode), double(first), double(count)}); FORWARD(DrawArrays, mode, first, count); }
void DrawElements(GLenum mode, GLsizei count, GLenum type, const void* p)
{
    // With an index buffer bound, the last value is the byte offset of the first index: starting
    // at the sixth 16-bit index gives 10.
    g_recorder->Record("DrawElements", {double(mode), double(count), double(type), double(reinterpret_cast<uintptr_t>(p))});
    FORWARD(DrawElements, mode, count, type, p);
}
// No casts are needed here: float to double is a widening that a braced list accepts, whereas an
// integer variable to double counts as narrowing and has to be cast.
void ClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { g_recorder->Record("ClearColor", {r, g, b, a}); FORWARD(ClearColor, r, g, b, a); }
void ClearDepthf(GLfloat d) { g_recorder->Record("ClearDepthf", {d}); FORWARD(ClearDepthf, d); }
void ClearStencil(GLint s) { g_recorder->Record("ClearStencil", {double(s)}); FORWARD(ClearStencil, s); }
void Clear(GLbitfield mask) { g_recorder->Record("Clear", {double(mask)}); FORWARD(Clear, mask); }
void DeleteShader(GLuint s) { g_recorder->Record("DeleteShader", {double(s)}); FORWARD(DeleteShader, s); }
// A forced failure returns 0, as GL does, and skips the library, so no shader object is left
// behind. The record comes after the call because it includes the resulting name.
GLuint CreateShader(GLenum type) { const GLuint s = g_recorder->FailsShaderCreation() ? 0 : FORWARD(CreateShader, type); g_recorder->Record("CreateShader", {double(type), double(s)}); return s; }
// The source text is not recorded. The last value tells whether lengths were given; without them
// GL takes each string as ending at its zero byte.
void ShaderSource(GLuint s, GLsizei n, const GLchar* const* strings, const GLint* lengths) { g_recorder->Record("ShaderSource", {double(s), double(n), double(lengths != nullptr)}); FORWARD(ShaderSource, s, n, strings, lengths); }
void CompileShader(GLuint s) { g_recorder->Record("CompileShader", {double(s)}); FORWARD(CompileShader, s); }
void GetShaderiv(GLuint s, GLenum n, GLint* v) { FORWARD(GetShaderiv, s, n, v); }
void GetShaderInfoLog(GLuint s, GLsizei size, GLsizei* length, GLchar* log) { FORWARD(GetShaderInfoLog, s, size, length, log); }
GLuint CreateProgram() { const GLuint p = FORWARD(CreateProgram); g_recorder->Record("CreateProgram", {double(p)}); return p; }
void AttachShader(GLuint p, GLuint s) { g_recorder->Record("AttachShader", {double(p), double(s)}); FORWARD(AttachShader, p, s); }
// Arguments are numbers only, so the attribute's name joins the call's name. A search must use the
// whole text, such as "BindAttribLocation position"; "BindAttribLocation" alone matches nothing.
void BindAttribLocation(GLuint p, GLuint slot, const GLchar* name) { g_recorder->Record(std::string("BindAttribLocation ") + name, {double(p), double(slot)}); FORWARD(BindAttribLocation, p, slot, name); }
void LinkProgram(GLuint p) { g_recorder->Record("LinkProgram", {double(p)}); FORWARD(LinkProgram, p); }
void GetProgramiv(GLuint p, GLenum n, GLint* v) { FORWARD(GetProgramiv, p, n, v); }
void GetProgramInfoLog(GLuint p, GLsizei size, GLsizei* length, GLchar* log) { FORWARD(GetProgramInfoLog, p, size, length, log); }
GLint GetUniformLocation(GLuint p, const GLchar* name) { return FORWARD(GetUniformLocation, p, name); }
void DeleteProgram(GLuint p) { g_recorder->Record("DeleteProgram", {double(p)}); FORWARD(DeleteProgram, p); }
// n counts vectors of four floats, and only the first float of the first one is recorded. Two
// uploads that differ in later components look the same in the record.
void Uniform4fv(GLint l, GLsizei n, const GLfloat* v) { g_recorder->Record("Uniform4fv", {double(l), double(n), n > 0 ? double(v[0]) : 0.0}); FORWARD(Uniform4fv, l, n, v); }
void GenTextures(GLsizei n, GLuint* names) { FORWARD(GenTextures, n, names); g_recorder->Record("GenTextures", {double(n), double(n > 0 ? names[0] : 0)}); }
void DeleteTextures(GLsizei n, const GLuint* names) { g_recorder->Record("DeleteTextures", {double(n), double(n > 0 ? names[0] : 0)}); FORWARD(DeleteTextures, n, names); }
void TexImage2D(GLenum t, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format, GLenum type, const void* p)
{
    // The last value is 1 when pixels were given and 0 when the call only reserves storage.
    g_recorder->Record("TexImage2D", {double(t), double(level), double(internal), double(w), double(h), double(border), double(format), double(type), double(p != nullptr)});
    FORWARD(TexImage2D, t, level, internal, w, h, border, format, type, p);
}
void CompressedTexImage2D(GLenum t, GLint level, GLenum internal, GLsizei w, GLsizei h, GLint border, GLsizei size, const void* p)
{
    g_recorder->Record("CompressedTexImage2D", {double(t), double(level), double(internal), double(w), double(h), double(border), double(size)});
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    // The bytes are copied because the caller's memory need not outlive the call. Null data or a
    // size of 0 is still handed over, as an empty vector, so such an upload is not passed over.
    g_recorder->RecordCompressedData(bytes && size > 0 ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>());
    FORWARD(CompressedTexImage2D, t, level, internal, w, h, border, size, p);
}
void TexSubImage2D(GLenum t, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, const void* p)
{
    // The pixel pointer is left out, so the record shows the rectangle and format but not whether
    // data was given.
    g_recorder->Record("TexSubImage2D", {double(t), double(level), double(x), double(y), double(w), double(h), double(format), double(type)});
    FORWARD(TexSubImage2D, t, level, x, y, w, h, format, type, p);
}
void GenRenderbuffers(GLsizei n, GLuint* names) { FORWARD(GenRenderbuffers, n, names); g_recorder->Record("GenRenderbuffers", {double(n), double(n > 0 ? names[0] : 0)}); }
void DeleteRenderbuffers(GLsizei n, const GLuint* names) { g_recorder->Record("DeleteRenderbuffers", {double(n), double(n > 0 ? names[0] : 0)}); FORWARD(DeleteRenderbuffers, n, names); }
void BindRenderbuffer(GLenum t, GLuint n) { g_recorder->Record("BindRenderbuffer", {double(t), double(n)}); FORWARD(BindRenderbuffer, t, n); }
void RenderbufferStorage(GLenum t, GLenum f, GLsizei w, GLsizei h) { g_recorder->Record("RenderbufferStorage", {double(t), double(f), double(w), double(h)}); FORWARD(RenderbufferStorage, t, f, w, h); }
void GenFramebuffers(GLsizei n, GLuint* names) { FORWARD(GenFramebuffers, n, names); g_recorder->Record("GenFramebuffers", {double(n), double(n > 0 ? names[0] : 0)}); }
void DeleteFramebuffers(GLsizei n, const GLuint* names) { g_recorder->Record("DeleteFramebuffers", {double(n), double(n > 0 ? names[0] : 0)}); FORWARD(DeleteFramebuffers, n, names); }
void BindFramebuffer(GLenum t, GLuint n) { g_recorder->Record("BindFramebuffer", {double(t), double(n)}); FORWARD(BindFramebuffer, t, n); }
void FramebufferTexture2D(GLenum t, GLenum a, GLenum tt, GLuint tex, GLint level) { g_recorder->Record("FramebufferTexture2D", {double(t), double(a), double(tt), double(tex), double(level)}); FORWARD(FramebufferTexture2D, t, a, tt, tex, level); }
void FramebufferRenderbuffer(GLenum t, GLenum a, GLenum rt, GLuint rb) { g_recorder->Record("FramebufferRenderbuffer", {double(t), double(a), double(rt), double(rb)}); FORWARD(FramebufferRenderbuffer, t, a, rt, rb); }
GLenum CheckFramebufferStatus(GLenum t)
{
    // A status other than 0 set on the recorder replaces the library's answer, and the library is
    // then not asked. 0 can stand for "no override" because it is not a status GL uses for a
    // framebuffer; it returns 0 only on an error. The record holds the value the device receives.
    const GLenum status = g_recorder->FramebufferStatus() ? g_recorder->FramebufferStatus() : FORWARD(CheckFramebufferStatus, t);
    g_recorder->Record("CheckFramebufferStatus", {double(t), double(status)});
    return status;
}
// Sets state, yet is always handed on: the uploads and reads that reach the library depend on the
// row alignment set here.
void PixelStorei(GLenum n, GLint v) { g_recorder->Record("PixelStorei", {double(n), double(v)}); FORWARD(PixelStorei, n, v); }
void ReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum t, void* p) { g_recorder->Record("ReadPixels", {double(x), double(y), double(w), double(h), double(f), double(t)}); FORWARD(ReadPixels, x, y, w, h, f, t, p); }
void CopyTexImage2D(GLenum t, GLint level, GLenum internal, GLint x, GLint y, GLsizei w, GLsizei h, GLint border)
{
    g_recorder->Record("CopyTexImage2D", {double(t), double(level), double(internal), double(x), double(y), double(w), double(h), double(border)});
    FORWARD(CopyTexImage2D, t, level, internal, x, y, w, h, border);
}
void CopyTexSubImage2D(GLenum t, GLint level, GLint xo, GLint yo, GLint x, GLint y, GLsizei w, GLsizei h)
{
    // xo and yo are the place in the texture, x and y the corner in the framebuffer the pixels
    // come from; the record keeps that order.
    g_recorder->Record("CopyTexSubImage2D", {double(t), double(level), double(xo), double(yo), double(x), double(y), double(w), double(h)});
    FORWARD(CopyTexSubImage2D, t, level, xo, yo, x, y, w, h);
}
#undef FORWARD
// Not recorded. A text set on the recorder wins, which lets a test present other extensions or
// versions to the device. Without one the library is asked directly, not through the saved table.
// The pointer given for a set text belongs to the recorder and must not be used after that text is
// replaced or the recorder ends.
const GLubyte* GetString(GLenum name)
{
    const char* text = g_recorder->StringFor(name);
    return text ? reinterpret_cast<const GLubyte*>(text) : glGetString(name);
}
}

// The table is copied into m_saved before any entry changes. The copy may hold another layer's
// functions, such as a call counter's, and forwarded calls then go through that layer too.
GLES2Recorder::GLES2Recorder(bool passThrough) : m_saved(g_gles2), m_passThrough(passThrough), m_framebufferStatus(0)
{
    // Set before the entries are swapped, since each replacement uses the pointer without a check.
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
    // GetIntegerv and GetFloatv are not replaced: they go on to the entry already in the table and
    // leave no record. Without passing through they report GL's real state, not the state the
    // device asked for.
    g_gles2.GetError = &GetError;
    g_gles2.GenBuffers = &GenBuffers;
    g_gles2.DeleteBuffers = &DeleteBuffers;
    g_gles2.BindBuffer = &BindBuffer;
    g_gles2.BufferData = &BufferData;
    g_gles2.BufferSubData = &BufferSubData;
    g_gles2.GetBufferParameteriv = &GetBufferParameteriv;
    g_gles2.VertexAttribPointer = &VertexAttribPointer;
    g_gles2.EnableVertexAttribArray = &EnableVertexAttribArray;
    g_gles2.DisableVertexAttribArray = &DisableVertexAttribArray;
    g_gles2.DrawArrays = &DrawArrays;
    g_gles2.DrawElements = &DrawElements;
    g_gles2.ClearColor = &ClearColor;
    g_gles2.ClearDepthf = &ClearDepthf;
    g_gles2.ClearStencil = &ClearStencil;
    // The :: picks the free function above. Inside a constructor the class is searched first, so a
    // member named Clear would be found instead.
    g_gles2.Clear = &::Clear;
    g_gles2.DeleteShader = &DeleteShader;
    g_gles2.CreateShader = &CreateShader;
    g_gles2.ShaderSource = &ShaderSource;
    g_gles2.CompileShader = &CompileShader;
    g_gles2.GetShaderiv = &GetShaderiv;
    g_gles2.GetShaderInfoLog = &GetShaderInfoLog;
    g_gles2.CreateProgram = &CreateProgram;
    g_gles2.AttachShader = &AttachShader;
    g_gles2.BindAttribLocation = &BindAttribLocation;
    g_gles2.LinkProgram = &LinkProgram;
    g_gles2.GetProgramiv = &GetProgramiv;
    g_gles2.GetProgramInfoLog = &GetProgramInfoLog;
    g_gles2.GetUniformLocation = &GetUniformLocation;
    g_gles2.DeleteProgram = &DeleteProgram;
    g_gles2.Uniform4fv = &Uniform4fv;
    g_gles2.GenTextures = &GenTextures;
    g_gles2.DeleteTextures = &DeleteTextures;
    g_gles2.TexImage2D = &TexImage2D;
    g_gles2.CompressedTexImage2D = &CompressedTexImage2D;
    g_gles2.TexSubImage2D = &TexSubImage2D;
    g_gles2.GenRenderbuffers = &GenRenderbuffers;
    g_gles2.DeleteRenderbuffers = &DeleteRenderbuffers;
    g_gles2.BindRenderbuffer = &BindRenderbuffer;
    g_gles2.RenderbufferStorage = &RenderbufferStorage;
    g_gles2.GenFramebuffers = &GenFramebuffers;
    g_gles2.DeleteFramebuffers = &DeleteFramebuffers;
    g_gles2.BindFramebuffer = &BindFramebuffer;
    g_gles2.FramebufferTexture2D = &FramebufferTexture2D;
    g_gles2.FramebufferRenderbuffer = &FramebufferRenderbuffer;
    g_gles2.CheckFramebufferStatus = &CheckFramebufferStatus;
    g_gles2.PixelStorei = &PixelStorei;
    g_gles2.ReadPixels = &ReadPixels;
    g_gles2.CopyTexImage2D = &CopyTexImage2D;
    g_gles2.CopyTexSubImage2D = &CopyTexSubImage2D;
}

GLES2Recorder::~GLES2Recorder()
{
    // The table goes back before the pointer is cleared, so no replacement is still installed when
    // g_recorder is null.
    g_gles2    = m_saved;
    g_recorder = nullptr;
    // The state calls recorded without passing them on never reached GL: the current context
    // must not go on believing that GL holds what they set.
    if (!m_passThrough)
        if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent()) context->ForgetLibraryState();
}

// Needs the same name, the same number of arguments and equal values, at any place in the record.
// For the order of calls use CallsNamed or the record itself.
bool GLES2Recorder::Has(const std::string& name, const std::vector<double>& args) const
{
    for (const Call& c : m_calls)
        if (c.name == name && c.args == args) return true;
    return false;
}

int GLES2Recorder::Count(const std::string& name) const
{
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise, whatever the arguments.
    for (const Call& c : m_calls) n += c.name == name;
    return n;
}

// Returns copies in recorded order, so the result stays usable after more calls are recorded or
// the recorder is gone. A name that was not called gives an empty list.
std::vector<GLES2Recorder::Call> GLES2Recorder::CallsNamed(const std::string& name) const
{
    std::vector<Call> out;
    for (const Call& c : m_calls)
        if (c.name == name) out.push_back(c);
    return out;
}

void GLES2Recorder::SetString(GLenum name, const char* text)
{
    // Null removes the override, and GetString asks the library again. An empty text is still an
    // override and is returned as such.
    if (text) m_strings[name] = text;
    else      m_strings.erase(name);
}

const char* GLES2Recorder::StringFor(GLenum name) const
{
    auto found = m_strings.find(name);
    // Null means that nothing was set, which GetString tells apart from an empty text. find is
    // used because operator[] would add an entry, and could not be called in a const method.
    return found != m_strings.end() ? found->second.c_str() : nullptr;
}
