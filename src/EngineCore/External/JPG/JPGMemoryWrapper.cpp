#include "EngineCore/External/JPG/JPGMemoryWrapper.h"
#include <cstdio>
#include "EngineCore/External/GlueAllocator.h"

extern "C"
{
#include <jpeglib.h>
#include <jerror.h>
}

static const char* const kSourcePath = "src/EngineCore/External/JPG/JPGMemoryWrapper";

void* JPGMemoryWrapper::Malloc(size_t size) { return GlueAllocator::Alloc(size, kMemoryTagTextures, kSourcePath, 12); }
void  JPGMemoryWrapper::Free(void* p)       { GlueAllocator::Free(p); }

// The JPEG library's system-dependent memory layer. The library is linked statically and
// these definitions take the place of its own (which call malloc and free), so every object
// the library allocates comes from the engine allocator. The linker is told to look for
// jpeg_get_small first, which makes it take this file before the library's archive.
struct backing_store_struct;

extern "C"
{
void* jpeg_get_small(j_common_ptr, size_t sizeofobject) { return JPGMemoryWrapper::Malloc(sizeofobject); }
void  jpeg_free_small(j_common_ptr, void* object, size_t) { JPGMemoryWrapper::Free(object); }
void* jpeg_get_large(j_common_ptr, size_t sizeofobject) { return JPGMemoryWrapper::Malloc(sizeofobject); }
void  jpeg_free_large(j_common_ptr, void* object, size_t) { JPGMemoryWrapper::Free(object); }

// Without a memory limit the library may have all it asks for; with one ("JPEGMEM"), what
// is left of it. Images never need backing store in this engine.
size_t jpeg_mem_available(j_common_ptr cinfo, size_t, size_t max_bytes_needed, size_t already_allocated)
{
    long limit = cinfo->mem->max_memory_to_use;
    if (limit <= 0) return max_bytes_needed;
    return size_t(limit) > already_allocated ? size_t(limit) - already_allocated : 0;
}

void jpeg_open_backing_store(j_common_ptr cinfo, backing_store_struct*, long) { ERREXIT(cinfo, JERR_NO_BACKING_STORE); }
long jpeg_mem_init(j_common_ptr) { return 0; }
void jpeg_mem_term(j_common_ptr) {}
}
