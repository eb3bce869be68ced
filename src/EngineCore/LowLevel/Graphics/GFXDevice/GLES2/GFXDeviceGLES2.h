#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Graphics/GFXDevicePrograms.h"

class GFXDevice;
class GFXDeviceContext;
class GFXPixelBuffer;
class GFXRenderTarget;
class GFXTexture;

// The OpenGL ES 2.0 back-end of the device (back-end code 3): operations that receive the
// device or a context: the window, the EGL side of drawing and the display queries; buffers,
// vertex attributes and draws; textures, render buffers and framebuffers.
class GFXDeviceGLES2
{
public:
    static constexpr uint8_t kBackEnd = 3;

    // The window, its EGL context and surface, and the main render target (reference count 1)
    // that owns them; null after a warning when a step fails.
    static GFXRenderTarget* CreateWindow(GFXDevice* device, uint16_t x, uint16_t y, uint32_t width, uint32_t height,
                                         uint8_t fullScreen, uint8_t windowFlag);
    static void DestroyWindow(GFXRenderTarget* target);
    static bool MakeCurrent(GFXDeviceContext* context);
    static void SwapBuffers(GFXDeviceContext* context);
    static bool SetSwapInterval(uint32_t interval);

    // Display queries.
    static uint8_t     ChooseBackEnd() { return kBackEnd; }
    static const char* GetAdapterName() { return "Unknown"; }
    static bool GetCurrentScreenResolution(const GFXDevice* device, uint16_t& width, uint16_t& height);
    static bool GetDisplayModes(const GFXDevice* device, Array<uint32_t>& modes);
    static bool IsFullScreen(const GFXDevice* device);
    static bool EnterFullScreen(GFXDevice* device) { return false; }
    static bool LeaveFullScreen(GFXDevice* device) { return false; }

    // Buffers. Usage 1 is dynamic, anything else static.
    static bool CreateIndexBuffer(GFXDevice* device, uint32_t& name, uint32_t indexSize, uint32_t byteSize, uint32_t usage);
    static bool CreateVertexBuffer(GFXDevice* device, uint32_t& name, uint32_t stride, uint32_t byteSize, uint32_t usage);
    static bool UpdateIndexBuffer(GFXDevice* device, uint32_t name, uint32_t offset, uint32_t size, const void* data,
                                  uint8_t discard);
    static bool UpdateVertexBuffer(GFXDevice* device, uint32_t name, uint32_t offset, uint32_t size, const void* data,
                                   uint8_t discard);
    static void DestroyIndexBuffer(GFXDevice* device, uint32_t& name);
    static void DestroyVertexBuffer(GFXDevice* device, uint32_t& name);
    static void DrawPrimitives(GFXDevice* device);
    static bool DeleteFragmentShader(GFXDevice* device, uint32_t shader);
    static bool DeleteVertexShader(GFXDevice* device, uint32_t shader);
    static bool DeleteProgram(GFXDevice* device, uint32_t program);
    static bool HasExtension(GFXDevice* device, const char* name);
    // After a context loss: the current context forgets what it knew of the library.
    static bool     ResetDevice(GFXDevice* device);
    // Operations with no work on this back-end, each with its fixed answer.
    static bool     CreateOcclusionQuery(GFXDevice* device, uint32_t& query) { query = 0; return false; }
    static uint32_t GetOcclusionQueryResult(GFXDevice* device, uint32_t query) { return 0; }
    static void     DeleteOcclusionQuery(GFXDevice* device, uint32_t& query) {}
    static bool     DrawClientPoints(GFXDevice* device, const void* points, uint32_t count) { return false; }

    // Context operations of a draw.
    static void SetupVertexAttributes(GFXDeviceContext* context);
    static void ReleaseVertexAttributes(GFXDeviceContext* context);
    static void DrawArrays(GFXDeviceContext* context, uint32_t mode, uint32_t first, uint32_t count);
    static void DrawIndexedFromMemory(GFXDeviceContext* context, uint32_t mode, uint32_t byteOffset, uint32_t count,
                                      uint32_t type, const void* indices);
    static void DrawIndexedBuffer(GFXDeviceContext* context, uint32_t mode, uint32_t byteOffset, uint32_t count,
                                  uint32_t type, uint32_t buffer);
    // Brings the matrices, material colours, lights and dirty constant registers of the next
    // draw to the bound program's uniforms, then empties the constant banks.
    static void UploadUniforms(GFXDeviceContext* context);
    static void Clear(GFXDeviceContext* context, bool color, bool depth, bool stencil, uint32_t clearColor, bool red,
                      bool green, bool blue, bool alpha);

    // Textures. The levels' data lie one after the other in data (dataSize bytes).
    static bool CreateTexture(GFXDevice* device, uint32_t& name, uint8_t format, uint16_t width, uint16_t height,
                              uint8_t levelCount, const void* data, uint32_t dataSize, uint8_t dataFormat);
    static bool UpdateTexture(GFXDevice* device, uint32_t name, int32_t level, uint16_t x, uint16_t y, uint16_t width,
                              uint16_t height, const void* data, uint8_t format);
    static void DestroyTexture(GFXDevice* device, uint32_t& name);
    // Bytes of one level of a format (0 for a format this back-end cannot create).
    static uint32_t LevelSize(uint8_t format, uint32_t width, uint32_t height);
    static bool CreateRenderBuffer(GFXDevice* device, uint32_t& name, uint8_t format, uint16_t width, uint16_t height);
    static void DestroyRenderBuffer(GFXDevice* device, uint32_t& name);

    // Framebuffers.
    static bool CreateRTT(GFXDevice* device, GFXTexture* color, GFXTexture* depth, uint32_t value, uint32_t& name);
    static bool CreateOffscreenTarget(GFXDevice* device, GFXTexture* color, GFXTexture* depth, uint32_t value,
                                      uint32_t& name);
    static void DestroyRTT(GFXDevice* device, uint32_t* name);
    static void DestroyOffscreenTarget(GFXDevice* device, uint32_t* name);
    static bool BeginRTT(GFXDevice* device, uint32_t name);
    static bool EndRTT(GFXDevice* device);
    static bool BeginOffscreenTarget(GFXDevice* device, uint32_t name);
    static bool EndOffscreenTarget(GFXDevice* device);
    static bool CheckFramebufferStatus(GFXDevice* device);
    static bool ReadPixels(GFXDevice* device, GFXRenderTarget* target, GFXPixelBuffer* buffer, uint16_t x, uint16_t y,
                           uint16_t width, uint16_t height);
    static bool CopyToTexture(GFXDevice* device, GFXRenderTarget* target, GFXTexture* texture);

    // Shader programs. Compiling fills the record only on success; linking takes the two
    // shaders of the pair from the device's caches of the same kind and caches the result.
    static bool CompileVertexShader(GFXDevice* device, VertexProgramRecord& out, const char* source);
    static bool CompileFragmentShader(GFXDevice* device, FragmentProgramRecord& out, const char* source);
    static bool LinkSpecialProgram(GFXDevice* device, const LinkedProgramKey& key);
    static bool LinkGenericProgram(GFXDevice* device, const LinkedProgramKey& key);
    // The steps of a link that tests also run on programs of their own: the attribute names
    // bound to their slots (before linking), and the record filled from a linked program.
    static void BindAttributeSlots(uint32_t program);
    static void FillLinkedProgramRecord(uint32_t program, LinkedProgramRecord& record);

    // The uniform name tables: a name's position is its uniform index.
    static constexpr uint32_t kVertexUniformCount   = 73;
    static constexpr uint32_t kFragmentUniformCount = 141;
    static constexpr uint32_t kSamplerUniformCount  = 8;
    static const char* const VertexUniformNames[kVertexUniformCount];
    static const char* const FragmentUniformNames[kFragmentUniformCount];
    static const char* const SamplerUniformNames[kSamplerUniformCount];
    static int32_t FindVertexUniform(const char* name);
    // The matrix rows (entries 0 to 10) are elements of three uniform arrays, uVPModelView[4],
    // uVPModelViewIT[3] and uVPModelViewProj[4], so that one call sends a whole matrix; the
    // sources name each row as before (a macro for its element). The name GL knows an entry
    // by: the row's element, or the entry's own name.
    static const char* VertexUniformLocationName(uint32_t entry);
    static int32_t FindFragmentUniform(const char* name);
    static int32_t FindSamplerUniform(const char* name);

    // Program sources. Hand-written GLSL ES sources are the empty text where a key has none;
    // program texts are ARB-style text for the translator; a special fragment text is null
    // when its program needs a capability the device lacks.
    static const char* GetSpecialVertexProgramSource(ProgramKey key);
    static const char* GetSpecialVertexProgramText(ProgramKey key);
    static const char* GetSpecialFragmentProgramSource(ProgramKey key);
    static const char* GetSpecialFragmentProgramText(GFXDevice* device, ProgramKey key);
    static const char* GetGenericVertexProgramSource(ProgramKey key);
    static const char* GetGenericFragmentProgramSource(ProgramKey key);
    static const char* BuildGenericVertexProgramText(GFXDevice* device, ProgramKey key);
    static const char* BuildGenericFragmentProgramText(GFXDevice* device, ProgramKey key);
    // GLSL ES source of a program text, in one static buffer valid until the next call; the
    // empty text when the text cannot be translated.
    static const char* TranslateProgramText(const char* text, ProgramKey key);

    // The name of the application's window group, "VekWindowGroup" + process id, as the
    // system information keeps it.
    static const char* GetWindowGroupName();

private:
    // Compiles one shader of a stage (fragment or vertex), adding to the frame's statistics;
    // the GL name on success, 0 after the stage's message.
    static uint32_t CompileShader(GFXDevice* device, bool fragment, const char* source);
    static bool     LinkProgram(GFXDevice* device, const LinkedProgramKey& key, bool special);
};
