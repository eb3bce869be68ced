#include "EngineCore/External/JPG/JPGMemoryWrapper.h"
#include "EngineCore/External/GlueAllocator.h"

static const char* const kSourcePath = "src/EngineCore/External/JPG/JPGMemoryWrapper";

void* JPGMemoryWrapper::Malloc(size_t size) { return GlueAllocator::Alloc(size, kMemoryTagTextures, kSourcePath, 12); }
void  JPGMemoryWrapper::Free(void* p)       { GlueAllocator::Free(p); }
