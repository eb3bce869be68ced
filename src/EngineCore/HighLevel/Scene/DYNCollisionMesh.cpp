/*
 * Wraps one ODE triangle mesh whose vertices and indices live in the record itself. The caller
 * fills the two arrays and then calls Build, which hands them to the library by pointer; the
 * destructor takes the pieces down in the reverse order.
 */
#include "EngineCore/HighLevel/Scene/DYNCollisionMesh.h"
#include <climits>
#include "EngineCore/HighLevel/Object/Object.h"

// The library reads the positions as packed float triples.
static_assert(sizeof(Vector3) == 3 * sizeof(float), "vertices are handed over with a 12-byte stride");
static_assert(sizeof(dTriIndex) == sizeof(uint32_t), "indices are handed over as 32-bit values");

namespace
{
constexpr int kVertexStride   = 3 * sizeof(float);
constexpr int kTriangleStride = 3 * sizeof(uint32_t);
}

DYNCollisionMesh::DYNCollisionMesh(uint32_t id, Object* object, uint32_t key)
    : m_object(object), m_collider(nullptr), m_geom(nullptr), m_meshData(nullptr), m_key(key), m_id(id)
{
    if (m_object) m_object->AddRef();
}

DYNCollisionMesh::~DYNCollisionMesh()
{
    if (m_geom)
    {
        // The geom uses the triangle data, which points into the arrays, so they go in that order.
        dGeomTriMeshClearTCCache(m_geom);
        dGeomDestroy(m_geom);
    }
    if (m_meshData) dGeomTriMeshDataDestroy(m_meshData);
    m_vertices.RemoveAll(true);
    m_indices.RemoveAll(true);
    if (m_object) m_object->Release();
}

bool DYNCollisionMesh::Build(dSpaceID space)
{
    if (m_geom || m_vertices.IsEmpty() || m_indices.IsEmpty()) return false;
    // The library takes int counts; a larger one would turn negative in the casts below.
    if (m_vertices.GetCount() > uint32_t(INT_MAX) || m_indices.GetCount() > uint32_t(INT_MAX)) return false;
    m_meshData = dGeomTriMeshDataCreate();
    if (!m_meshData) return false;
    // From here on the arrays must not grow or be emptied, or the library would read freed memory.
    dGeomTriMeshDataBuildSingle(m_meshData, m_vertices.GetItems(), kVertexStride, int(m_vertices.GetCount()),
                                m_indices.GetItems(), int(m_indices.GetCount()), kTriangleStride);
    m_geom = dCreateTriMesh(space, m_meshData, nullptr, nullptr, nullptr);
    if (!m_geom) return false;
    dGeomSetData(m_geom, m_object);
    return true;
}
