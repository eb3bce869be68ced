#pragma once
#include <cstdint>
#include <ode/ode.h>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class Object;
class ObjectColliderAttributes;

// One static triangle mesh in a scene's physics space: the mesh of one triangle subset of a
// collider object, or the height grid of one terrain chunk. The record keeps the vertices and
// indices it was built from, because the physics library reads them in place for as long as
// the geom lives. A collider's record holds one reference on its object and gives the geom the
// object as user data; a terrain record has no object. Made and destroyed by the scene's
// dynamics manager, under the mutex that guards its table.
class DYNCollisionMesh
{
public:
    typedef Array<Vector3, kMemoryTagDynamics>  VertexArray;
    typedef Array<uint32_t, kMemoryTagDynamics> IndexArray;

    // id: the manager's identifier (0 for a terrain chunk); key: the subset index within the
    // object's mesh, or the chunk index. Takes a reference on the object when there is one.
    DYNCollisionMesh(uint32_t id, Object* object, uint32_t key);
    // Destroys the geom and its data, then releases the object.
    ~DYNCollisionMesh();
    DYNCollisionMesh(const DYNCollisionMesh&) = delete;
    DYNCollisionMesh& operator=(const DYNCollisionMesh&) = delete;

    // Builds the triangle data from the record's vertices and indices (three per triangle) and
    // the geom in the space. False, with no geom, when the data cannot be made or the arrays
    // are larger than the library counts.
    bool Build(dSpaceID space);

    uint32_t    GetID() const { return m_id; }
    uint32_t    GetKey() const { return m_key; }
    Object*     GetObject() const { return m_object; }
    // The object's collider attribute, which removes its records before it goes: the collider
    // test of a particle step (possibly on another thread) reads its bit through the record
    // rather than through the object's attribute table.
    ObjectColliderAttributes* GetCollider() const { return m_collider; }
    void                      SetCollider(ObjectColliderAttributes* collider) { m_collider = collider; }
    dGeomID     GetGeom() const { return m_geom; }
    VertexArray& GetVertices() { return m_vertices; }
    IndexArray&  GetIndices() { return m_indices; }
    const VertexArray& GetVertices() const { return m_vertices; }
    const IndexArray&  GetIndices() const { return m_indices; }

private:
    Object*             m_object;
    ObjectColliderAttributes* m_collider;
    dGeomID             m_geom;
    dTriMeshDataID      m_meshData;
    VertexArray         m_vertices;
    IndexArray          m_indices;
    uint32_t            m_key;
    uint32_t            m_id;
};
