#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationColumn.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationNode.h"

class File;
class Object;
class Scene;

// The navigation nodes and links of a scene: walkable points on a horizontal grid, each
// linked to up to eight grid neighbours, grouped into clusters of mutually reachable nodes.
// Owned by the scene; used on the frame thread only.
class SceneNavigationMesh
{
public:
    typedef Array<int32_t, kMemoryTagNavigation> IndexArray;

    static constexpr uint8_t  kSectionVersion  = 6;
    static constexpr uint32_t kBytesPerNode    = 72;
    static constexpr uint32_t kBytesPerColumn  = 12;

    SceneNavigationMesh();
    ~SceneNavigationMesh();
    SceneNavigationMesh(const SceneNavigationMesh&) = delete;
    SceneNavigationMesh& operator=(const SceneNavigationMesh&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    void Clear();
    bool Save(File& file);
    bool Load(File& file);
    bool CopyFrom(const SceneNavigationMesh& other);

    // Queries; -1 stands for no node.
    bool    FindPath(int32_t start, int32_t target, IndexArray& path);
    int32_t GetNodeAtPoint(const Vector3& point) const;
    int32_t FindNearestNode(const Vector3& point) const;
    int32_t FindNearestEnabledNode(const Vector3& point) const;
    int32_t FindNearestNodeInCluster(const Vector3& point, int32_t cluster) const;
    int32_t GetRandomNode() const;
    int32_t GetRandomNodeInCluster(int32_t cluster) const;
    void    EnableNodesInBox(const BoundingBox& box, bool enable);
    bool    ProjectPoint(const Vector3& point, Vector3& out) const;
    Vector3 ComputeNodeNormal(int32_t node) const;
    float   GetNodeSpacing() const { return m_spacing; }
    uint32_t GetMemorySize() const { return m_nodes.GetCount() * kBytesPerNode + m_lookupTable.GetCount() * kBytesPerColumn; }

    // Nodes, columns and clusters.
    uint32_t GetNodeCount() const { return m_nodes.GetCount(); }
    // Null for an index outside the mesh.
    SceneNavigationNode*       GetNode(int32_t index);
    const SceneNavigationNode* GetNode(int32_t index) const;
    uint32_t GetColumnCount() const { return m_lookupTable.GetCount(); }
    const SceneNavigationColumn& GetColumn(uint32_t index) const { return m_lookupTable[index]; }
    uint32_t GetClusterCount() const { return m_clusters.GetCount(); }
    const IndexArray& GetCluster(uint32_t index) const { return m_clusters[index]; }

    // Building and editing.
    bool Build();
    void SetNodeSpacing(float spacing);
    // Adds a node at a position, unlinked; the mesh is not rebuilt.
    bool AddNode(const Vector3& position);
    bool RemoveSelectedNodes();
    // Probe the shape objects' meshes from above at every grid point of their world boxes and
    // add a node where a probe hits, then Build; false (and no build) without a shape object.
    bool AddNodesFromObjects(const Array<Object*>& objects);
    bool AddNodesFromObject(Object* object);
    // Removes the nodes standing on the shape's mesh, then Build; false for an object that is
    // not a shape.
    bool RemoveNodesOnObject(Object* object);

private:
    typedef Array<SceneNavigationNode, kMemoryTagNavigation>     NodeArray;
    typedef Array<SceneNavigationColumn, kMemoryTagNavigation>   ColumnArray;
    typedef Array<IndexArray, kMemoryTagNavigation>              ClusterArray;
    typedef Array<SceneNavigationNode*, kMemoryTagNavigation>    OpenList;

    void SortNodes();
    void CleanNodes();
    void ConnectNodes();
    void FindBorderNodes();
    // The x columns of the sorted nodes: runs whose x stays within a quarter spacing of
    // their first node's.
    void FindColumns(ColumnArray& columns) const;
    void BuildLookupTable();
    void BuildClusters();
    void CheckIntegrity();
    // True when the lookup table covers the node array in order and every node is listed
    // by exactly one cluster.
    bool IsConsistent() const;
    void FreeClusters();
    // The probing of AddNodesFromObjects for one object; false when it is not a shape.
    bool AddNodesOnShape(Object* object);

    void OpenAdd(SceneNavigationNode* node);
    SceneNavigationNode* OpenTakeFirst();
    // Moves an open node up from position i; passEqual lets it pass entries of equal estimate.
    void OpenSiftUp(SceneNavigationNode* node, uint32_t i, bool passEqual);
    void OpenPlace(SceneNavigationNode* node, uint32_t position);

    Scene*       m_scene;
    NodeArray    m_nodes;
    ColumnArray  m_lookupTable;
    ClusterArray m_clusters;
    float        m_spacing;
    OpenList     m_openList;
    uint8_t      m_openStamp;
    uint8_t      m_closedStamp;
};
