#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"

class GFXDevice;
struct GFXDeviceCaps;

// One vertex stream of a context: a GL buffer (0 = none) or a client pointer, with the stride
// and byte offset of its component. A stream is set when either the buffer or the pointer is.
struct GFXVertexStream
{
    uint32_t    buffer;
    const void* pointer;
    uint32_t    stride;
    uint32_t    offset;

    bool IsSet() const { return buffer != 0 || pointer != nullptr; }
};

// One texture stage of a context: what the next commit binds to its texture unit.
struct GFXTextureStage
{
    uint32_t texture;              // GL texture name, 0 = none
    uint8_t  flags;
    uint8_t  reserved[3];
    float    texGenMatrix[16];
    float    textureMatrix[16];
    float    constantColor[4];
    uint32_t dirty;
    uint32_t colorOperation;
    uint32_t colorArgument1;
    uint32_t colorArgument2;
    uint32_t colorArgument0;
    uint32_t colorWords[2];
    uint32_t alphaOperation;
    uint32_t alphaArgument1;
    uint32_t alphaArgument2;
    uint32_t alphaArgument0;
    uint32_t alphaWords[2];
    uint32_t texCoordSource;
    uint32_t wrapS;
    uint32_t wrapT;
    uint32_t minFilter;
    uint32_t magFilter;
    uint32_t maxAnisotropy;
    uint32_t words[4];             // words[1] enables the texture matrix

    void Reset();
};

// One vertex attribute slot as the library holds it, as far as the context issued it: whether
// its array is enabled and the pointer it was last given (stream layout, buffer, pointer or
// offset, stride).
struct GFXAttributeSlot
{
    static constexpr uint8_t kDisabled  = 0;
    static constexpr uint8_t kEnabled   = 1;
    static constexpr uint8_t kUnknown   = 2;
    static constexpr uint8_t kNoPointer = 0xFF; // stream: no pointer known

    uint8_t     enabled;
    uint8_t     stream;  // the stream whose layout the pointer was given with
    uint32_t    buffer;
    const void* pointer;
    uint32_t    stride;
};

// A texture's sampler parameters as the library holds them (GL values; 0: not known).
struct GFXSamplerParameters
{
    uint32_t wrapS;
    uint32_t wrapT;
    uint32_t minFilter;
    uint32_t magFilter;
    float    maxAnisotropy;
};

struct LinkedProgramUniforms;

// One bank of numbered constant registers of the next draw (vertex or fragment). Each register
// is four floats and the index, in its stage's uniform name table, of the uniform it feeds.
// The bookkeeping says which registers and targets were written since the last upload.
struct GFXConstantBank
{
    static constexpr uint32_t kRegisterCount = 256;

    int32_t  lowestTarget;       // -1: none written
    uint32_t highestTargetEnd;   // highest target written + 1, 0: none
    int32_t  firstDirty;         // -1: none
    uint32_t dirtyEnd;           // one past the last dirty register
    uint32_t dirty[kRegisterCount / 32];
    float    registers[kRegisterCount][4];
    uint8_t  targets[kRegisterCount];

    void Write(uint32_t index, const float values[4], uint8_t target);
    bool IsDirty(uint32_t index) const { return (dirty[index >> 5] >> (index & 31)) & 1u; }
    // Forgets what was written: no dirty register, no target range.
    void ClearBookkeeping();
    // Registers hold bytes 0xFF once a draw has used them: overwrites those written since
    // (the others hold them already), before the bookkeeping is cleared.
    void ScrubWritten();
};

// What a material draw's fixed fragment registers (alpha, effect, fog, specular and fresnel
// parameters) are written from: the same inputs write the same values. Compared as bytes.
struct GFXFragmentRegisterInputs
{
    float    opacity, effectFactor, effectScale, normalMapStrength, fogDensity, exponent;
    uint32_t fogColor, specular, fresnel, alphaReference;

    // Inputs of the registers whose uniform a program lacks (-1 in its fragment location
    // table: effect, fog, alpha, specular, fresnel parameters) change nothing it holds: the
    // renderer's specular override, for one, changes with each object's size on screen.
    void DropUnused(const int32_t* locations)
    {
        if (locations[0] == -1) effectFactor = effectScale = normalMapStrength = 0.0f;
        if (locations[1] == -1) fogDensity = 0.0f, fogColor = 0;
        if (locations[2] == -1) opacity = 0.0f, alphaReference = 0;
        if (locations[3] == -1) exponent = 0.0f, specular = 0;
        if (locations[4] == -1) fresnel = 0;
    }
};

// The lights of the next draw as the uniform upload takes them.
struct GFXDirectionalLightEntry
{
    uint32_t color;      // 0xRRGGBBAA
    float    direction[3];
};

struct GFXPointLightEntry
{
    uint32_t color;      // 0xRRGGBBAA
    float    position[3];
    float    range;
};

// The graphics-library state of one render target. Drawing code writes numbered render
// states; each keeps a pending and an applied value and a dirty bit, and a commit issues
// only the dirty ones. One context is current at a time.
//
// The same principle holds for what a draw binds: the context keeps a copy of what the library
// holds (the texture on each unit and the active unit, each texture's sampler parameters, the
// array and element buffers, each attribute slot's array and pointer, and through the bound
// program's record its uniform values) and the back-end issues a call only where the copy
// differs. A reset of the render states forgets that copy too, as far as other code may have
// changed it: the commit that follows hands the library back as the back-end leaves it between
// operations (no attribute array enabled, no element buffer, unit 0 active), and everything
// else is issued again when a draw next needs it.
class GFXDeviceContext
{
public:
    static constexpr uint32_t kStateCount        = 53;
    static constexpr uint32_t kTextureStageCount = 8;
    static constexpr uint8_t  kBackEndGLES2      = 3;
    static constexpr uint32_t kStreamCount       = 9;
    static constexpr uint32_t kAttributeSlotCount = 8;
    // A texture unit or buffer binding whose content is not known.
    static constexpr uint32_t kUnknownBinding = 0xFFFFFFFFu;

    // Vertex streams; each feeds one attribute slot of the programs.
    enum : uint32_t
    {
        kStreamPosition      = 0,
        kStreamNormal        = 1,
        kStreamColor         = 2,
        kStreamTexCoord0     = 3,
        kStreamTexCoord1     = 4,
        kStreamLightmapCoord = 5,
        kStreamWeights       = 6,
        kStreamMatrixIndices = 7,
        kStreamTangent       = 8,
    };

    // Render state numbers (those without a name are kept but read by nothing).
    enum : uint32_t
    {
        kStateBlendEnable        = 0,
        kStateBlendSource        = 1,
        kStateBlendDestination   = 2,
        kStateAlphaTest          = 3,
        kStateAlphaReference     = 5,
        kStateVertexColorStream  = 6,
        kStateColorWriteMask     = 7,
        kStateCullEnable         = 8,
        kStateDepthTest          = 9,
        kStateDepthWrite         = 10,
        kStateFogColor           = 12,
        kStateLighting           = 14,
        kStateDepthBiasEnable    = 16,
        kStateStencilTest        = 17,
        kStateStencilWriteMask   = 18,
        kStateStencilFunction    = 19,
        kStateStencilReference   = 20,
        kStateStencilCompareMask = 21,
        kStateStencilFail        = 22,
        kStateStencilDepthPass   = 23,
        kStateStencilDepthFail   = 24,
        kStateCullFace           = 26,
        kStateDepthFunction      = 28,
        kStateDepthBias          = 29,
        kStateLineWidth          = 31,
        kStateEmissive           = 32,
        kStateDiffuse            = 34,
        kStateSpecular           = 35,
        kStateShininess          = 36,
        kStateFog0               = 39,
        kStateFog1               = 40,
        kStateViewportX          = 41,
        kStateViewportY          = 42,
        kStateViewportWidth      = 43,
        kStateViewportHeight     = 44,
        kStateScissorX           = 49,
        kStateScissorY           = 50,
        kStateScissorWidth       = 51,
        kStateScissorHeight      = 52,
    };

    // Blend factor codes.
    enum : uint32_t
    {
        kBlendZero                = 0x10,
        kBlendOne                 = 0x20,
        kBlendSourceColor         = 0x40,
        kBlendDestinationColor    = 0x80,
        kBlendSourceAlpha         = 0x100,
        kBlendOneMinusSourceAlpha = 0x200,
        kBlendOneMinusSourceColor = 0x400,
    };

    // Compare-function codes.
    enum : uint32_t
    {
        kCompareLess         = 0x400,
        kCompareLessEqual    = 0x800,
        kCompareGreater      = 0x1000,
        kCompareGreaterEqual = 0x2000,
        kCompareNever        = 0x4000,
        kCompareAlways       = 0x8000,
        kCompareEqual        = 0x10000,
        kCompareNotEqual     = 0x20000,
    };

    // Stencil operation codes.
    enum : uint32_t
    {
        kStencilKeep      = 0x40000,
        kStencilReplace   = 0x100000,
        kStencilIncrement = 0x200000,
        kStencilDecrement = 0x400000,
        kStencilInvert    = 0x800000,
    };

    // Culled face codes.
    enum : uint32_t
    {
        kCullFront = 0x1000000,
        kCullBack  = 0x2000000,
    };

    // Texture wrap and filter codes of the stages.
    enum : uint32_t
    {
        kWrapRepeat               = 19,
        kWrapMirroredRepeat       = 20,
        kWrapClamp                = 21,
        kWrapClampToEdge          = 22,
        kMinFilterNoMipmap        = 23,
        kMinFilterNearestMipmap   = 24,
        kMinFilterLinearMipmap    = 25,
        kMinFilterNoMipmap2       = 26,
        kMinFilterNearestMipmap2  = 27,
        kMinFilterLinearMipmap2   = 28,
        kMagFilterNearest         = 29,
        kMagFilterLinear          = 30,
        kTexCoordSourceNone       = 31,
        kTexCoordSourcePlanar     = 35,
        kTexCoordSourceProjective = 36,
    };

    GFXDeviceContext();
    ~GFXDeviceContext();
    GFXDeviceContext(const GFXDeviceContext&) = delete;
    GFXDeviceContext& operator=(const GFXDeviceContext&) = delete;

    // The current context and the back-end code of contexts (3 once the window exists).
    // Inline: drawing code asks for the current context some ten times a draw.
    static GFXDeviceContext* GetCurrent() { return s_current; }
    static void              SetCurrent(GFXDeviceContext* context)
    {
        s_current = context;
        ++s_stateWrites;
    }
    static uint8_t           GetBackEnd();
    static void              SetBackEnd(uint8_t backEnd);

    // Render state.
    // Inline: a material draw sets some thirty states, most of them to the values they hold.
    void SetStateValue(uint32_t state, uint32_t value)
    {
        if (state >= kStateCount) return;
        m_pendingStates[state] = value;
        ++s_stateWrites;
        if (value != m_appliedStates[state]) m_dirty[state >> 5] |= 1u << (state & 31);
    }
    // Moves with every write of a pending state of any context (a reset, a new context, a switch
    // of the current one too): while it holds still, the current context's pending states are
    // those they were. Code that sets the same states draw after draw compares it instead of
    // setting them again.
    static uint64_t GetStateWrites() { return s_stateWrites; }
    uint32_t GetStateValue(uint32_t state) const { return m_pendingStates[state]; }
    // All pending states by number (kStateCount of them), for code that reads a run at once.
    const uint32_t* GetStateValues() const { return m_pendingStates; }
    uint32_t GetAppliedStateValue(uint32_t state) const { return m_appliedStates[state]; }
    bool     IsStateDirty(uint32_t state) const { return (m_dirty[state >> 5] >> (state & 31)) & 1u; }
    uint32_t GetDirtyWord(uint32_t index) const { return m_dirty[index]; }
    // Sets the render states, stages, streams, programs, constants and matrices to their reset
    // values. With forgetLibrary the commit that follows also hands the library over and forgets
    // what it holds (see above), and issues every render state again. Without, for a reset amid
    // the device's own drawing where no other code touched the library, what it holds stays
    // known and the commit issues only the states that differ from it.
    void     ResetState(bool forgetLibrary = true);
    void     Commit();
    void     ApplyStates();

    bool BeginScene();
    bool EndScene();
    bool IsInScene() const { return (m_frameFlags & 1u) != 0; }

    // Forwarders to the back-end; nothing happens for another back-end.
    void        Present();
    void        Flush(bool wait);
    static bool MakeCurrent(GFXDeviceContext* context);
    void        Clear(bool color, bool depth, bool stencil, uint32_t clearColor, bool red, bool green, bool blue,
                      bool alpha);
    void        SetupVertexAttributes();
    void        ReleaseVertexAttributes();
    void        DrawArrays(uint32_t mode, uint32_t first, uint32_t count);
    void        DrawIndexedFromMemory(uint32_t mode, uint32_t byteOffset, uint32_t count, uint32_t type, const void* indices);
    void        DrawIndexedBuffer(uint32_t mode, uint32_t byteOffset, uint32_t count, uint32_t type, uint32_t buffer);

    // An applied value written behind the commit's back (a clear forces write masks): the
    // dirty bit makes the next commit issue the pending value again.
    void SetAppliedStateValue(uint32_t state, uint32_t value);
    void ClearStateDirty(uint32_t state) { m_dirty[state >> 5] &= ~(1u << (state & 31)); }

    // Vertex streams of the next draw. They change only through SetStream and ClearStreams,
    // which note that the attribute slots no longer match when a stream takes another value.
    const GFXVertexStream& GetStream(uint32_t index) const { return m_streams[index]; }
    void SetStream(uint32_t index, uint32_t buffer, const void* pointer, uint32_t stride, uint32_t offset);
    // Unsets every stream but those whose bits are in keep (1 << stream).
    void ClearStreams(uint32_t keep = 0);
    // Moves with every change of a stream of any context and with a context's end: while it
    // holds still, the streams of a context are those they were.
    static uint64_t GetStreamWrites() { return s_streamWrites; }

    // The library state the context knows (the GLES2 back-end and the texture and buffer code
    // keep it up to date). Forgetting makes everything unknown: after a context loss, or when
    // code outside the device may have changed anything.
    void ForgetLibraryState();
    // Activates a texture unit, binds a texture to the active unit, binds an array or element
    // buffer: each call only when the library holds something else.
    void SelectTextureUnit(uint32_t unit);
    void BindTextureToUnit(uint32_t unit, uint32_t texture);
    void BindArrayBuffer(uint32_t buffer);
    void BindElementBuffer(uint32_t buffer);
    // Bindings made by other code of the back-end: unit 0 selected (or not) and a texture bound
    // to the active unit; a buffer bound to GL_ARRAY_BUFFER or GL_ELEMENT_ARRAY_BUFFER.
    void NoteTextureBound(bool unitZeroSelected, uint32_t texture);
    void NoteBufferBound(uint32_t target, uint32_t buffer);
    // A texture or buffer that was deleted (the library unbinds it) or whose sampler
    // parameters were set by other code; its name may come back for a new object.
    void ForgetTexture(uint32_t texture);
    void ForgetSamplerParameters(uint32_t texture);
    void ForgetBuffer(uint32_t buffer);
    uint32_t GetUnitTexture(uint32_t unit) const { return m_unitTextures[unit]; }
    uint32_t GetActiveUnit() const { return m_activeUnit; }
    int32_t  GetBoundArrayBuffer() const { return m_lastArrayBuffer; }
    int32_t  GetBoundElementBuffer() const { return m_lastElementBuffer; }
    // A slot handed out for change no longer matches the streams (see below).
    GFXAttributeSlot& GetAttributeSlot(uint32_t slot)
    {
        m_attributesMatch = false;
        return m_attributeSlots[slot];
    }
    // Whether the attribute slots hold what the vertex streams ask for: no stream took another
    // value since the last attribute set-up and no slot changed or was forgotten since. The
    // set-up notes the match once it is done.
    bool AttributesMatchStreams() const { return m_attributesMatch; }
    void NoteAttributesMatchStreams() { m_attributesMatch = true; }
    // What the library holds for a texture's sampler parameters; null when no record can be
    // kept (nothing is known then).
    GFXSamplerParameters* GetSamplerParameters(uint32_t texture);
    // The bound linked program's uniform record, its knowledge emptied when it belongs to
    // another generation; null without one. Inline (defined with the record, in
    // GFXDevicePrograms.h): the upload and the commit ask for it at every draw.
    inline LinkedProgramUniforms* GetProgramUniforms();

    // The location tables (vertex, fragment) of the linked program; a draw needs both.
    void        SetProgramTables(const void* vertexTable, const void* fragmentTable);
    const void* GetProgramTable(uint32_t index) const { return m_programTables[index]; }
    // The vertex and fragment program slots, cleared at the end of a scene.
    void        ClearProgramSlots();
    // The bound vertex program (the three words of its cache record) and fragment program
    // (the two words of its record); a cleared slot holds zeros.
    // Inline: every material draw sets both and clears them after its draw call.
    void        SetVertexProgramSlot(int32_t shader, uint32_t word1, uint32_t word2)
    {
        m_vertexProgramSlot[0] = uintptr_t(uint32_t(shader));
        m_vertexProgramSlot[1] = word1;
        m_vertexProgramSlot[2] = word2;
    }
    void        SetFragmentProgramSlot(int32_t shader, uint32_t word1)
    {
        m_fragmentProgramSlot[0] = uintptr_t(uint32_t(shader));
        m_fragmentProgramSlot[1] = word1;
    }
    int32_t     GetVertexProgramShader() const { return int32_t(uint32_t(m_vertexProgramSlot[0])); }
    int32_t     GetFragmentProgramShader() const { return int32_t(uint32_t(m_fragmentProgramSlot[0])); }
    // The linked program: its GL name, the word after it, its three location tables and the
    // record of its uniform values (none: every used uniform is sent at every draw).
    void        SetLinkedProgram(uint32_t program, const int32_t* vertexLocations, const int32_t* fragmentLocations,
                                 const int32_t* samplerLocations, LinkedProgramUniforms* uniforms = nullptr);
    void        ClearLinkedProgram();
    // Forgets the linked program and the program GL last used, so that nothing refers to a
    // program record that is about to be freed.
    void        ForgetPrograms();
    uint32_t    GetDrawOverrideValue() const { return m_drawOverrideValue; }

    bool SetDrawOverride(uint32_t value, void* first, void* second);
    void ClearDrawOverride();

    // The program the next commit uses, with its table of 8 sampler locations (-1 = absent).
    void SetBoundProgram(uint32_t program, const int32_t* samplerLocations);
    uint32_t GetBoundProgram() const { return m_boundProgram; }
    uint32_t GetLastUsedProgram() const { return m_lastUsedProgram; }
    // Any writable access marks the stages touched: a device that kept the stages of its last
    // material draw finds out whether anything else may have changed them since.
    GFXTextureStage& GetTextureStage(uint32_t index)
    {
        m_stagesTouched = true;
        m_stagesApplied = false;
        m_stageWrites   = ++s_stageWriteCount;
        return m_stages[index];
    }
    const GFXTextureStage& GetTextureStage(uint32_t index) const { return m_stages[index]; }
    // Changes with every writable access to the stages and with their reset, to a number no
    // other context's stages had: equal numbers mean the same, unwritten stages of the same
    // context, so that what was taken from them still holds.
    uint64_t GetStageWrites() const { return m_stageWrites; }
    bool StagesTouched() const { return m_stagesTouched; }
    void ClearStagesTouched() { m_stagesTouched = false; }

    // Matrices (16 floats, storage order), constant banks and lights of the next draw.
    // A writable access to a matrix gives the camera (projection and view) or the world matrix
    // a new number, as a reset does; SetMatrices gives one only to what it changes. Numbers come
    // from one count of all contexts: equal numbers mean the same, unwritten matrices of the same
    // context, so that what was derived from them still holds.
    float* GetProjection()
    {
        m_cameraWrites = ++s_matrixWriteCount;
        return m_projection;
    }
    float* GetView()
    {
        m_cameraWrites = ++s_matrixWriteCount;
        return m_view;
    }
    float* GetWorld()
    {
        m_worldWrites = ++s_matrixWriteCount;
        return m_world;
    }
    const float* GetProjection() const { return m_projection; }
    const float* GetView() const { return m_view; }
    const float* GetWorld() const { return m_world; }
    // The three matrices of a draw, the projection's second column negated in its first three
    // rows with flipProjection (a picture drawn upside down). Most draws change the world matrix
    // alone: the camera's values are compared and keep their number when they are the same.
    void     SetMatrices(const float* projection, const float* view, const float* world, bool flipProjection);
    uint64_t GetCameraWrites() const { return m_cameraWrites; }
    uint64_t GetWorldWrites() const { return m_worldWrites; }
    GFXConstantBank& GetVertexBank() { return m_vertexBank; }
    GFXConstantBank& GetFragmentBank() { return m_fragmentBank; }
    // Writes one register of a bank (fragment or vertex) with its target uniform index.
    void WriteConstant(bool fragment, uint32_t index, const float values[4], uint8_t target);
    // The drawing code's names for those writes: a slot, the uniform index it feeds and the
    // four values. A vertex write also widens the bank's range of dirty uniform indices.
    void SetFragmentConstant(uint32_t slot, uint8_t uniform, float x, float y, float z, float w);
    // The inputs the fragment registers written for the next upload come from, which the
    // upload takes as what the bound program then holds; cleared by any fragment write after
    // them and by the upload (null: written from anything else, or not at all).
    void SetFragmentRegisterInputs(const GFXFragmentRegisterInputs* inputs)
    {
        m_fragmentInputsPending = inputs != nullptr;
        if (inputs) m_fragmentInputs = *inputs;
    }
    const GFXFragmentRegisterInputs* GetFragmentRegisterInputs() const
    {
        return m_fragmentInputsPending ? &m_fragmentInputs : nullptr;
    }
    void SetVertexConstant(uint32_t slot, uint8_t uniform, float x, float y, float z, float w);
    Array<GFXDirectionalLightEntry>& GetDirectionalLights() { return m_directionalLights; }
    Array<GFXPointLightEntry>&       GetPointLights() { return m_pointLights; }
    // Brings the values of the next draw to the bound program's uniforms (back-end 3).
    void UploadUniforms();
    // The program last given to the graphics library.
    void SetLastUsedProgram(uint32_t program) { m_lastUsedProgram = program; }

    // The window's handles and the surface size.
    GFXDevice* GetDevice() const { return m_device; }
    void       SetDevice(GFXDevice* device) { m_device = device; }
    void*      GetEGLContext() const { return m_eglContext; }
    void*      GetEGLDisplay() const { return m_eglDisplay; }
    void*      GetEGLSurface() const { return m_eglSurface; }
    void       SetEGLHandles(void* display, void* context, void* surface);
    uint16_t   GetWidth() const { return m_width; }
    uint16_t   GetHeight() const { return m_height; }
    void       SetSize(uint16_t width, uint16_t height);

private:
    uint32_t GetResetStageCount() const;
    // Empties the bound record's knowledge, which is of another generation, and takes it for
    // this context's.
    void RenewProgramUniforms();
    // The hand-over of the commit after a reset (see the class comment).
    void ReleaseLibraryState();
    // Marks the active unit, the units' textures, the buffer bindings and the sampler settings
    // unknown (the attribute arrays are left to the caller).
    void ForgetBindings();

    static GFXDeviceContext* s_current;

    GFXDevice* m_device;
    void*      m_eglContext;
    uint32_t   m_reserved0;
    void*      m_eglDisplay;
    void*      m_eglSurface;
    uint16_t   m_width;
    uint16_t   m_height;
    uint32_t   m_frameFlags;            // bit 0: in scene

    // Program and buffer bindings.
    uintptr_t  m_vertexProgramSlot[3];
    int32_t    m_lastArrayBuffer;
    int32_t    m_lastElementBuffer;
    int32_t    m_lastBufferWord;
    uintptr_t  m_fragmentProgramSlot[2];
    uint32_t   m_boundProgram;
    uint16_t   m_boundProgramWord;
    const void*    m_programTables[3];
    const int32_t* m_samplerLocations;
    uint32_t   m_stagesToBind;
    GFXVertexStream m_streams[kStreamCount];
    uint32_t        m_streamsHeld; // a bit per stream holding anything but zeros

    // The two parts of ApplyStates: the render states (only when one is dirty) and the stages.
    void ApplyRenderStates(const GFXDeviceCaps& caps);
    void ApplyTextureStages(const GFXDeviceCaps& caps);
    // Every unit and sampler holds what its stage says for the bound program and its record.
    bool StagesStillApplied(const LinkedProgramUniforms* uniforms) const;
    uint32_t   m_dirty[2];
    uint32_t   m_pendingStates[kStateCount];
    uint32_t   m_appliedStates[kStateCount];
    GFXTextureStage m_stages[kTextureStageCount];
    bool            m_stagesTouched;
    uint64_t        m_stageWrites;
    static uint64_t s_stageWriteCount; // of all contexts: 64 bits never come round
    static uint64_t s_stateWrites;     // likewise
    static uint64_t s_streamWrites;    // likewise
    // The library holds what the stages say for the program below, as of the last commit:
    // cleared by anything that changes or forgets the units' bindings or the textures' sampler
    // parameters, and by any writable access to a stage (while it is set, the stages hold
    // what was applied).
    bool                         m_stagesApplied;
    uint32_t                     m_appliedStageProgram;
    const int32_t*               m_appliedSamplerLocations;
    const LinkedProgramUniforms* m_appliedStageUniforms;
    uint32_t                     m_appliedSamplersSet;

    alignas(16) float m_projection[16];
    alignas(16) float m_view[16];
    alignas(16) float m_world[16];
    uint64_t   m_cameraWrites;
    uint64_t   m_worldWrites;
    static uint64_t s_matrixWriteCount; // of all contexts, like the stage count

    uint32_t   m_drawOverrideValue;
    void*      m_drawOverride[2];
    uint32_t   m_lastUsedProgram;
    uint32_t   m_programWords[4];

    GFXConstantBank m_vertexBank;
    GFXConstantBank m_fragmentBank;
    GFXFragmentRegisterInputs m_fragmentInputs;
    bool                      m_fragmentInputsPending;
    Array<GFXDirectionalLightEntry> m_directionalLights;
    Array<GFXPointLightEntry>       m_pointLights;

    // What the library holds (kUnknownBinding, GFXAttributeSlot::kUnknown: not known).
    uint32_t         m_activeUnit;
    uint32_t         m_unitTextures[kTextureStageCount];
    GFXAttributeSlot m_attributeSlots[kAttributeSlotCount];
    bool             m_attributesMatch;
    // Sampler parameters per texture name, the names kept sorted.
    Array<uint32_t>             m_samplerTextures;
    Array<GFXSamplerParameters> m_samplerParameters;
    LinkedProgramUniforms*      m_programUniforms;
    uint32_t                    m_libraryGeneration; // the uniform records of this one are valid
    bool                        m_releasePending;    // set by a reset, done by the next commit
};
