/*
 * Keeps a shadow of the OpenGL ES state for a rendering context, so that calls that would change
 * nothing are left out. States, stages, streams, matrices and constants are first only recorded;
 * Commit then issues the dirty states, selects the program, binds textures and sets sampler
 * parameters. Bindings made or dropped elsewhere have to be reported through the Note and Forget
 * methods, or the shadow goes stale and a needed call is skipped. A reset that forgets the library
 * only marks this, and the next commit does the hand-over. Drawing, clearing and uniform upload go
 * on to GFXDeviceGLES2 when that back end is selected.
 */
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXDevicePrograms.h"
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Held once for the process, not per context: SetBackEnd switches every context at the same time.
uint8_t           g_contextBackEnd = 0;
// Generations of what contexts know of the library, shared by all contexts so that a program
// record never takes one context's knowledge for another's. 0 is never handed out: a new
// uniform record knows nothing.
uint32_t          g_libraryGeneration = 0;

uint32_t NextLibraryGeneration()
{
    // After 0xFFFFFFFF the first increment wraps to 0 and the second moves on to 1.
    if (++g_libraryGeneration == 0) ++g_libraryGeneration;
    return g_libraryGeneration;
}

constexpr uint32_t kNotReset = 0xFFFFFFFFu; // marker in the table below, never a reset value
// Indexed by state number. States 18 and 21 do reset to 0xFFFFFFFF, the same bits as kNotReset, so
// the value alone cannot tell which states are kept; KeepsValueAtReset decides that by number.
constexpr uint32_t kResetValues[GFXDeviceContext::kStateCount] = {
    0, 0x100, 0x200, 0, 4096, 0, 0, 15, 0, 0,                        // 0-9
    0, 0, 255, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0x8000,                   // 10-19
    0, 0xFFFFFFFFu, 0x40000, 0x40000, 0x40000, 0x4000000, 0x2000000, 256, 0x800, 0, // 20-29
    kNotReset, 1, 0, 0, 255, 0, 64, 255, 0, kNotReset,               // 30-39
    kNotReset, 0, 0, 0, 0, 0, 32, 16, 1, 0,                          // 40-49
    0, 0, 0,                                                         // 50-52
};
// States 30, 39 and 40 keep their pending values at a reset (the fog values the device
// writes there must survive the per-scene resets).
bool KeepsValueAtReset(uint32_t state)
{
    return state == 30 || state == GFXDeviceContext::kStateFog0 || state == GFXDeviceContext::kStateFog1;
}

void SetIdentity(float* m)
{
    // Multiples of 5 (0, 5, 10 and 15) are the diagonal of a 4 by 4 matrix, in row as in column
    // order.
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// A code without a case gives GL_ZERO. That includes kBlendSourceColor and
// kBlendOneMinusSourceColor, which only the destination mapping knows.
GLenum BlendSourceFactor(uint32_t code)
{
    switch (code)
    {
    case GFXDeviceContext::kBlendOne:                 return GL_ONE;
    case GFXDeviceContext::kBlendDestinationColor:    return GL_DST_COLOR;
    case GFXDeviceContext::kBlendSourceAlpha:         return GL_SRC_ALPHA;
    case GFXDeviceContext::kBlendOneMinusSourceAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    default:                                          return GL_ZERO;
    }
}

// Here kBlendDestinationColor is the code without a case: it gives GL_ZERO, though it is valid as
// a source.
GLenum BlendDestinationFactor(uint32_t code)
{
    switch (code)
    {
    case GFXDeviceContext::kBlendOne:                 return GL_ONE;
    case GFXDeviceContext::kBlendSourceColor:         return GL_SRC_COLOR;
    case GFXDeviceContext::kBlendSourceAlpha:         return GL_SRC_ALPHA;
    case GFXDeviceContext::kBlendOneMinusSourceAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case GFXDeviceContext::kBlendOneMinusSourceColor: return GL_ONE_MINUS_SRC_COLOR;
    default:                                          return GL_ZERO;
    }
}

// Used for the stencil test alone. An unknown code gives 0, which is not a compare function of the
// library, so callers have to pass a known code.
GLenum CompareFunction(uint32_t code)
{
    switch (code)
    {
    case GFXDeviceContext::kCompareLess:         return GL_LESS;
    case GFXDeviceContext::kCompareLessEqual:    return GL_LEQUAL;
    case GFXDeviceContext::kCompareGreater:      return GL_GREATER;
    case GFXDeviceContext::kCompareGreaterEqual: return GL_GEQUAL;
    case GFXDeviceContext::kCompareNever:        return GL_NEVER;
    case GFXDeviceContext::kCompareAlways:       return GL_ALWAYS;
    case GFXDeviceContext::kCompareEqual:        return GL_EQUAL;
    case GFXDeviceContext::kCompareNotEqual:     return GL_NOTEQUAL;
    default:                                     return 0;
    }
}

// An unknown code gives GL_ZERO, which clears the stencil value rather than keeping it.
GLenum StencilOperation(uint32_t code)
{
    switch (code)
    {
    case GFXDeviceContext::kStencilKeep:      return GL_KEEP;
    case GFXDeviceContext::kStencilReplace:   return GL_REPLACE;
    case GFXDeviceContext::kStencilIncrement: return GL_INCR;
    case GFXDeviceContext::kStencilDecrement: return GL_DECR;
    case GFXDeviceContext::kStencilInvert:    return GL_INVERT;
    default:                                  return GL_ZERO;
    }
}

// 0 leaves the wrap mode as it is.
GLenum WrapMode(uint32_t code)
{
    switch (code)
    {
    case GFXDeviceContext::kWrapRepeat:         return GL_REPEAT;
    case GFXDeviceContext::kWrapMirroredRepeat: return GL_MIRRORED_REPEAT;
    // Both clamp codes become clamp to edge, as core OpenGL ES 2.0 has no clamp to a border.
    case GFXDeviceContext::kWrapClamp:
    case GFXDeviceContext::kWrapClampToEdge:    return GL_CLAMP_TO_EDGE;
    default:                                    return 0;
    }
}

// minCode chooses only how mip levels are used; filtering inside a level follows linear, which the
// caller takes from the magnification filter. For example kMinFilterLinearMipmap with linear false
// gives GL_NEAREST_MIPMAP_LINEAR: the nearest texel of two levels, blended.
GLenum MinFilter(uint32_t minCode, bool linear)
{
    switch (minCode)
    {
    case GFXDeviceContext::kMinFilterNearestMipmap:
    case GFXDeviceContext::kMinFilterNearestMipmap2:
        return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    case GFXDeviceContext::kMinFilterLinearMipmap:
    case GFXDeviceContext::kMinFilterLinearMipmap2:
        return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    default:
        return linear ? GL_LINEAR : GL_NEAREST;
    }
}

void SetCapability(GLenum capability, uint32_t on)
{
    if (on) g_gles2.Enable(capability);
    else    g_gles2.Disable(capability);
}
}

void GFXTextureStage::Reset()
{
    // Clears the whole object as raw bytes, so the struct must stay plain data, and the non-zero
    // defaults have to be written after this.
    std::memset(this, 0, sizeof(*this));
    SetIdentity(texGenMatrix);
    SetIdentity(textureMatrix);
    dirty          = 0xFFFFFFFFu;
    colorOperation = 15;
    colorArgument1 = 4;
    colorArgument2 = 7;
    colorArgument0 = 7;
    colorWords[0] = colorWords[1] = 7;
    alphaOperation = 15;
    alphaArgument1 = 4;
    alphaArgument2 = 7;
    alphaArgument0 = 7;
    alphaWords[0] = alphaWords[1] = 7;
    texCoordSource = GFXDeviceContext::kTexCoordSourceNone;
    wrapS          = GFXDeviceContext::kWrapRepeat;
    wrapT          = GFXDeviceContext::kWrapRepeat;
    minFilter      = GFXDeviceContext::kMinFilterNoMipmap;
    magFilter      = GFXDeviceContext::kMagFilterNearest;
    // 1 is the library's own lowest value and means no anisotropic filtering.
    maxAnisotropy  = 1;
}

GFXDeviceContext::GFXDeviceContext()
{
    // The member constructors have already run and are overwritten here, so all-zero bytes must be
    // a valid empty state for each member, and the class can have no virtual methods.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    // Registers not written for a draw hold bytes 0xFF (the upload keeps them so).
    std::memset(m_vertexBank.registers, 0xFF, sizeof(m_vertexBank.registers));
    std::memset(m_fragmentBank.registers, 0xFF, sizeof(m_fragmentBank.registers));
    // m_device is still null, so GetResetStageCount gives 0 and no texture stage is reset here.
    // The stages stay all zero until a ResetState that runs with a device.
    ResetState();
    // Zero would count as knowledge, such as buffer 0 being bound. This replaces it with the
    // unknown markers and drops any release the reset has asked for, as a new context has nothing
    // to hand over.
    ForgetLibraryState();
}

GFXDeviceContext::~GFXDeviceContext()
{
    // A context that goes away must not stay recorded as the current one.
    if (s_current == this) s_current = nullptr;
    // The count is shared by all contexts, so a value remembered before this context went away no
    // longer matches.
    ++s_stateWrites;
    // Another context may come at this one's address, its streams empty.
    ++s_streamWrites;
}

// Stamps taken by incrementing first, so a given-out stamp is at least 1 and two contexts do not
// get the same one. A reader can compare a remembered stamp instead of the data.
uint64_t GFXDeviceContext::s_stageWriteCount  = 0;
uint64_t GFXDeviceContext::s_stateWrites      = 0;
uint64_t GFXDeviceContext::s_streamWrites     = 0;
uint64_t GFXDeviceContext::s_matrixWriteCount = 0;

GFXDeviceContext* GFXDeviceContext::s_current = nullptr;
uint8_t           GFXDeviceContext::GetBackEnd() { return g_contextBackEnd; }
void              GFXDeviceContext::SetBackEnd(uint8_t backEnd) { g_contextBackEnd = backEnd; }

// Takes the larger of the two unit limits, cut to the size of m_stages: limits of 8 and 16 give 16
// unless kTextureStageCount is lower. Without a device it gives 0.
uint32_t GFXDeviceContext::GetResetStageCount() const
{
    if (!m_device) return 0;
    const GFXDeviceCaps& caps = m_device->GetCaps();
    uint32_t count = caps.maxTextureUnits > caps.maxTextureUnits2 ? caps.maxTextureUnits : caps.maxTextureUnits2;
    return count > kTextureStageCount ? kTextureStageCount : count;
}

// Puts the recorded state back to its defaults without issuing library calls of its own. With
// forgetLibrary the next commit hands the library over and issues everything again; without it the
// shadow is still believed and only real differences become dirty.
void GFXDeviceContext::ResetState(bool forgetLibrary)
{
    SetIdentity(m_projection);
    SetIdentity(m_view);
    SetIdentity(m_world);
    // Camera and world get separate stamps, so a later change of one does not make the other look
    // changed.
    m_cameraWrites = ++s_matrixWriteCount;
    m_worldWrites  = ++s_matrixWriteCount;

    std::memset(m_vertexProgramSlot, 0, sizeof(m_vertexProgramSlot));
    std::memset(m_fragmentProgramSlot, 0, sizeof(m_fragmentProgramSlot));
    m_boundProgram     = 0;
    m_boundProgramWord = 0;
    m_programTables[0] = m_programTables[1] = m_programTables[2] = nullptr;
    m_samplerLocations = nullptr;
    m_programUniforms  = nullptr;
    // The two buffer bindings become unknown at the commit that follows, once it has handed
    // the library over (ReleaseLibraryState).
    if (forgetLibrary)
    {
        m_lastBufferWord = -1;
        // Only a request: ApplyStates carries it out at the next commit, before it issues anything
        // else.
        m_releasePending = true;
    }

    const uint32_t stageCount = GetResetStageCount();

    m_drawOverrideValue = 0;
    m_drawOverride[0] = m_drawOverride[1] = nullptr;
    ClearStreams();

    for (uint32_t state = 0; state < kStateCount; ++state)
        if (!KeepsValueAtReset(state)) m_pendingStates[state] = kResetValues[state];
    // Setting both words whole also marks bits past the last state, which Commit skips. The other
    // branch marks a state only where pending and applied differ: state 40 is bit 8 of word 1 (40
    // >> 5 = 1, 40 & 31 = 8). It adds bits and clears none, so earlier dirty states stay dirty.
    if (forgetLibrary)
        m_dirty[0] = m_dirty[1] = 0xFFFFFFFFu;
    else
        for (uint32_t state = 0; state < kStateCount; ++state)
            if (m_pendingStates[state] != m_appliedStates[state]) m_dirty[state >> 5] |= 1u << (state & 31);
    ++s_stateWrites;

    // Stages at or above stageCount keep what they held.
    for (uint32_t i = 0; i < stageCount; ++i) m_stages[i].Reset();
    m_stagesTouched = true;
    m_stageWrites   = ++s_stageWriteCount;
    // Makes the next commit compare the stages again even if the same program stays bound.
    m_stagesApplied = false;

    // 0 matches no bound program, so the next commit with a program calls UseProgram again.
    if (forgetLibrary) m_lastUsedProgram = 0;
    std::memset(m_programWords, 0, sizeof(m_programWords));
    // The scrub needs the dirty range that ClearBookkeeping erases, so it has to come first; the
    // other way round, old values would stay in the registers.
    m_vertexBank.ScrubWritten();
    m_fragmentBank.ScrubWritten();
    m_vertexBank.ClearBookkeeping();
    m_fragmentBank.ClearBookkeeping();
    m_fragmentInputsPending = false;
    m_directionalLights.RemoveAll(false);
    m_pointLights.RemoveAll(false);
}

namespace
{
// The states ApplyRenderStates issues to the library, a bit per state as in the dirty words;
// the others (material colours, lighting, alpha test, fog, line width...) are read by the
// uniform upload and the drawing code alone.
constexpr uint32_t StateBit(uint32_t state, uint32_t word)
{
    // A state outside the asked word gives 0: state 40 sets bit 8 for word 1 and nothing for word
    // 0.
    return state >> 5 == word ? 1u << (state & 31) : 0u;
}
constexpr uint32_t LibraryStateMask(uint32_t word)
{
    typedef GFXDeviceContext C;
    uint32_t mask = 0;
    // This loop and the two after it run from a first to a last state, so the states of each group
    // must keep consecutive numbers with these at the ends.
    for (uint32_t s = C::kStateViewportX; s <= C::kStateViewportHeight; ++s) mask |= StateBit(s, word);
    for (uint32_t s = C::kStateScissorX; s <= C::kStateScissorHeight; ++s) mask |= StateBit(s, word);
    for (uint32_t s = C::kStateStencilTest; s <= C::kStateStencilDepthFail; ++s) mask |= StateBit(s, word);
    const uint32_t others[] = {C::kStateBlendEnable, C::kStateBlendSource,  C::kStateBlendDestination,
                               C::kStateColorWriteMask, C::kStateCullEnable, C::kStateCullFace,
                               C::kStateDepthTest,   C::kStateDepthFunction, C::kStateDepthWrite,
                               C::kStateDepthBiasEnable, C::kStateDepthBias};
    for (uint32_t s : others) mask |= StateBit(s, word);
    return mask;
}
// Worked out at compile time, so the test in ApplyStates costs two ANDs and an OR. Two words have
// room for states 0 to 63.
constexpr uint32_t kLibraryStates[2] = {LibraryStateMask(0), LibraryStateMask(1)};
}

// True only if the last applied commit had the same program, sampler locations and uniform record,
// and no stage or sampler bit has changed since. A null record gives false, because then nothing
// remembers which sampler uniforms were set.
inline bool GFXDeviceContext::StagesStillApplied(const LinkedProgramUniforms* uniforms) const
{
    return uniforms && m_stagesApplied && m_appliedStageProgram == m_boundProgram &&
           m_appliedSamplerLocations == m_samplerLocations && m_appliedStageUniforms == uniforms &&
           uniforms->samplersSet == m_appliedSamplersSet;
}

// Makes the pending state the applied one. On another back end, or without a device, the values
// are still copied and the dirty bits cleared, but no library call is made.
void GFXDeviceContext::Commit()
{
    // Has to run before the copy and the clearing below, since it decides by the dirty bits what
    // to issue.
    if (g_contextBackEnd == kBackEndGLES2) ApplyStates();
    // A state differs from its applied value only if it is dirty: only those are copied.
    for (uint32_t w = 0; w < 2; ++w)
        for (uint32_t bits = m_dirty[w]; bits != 0; bits &= bits - 1)
        {
            // The lowest set bit gives the state, and bits & (bits - 1) removes it for the next
            // round: binary 1100 in word 1 gives states 34 and 35.
            const uint32_t state = 32 * w + uint32_t(__builtin_ctz(bits));
            // A reset sets all 64 bits, also those with no state behind them; without this test
            // they would write past the arrays.
            if (state < kStateCount) m_appliedStates[state] = m_pendingStates[state];
        }
    m_dirty[0] = m_dirty[1] = 0;
}

void GFXDeviceContext::ApplyStates()
{
    if (!m_device) return;
    // Comes first because it makes bindings unknown: textures and sampler parameters below are
    // then set anew instead of being taken as held.
    if (m_releasePending) ReleaseLibraryState();
    const GFXDeviceCaps& caps = m_device->GetCaps();
    // Most draws set every state the library holds to what it holds already; the states only
    // the upload reads (the faded colours among them) change draw by draw.
    if ((m_dirty[0] & kLibraryStates[0]) | (m_dirty[1] & kLibraryStates[1])) ApplyRenderStates(caps);
    // Most draws commit the program and the stages of the last commit: the library holds them
    // (see ApplyTextureStages), which is decided here without its call.
    if (m_boundProgram == 0 || !m_samplerLocations) return;
    // Both halves are needed: the stages may match while another program is in use in the library.
    if (m_boundProgram == m_lastUsedProgram && StagesStillApplied(GetProgramUniforms())) return;
    ApplyTextureStages(caps);
}

// Issues the dirty states of kLibraryStates (a state issued here belongs in that mask).
void GFXDeviceContext::ApplyRenderStates(const GFXDeviceCaps& caps)
{
    const uint32_t* p = m_pendingStates;
    auto dirty = [this](uint32_t state) { return IsStateDirty(state); };
    // Serves states that one library call sets together: if any of them changed, the whole group
    // is sent. Both ends are included.
    auto anyDirty = [this](uint32_t first, uint32_t last) {
        for (uint32_t s = first; s <= last; ++s)
            if (IsStateDirty(s)) return true;
        return false;
    };

    if (anyDirty(kStateViewportX, kStateViewportHeight))
        g_gles2.Viewport(GLint(p[kStateViewportX]), GLint(p[kStateViewportY]), GLsizei(p[kStateViewportWidth]),
                         GLsizei(p[kStateViewportHeight]));
    if (anyDirty(kStateScissorX, kStateScissorHeight))
    {
        g_gles2.Scissor(GLint(p[kStateScissorX]), GLint(p[kStateScissorY]), GLsizei(p[kStateScissorWidth]),
                        GLsizei(p[kStateScissorHeight]));
        // The test goes on with the rectangle and this method does not turn it off, so drawing to
        // the full surface needs a rectangle that covers it.
        g_gles2.Enable(GL_SCISSOR_TEST);
    }

    if (dirty(kStateBlendEnable)) SetCapability(GL_BLEND, p[kStateBlendEnable]);
    // One call sets both factors, so a change of either sends both from the pending values.
    if (dirty(kStateBlendSource) || dirty(kStateBlendDestination))
        g_gles2.BlendFunc(BlendSourceFactor(p[kStateBlendSource]), BlendDestinationFactor(p[kStateBlendDestination]));

    if (dirty(kStateColorWriteMask))
    {
        // Bits 0 to 3 stand for red, green, blue and alpha: 15 writes all four, 7 leaves alpha
        // untouched.
        const uint32_t m = p[kStateColorWriteMask];
        g_gles2.ColorMask(GLboolean(m & 1), GLboolean((m >> 1) & 1), GLboolean((m >> 2) & 1), GLboolean((m >> 3) & 1));
    }
    if (dirty(kStateCullEnable)) SetCapability(GL_CULL_FACE, p[kStateCullEnable]);
    if (dirty(kStateCullFace))
    {
        // A value other than these two leaves the library's cull face as it was.
        if (p[kStateCullFace] == kCullFront)     g_gles2.CullFace(GL_FRONT);
        else if (p[kStateCullFace] == kCullBack) g_gles2.CullFace(GL_BACK);
    }

    if (dirty(kStateDepthTest)) SetCapability(GL_DEPTH_TEST, p[kStateDepthTest]);
    if (dirty(kStateDepthFunction))
    {
        // Only these two compare codes are passed on; with another one the library keeps its depth
        // function.
        if (p[kStateDepthFunction] == kCompareLessEqual)     g_gles2.DepthFunc(GL_LEQUAL);
        else if (p[kStateDepthFunction] == kCompareGreater) g_gles2.DepthFunc(GL_GREATER);
    }
    if (dirty(kStateDepthWrite)) g_gles2.DepthMask(p[kStateDepthWrite] ? GL_TRUE : GL_FALSE);

    if (dirty(kStateDepthBiasEnable)) SetCapability(GL_POLYGON_OFFSET_FILL, p[kStateDepthBiasEnable]);
    if (dirty(kStateDepthBias))
    {
        float bias;
        // The state word holds the bits of a float, not a number to convert: 0x3F800000 is a bias
        // of 1.0.
        std::memcpy(&bias, &p[kStateDepthBias], sizeof(bias));
        float factor = bias, units = bias;
        // The one bias serves as both slope factor and constant units. On AMD only the slope part
        // remains, on Imagination neither, and other vendors get both.
        if (caps.vendor == GFXDevice::kVendorAMD) units = 0.0f;
        else if (caps.vendor == GFXDevice::kVendorImagination) factor = units = 0.0f;
        g_gles2.PolygonOffset(factor, units);
    }

    // Without a stencil buffer these states are not issued, yet Commit still counts them as
    // applied.
    if (m_device->HasCapability(GFXDevice::kCapStencilPresent))
    {
        if (dirty(kStateStencilTest)) SetCapability(GL_STENCIL_TEST, p[kStateStencilTest]);
        if (dirty(kStateStencilWriteMask)) g_gles2.StencilMask(GLuint(p[kStateStencilWriteMask]));
        if (anyDirty(kStateStencilFunction, kStateStencilCompareMask))
            g_gles2.StencilFunc(CompareFunction(p[kStateStencilFunction]), GLint(p[kStateStencilReference]),
                                GLuint(p[kStateStencilCompareMask]));
        // The range covers the depth pass state only if its number lies between the other two. The
        // arguments follow the library's order: stencil fail, depth fail, depth pass.
        if (anyDirty(kStateStencilFail, kStateStencilDepthFail))
            g_gles2.StencilOp(StencilOperation(p[kStateStencilFail]), StencilOperation(p[kStateStencilDepthFail]),
                              StencilOperation(p[kStateStencilDepthPass]));
    }

}

void GFXDeviceContext::ApplyTextureStages(const GFXDeviceCaps& caps)
{
    // Texture stages carry no dirty bits: at every commit while a program with samplers is
    // bound, each stage is compared with what its unit and its texture hold in the library.
    // Sampler parameters belong to the texture, so they are set when the texture's own differ
    // from the stage's, whichever unit it is bound to.
    if (m_boundProgram != 0 && m_samplerLocations)
    {
        // glUniform1i acts on the program in use, so the switch has to happen before sampler
        // uniforms are set in the loop.
        if (m_boundProgram != m_lastUsedProgram)
        {
            g_gles2.UseProgram(m_boundProgram);
            m_lastUsedProgram = m_boundProgram;
        }
        LinkedProgramUniforms* uniforms = GetProgramUniforms();
        // Nothing changed since the last commit of the same program: every unit and sampler
        // holds what its stage says. The stages themselves need no compare: nobody took one
        // for writing since (that clears the applied mark), so they hold what was applied. A
        // program without a uniform record sets its sampler uniforms at every commit.
        if (StagesStillApplied(uniforms)) return;
        // Not zero only while the loop below runs. Stages past the device's unit limit are not
        // bound.
        m_stagesToBind = caps.maxTextureUnits > kTextureStageCount ? kTextureStageCount : caps.maxTextureUnits;
        const bool anisotropy = m_device->HasCapability(GFXDevice::kCapAnisotropicFiltering);
        for (uint32_t i = 0; i < m_stagesToBind; ++i)
        {
            const GFXTextureStage& stage = m_stages[i];
            // Done even if the program has no sampler for this stage, and texture 0 is bound like
            // any other, so the unit matches the stage.
            BindTextureToUnit(i, stage.texture);
            if (m_samplerLocations[i] < 0) continue;
            // A uniform value stays with its program when another is used, so once per program and
            // library generation is enough. Stage 3 is bit 8 of samplersSet.
            if (!uniforms || !(uniforms->samplersSet & (1u << i)))
            {
                g_gles2.Uniform1i(m_samplerLocations[i], GLint(i));
                if (uniforms) uniforms->samplersSet |= 1u << i;
            }
            if (stage.texture == 0) continue;
            // Zero is none of the filter or wrap constants sent below, so a parameter not yet
            // known differs from the wanted value and is sent.
            GFXSamplerParameters  unknown = {0, 0, 0, 0, 0.0f};
            // The pointer leads into an array that a later insertion may move, so it is used
            // within this round only. If no record could be made, the local one stands in and the
            // parameters are sent again next time.
            GFXSamplerParameters* held    = GetSamplerParameters(stage.texture);
            if (!held) held = &unknown;
            auto set = [this, i](uint32_t& heldValue, GLenum name, uint32_t value) {
                if (heldValue == value) return;
                // The texture is already bound to unit i, but another unit may be active, as
                // BindTextureToUnit returns early when the binding matches. Without this the
                // parameter could land on another unit's texture.
                SelectTextureUnit(i);
                g_gles2.TexParameteri(GL_TEXTURE_2D, name, GLint(value));
                heldValue = value;
            };
            if (GLenum wrap = WrapMode(stage.wrapS)) set(held->wrapS, GL_TEXTURE_WRAP_S, wrap);
            if (GLenum wrap = WrapMode(stage.wrapT)) set(held->wrapT, GL_TEXTURE_WRAP_T, wrap);
            const bool linear = stage.magFilter == kMagFilterLinear;
            set(held->minFilter, GL_TEXTURE_MIN_FILTER, MinFilter(stage.minFilter, linear));
            set(held->magFilter, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
            // The anisotropy parameter comes from an extension, so it is sent only where the
            // device has it.
            if (anisotropy && held->maxAnisotropy != GLfloat(stage.maxAnisotropy))
            {
                SelectTextureUnit(i);
                g_gles2.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, GLfloat(stage.maxAnisotropy));
                held->maxAnisotropy = GLfloat(stage.maxAnisotropy);
            }
        }
        m_stagesToBind           = 0;
        m_stagesApplied          = true;
        m_appliedStageProgram    = m_boundProgram;
        m_appliedSamplerLocations = m_samplerLocations;
        m_appliedStageUniforms   = uniforms;
        // Read after the loop, which adds bits to samplersSet; an earlier copy would not match at
        // the next commit.
        m_appliedSamplersSet     = uniforms ? uniforms->samplersSet : 0;
    }
}

// Leaves the library in a neutral state for other code: the arrays this context enabled are
// disabled, no element buffer is bound and unit 0 is active. Then it forgets the bindings, since
// that code may change them.
void GFXDeviceContext::ReleaseLibraryState()
{
    m_attributesMatch = false;
    for (uint32_t slot = 0; slot < kAttributeSlotCount; ++slot)
    {
        GFXAttributeSlot& a = m_attributeSlots[slot];
        if (a.enabled == GFXAttributeSlot::kEnabled)
        {
            g_gles2.DisableVertexAttribArray(slot);
            a.enabled = GFXAttributeSlot::kDisabled;
        }
        // With no pointer recorded, the slot has to be given its pointer again before the next
        // draw relies on it.
        a.stream = GFXAttributeSlot::kNoPointer;
    }
    // Skips both 0, already unbound, and -1, unknown.
    if (m_lastElementBuffer > 0) g_gles2.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (m_activeUnit != kUnknownBinding && m_activeUnit != 0) g_gles2.ActiveTexture(GL_TEXTURE0);
    // Arrays this context left disabled stay known as disabled: an array that other code
    // enables is not read by the device's programs unless a draw enables it again.
    ForgetBindings();
}

// Makes bindings and sampler parameters unknown without a library call, so the next use of each
// sends it again. What is known of the vertex arrays is left to the callers, which treat it
// differently.
void GFXDeviceContext::ForgetBindings()
{
    m_stagesApplied = false;
    m_activeUnit = kUnknownBinding;
    for (uint32_t& texture : m_unitTextures) texture = kUnknownBinding;
    m_lastArrayBuffer   = -1;
    m_lastElementBuffer = -1;
    // The two arrays are parallel, entry by entry, and have to be emptied together.
    m_samplerTextures.RemoveAll(false);
    m_samplerParameters.RemoveAll(false);
    // A uniform record stamped with an older generation can then be told from one filled under the
    // present knowledge.
    m_libraryGeneration = NextLibraryGeneration();
    m_releasePending    = false; // nothing known is left to hand over
}

// For a library whose state cannot be relied on at all. Unlike ReleaseLibraryState it issues no
// call, and the vertex arrays become unknown rather than disabled.
void GFXDeviceContext::ForgetLibraryState()
{
    m_attributesMatch = false;
    for (GFXAttributeSlot& a : m_attributeSlots)
    {
        a.enabled = GFXAttributeSlot::kUnknown;
        a.stream  = GFXAttributeSlot::kNoPointer;
    }
    ForgetBindings();
}

void GFXDeviceContext::SelectTextureUnit(uint32_t unit)
{
    if (m_activeUnit == unit) return;
    // The unit constants are consecutive, so unit 3 gives GL_TEXTURE3.
    g_gles2.ActiveTexture(GL_TEXTURE0 + unit);
    m_activeUnit = unit;
}

// If the texture is already there, the active unit stays as it was, so a caller that goes on to
// change the texture has to select the unit itself. unit must be below kTextureStageCount; it is
// not checked.
void GFXDeviceContext::BindTextureToUnit(uint32_t unit, uint32_t texture)
{
    if (m_unitTextures[unit] == texture) return;
    SelectTextureUnit(unit);
    g_gles2.BindTexture(GL_TEXTURE_2D, texture);
    m_unitTextures[unit] = texture;
}

// The shadow is signed so that -1 can mean unknown, while 0 means that no buffer is bound.
void GFXDeviceContext::BindArrayBuffer(uint32_t buffer)
{
    if (m_lastArrayBuffer == int32_t(buffer)) return;
    g_gles2.BindBuffer(GL_ARRAY_BUFFER, buffer);
    m_lastArrayBuffer = int32_t(buffer);
}

void GFXDeviceContext::BindElementBuffer(uint32_t buffer)
{
    if (m_lastElementBuffer == int32_t(buffer)) return;
    g_gles2.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    m_lastElementBuffer = int32_t(buffer);
}

// Reports a binding made without BindTextureToUnit. unitZeroSelected says that the caller has also
// made unit 0 active; otherwise the binding went to whichever unit was active.
void GFXDeviceContext::NoteTextureBound(bool unitZeroSelected, uint32_t texture)
{
    m_stagesApplied = false;
    if (unitZeroSelected) m_activeUnit = 0;
    // With no tracked unit known to be active, the texture may be on any of them, so all become
    // unknown.
    if (m_activeUnit < kTextureStageCount)
        m_unitTextures[m_activeUnit] = texture;
    else
        for (uint32_t& t : m_unitTextures) t = kUnknownBinding;
}

// The counterpart for buffers; targets other than the two below are ignored.
void GFXDeviceContext::NoteBufferBound(uint32_t target, uint32_t buffer)
{
    if (target == GL_ARRAY_BUFFER) m_lastArrayBuffer = int32_t(buffer);
    else if (target == GL_ELEMENT_ARRAY_BUFFER) m_lastElementBuffer = int32_t(buffer);
}

// For a texture that is being deleted. The library puts its bindings back to 0, so the units are
// recorded as holding 0, not as unknown, and a new texture given the same name is bound afresh.
void GFXDeviceContext::ForgetTexture(uint32_t texture)
{
    m_stagesApplied = false;
    if (texture == 0) return;
    for (uint32_t& t : m_unitTextures)
        if (t == texture) t = 0;
    ForgetSamplerParameters(texture);
}

// Drops what is known of one texture's parameters, so the next commit that uses it sends them
// again. A texture without a record only clears the applied mark.
void GFXDeviceContext::ForgetSamplerParameters(uint32_t texture)
{
    m_stagesApplied = false;
    uint32_t index;
    if (!HashTableSearch<uint32_t>::Find(m_samplerTextures.GetItems(), m_samplerTextures.GetCount(), texture, index))
        return;
    // Both arrays lose the same index; otherwise the later textures would be paired with their
    // neighbours' parameters.
    m_samplerTextures.RemoveAt(index);
    m_samplerParameters.RemoveAt(index);
}

void GFXDeviceContext::ForgetBuffer(uint32_t buffer)
{
    // Name 0 stands for no buffer, and slots that read from memory must not lose their pointers
    // here.
    if (buffer == 0) return;
    // A name that comes back names another buffer: pointers given with it must be given again.
    m_attributesMatch = false;
    for (GFXAttributeSlot& a : m_attributeSlots)
        if (a.stream != GFXAttributeSlot::kNoPointer && a.buffer == buffer) a.stream = GFXAttributeSlot::kNoPointer;
    // Deleting a bound buffer unbinds it, so the shadow becomes 0 and a later bind of a reused
    // name is not skipped.
    if (m_lastArrayBuffer == int32_t(buffer)) m_lastArrayBuffer = 0;
    if (m_lastElementBuffer == int32_t(buffer)) m_lastElementBuffer = 0;
}

// Finds the record of a texture or inserts an unknown one at the place the search gives. Null
// means that no record could be made. The pointer holds only until the next insertion or removal.
GFXSamplerParameters* GFXDeviceContext::GetSamplerParameters(uint32_t texture)
{
    uint32_t index;
    if (HashTableSearch<uint32_t>::Find(m_samplerTextures.GetItems(), m_samplerTextures.GetCount(), texture, index))
        return &m_samplerParameters[index];
    if (!HashTableSearch<uint32_t>::InsertPosition(m_samplerTextures.GetItems(), m_samplerTextures.GetCount(), texture,
                                                   index))
        return nullptr;
    const GFXSamplerParameters unknown = {0, 0, 0, 0, 0.0f};
    if (!m_samplerTextures.InsertAt(index, texture)) return nullptr;
    if (!m_samplerParameters.InsertAt(index, unknown))
    {
        // Takes back the first insertion, so that the two arrays keep the same length and order.
        m_samplerTextures.RemoveAt(index);
        return nullptr;
    }
    return &m_samplerParameters[index];
}

// Turns the bound program's record into one that knows nothing and stamps it with this context's
// generation, so that its uniforms are sent again. m_programUniforms must not be null.
void GFXDeviceContext::RenewProgramUniforms()
{
    LinkedProgramUniforms* u = m_programUniforms;
    u->generation          = m_libraryGeneration;
    // ApplyTextureStages reads these bits, so the sampler uniforms are set again at the next
    // commit too.
    u->samplersSet         = 0;
    u->derivedKnown        = false;
    u->matricesKnown       = false;
    u->fragmentInputsKnown = false;
    std::memset(u->vertexKnown, 0, sizeof(u->vertexKnown));
    std::memset(u->fragmentKnown, 0, sizeof(u->fragmentKnown));
}

// Refuses to nest: while IsInScene() holds, a second call returns false and changes nothing.
bool GFXDeviceContext::BeginScene()
{
    if (IsInScene() || g_contextBackEnd != kBackEndGLES2) return false;
    m_frameFlags |= 1u; // the GLES2 begin step cannot fail
    return true;
}

bool GFXDeviceContext::EndScene()
{
    if (!IsInScene() || g_contextBackEnd != kBackEndGLES2) return false;
    // Clears bit 0 alone, so other frame flags keep their values.
    m_frameFlags &= ~1u; // the GLES2 end step cannot fail
    return true;
}

void GFXDeviceContext::Present()
{
    if (g_contextBackEnd == kBackEndGLES2) GFXDeviceGLES2::SwapBuffers(this);
}

void GFXDeviceContext::Flush(bool wait)
{
    if (g_contextBackEnd != kBackEndGLES2) return;
    // Finish returns when the library has completed the work so far; Flush only sends it on its
    // way.
    if (wait) g_gles2.Finish();
    else      g_gles2.Flush();
}

bool GFXDeviceContext::MakeCurrent(GFXDeviceContext* context)
{
    if (g_contextBackEnd != kBackEndGLES2) return false;
    return GFXDeviceGLES2::MakeCurrent(context);
}

bool GFXDeviceContext::SetDrawOverride(uint32_t value, void* first, void* second)
{
    // 0 is the mark for no override, so it is refused and an earlier override stays in force.
    // ClearDrawOverride is the way to remove one.
    if (value == 0) return false;
    m_drawOverrideValue = value;
    m_drawOverride[0]   = first;
    m_drawOverride[1]   = second;
    return true;
}

void GFXDeviceContext::ClearDrawOverride()
{
    m_drawOverrideValue = 0;
    m_drawOverride[0] = m_drawOverride[1] = nullptr;
}

// Binds without a uniform record, so the sampler uniforms are set again at every commit. The
// library's own program changes only at the next commit.
void GFXDeviceContext::SetBoundProgram(uint32_t program, const int32_t* samplerLocations)
{
    m_boundProgram     = program;
    // Kept as a pointer, so the array must outlive the binding and have an entry for each stage a
    // commit binds.
    m_samplerLocations = samplerLocations;
    m_programUniforms  = nullptr;
}

void GFXDeviceContext::SetEGLHandles(void* display, void* context, void* surface)
{
    m_eglDisplay = display;
    m_eglContext = context;
    m_eglSurface = surface;
}

void GFXDeviceContext::SetSize(uint16_t width, uint16_t height)
{
    // Only records the size; the viewport and scissor states are not touched.
    m_width  = width;
    m_height = height;
}

// Does nothing on another back end, as do the vertex attribute and draw methods after it.
void GFXDeviceContext::Clear(bool color, bool depth, bool stencil, uint32_t clearColor, bool red, bool green, bool blue,
                             bool alpha)
{
    if (g_contextBackEnd == kBackEndGLES2) GFXDeviceGLES2::Clear(this, color, depth, stencil, clearColor, red, green, blue, alpha);
}

void GFXDeviceContext::SetupVertexAttributes()
{
    if (g_contextBackEnd == kBackEndGLES2) GFXDeviceGLES2::SetupVertexAttributes(this);
}

void GFXDeviceContext::ReleaseVertexAttributes()
{
    if (g_contextBackEnd == kBackEndGLES2) GFXDeviceGLES2::ReleaseVertexAttributes(this);
}

void GFXDeviceContext::DrawArrays(uint32_t mode, uint32_t first, uint32_t count)
{
    if (g_contextBackEnd == kBackEndGLES2) GFXDeviceGLES2::DrawArrays(this, mode, first, count);
}

void GFXDeviceContext::DrawIndexedFromMemory(uint32_t mode, uint32_t byteOffset, uint32_t count, uint32_t type,
                                             const void* indices)
{
    if (g_contextBackEnd == kBackEndGLES2) GFXDeviceGLES2::DrawIndexedFromMemory(this, mode, byteOffset, count, type, indices);
}

void GFXDeviceContext::DrawIndexedBuffer(uint32_t mode, uint32_t byteOffset, uint32_t count, uint32_t type, uint32_t buffer)
{
    if (g_contextBackEnd == kBackEndGLES2) GFXDeviceGLES2::DrawIndexedBuffer(this, mode, byteOffset, count, type, buffer);
}

// Stores the three matrices and gives a new stamp only to a group whose bits changed: projection
// and view share one, world has its own. With flipProjection the held projection has elements 4 to
// 6 negated, and the compare is made against that form.
void GFXDeviceContext::SetMatrices(const float* projection, const float* view, const float* world, bool flipProjection)
{
#if defined(__SSE2__)
    // Bit for bit: a value that only compares equal (0 and -0) counts as another. The held
    // matrices are aligned, so each compare takes them straight from memory; the values are
    // loaded again in the rare case that they are to be stored.
    const __m128i* hp = reinterpret_cast<const __m128i*>(m_projection);
    const __m128i* hv = reinterpret_cast<const __m128i*>(m_view);
    const __m128i* hw = reinterpret_cast<const __m128i*>(m_world);
    // Compares four floats at a time as integers and ANDs the results, so the outcome is all ones
    // only if all 16 match. flip is applied to elements 4 to 7; its last lane is 0, which leaves
    // element 7 alone.
    auto equal = [](const float* values, const __m128i* held, __m128i flip) {
        const __m128i* v = reinterpret_cast<const __m128i*>(values);
        return _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(v), held[0]),
                          _mm_cmpeq_epi32(_mm_xor_si128(_mm_loadu_si128(v + 1), flip), held[1])),
            _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(v + 2), held[2]), _mm_cmpeq_epi32(_mm_loadu_si128(v + 3), held[3])));
    };
    const __m128i none = _mm_setzero_si128();
    // Negating flips the sign bit alone.
    const __m128i flip = flipProjection ? _mm_setr_epi32(int32_t(0x80000000u), int32_t(0x80000000u), int32_t(0x80000000u), 0) : none;
    // The mask has one bit for each of 16 bytes, so a full match is 0xFFFF; a difference in lane 0
    // alone gives 0xFFF0.
    if (_mm_movemask_epi8(_mm_and_si128(equal(projection, hp, flip), equal(view, hv, none))) != 0xFFFF)
    {
        // The projection is stored as passed and then flipped in place. Without the negation the
        // next compare would see a change at every call.
        std::memcpy(m_projection, projection, sizeof(m_projection));
        if (flipProjection)
            for (int i = 4; i <= 6; ++i) m_projection[i] = -m_projection[i];
        std::memcpy(m_view, view, sizeof(m_view));
        m_cameraWrites = ++s_matrixWriteCount;
    }
    if (_mm_movemask_epi8(equal(world, hw, none)) != 0xFFFF)
    {
        std::memcpy(m_world, world, sizeof(m_world));
        m_worldWrites = ++s_matrixWriteCount;
    }
#else
    // The flip is made on a copy, so memcmp sees the same form as the held matrix; it too tells 0
    // from -0.
    float p[16];
    std::memcpy(p, projection, sizeof(p));
    if (flipProjection)
        for (int i = 4; i <= 6; ++i) p[i] = -p[i];
    if (std::memcmp(p, m_projection, sizeof(p)) != 0 || std::memcmp(view, m_view, sizeof(m_view)) != 0)
    {
        std::memcpy(m_projection, p, sizeof(p));
        std::memcpy(m_view, view, sizeof(m_view));
        m_cameraWrites = ++s_matrixWriteCount;
    }
    if (std::memcmp(world, m_world, sizeof(m_world)) != 0)
    {
        std::memcpy(m_world, world, sizeof(m_world));
        m_worldWrites = ++s_matrixWriteCount;
    }
#endif
}

// Records a value the library holds although no commit set it. The pending value stays, and the
// dirty bit makes the next commit take it up again even if the two are equal.
void GFXDeviceContext::SetAppliedStateValue(uint32_t state, uint32_t value)
{
    if (state >= kStateCount) return;
    m_appliedStates[state] = value;
    m_dirty[state >> 5] |= 1u << (state & 31);
}

// An index past the last stream is ignored. pointer is stored as it is, so the memory has to stay
// valid until the draws that read it.
void GFXDeviceContext::SetStream(uint32_t index, uint32_t buffer, const void* pointer, uint32_t stride, uint32_t offset)
{
    if (index >= kStreamCount) return;
    GFXVertexStream& s = m_streams[index];
    // Most draws set the streams of the draw before them: the slots still match those.
    if (s.buffer == buffer && s.pointer == pointer && s.stride == stride && s.offset == offset) return;
    s.buffer  = buffer;
    s.pointer = pointer;
    s.stride  = stride;
    s.offset  = offset;
    // The attribute slots were set up for the old stream and have to be compared again before the
    // next draw.
    m_attributesMatch = false;
    ++s_streamWrites;
    // A bit is set while its stream has a field that is not zero, so ClearStreams can go straight
    // to the streams in use.
    if (buffer != 0 || pointer != nullptr || stride != 0 || offset != 0)
        m_streamsHeld |= 1u << index;
    else
        m_streamsHeld &= ~(1u << index);
}

// Empties the held streams whose bit is not in keep. With streams 0, 1 and 3 held (binary 1011)
// and keep 0001, streams 1 and 3 are emptied and 0001 remains held. If nothing is left to clear,
// the attribute match and the write count stay as they are.
void GFXDeviceContext::ClearStreams(uint32_t keep)
{
    uint32_t clear = m_streamsHeld & ~keep;
    if (clear == 0) return;
    for (uint32_t i = 0; clear != 0; ++i, clear >>= 1)
        if (clear & 1u) m_streams[i] = GFXVertexStream{0, nullptr, 0, 0};
    m_streamsHeld &= keep;
    m_attributesMatch = false;
    ++s_streamWrites;
}

// Replaces the vertex and fragment tables only; the bound program and the sampler table in entry 2
// stay.
void GFXDeviceContext::SetProgramTables(const void* vertexTable, const void* fragmentTable)
{
    m_programTables[0] = vertexTable;
    m_programTables[1] = fragmentTable;
}

void GFXDeviceContext::ClearProgramSlots()
{
    std::memset(m_vertexProgramSlot, 0, sizeof(m_vertexProgramSlot));
    std::memset(m_fragmentProgramSlot, 0, sizeof(m_fragmentProgramSlot));
}

// Records a program with its location tables and uniform record, all by pointer, so they must live
// as long as it is bound. No library call is made here: the next commit selects the program.
void GFXDeviceContext::SetLinkedProgram(uint32_t program, const int32_t* vertexLocations,
                                        const int32_t* fragmentLocations, const int32_t* samplerLocations,
                                        LinkedProgramUniforms* uniforms)
{
    m_boundProgram     = program;
    m_boundProgramWord = 0; // linked records carry no sampler word
    m_programTables[0] = vertexLocations;
    m_programTables[1] = fragmentLocations;
    m_programTables[2] = samplerLocations;
    m_samplerLocations = samplerLocations;
    m_programUniforms  = uniforms;
}

// The library goes on using its last program and m_lastUsedProgram still names it, so binding that
// one again needs no UseProgram.
void GFXDeviceContext::ClearLinkedProgram() { SetLinkedProgram(0, nullptr, nullptr, nullptr); }

void GFXDeviceContext::ForgetPrograms()
{
    ClearLinkedProgram();
    // A new program may get the name of a deleted one; with the old name kept here, the commit
    // would skip its UseProgram.
    m_lastUsedProgram = 0;
}

// Stores a register and widens two ranges, each with its end one past the last. After a clear,
// writes to registers 5 and 2 with targets 9 and 3 give firstDirty 2, dirtyEnd 6, lowestTarget 3
// and highestTargetEnd 10. An index out of range is ignored.
void GFXConstantBank::Write(uint32_t index, const float values[4], uint8_t target)
{
    if (index >= kRegisterCount) return;
    std::memcpy(registers[index], values, sizeof(registers[index]));
    targets[index] = target;
    dirty[index >> 5] |= 1u << (index & 31);
    if (firstDirty < 0 || int32_t(index) < firstDirty) firstDirty = int32_t(index);
    if (index + 1 > dirtyEnd) dirtyEnd = index + 1;
    if (lowestTarget < 0 || int32_t(target) < lowestTarget) lowestTarget = int32_t(target);
    // Widened before adding, so target 255 gives an end of 256 and not 0.
    if (uint32_t(target) + 1 > highestTargetEnd) highestTargetEnd = uint32_t(target) + 1;
}

// Fills the whole dirty range with 0xFF bytes, gaps included, which does no harm because unwritten
// registers hold 0xFF already.
void GFXConstantBank::ScrubWritten()
{
    if (firstDirty < 0) return;
    const uint32_t end = dirtyEnd < kRegisterCount ? dirtyEnd : kRegisterCount;
    if (uint32_t(firstDirty) < end)
        std::memset(registers[firstDirty], 0xFF, (end - uint32_t(firstDirty)) * sizeof(registers[0]));
}

// Marks both ranges as empty, with -1 as the start. Registers and targets are not touched, so
// written values stay unless ScrubWritten ran before.
void GFXConstantBank::ClearBookkeeping()
{
    lowestTarget     = -1;
    highestTargetEnd = 0;
    firstDirty       = -1;
    dirtyEnd         = 0;
    std::memset(dirty, 0, sizeof(dirty));
}

void GFXDeviceContext::WriteConstant(bool fragment, uint32_t index, const float values[4], uint8_t target)
{
    // A direct write to the fragment bank ends the pending mark; vertex writes leave it alone.
    if (fragment) m_fragmentInputsPending = false;
    (fragment ? m_fragmentBank : m_vertexBank).Write(index, values, target);
}

// slot is the register in the bank, and uniform is stored beside it as the register's target.
void GFXDeviceContext::SetFragmentConstant(uint32_t slot, uint8_t uniform, float x, float y, float z, float w)
{
    const float values[4] = {x, y, z, w};
    m_fragmentInputsPending = false;
    m_fragmentBank.Write(slot, values, uniform);
}

void GFXDeviceContext::SetVertexConstant(uint32_t slot, uint8_t uniform, float x, float y, float z, float w)
{
    const float values[4] = {x, y, z, w};
    m_vertexBank.Write(slot, values, uniform);
}

// Hands the recorded constants on for upload; does nothing on another back end.
void GFXDeviceContext::UploadUniforms()
{
    if (g_contextBackEnd == kBackEndGLES2) GFXDeviceGLES2::UploadUniforms(this);
}
