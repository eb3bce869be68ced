// The device frame: scenes, clearing, presenting, matrices, viewport and render targets.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cmath>
#include <cstring>

namespace
{
// A length below this counts as zero: SafeInverse then gives no inverse and UpdateViewport no
// aspect. Viewport sizes are whole pixels, so there only an empty one falls under it.
constexpr float kTiny = 0.000001f;

// An empty viewport gets the inverse 0 instead of a division by zero; a size of 4 gives 0.25.
float SafeInverse(float value) { return std::fabs(value) < kTiny ? 0.0f : 1.0f / value; }

// Puts an object into a slot that owns one reference to what it holds; a null object just empties
// the slot.
template <typename T>
void Store(T*& slot, T* object)
{
    if (slot == object) return;
    // The new object gains its reference before the old one loses its own, because releasing the
    // old one may drop the last other reference to the new one. The slot is also switched first,
    // so code run by that release already finds the new binding.
    if (object) object->AddRef();
    T* previous = slot;
    slot        = object;
    if (previous) previous->Release();
}

// Store for a binding that a repeated draw checks by the draw-value count: true on a change.
template <typename T>
bool StoreChanged(T*& slot, T* object)
{
    // Binding the same object again reports no change, so the caller leaves the draw-value count
    // alone.
    if (slot == object) return false;
    Store(slot, object);
    return true;
}

// What the last reset of the frame's steps left in a context. A reset costs a commit of every
// render state and a hand-over of the library, after which the next draw binds everything
// again; a context that still holds what the last one left needs none.
struct ResetMark
{
    // Only compared, not followed, and no reference is held, so the mark doesn't keep a context
    // alive.
    const GFXDeviceContext* context;
    uint64_t                stateWrites;
    uint64_t                stageWrites;
};
// The null context matches no real one, so the first check fails and the first reset is carried
// out. The mark is shared by whatever devices use these functions.
ResetMark g_lastReset = {nullptr, 0, 0};

// Indices 0, 5, 10 and 15 are the diagonal of the 4x4 matrix, hence the test for multiples of 5.
// The comparison is exact: a matrix that is off by rounding counts as changed, which costs a reset
// but skips none.
bool IsIdentity(const float* m)
{
    for (int i = 0; i < 16; ++i)
        if (m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
    return true;
}

// Whether nothing changed the context since the last reset and commit of these steps: no
// pending state written (by any context; a switch of the current one counts), no stage taken
// for writing, no stream, program, constant, light or matrix set, and the library still as
// that commit handed it over (no element buffer bound, no unit but the first selected).
bool HoldsWhatTheLastResetLeft(GFXDeviceContext* context)
{
    // The counters come first because they are cheap and rule out most changed contexts. The state
    // count is static, so it has no context of its own, while the stage count is asked of this
    // context; both have to match.
    const ResetMark& mark = g_lastReset;
    if (mark.context != context || mark.stateWrites != GFXDeviceContext::GetStateWrites() ||
        mark.stageWrites != context->GetStageWrites())
        return false;
    for (uint32_t i = 0; i < GFXDeviceContext::kStreamCount; ++i)
        if (context->GetStream(i).IsSet()) return false;
    if (context->GetBoundProgram() || context->GetLastUsedProgram() || context->GetVertexProgramShader() ||
        context->GetFragmentProgramShader() || context->GetDrawOverrideValue())
        return false;
    // A firstDirty of -1 stands for a bank with no constant waiting to be sent.
    if (context->GetVertexBank().firstDirty != -1 || context->GetFragmentBank().firstDirty != -1 ||
        context->GetFragmentRegisterInputs())
        return false;
    if (context->GetDirectionalLights().GetCount() || context->GetPointLights().GetCount()) return false;
    // Read through a const view: a writable access gives the matrices new numbers.
    const GFXDeviceContext* matrices = context;
    if (!IsIdentity(matrices->GetProjection()) || !IsIdentity(matrices->GetView()) || !IsIdentity(matrices->GetWorld()))
        return false;
    if (context->GetBoundElementBuffer() > 0) return false;
    // An active unit the context doesn't know passes like unit 0; any other unit means that one
    // was selected since the reset.
    const uint32_t unit = context->GetActiveUnit();
    return unit == 0 || unit == GFXDeviceContext::kUnknownBinding;
}

// Has to run after the commit, so that writes made by the reset itself are already in the counts.
// Taken earlier, the mark could never match the context it describes.
void MarkReset(GFXDeviceContext* context)
{
    g_lastReset = {context, GFXDeviceContext::GetStateWrites(), context->GetStageWrites()};
}

// Without a context nothing happens and the earlier mark stays. Other code that resets a context
// without coming through here leaves the mark as it was, and the comparison then decides by the
// counts.
void ResetAndCommit(GFXDeviceContext* context)
{
    if (!context) return;
    context->ResetState();
    context->Commit();
    MarkReset(context);
}

// The reset of a frame step that may follow another with nothing in between (the end of a
// frame right after the end of its scene): skipped when the context holds what the last left.
void ResetAndCommitIfChanged(GFXDeviceContext* context)
{
    if (context && !HoldsWhatTheLastResetLeft(context)) ResetAndCommit(context);
}
}

// The buffers a material draw's set-up reads move the draw-value count when they change.
uint32_t GFXDevice::SetVertexBuffer(GFXVertexBuffer* buffer)
{
    // The count moves only for a different buffer, so setting the same one before each draw does
    // not make a material draw repeat its set-up.
    if (StoreChanged(m_boundVertexBuffer, buffer)) ++m_drawValueWrites;
    return 1;
}
void GFXDevice::SetColorBuffer(GFXVertexBuffer* buffer)
{
    if (StoreChanged(m_boundColorBuffer, buffer)) ++m_drawValueWrites;
}
void GFXDevice::SetTangentBuffer(GFXVertexBuffer* buffer)
{
    if (StoreChanged(m_boundTangentBuffer, buffer)) ++m_drawValueWrites;
}
// Unlike the vertex buffers, a new index buffer does not move the draw-value count, so code that
// watches the count does not learn of it.
void GFXDevice::SetIndexBuffer(GFXIndexBuffer* buffer) { Store(m_boundIndexBuffer, buffer); }
void GFXDevice::SetLightmapCoordinateBuffer(GFXVertexBuffer* buffer)
{
    if (StoreChanged(m_boundLightmapCoordBuffer, buffer)) ++m_drawValueWrites;
}
void GFXDevice::SetLightmapTexture(GFXTexture* texture)
{
    if (StoreChanged(m_boundLightmapTexture, texture)) ++m_drawValueWrites;
}

// Plain pointers with no reference taken, unlike the other bindings: the caller has to keep both
// buffers alive while they are set. ReleaseBoundResources does not clear them.
void GFXDevice::SetDynamicMode2Buffers(GFXVertexBuffer* first, GFXVertexBuffer* second)
{
    m_dynamicMode2Buffers[0] = first;
    m_dynamicMode2Buffers[1] = second;
}

// The bound material joins these once the material class exists.
void GFXDevice::ReleaseBoundResources()
{
    // Going through the setters gives back the device's references and moves the draw-value count
    // for the bindings that were set, so a later draw does not rely on a set-up made with them.
    SetVertexBuffer(nullptr);
    SetColorBuffer(nullptr);
    SetTangentBuffer(nullptr);
    SetIndexBuffer(nullptr);
    SetLightmapCoordinateBuffer(nullptr);
    SetLightmapTexture(nullptr);
    SetMaterial(nullptr);
    ReleaseShadowMaps();
}

// Follows the same order as Store, reference first and release last, and like the index buffer
// leaves the draw-value count unchanged.
void GFXDevice::SetMaterial(GFXMaterial* material)
{
    if (material == m_boundMaterial) return;
    if (material) material->AddRef();
    GFXMaterial* previous = m_boundMaterial;
    m_boundMaterial       = material;
    if (previous) previous->Release();
}

// Fails without a current context or when the context refuses to begin; m_inScene is then left as
// it was and nothing is reset or cleared.
bool GFXDevice::BeginScene(bool clearColor, bool clearDepth, bool clearStencil)
{
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    if (!context || !context->BeginScene()) return false;
    m_inScene = 1;
    // The scene starts from reset states, unless the context holds them still from the end of
    // the last frame. The reset comes before the clear, whose viewport it would set to nothing.
    if (!HoldsWhatTheLastResetLeft(context)) context->ResetState();
    // Both branches update the viewport, Clear through its updateViewport argument, so the
    // viewport states are written after the reset whichever way the scene starts.
    if (clearColor || clearDepth || clearStencil)
        Clear(clearColor, clearDepth, clearStencil, true, m_clearColor, true, true, true, true);
    else
        UpdateViewport(1.0f);
    // Comes last so that the states written by the reset and by UpdateViewport are handed over
    // together before the first draw.
    context->Commit();
    return true;
}

uint32_t GFXDevice::Clear(bool color, bool depth, bool stencil, bool updateViewport, uint32_t clearColor, bool red,
                          bool green, bool blue, bool alpha)
{
    // The viewport is brought up to date before the clear, as the clear depends on it. Passing
    // false keeps the one already set.
    if (updateViewport) UpdateViewport(1.0f);
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent())
        context->Clear(color, depth, stencil, clearColor, red, green, blue, alpha);
    return 1;
}

// Takes the device's own bindings, overrides and lights down first, then resets the context. The
// device side is cleared even without a context, in which case the result is false.
bool GFXDevice::EndScene()
{
    SetFogOn(0);
    ReleaseBoundResources();
    for (uint32_t i = 0; i < 4; ++i) SetMapOverride(i, 0, nullptr);
    ClearLights();
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    m_inScene = 0;
    if (!context) return false;
    context->ClearProgramSlots();
    // This reset is unconditional and leaves the mark that lets EndFrame and the next BeginScene
    // skip theirs if nothing touches the context in between.
    ResetAndCommit(context);
    return context->EndScene();
}

uint32_t GFXDevice::EndFrame()
{
    // With rendering disabled the whole step is skipped: the timer is not updated and the
    // statistics keep their values.
    if (m_renderingDisabled) return 1;
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    if (context) context->Present();
    m_frameTimer.Update();
    UpdateDeviceTime(m_frameTimer.GetElapsed());
    // The finished counts become those of the last frame before the current ones start again from
    // their defaults; swapped round, the frame's counts would be lost.
    m_lastFrameStats = m_frameStats;
    m_frameStats     = GFXFrameStatistics();
    ResetAndCommitIfChanged(context);
    return 1;
}

void GFXDevice::UpdateDeviceTime(float elapsed)
{
    // The elapsed time replaces the device time rather than adding to it. On reaching
    // kDeviceTimeWrap the timer restarts and the time goes to 0, dropping any overshoot, so the
    // stored value stays below the wrap.
    m_deviceTime = elapsed;
    if (m_deviceTime >= kDeviceTimeWrap)
    {
        m_frameTimer.Reset();
        m_deviceTime = 0.0f;
    }
}

void GFXDevice::Flush(bool wait)
{
    if (m_renderingDisabled) return;
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent()) context->Flush(wait);
}

uint32_t GFXDevice::SetViewMatrix(const Matrix44& view, const Matrix44* secondView)
{
    m_view  = view;
    // Without a second view both hold the same matrix, so code reading m_view2 needs no null case.
    m_view2 = secondView ? *secondView : view;
    // The axes start as the world's, and stay so if the view can't be decomposed; the camera
    // position then keeps its earlier value.
    m_cameraAxes[0] = Vector3(1.0f, 0.0f, 0.0f);
    m_cameraAxes[1] = Vector3(0.0f, 1.0f, 0.0f);
    m_cameraAxes[2] = Vector3(0.0f, 0.0f, 1.0f);
    Vector3 translation;
    if (m_view.Decompose(translation, m_cameraRotation, m_cameraScale, m_cameraShear))
    {
        for (Vector3& axis : m_cameraAxes) axis = m_cameraRotation.RotateVector(axis);
        // The view matrix moves the world in front of the camera, so the camera stands at the
        // opposite of its translation, turned by the rotation. Without rotation, a translation of
        // (0, 0, -5) puts the camera at (0, 0, 5).
        m_cameraPosition = m_cameraRotation.RotateVector(Vector3(-translation.x, -translation.y, -translation.z));
    }
    return 1;
}

uint32_t GFXDevice::SetWorldMatrix(const Matrix44& world, const Matrix44* secondWorld)
{
    m_world  = world;
    m_world2 = secondWorld ? *secondWorld : world;
    return 1;
}

// Only stores the rectangle: UpdateViewport reads the render target's own m_viewport, so a call
// here does not move the viewport.
uint32_t GFXDevice::SetViewRectangle(float x, float y, float width, float height)
{
    m_viewRectangle[0] = x;
    m_viewRectangle[1] = y;
    m_viewRectangle[2] = width;
    m_viewRectangle[3] = height;
    return 1;
}

// Works out the pixel viewport, its inverse and the aspect from whatever is drawn into, and writes
// the viewport and scissor states. It has to run again after a change of target or a reset of the
// context.
void GFXDevice::UpdateViewport(float aspectScale)
{
    uint32_t width = 0, height = 0;
    GFXDeviceContext* context = m_currentRenderTarget ? m_currentRenderTarget->GetContext() : nullptr;
    // A bound RTT wins over an offscreen target, and either wins over the render target's context.
    // If no size can be found it stays 0, giving an empty viewport and an aspect of 1.
    const GFXFramebufferBinding* bound = m_rttBinding.name ? &m_rttBinding
                                       : (m_offscreenBinding.name ? &m_offscreenBinding : nullptr);
    if (bound)
    {
        // The size of what is drawn into: the colour texture, or the depth object alone.
        const GFXTexture* image = bound->color ? bound->color : bound->depth;
        if (image)
        {
            width  = image->GetWidth();
            height = image->GetHeight();
        }
    }
    else if (context)
    {
        width  = context->GetWidth();
        height = context->GetHeight();
    }
    m_targetWidth  = uint16_t(width);
    m_targetHeight = uint16_t(height);

    static const float kFullRectangle[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // The rectangle holds fractions of the target in the order x, y, width, height. On an 800x600
    // target, {0.5, 0, 0.5, 1} gives 400, 0, 400, 600; fractions of a pixel are cut off.
    const float* r = m_currentRenderTarget ? m_currentRenderTarget->m_viewport : kFullRectangle;
    m_viewport[0] = uint16_t(float(width) * r[0]);
    m_viewport[1] = uint16_t(float(height) * r[1]);
    m_viewport[2] = uint16_t(float(width) * r[2]);
    m_viewport[3] = uint16_t(float(height) * r[3]);
    m_viewportSize[0]    = float(m_viewport[2]);
    m_viewportSize[1]    = float(m_viewport[3]);
    m_viewportInverse[0] = SafeInverse(m_viewportSize[0]);
    m_viewportInverse[1] = SafeInverse(m_viewportSize[1]);

    uint32_t y = m_viewport[1];
    // Measures y from the opposite edge: with a target height of 600, a viewport 200 high at y 100
    // goes to 600 - 200 - 100 = 300. Only the states get this value; m_viewport keeps the
    // unflipped one.
    if (HasCapability(kCapFlipViewport) && m_currentRenderTarget && !context)
        y = uint32_t(m_targetHeight) - m_viewport[3] - m_viewport[1];
    if (GFXDeviceContext* current = GFXDeviceContext::GetCurrent())
    {
        typedef GFXDeviceContext C;
        current->SetStateValue(C::kStateViewportX, m_viewport[0]);
        current->SetStateValue(C::kStateViewportY, y);
        current->SetStateValue(C::kStateViewportWidth, m_viewport[2]);
        current->SetStateValue(C::kStateViewportHeight, m_viewport[3]);
        current->SetStateValue(C::kStateScissorX, m_viewport[0]);
        current->SetStateValue(C::kStateScissorY, y);
        current->SetStateValue(C::kStateScissorWidth, m_viewport[2]);
        current->SetStateValue(C::kStateScissorHeight, m_viewport[3]);
    }

    // The aspect is height over width, so 800x600 gives 0.75 at a scale of 1.
    float aspect = m_viewportSize[0] < kTiny ? 0.0f : aspectScale * m_viewportSize[1] / m_viewportSize[0];
    // Ratios below 0.01, the zero of an empty viewport among them, become 1, which also keeps the
    // division in the next branch away from zero. A quarter turn swaps the sides, so 0.75 becomes
    // about 1.33.
    if (aspect < 0.01f) aspect = 1.0f;
    else if (m_viewportRotation == 90 || m_viewportRotation == -90) aspect = 1.0f / aspect;
    m_aspectRatio = aspect;
}

uint32_t GFXDevice::SetColorWriteMask(bool red, bool green, bool blue, bool alpha)
{
    m_colorWrite[0] = red;
    m_colorWrite[1] = green;
    m_colorWrite[2] = blue;
    m_colorWrite[3] = alpha;
    // The context takes one mask with red as 1, green as 2, blue as 4 and alpha as 8; red and
    // alpha alone give 9. The device's own copy is kept even without a context.
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent())
        context->SetStateValue(GFXDeviceContext::kStateColorWriteMask,
                               (red ? 1u : 0u) | (green ? 2u : 0u) | (blue ? 4u : 0u) | (alpha ? 8u : 0u));
    return 1;
}

uint32_t GFXDevice::SetDepthState(bool test, bool write)
{
    m_depthTest = test;
    // Only a change of depth writing moves the draw-value count; a change of the depth test does
    // not.
    if (m_depthWrite != uint8_t(write))
    {
        m_depthWrite = write;
        ++m_drawValueWrites;
    }
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent())
    {
        context->SetStateValue(GFXDeviceContext::kStateDepthTest, test ? 1 : 0);
        context->SetStateValue(GFXDeviceContext::kStateDepthWrite, write ? 1 : 0);
    }
    return 1;
}

namespace
{
// The loops rely on the viewport states, and likewise the scissor states, being numbered without
// gaps from X to Height. Callers switch the target next and let UpdateViewport write the real
// values.
void ZeroViewportStates()
{
    if (GFXDeviceContext* context = GFXDeviceContext::GetCurrent())
    {
        for (uint32_t s = GFXDeviceContext::kStateViewportX; s <= GFXDeviceContext::kStateViewportHeight; ++s)
            context->SetStateValue(s, 0);
        for (uint32_t s = GFXDeviceContext::kStateScissorX; s <= GFXDeviceContext::kStateScissorHeight; ++s)
            context->SetStateValue(s, 0);
    }
}
}

bool GFXDevice::CreateRTT(GFXTexture* color, GFXTexture* depth, uint32_t value, uint32_t& name)
{
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::CreateRTT(this, color, depth, value, name);
}

void GFXDevice::DestroyRTT(uint32_t& name)
{
    if (!m_initialized) return;
    if (m_backEnd == kBackEndGLES2) GFXDeviceGLES2::DestroyRTT(this, &name);
    // The caller's name is zeroed whatever the back end, but stays untouched on a device that
    // isn't initialized.
    name = 0;
}

bool GFXDevice::BeginRTT(uint32_t name)
{
    if (m_backEnd != kBackEndGLES2) return false;
    ZeroViewportStates();
    // A countdown of forced failures: a value of 2 makes the next two calls return false without
    // reaching the back end, and the third goes through.
    if (m_failingBeginRTT)
    {
        --m_failingBeginRTT;
        return false;
    }
    if (!GFXDeviceGLES2::BeginRTT(this, name)) return false;
    // UpdateViewport takes its size from the bound target, so it has to follow the back end's
    // switch.
    UpdateViewport(1.0f);
    return true;
}

bool GFXDevice::EndRTT()
{
    if (m_backEnd != kBackEndGLES2) return false;
    ZeroViewportStates();
    if (!GFXDeviceGLES2::EndRTT(this)) return false;
    UpdateViewport(1.0f);
    return true;
}

bool GFXDevice::CreateOffscreenTarget(GFXTexture* color, GFXTexture* depth, uint32_t value, uint32_t& name)
{
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::CreateOffscreenTarget(this, color, depth, value, name);
}

void GFXDevice::DestroyOffscreenTarget(uint32_t& name)
{
    if (!m_initialized) return;
    if (m_backEnd == kBackEndGLES2) GFXDeviceGLES2::DestroyOffscreenTarget(this, &name);
    name = 0;
}

// The viewport is updated only once the target is bound; a failed begin leaves the viewport states
// alone, unlike BeginRTT, which zeroes them first.
bool GFXDevice::BeginOffscreenTarget(uint32_t name)
{
    if (m_backEnd != kBackEndGLES2 || !GFXDeviceGLES2::BeginOffscreenTarget(this, name)) return false;
    UpdateViewport(1.0f);
    return true;
}

bool GFXDevice::EndOffscreenTarget()
{
    if (m_backEnd != kBackEndGLES2 || !GFXDeviceGLES2::EndOffscreenTarget(this)) return false;
    UpdateViewport(1.0f);
    return true;
}

bool GFXDevice::ReadPixels(GFXRenderTarget* target, GFXPixelBuffer* buffer, uint16_t x, uint16_t y, uint16_t width,
                           uint16_t height)
{
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::ReadPixels(this, target, buffer, x, y, width, height);
}

bool GFXDevice::CopyToTexture(GFXRenderTarget* target, GFXTexture* texture)
{
    if (m_backEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::CopyToTexture(this, target, texture);
}

uint32_t GFXDevice::RestoreDeviceObjects(GFXVertexBuffer* const* vertexBuffers, uint32_t vertexBufferCount,
                                         GFXIndexBuffer* const* indexBuffers, uint32_t indexBufferCount,
                                         GFXTexture* const* textures, uint32_t textureCount)
{
    // The records are copied so that the loops below walk these lists rather than the device's own
    // tables while targets are destroyed and created.
    for (uint32_t i = 0; i < m_rttObjects.GetCount(); ++i) m_restoreRTTs.Add(m_rttObjects.GetValueAt(i));
    for (uint32_t i = 0; i < m_offscreenTargets.GetCount(); ++i)
        m_restoreOffscreenTargets.Add(m_offscreenTargets.GetValueAt(i));

    // Device objects are let go before the reset and made again after it. The arrays must hold no
    // null entries, as they are used unchecked.
    for (uint32_t i = 0; i < vertexBufferCount; ++i) vertexBuffers[i]->ReleaseDeviceBuffer();
    for (uint32_t i = 0; i < indexBufferCount; ++i) indexBuffers[i]->DestroyDeviceBuffer();
    for (uint32_t i = 0; i < textureCount; ++i) textures[i]->ReleaseDeviceImage();
    // Works on the owner's own variable through nameVariable: DestroyRTT zeroes it and CreateRTT
    // fills in the new name, so the owner need not be told. The variable must therefore outlive
    // its record.
    for (const GFXRenderTargetRecord& record : m_restoreRTTs) DestroyRTT(*record.nameVariable);
    for (const GFXRenderTargetRecord& record : m_restoreOffscreenTargets) DestroyOffscreenTarget(*record.nameVariable);

    // If the reset fails, nothing is made again: the buffers and textures stay without device
    // objects and the target names stay 0, though the function still returns 1.
    if (m_backEnd == kBackEndGLES2 && GFXDeviceGLES2::ResetDevice(this))
    {
        for (uint32_t i = 0; i < vertexBufferCount; ++i) vertexBuffers[i]->CreateDeviceBuffer(true);
        for (uint32_t i = 0; i < indexBufferCount; ++i) indexBuffers[i]->CreateDeviceBuffer(true);
        for (uint32_t i = 0; i < textureCount; ++i) textures[i]->RestoreDeviceImage();
        for (const GFXRenderTargetRecord& record : m_restoreRTTs)
            CreateRTT(record.color, record.depth, 0, *record.nameVariable);
        for (const GFXRenderTargetRecord& record : m_restoreOffscreenTargets)
            CreateOffscreenTarget(record.color, record.depth, 0, *record.nameVariable);
    }
    m_restoreRTTs.RemoveAll(false);
    m_restoreOffscreenTargets.RemoveAll(false);
    // Programs are built again on their next use.
    DestroyAllPrograms();
    return 1;
}

uint32_t GFXDevice::ReleaseRenderState()
{
    if (!m_initialized) return 1;
    ReleaseBoundResources();
    ClearLights();
    m_projectors.RemoveAll(false);
    m_boneMatrices.RemoveAll(false);
    return 1;
}

void GFXDevice::DrawPrimitives()
{
    if (m_backEnd == kBackEndGLES2) GFXDeviceGLES2::DrawPrimitives(this);
}

void GFXDevice::BindTextureToStage(uint32_t stage, const GFXTexture* texture)
{
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    if (!context || stage >= GFXDeviceContext::kTextureStageCount) return;
    GFXTextureStage& s = context->GetTextureStage(stage);
    // A missing texture, or one without a device image yet, is replaced by the built-in one; if
    // that is absent too, the stage gets image 0 and no flags.
    if (!texture || texture->GetDeviceImage() == 0) texture = m_builtinTexture;
    s.texture        = texture ? texture->GetDeviceImage() : 0;
    s.flags          = texture ? texture->GetState() : 0;
    s.texCoordSource = GFXDeviceContext::kTexCoordSourceNone;
    s.words[1]       = 0;
}

// Two vertices make a line, so both limits are rounded down to even numbers. An extent of 1081
// with ample room gives 1080; an extent of 1080 with room for 601 gives 600. Half the count, one
// line for two pixels, covers every other row.
uint32_t GFXDevice::InterlaceVertexCount(uint32_t extent, uint32_t room)
{
    uint32_t count = extent & ~1u;
    if (count > (room & ~1u)) count = room & ~1u;
    return count;
}

// Marks every other row or column of the render target by drawing lines that invert the stencil
// and leave colour and depth alone. It needs a render target with a context and room for the 2D
// vertices, and returns false otherwise.
bool GFXDevice::BuildInterlaceStencil(bool rows)
{
    GFXDeviceContext* context = m_currentRenderTarget ? m_currentRenderTarget->GetContext() : nullptr;
    if (!context || !Reserve2DVertices(kInterlaceVertices)) return false;
    GFXVertexBuffer* buffer = m_dynamicBuffers[kDynamic2D];

    // The reset sets the viewport to nothing, so UpdateViewport has to come after it, and the
    // projection below after that because it uses the new size.
    context->ResetState();
    UpdateViewport(1.0f);
    Matrix44 identity = Matrix44::Identity();
    // With world and view at identity the orthographic projection alone places the lines. All
    // three matrices stay set afterwards, so a later draw has to set its own.
    SetWorldMatrix(identity, nullptr);
    SetViewMatrix(identity, nullptr);
    m_projection.SetOrthographicProjection(Vector2(0.0f, 0.0f), Vector2(m_viewportSize[0], m_viewportSize[1]), -1.0f,
                                           1.0f, false);
    SetVertexBuffer(buffer);
    context->ClearStreams();
    const uint32_t stride = buffer->GetStride();
    if (buffer->GetDeviceBuffer())
        context->SetStream(GFXDeviceContext::kStreamPosition, buffer->GetDeviceBuffer(), nullptr, stride, 0);
    else
        context->SetStream(GFXDeviceContext::kStreamPosition, 0, buffer->GetData(), stride, 0);

    typedef GFXDeviceContext C;
    context->SetStateValue(C::kStateColorWriteMask, 0);
    context->SetStateValue(C::kStateDepthTest, 0);
    context->SetStateValue(C::kStateDepthWrite, 0);
    context->SetStateValue(C::kStateStencilTest, 1);
    context->SetStateValue(C::kStateStencilWriteMask, 0xFFFFFFFFu);
    context->SetStateValue(C::kStateStencilFail, C::kStencilInvert);
    context->SetStateValue(C::kStateStencilDepthFail, C::kStencilKeep);
    context->SetStateValue(C::kStateStencilDepthPass, C::kStencilKeep);
    // The test never passes, so only the fail operation runs: pixels under a line have their
    // stencil bits inverted, from 0 to all ones, and the rest stay as they were. The reference and
    // compare mask therefore have no effect on this draw.
    context->SetStateValue(C::kStateStencilFunction, C::kCompareNever);
    context->SetStateValue(C::kStateStencilReference, 1);
    context->SetStateValue(C::kStateStencilCompareMask, 1);

    // A device with fixed functions can draw the lines without a program. Otherwise a program that
    // can't be bound ends the work, with the buffer's reference given back first.
    if (!HasCapability(kCapFixedFunction) && !BindSpecialProgram(9, 43))
    {
        SetVertexBuffer(nullptr);
        return false;
    }
    // The lines are given in pixels: the program needs the pixel projection set above.
    UploadMatrices();

    // Never more lines than the vertices reserved for them, however tall the viewport.
    const uint32_t extent = rows ? m_viewport[3] : m_viewport[2];
    const uint32_t count  = InterlaceVertexCount(extent, kInterlaceVertices);
    uint32_t first = m_2DNextVertex;
    // If the lines don't fit behind the last 2D vertices, writing starts again at the front: in a
    // buffer of 1000, 600 vertices from 900 would end at 1500, so first becomes 0.
    if (first + count > buffer->GetVertexCount()) first = 0;
    if (count && buffer->Lock(GFXVertexBuffer::kLockModeWrite, first, count, 0))
    {
        uint8_t* p = static_cast<uint8_t*>(buffer->GetLockPointer());
        const int8_t position = buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
        for (uint32_t j = 0; j < count / 2; ++j)
        {
            // Lines lie two pixels apart: for rows, j = 3 runs from (0, 6) to (width, 6); for
            // columns, from (6, 0) to (6, height).
            const float at = float(2 * j);
            const float ends[2][3] = {{rows ? 0.0f : at, rows ? at : 0.0f, 0.0f},
                                      {rows ? m_viewportSize[0] : at, rows ? at : m_viewportSize[1], 0.0f}};
            // Only the position is written; the step by the whole stride passes over any other
            // components of the vertex.
            for (int e = 0; e < 2; ++e, p += stride) std::memcpy(p + position, ends[e], sizeof(ends[e]));
        }
        buffer->Unlock();
    }
    GFXDynamicMode& mode = m_dynamicModes[0];
    // The draw takes its vertex range and primitive type from the device's shared members, so both
    // are saved here and put back after it; otherwise the next 2D draw would inherit this range
    // and the line list.
    const GFXDynamicMode saved = mode;
    mode = GFXDynamicMode{1, first, first + count};
    const uint32_t primitive = m_primitiveType;
    m_primitiveType = kPrimitiveLineList;
    DrawPrimitives();
    m_primitiveType = primitive;
    mode = saved;
    // Later 2D vertices go behind these lines instead of overwriting them.
    m_2DNextVertex = first + count;
    SetVertexBuffer(nullptr);
    context->ClearStreams();
    return true;
}
