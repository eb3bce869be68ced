#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Object/Object.h"

Terrain::Terrain() : m_scene(nullptr), m_flags(0) {}

Terrain::~Terrain()
{
    m_visibleChunks.RemoveAll(true);
    for (uint32_t i = 0; i < m_chunks.GetCount(); ++i)
        if (m_chunks[i].object) m_chunks[i].object->Release();
    m_chunks.RemoveAll(true);
}

bool Terrain::AddChunk(Object* object)
{
    if (!object) return false;
    const Chunk chunk = {object};
    if (m_chunks.Add(chunk) == Array<Chunk>::kInvalidIndex) return false;
    object->AddRef();
    return true;
}
bool Terrain::Save(File&) { return true; }
bool Terrain::Load(File&) { return true; }
bool Terrain::CopyFrom(const Terrain&) { return true; }
bool Terrain::CollectReferencedResources(uint32_t, ResourceRefList&, bool, bool) { return true; }

bool Terrain::GetHeightAndNormal(float, float, float&, Vector3&) const
{
    return false; // no chunk covers any point
}

void Terrain::SetStreamingURL(const String& url)
{
    m_streamingURL.Assign(url);
    const uint32_t length = m_streamingURL.GetLength();
    if (length && m_streamingURL[length - 1] != '/') m_streamingURL.AppendChar('/');
}

void Terrain::Render(const Array<Object*>& viewers) { (void)viewers; }
