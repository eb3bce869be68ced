// Buffers, vertex attributes, draws and clearing of the GLES2 back-end.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cstring>

namespace
{
// The attribute each vertex stream feeds: slot, components, type, normalised.
struct StreamLayout
{
    GLuint    slot;
    GLint     components;
    GLenum    type;
    GLboolean normalized;
};
const StreamLayout kStreamLayouts[GFXDeviceContext::kStreamCount] = {
    {0, 3, GL_FLOAT, GL_FALSE},         // position  -> aPosition
    {1, 3, GL_FLOAT, GL_FALSE},         // normal    -> aNormal
    {2, 4, GL_UNSIGNED_BYTE, GL_TRUE},  // colour    -> aColor
    {5, 2, GL_FLOAT, GL_FALSE},         // tex 0     -> aTexCoord0
    {6, 2, GL_FLOAT, GL_FALSE},         // tex 1     -> aTexCoord1
    {4, 2, GL_FLOAT, GL_FALSE},         // lightmap  -> aLmpCoord
    {6, 4, GL_UNSIGNED_BYTE, GL_TRUE},  // weights   -> aWeight
    {7, 4, GL_UNSIGNED_BYTE, GL_FALSE}, // indices   -> aMatrix
    {3, 4, GL_FLOAT, GL_FALSE},         // tangent   -> aTangent
};
// Weights come after the second texture coordinates, so they win the slot both feed.
const uint32_t kSetupOrder[GFXDeviceContext::kStreamCount]   = {1, 8, 5, 3, 4, 7, 6, 2, 0};
const uint32_t kReleaseOrder[GFXDeviceContext::kStreamCount] = {6, 1, 8, 5, 3, 4, 7, 2, 0};

void AddName(Array<uint32_t>& names, uint32_t name)
{
    if (names.Find(name) == Array<uint32_t>::kInvalidIndex) names.Add(name);
}

// The buffer operations leave their target unbound; the current context keeps count of it.
void NoteUnbound(GLenum target)
{
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent()) context->NoteBufferBound(target, 0);
}

bool CreateBuffer(GFXDevice* device, GLenum target, Array<uint32_t>& names, uint32_t& name, uint32_t byteSize,
                  uint32_t usage, uint32_t staticCap, uint32_t dynamicCap)
{
    name = 0;
    if (!device->IsInitialized()) return false;
    if ((usage == 0 && !device->HasCapability(staticCap)) || (usage == 1 && !device->HasCapability(dynamicCap)))
        return false;
    GLuint generated = 0;
    g_gles2.GenBuffers(1, &generated);
    name = generated;
    if (name == 0) return false;
    g_gles2.BindBuffer(target, name);
    g_gles2.BufferData(target, GLsizeiptr(byteSize), nullptr, usage == 1 ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    g_gles2.BindBuffer(target, 0);
    NoteUnbound(target);
    AddName(names, name);
    return true;
}

bool UpdateBuffer(GLenum target, uint32_t name, uint32_t offset, uint32_t size, const void* data, uint8_t discard)
{
    if (!data || name == 0) return false;
    g_gles2.BindBuffer(target, name);
    if (discard == 1)
    {
        GLint bufferSize = 0, usage = GL_STATIC_DRAW;
        g_gles2.GetBufferParameteriv(target, GL_BUFFER_SIZE, &bufferSize);
        g_gles2.GetBufferParameteriv(target, GL_BUFFER_USAGE, &usage);
        g_gles2.BufferData(target, bufferSize, nullptr, GLenum(usage));
    }
    g_gles2.BufferSubData(target, GLintptr(offset), GLsizeiptr(size), data);
    g_gles2.BindBuffer(target, 0);
    NoteUnbound(target);
    return true;
}

void DestroyBuffer(Array<uint32_t>& names, uint32_t& name)
{
    if (name == 0) return;
    const GLuint buffer = name;
    g_gles2.DeleteBuffers(1, &buffer);
    // The library drops the buffer from every binding and attribute pointer; a new buffer
    // may come back under the same name.
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent()) context->ForgetBuffer(name);
    names.RemoveValue(name);
    name = 0;
}

// A draw needs a program and both location tables of its link.
bool CanDraw(const GFXDeviceContext* context)
{
    return context->GetBoundProgram() != 0 && context->GetProgramTable(0) && context->GetProgramTable(1);
}
}

bool GFXDeviceGLES2::CreateIndexBuffer(GFXDevice* device, uint32_t& name, uint32_t, uint32_t byteSize, uint32_t usage)
{
    return CreateBuffer(device, GL_ELEMENT_ARRAY_BUFFER, device->GetLiveIndexBuffers(), name, byteSize, usage,
                        GFXDevice::kCapStaticIndexBuffers, GFXDevice::kCapDynamicIndexBuffers);
}

bool GFXDeviceGLES2::CreateVertexBuffer(GFXDevice* device, uint32_t& name, uint32_t, uint32_t byteSize, uint32_t usage)
{
    return CreateBuffer(device, GL_ARRAY_BUFFER, device->GetLiveVertexBuffers(), name, byteSize, usage,
                        GFXDevice::kCapStaticVertexBuffers, GFXDevice::kCapDynamicVertexBuffers);
}

bool GFXDeviceGLES2::UpdateIndexBuffer(GFXDevice*, uint32_t name, uint32_t offset, uint32_t size, const void* data,
                                       uint8_t discard)
{
    return UpdateBuffer(GL_ELEMENT_ARRAY_BUFFER, name, offset, size, data, discard);
}

bool GFXDeviceGLES2::UpdateVertexBuffer(GFXDevice*, uint32_t name, uint32_t offset, uint32_t size, const void* data,
                                        uint8_t discard)
{
    return UpdateBuffer(GL_ARRAY_BUFFER, name, offset, size, data, discard);
}

void GFXDeviceGLES2::DestroyIndexBuffer(GFXDevice* device, uint32_t& name)
{
    DestroyBuffer(device->GetLiveIndexBuffers(), name);
}

void GFXDeviceGLES2::DestroyVertexBuffer(GFXDevice* device, uint32_t& name)
{
    DestroyBuffer(device->GetLiveVertexBuffers(), name);
}

bool GFXDeviceGLES2::DeleteFragmentShader(GFXDevice*, uint32_t shader)
{
    if (shader == 0) return false;
    g_gles2.DeleteShader(shader);
    return true;
}

bool GFXDeviceGLES2::HasExtension(GFXDevice*, const char* name)
{
    const GLubyte* extensions = g_gles2.GetString(GL_EXTENSIONS);
    if (!extensions || !name) return false;
    return std::strstr(reinterpret_cast<const char*>(extensions), name) != nullptr;
}

// Each slot keeps what the library holds (GFXAttributeSlot): a pointer is given again only
// when the stream's buffer, pointer or offset, stride or layout changed, an array is enabled
// only when it is not, and the arrays of slots that no set stream feeds are disabled here
// rather than after each draw.
void GFXDeviceGLES2::SetupVertexAttributes(GFXDeviceContext* context)
{
    // Most draws repeat the previous draw's streams (the same mesh): its slots are in place.
    if (context->AttributesMatchStreams()) return;
    // Weights come after the second texture coordinates and win the slot both feed.
    const bool weights = context->GetStream(GFXDeviceContext::kStreamWeights).IsSet();
    uint32_t   fed     = 0;
    for (uint32_t stream : kSetupOrder)
    {
        const GFXVertexStream& s = context->GetStream(stream);
        if (!s.IsSet() || (stream == GFXDeviceContext::kStreamTexCoord1 && weights)) continue;
        const StreamLayout& l = kStreamLayouts[stream];
        const void* pointer = s.buffer != 0 ? reinterpret_cast<const void*>(uintptr_t(s.offset))
                                            : static_cast<const void*>(static_cast<const uint8_t*>(s.pointer) + s.offset);
        GFXAttributeSlot& held = context->GetAttributeSlot(l.slot);
        fed |= 1u << l.slot;
        if (held.stream != stream || held.buffer != s.buffer || held.pointer != pointer || held.stride != s.stride)
        {
            context->BindArrayBuffer(s.buffer);
            g_gles2.VertexAttribPointer(l.slot, l.components, l.type, l.normalized, GLsizei(s.stride), pointer);
            held.stream  = uint8_t(stream);
            held.buffer  = s.buffer;
            held.pointer = pointer;
            held.stride  = s.stride;
        }
        if (held.enabled != GFXAttributeSlot::kEnabled)
        {
            g_gles2.EnableVertexAttribArray(l.slot);
            held.enabled = GFXAttributeSlot::kEnabled;
        }
    }
    for (uint32_t slot = 0; slot < GFXDeviceContext::kAttributeSlotCount; ++slot)
    {
        GFXAttributeSlot& held = context->GetAttributeSlot(slot);
        if ((fed & (1u << slot)) || held.enabled == GFXAttributeSlot::kDisabled) continue;
        g_gles2.DisableVertexAttribArray(slot);
        held.enabled = GFXAttributeSlot::kDisabled;
    }
    context->NoteAttributesMatchStreams();
}

void GFXDeviceGLES2::ReleaseVertexAttributes(GFXDeviceContext* context)
{
    for (uint32_t stream : kReleaseOrder)
        if (context->GetStream(stream).IsSet())
        {
            const GLuint slot = kStreamLayouts[stream].slot;
            g_gles2.DisableVertexAttribArray(slot);
            context->GetAttributeSlot(slot).enabled = GFXAttributeSlot::kDisabled;
        }
}

// The uniforms of the bound program are uploaded between the attribute set-up and the GL
// draw. The arrays stay enabled after the draw: the next draw disables what it does not feed.
void GFXDeviceGLES2::DrawArrays(GFXDeviceContext* context, uint32_t mode, uint32_t first, uint32_t count)
{
    if (!CanDraw(context)) return;
    SetupVertexAttributes(context);
    UploadUniforms(context);
    g_gles2.DrawArrays(GLenum(mode), GLint(first), GLsizei(count));
}

void GFXDeviceGLES2::DrawIndexedFromMemory(GFXDeviceContext* context, uint32_t mode, uint32_t byteOffset,
                                           uint32_t count, uint32_t type, const void* indices)
{
    if (!CanDraw(context)) return;
    SetupVertexAttributes(context);
    UploadUniforms(context);
    context->BindElementBuffer(0);
    g_gles2.DrawElements(GLenum(mode), GLsizei(count), GLenum(type), static_cast<const uint8_t*>(indices) + byteOffset);
}

// The index buffer stays bound after the draw; the client-memory form unbinds it first.
void GFXDeviceGLES2::DrawIndexedBuffer(GFXDeviceContext* context, uint32_t mode, uint32_t byteOffset, uint32_t count,
                                       uint32_t type, uint32_t buffer)
{
    if (!CanDraw(context)) return;
    SetupVertexAttributes(context);
    UploadUniforms(context);
    context->BindElementBuffer(buffer);
    g_gles2.DrawElements(GLenum(mode), GLsizei(count), GLenum(type), reinterpret_cast<const void*>(uintptr_t(byteOffset)));
}

void GFXDeviceGLES2::DrawPrimitives(GFXDevice* device)
{
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    if (!context) return;
    context->Commit();
    GFXVertexBuffer* vertices = device->m_boundVertexBuffer;
    if (!vertices) return;

    static const GLenum kModes[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN, GL_LINES, GL_LINE_STRIP};
    if (device->m_primitiveType >= sizeof(kModes) / sizeof(kModes[0]))
    {
        Log::Warning(kLogChannelRendering, "Unknown Primitive Type");
        return;
    }
    const GLenum       mode  = kModes[device->m_primitiveType];
    GFXFrameStatistics& stats = device->m_frameStats;

    if (GFXIndexBuffer* indices = device->m_boundIndexBuffer)
    {
        if (indices->GetIndexSize() != 2)
        {
            Log::Warning(kLogChannelRendering, "Bad Index Size");
            return;
        }
        // Culled subsets and batches draw what they filled; the index count caps whatever a
        // builder wrote, so a draw never reads past the buffer.
        uint32_t count = indices->GetIndexCount();
        if (indices->GetDrawCount() < count) count = indices->GetDrawCount();
        if (device->m_partialIndices && indices->GetDrawLimit() < count) count = indices->GetDrawLimit();
        if (!indices->IndicesFitVertices(count, vertices->GetVertexCount())) return;
        if (indices->GetDeviceBuffer())
            context->DrawIndexedBuffer(mode, 0, count, GL_UNSIGNED_SHORT, indices->GetDeviceBuffer());
        else
            context->DrawIndexedFromMemory(mode, 0, count, GL_UNSIGNED_SHORT, indices->GetData());
        stats.drawCalls += 1;
        stats.triangles += count / 3;
        stats.vertices += vertices->GetFilledCount();
        return;
    }

    uint32_t first = 0, end = vertices->GetFilledCount();
    if (vertices->GetDrawLimit() != 0 && vertices->GetDrawLimit() < end) end = vertices->GetDrawLimit();
    const GFXDynamicMode* modes = device->m_dynamicModes;
    if (modes[0].on && vertices == device->m_dynamicBuffers[GFXDevice::kDynamic2D])
        first = modes[0].first, end = modes[0].end;
    else if (modes[1].on && vertices == device->m_dynamicMode2Buffers[0])
        first = modes[1].first, end = modes[1].end;
    else if (modes[1].on && vertices == device->m_dynamicMode2Buffers[1])
        first = device->m_dynamicMode2Second.first, end = device->m_dynamicMode2Second.end;
    else if (modes[2].on)
        first = modes[2].first, end = modes[2].end;
    else if (modes[3].on)
        first = modes[3].first, end = modes[3].end;
    else if (modes[4].on)
        first = modes[4].first, end = modes[4].end;
    const uint32_t count = end > first ? end - first : 0;
    context->DrawArrays(mode, first, count);
    stats.drawCalls += 1;
    stats.triangles += count / 3;
    stats.vertices += count;
}

void GFXDeviceGLES2::Clear(GFXDeviceContext* context, bool color, bool depth, bool stencil, uint32_t clearColor,
                           bool red, bool green, bool blue, bool alpha)
{
    GLbitfield bits = 0;
    if (color)
    {
        g_gles2.ColorMask(red, green, blue, alpha);
        context->SetAppliedStateValue(GFXDeviceContext::kStateColorWriteMask,
                                      (red ? 1u : 0u) | (green ? 2u : 0u) | (blue ? 4u : 0u) | (alpha ? 8u : 0u));
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (depth)
    {
        g_gles2.DepthMask(GL_TRUE);
        context->SetAppliedStateValue(GFXDeviceContext::kStateDepthWrite, 1);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (stencil)
    {
        g_gles2.StencilMask(0xFFFFFFFFu);
        context->SetAppliedStateValue(GFXDeviceContext::kStateStencilWriteMask, 0xFFFFFFFFu);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    // The viewport and scissor are issued here with their pending values: the library holds
    // those now, which the applied copy must say too (a commit issues a state only where the
    // pending value differs from it, or a reset dirtied it).
    const auto issued = [context](uint32_t s) {
        context->SetAppliedStateValue(s, context->GetStateValue(s));
        context->ClearStateDirty(s);
    };
    for (uint32_t s = GFXDeviceContext::kStateViewportX; s <= GFXDeviceContext::kStateViewportHeight; ++s) issued(s);
    for (uint32_t s = GFXDeviceContext::kStateScissorX; s <= GFXDeviceContext::kStateScissorHeight; ++s) issued(s);
    typedef GFXDeviceContext C;
    g_gles2.Viewport(GLint(context->GetStateValue(C::kStateViewportX)), GLint(context->GetStateValue(C::kStateViewportY)),
                     GLsizei(context->GetStateValue(C::kStateViewportWidth)),
                     GLsizei(context->GetStateValue(C::kStateViewportHeight)));
    g_gles2.Scissor(GLint(context->GetStateValue(C::kStateScissorX)), GLint(context->GetStateValue(C::kStateScissorY)),
                    GLsizei(context->GetStateValue(C::kStateScissorWidth)),
                    GLsizei(context->GetStateValue(C::kStateScissorHeight)));
    g_gles2.Enable(GL_SCISSOR_TEST);
    g_gles2.ClearColor(float((clearColor >> 24) & 0xFF) / 255.0f, float((clearColor >> 16) & 0xFF) / 255.0f,
                       float((clearColor >> 8) & 0xFF) / 255.0f, float(clearColor & 0xFF) / 255.0f);
    g_gles2.ClearDepthf(1.0f);
    g_gles2.ClearStencil(0);
    g_gles2.Clear(bits);
}
