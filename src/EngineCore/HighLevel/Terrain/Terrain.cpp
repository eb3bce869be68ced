#include "EngineCore/HighLevel/Terrain/Terrain.h"

Terrain::Terrain() : m_scene(nullptr) {}
Terrain::~Terrain() {}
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
