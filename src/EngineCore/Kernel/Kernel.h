#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

class GFXIndexBuffer;
class GFXTexture;
class GFXVertexBuffer;

// The root of the engine: one object of static lifetime, reached with GetInstance. It owns
// the engine's services, keeps its global state and is started and stopped by the client.
class Kernel
{
public:
    static Kernel& GetInstance();

    bool Init(int32_t runMode);
    void Shutdown();
    bool IsInitialized() const { return m_initialized; }
    void RequestStop() { m_stopRequested = true; }
    bool IsStopRequested() const { return m_stopRequested; }

    int32_t   GetRunMode() const { return m_runMode; }
    bool      IsEmbedded() const { return m_embedded == 1; }
    uint32_t  GetFileTagKind() const { return m_fileTagKind; }
    uintptr_t GetMainThreadID() const { return m_mainThreadId; }

    // The data directory; once set it ends with '/' or '\\' ("" stays "").
    void          SetDataPath(const String& path);
    const String& GetDataPath() const { return m_dataPath; }

    // Called whenever stored data is found damaged; it has no effect of its own.
    void OnDataError() {}

    // Every live vertex buffer, index buffer and texture, so that their device objects can be
    // rebuilt after the graphics context was lost. Unregistering removes the first entry equal
    // to the pointer; an absent pointer changes nothing.
    void RegisterVertexBuffer(GFXVertexBuffer* buffer);
    void UnregisterVertexBuffer(GFXVertexBuffer* buffer);
    void RegisterIndexBuffer(GFXIndexBuffer* buffer);
    void UnregisterIndexBuffer(GFXIndexBuffer* buffer);
    void RegisterTexture(GFXTexture* texture);
    void UnregisterTexture(GFXTexture* texture);
    const Array<GFXVertexBuffer*>& GetVertexBuffers() const { return m_vertexBuffers; }
    const Array<GFXIndexBuffer*>&  GetIndexBuffers() const { return m_indexBuffers; }
    const Array<GFXTexture*>&      GetTextures() const { return m_textures; }
    // Called by the client when the host re-created the graphics context. This platform never
    // loses its context: nothing to restore, and the answer is true.
    bool HandleGraphicContextLoss();

    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

private:
    void InitCoreTables();

    bool      m_initialized;
    bool      m_stopRequested;
    int32_t   m_runMode;
    int32_t   m_embedded;
    uint32_t  m_fileTagKind;
    uintptr_t m_mainThreadId;
    String    m_dataPath;

    Array<GFXVertexBuffer*> m_vertexBuffers;
    Array<GFXIndexBuffer*>  m_indexBuffers;
    Array<GFXTexture*>      m_textures;
};
