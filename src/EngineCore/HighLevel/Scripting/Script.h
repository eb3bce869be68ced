#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

// One piece of an AI model's Lua code (a function, a state's onEnter/onLoop/onLeave or a
// handler), kind 5. The player loads it from "<name>.lub" as a compiled Lua 5.1 chunk: the file
// holds Lua source text, which the load compiles under the script's name and keeps as the
// chunk's dump, so that byte scans of chunks find the chunk's string constants. The source is
// what a script saves, as "<name>.lua"; the player never loads it.
class Script : public Resource
{
public:
    // A set of words; the values are unused.
    typedef HashTable<String, uint32_t, kMemoryTagAI> TokenSet;

    // The first byte of a binary Lua chunk: such files are refused (Lua 5.1 does not verify
    // bytecode, so a crafted chunk could escape the script sandbox).
    static constexpr uint8_t kBinaryChunkSignature = 0x1B;
    // The longest word that CollectTokens builds.
    static constexpr uint32_t kTokenBufferSize = 512;

    Script();
    ~Script() override;
    VEK_REFCOUNTED_RELEASE(Script)

    // The creation function of kind 5 for the resource factory.
    static Resource* CreateResource();

    // Reads the chunk; true also when the file is missing or refused (the chunk stays empty
    // and running the script fails later).
    bool Load() override;
    // Drops the source and the chunk, then loads again.
    bool Reload();
    // Writes the source as text, every lone CR followed by a LF.
    bool Save() override;

    // Replaces the chunk by the compiled form of a file's text. False when the file was not
    // read or was refused.
    bool LoadChunk(const String& path);
    void FreeChunk() { m_chunk.Destroy(); }

    const Buffer& GetChunk() const { return m_chunk; }
    Buffer&       GetChunk() { return m_chunk; }
    const String& GetSource() const { return m_source; }
    void          SetSource(const String& source) { m_source.Assign(source); }

    // Every run of ASCII letters and digits between zero bytes of the chunk whose length lies
    // in [minLength, maxLength] (longer runs keep their first maxLength characters).
    void CollectTokens(uint32_t minLength, uint32_t maxLength, TokenSet& tokens) const;
    // A compact copy of Lua text without comments and needless blanks; emptyStrings drops the
    // characters between quotes, dropLineBreaks the line breaks.
    static void Strip(String& out, const String& text, bool emptyStrings, bool dropLineBreaks);
    // Whether the source has the form "...(...)...end"; empty tells whether only blanks and
    // comments lie between the first ")" and the last "end".
    bool HasEmptyBody(bool& empty) const;
    // Header edits for a model's new name: "function Model.name(" -> "function NewName.name(".
    bool RenameModelInHeader(const String& newModelName);
    bool GetFunctionNameFromHeader(String& out) const;

private:
    // Compiles the chunk's bytes as source text and replaces them with the compiled dump;
    // text that does not compile stays as it is, so that running it reports the error.
    void Compile();

    String m_source;
    Buffer m_chunk;
};
