#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"
#include "EngineCore/HighLevel/Terrain/TerrainCurveLayer.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMapLayer.h"
#include "EngineCore/HighLevel/Terrain/TerrainMaterialLayer.h"
#include "EngineCore/HighLevel/Terrain/TerrainVegetationLayer.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class File;
class GFXMesh;
class GFXTexture;
class Object;
class ObjectModel;
class ResourceRefList;
class Scene;
class TerrainHeightMap;
struct Ray;

// The height-field terrain of a scene, created only when the scene file holds one. Owned by
// the scene (memory tag 24). The chunks lie on a grid along X (columns) and Z (rows); chunk
// index = column + columns x row. The terrain owns the chunks, the vegetation, material and
// curve layers spread over them, four material colours, the box and grid size of its chunks
// and the chunk quadtree, and reads and writes all of it as the scene file's terrain section.
//
// Section body (little-endian; each part but the version is a File section): the version
// byte (39 written); the header (box, 16-bit chunk count, columns, rows, node mesh resolution,
// three stored settings, the chunk records); the height-map layers; the four colours (stored
// A, B, G, R) and the material layers; the vegetation layers; the curve layers; the quadtree;
// then the flags. Older versions lack fields as Load says.
class Terrain
{
public:
    enum Flag : uint32_t
    {
        kFlagLightmapUVTransform = 0x2,
        kFlagReceivesShadows     = 0x4,
        kFlagCastsShadows        = 0x8,
        kFlagDynamicLights       = 0x10,
        kFlagCollision           = 0x20,  // collision meshes for the chunks at scene start
        kFlagBorderNormalsOnly   = 0x40,  // chunk grids are saved with border normals only
        kFlagNoNodeTextureNames  = 0x80,  // node texture names stay out of the resource collection
        kFlagPerPixelLighting    = 0x100,
    };
    static constexpr uint8_t  kVersion   = 39;
    // The file's counts are 16-bit.
    static constexpr uint32_t kMaxChunks = 65535;
    static constexpr uint32_t kMaxLayers = 65535;

    // A chunk that the first camera of the last drawing may see, for the vegetation lists.
    // (The renderer draws the chunk tree's visible nodes, not these.)
    struct VisibleChunk
    {
        float    distance; // squared distance from the camera to the chunk object
        uint32_t inside;   // 2 when the chunk box lies wholly inside the view frustum, else 0
        uint32_t chunk;    // index into the chunk table
    };

    Terrain();
    virtual ~Terrain();
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    // Reads the section body, the file positioned at its start; always true.
    bool Load(File& file);
    // Recomputes the box and grid and stitches the chunk borders first; always true.
    bool Save(File& file);
    bool CopyFrom(const Terrain& other);
    // kindFilter 0x7fffffff takes every kind; onlyModified keeps resources that report a
    // change; leaveOutLayerResources leaves out the height-map and material layers' resources.
    bool CollectReferencedResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool leaveOutLayerResources);
    bool CollectReferencedModels(uint32_t kindMask, Array<ObjectModel*>& list);

    // The address streamed terrain textures come from: kept ending in '/' unless empty.
    void          SetStreamingURL(const String& url);
    const String& GetStreamingURL() const { return m_streamingURL; }
    // Before a view is drawn: the chunk tree chooses the level of detail, the visible nodes and
    // their meshes for the cameras; then, for the first camera, the chunks it may see are
    // culled by sector visibility and frustum and every vegetation layer's render list is
    // refilled, farthest chunk first. An empty camera list does nothing.
    virtual void Render(const Array<Object*>& cameras);

    // The interpolated ground at (x, z); false, the outputs untouched, outside the terrain's
    // x-z box or where no chunk lies.
    bool         GetHeight(float x, float z, float& height) const;
    bool         GetNormal(float x, float z, Vector3& normal) const;
    virtual bool GetHeightAndNormal(float x, float z, float& height, Vector3& normal) const;

    uint32_t GetFlags() const { return m_flags; }
    void     SetFlags(uint32_t flags) { m_flags = flags; }

    // ---- chunks ----
    // Appends a chunk with a new shape-and-collider object and the box (-16, -16, -16) ..
    // (16, 16, 16); false and -1 beyond 65535 chunks or when memory runs out.
    bool          AddChunk(int32_t& index);
    // Appends a chunk drawn through the given object (one more reference); false for no object.
    bool          AddChunk(Object* object);
    uint32_t      GetChunkCount() const { return m_chunks.GetCount(); }
    TerrainChunk* GetChunk(uint32_t index) { return index < m_chunks.GetCount() ? &m_chunks[index] : nullptr; }
    const TerrainChunk* GetChunk(uint32_t index) const { return index < m_chunks.GetCount() ? &m_chunks[index] : nullptr; }
    Object*       GetChunkObject(uint32_t index) const { return index < m_chunks.GetCount() ? m_chunks[index].GetObject() : nullptr; }
    // Refilled by Render when the terrain has vegetation layers, farthest first.
    Array<VisibleChunk>&       GetVisibleChunks() { return m_visibleChunks; }
    const Array<VisibleChunk>& GetVisibleChunks() const { return m_visibleChunks; }

    // The neighbour across a border of the chunk grid; false when there is none (or no grid).
    bool GetNeighbourPosX(uint32_t chunk, uint32_t& neighbour) const;
    bool GetNeighbourNegX(uint32_t chunk, uint32_t& neighbour) const;
    bool GetNeighbourPosZ(uint32_t chunk, uint32_t& neighbour) const;
    bool GetNeighbourNegZ(uint32_t chunk, uint32_t& neighbour) const;
    bool GetNeighbourPosXPosZ(uint32_t chunk, uint32_t& neighbour) const;
    bool GetNeighbourNegXPosZ(uint32_t chunk, uint32_t& neighbour) const;
    bool GetNeighbourPosXNegZ(uint32_t chunk, uint32_t& neighbour) const;
    bool GetNeighbourNegXNegZ(uint32_t chunk, uint32_t& neighbour) const;

    // The box and grid counted from the chunk boxes (a chunk that widens the box by more than
    // half a unit adds a column or row).
    void ComputeBounds();
    // Makes every border sample equal to its neighbour's (mean height, summed normal).
    void StitchAllChunkEdges();
    void StitchChunkEdges(uint32_t chunk);
    // ComputeBounds, then the default quadtree.
    void BuildDefaultTree();
    // The chunk box's y range becomes its grid's lowest to highest height; the terrain box
    // (and the tree's copy of it) is recomputed when that widens it, or lifts the chunk that
    // held its bottom. Nothing for an index past the chunks.
    void UpdateChunkHeightRange(uint32_t chunk);
    // Record (modified true) or clear a chunk's pending change; a texture change also drops
    // the file manager's preloaded copy of the chunk's texture name. A recorded change is
    // handed to the tree at once. Nothing for an index past the chunks.
    void SetChunkGeometryModified(uint32_t chunk, bool modified);
    void SetChunkTexture0Modified(uint32_t chunk, bool modified) { SetChunkTextureModified(chunk, 0, modified); }
    void SetChunkTexture1Modified(uint32_t chunk, bool modified) { SetChunkTextureModified(chunk, 1, modified); }
    void SetChunkTexture2Modified(uint32_t chunk, bool modified) { SetChunkTextureModified(chunk, 2, modified); }

    // ---- layers ----
    // Each appends a new layer; false and -1 beyond 65535 layers or when memory runs out.
    bool AddHeightMapLayer(int32_t& index);
    bool AddVegetationLayer(int32_t& index);
    bool AddMaterialLayer(int32_t& index);
    bool AddCurveLayer(int32_t& index);
    uint32_t                GetHeightMapLayerCount() const { return m_heightMapLayers.GetCount(); }
    TerrainHeightMapLayer*  GetHeightMapLayer(uint32_t i) { return i < m_heightMapLayers.GetCount() ? &m_heightMapLayers[i] : nullptr; }
    uint32_t                GetVegetationLayerCount() const { return m_vegetationLayers.GetCount(); }
    TerrainVegetationLayer* GetVegetationLayer(uint32_t i) { return i < m_vegetationLayers.GetCount() ? &m_vegetationLayers[i] : nullptr; }
    uint32_t                GetMaterialLayerCount() const { return m_materialLayers.GetCount(); }
    TerrainMaterialLayer*   GetMaterialLayer(uint32_t i) { return i < m_materialLayers.GetCount() ? &m_materialLayers[i] : nullptr; }
    uint32_t                GetCurveLayerCount() const { return m_curveLayers.GetCount(); }
    TerrainCurveLayer*      GetCurveLayer(uint32_t i) { return i < m_curveLayers.GetCount() ? &m_curveLayers[i] : nullptr; }
    // Index below the count: shows or hides the layer, sets its instance limit or its
    // texture filtering mode.
    void SetVegetationLayerVisible(uint32_t layer, bool visible);
    void SetVegetationLayerMaxVisibleInstances(uint32_t layer, uint32_t count);
    void SetVegetationLayerTextureFilteringMode(uint32_t layer, uint8_t mode);

    // ---- editing (for a host that edits terrains; the player calls none of these) ----
    // Index arguments past their arrays make an operation do nothing or give false.
    // Removing a chunk moves the later ones down; layer chunk lists, chunk keys and the tree
    // keep their numbers (renumbering is the caller's).
    void RemoveChunk(uint32_t chunk);
    void RemoveAllChunks();
    void SetChunkBox(uint32_t chunk, const BoundingBox& box);
    void SetChunkPosition(uint32_t chunk, const Vector3& position);
    // A changed name drops the file manager's preloaded copy of the old one.
    void SetChunkTexture0Name(uint32_t chunk, const String& name) { SetChunkTextureName(chunk, 0, name); }
    void SetChunkTexture1Name(uint32_t chunk, const String& name) { SetChunkTextureName(chunk, 1, name); }
    void SetChunkTexture2Name(uint32_t chunk, const String& name) { SetChunkTextureName(chunk, 2, name); }
    // The mesh goes on the chunk object's shape with a fresh material of its own.
    void SetChunkMesh(uint32_t chunk, GFXMesh* mesh);

    // Releases both height maps and drops the masks; the later layers move down.
    void RemoveHeightMapLayer(uint32_t layer);
    void RemoveAllHeightMapLayers();
    // Empties the chunk list and the masks, keeping their storage.
    void ClearHeightMapLayerChunks(uint32_t layer);
    void SetHeightMapLayerByte1(uint32_t layer, uint8_t value);
    void SetHeightMapLayerByte2(uint32_t layer, uint8_t value);
    void SetHeightMapLayerParameter0(uint32_t layer, float value) { SetHeightMapLayerParameterAt(layer, 0, value); }
    void SetHeightMapLayerParameter1(uint32_t layer, float value) { SetHeightMapLayerParameterAt(layer, 1, value); }
    void SetHeightMapLayerParameter2(uint32_t layer, float value) { SetHeightMapLayerParameterAt(layer, 2, value); }
    void SetHeightMapLayerParameter3(uint32_t layer, float value) { SetHeightMapLayerParameterAt(layer, 3, value); }
    void SetHeightMapLayerParameter4(uint32_t layer, float value) { SetHeightMapLayerParameterAt(layer, 4, value); }
    void SetHeightMapLayerParameter5(uint32_t layer, float value) { SetHeightMapLayerParameterAt(layer, 5, value); }
    // Parameter 6 + j, j from 0 to 7.
    void SetHeightMapLayerParameter(uint32_t layer, uint32_t j, float value);
    // Slot 0 or 1; a different map replaces the current one (released) and takes a reference.
    void SetHeightMapLayerHeightMap(uint32_t layer, uint32_t slot, TerrainHeightMap* map);
    // A chunk not yet listed is appended with a new empty mask.
    void AddChunkToHeightMapLayer(uint32_t layer, uint32_t chunk);
    void RemoveChunkFromHeightMapLayer(uint32_t layer, uint32_t chunk);

    // The later layers' keys in the chunks move down with them.
    void RemoveVegetationLayer(uint32_t layer);
    void RemoveAllVegetationLayers();
    // The chunks' keys follow the layers; both render lists are emptied.
    void SwapVegetationLayers(uint32_t a, uint32_t b);
    // False when the chunk had the key already.
    bool AddChunkToVegetationLayer(uint32_t chunk, uint32_t layer);
    void RemoveChunkFromVegetationLayer(uint32_t chunk, uint32_t layer);
    // The entry's instances are dropped, their storage kept.
    void ClearChunkVegetation(uint32_t chunk, uint32_t layer);
    // Axes stored as signed bytes, the scale as the colour's alpha (255 from 1 up); false when
    // the chunk has no entry for the layer.
    bool AddVegetationInstance(uint32_t chunk, uint32_t layer, const Vector3& position, const Vector3& xAxis, const Vector3& yAxis,
                               const Vector3& zAxis, float scale, uint32_t color);
    // Instance `item` of the chunk's entry for the layer; the later ones move down.
    void RemovePlacedItem(uint32_t chunk, uint32_t layer, uint32_t item);
    // A different texture or model replaces the current one (released) and takes a reference.
    void SetVegetationLayerTexture(uint32_t layer, GFXTexture* texture);
    void SetVegetationLayerModel(uint32_t layer, ObjectModel* model);
    void SetVegetationLayerKind(uint32_t layer, uint8_t kind);
    void SetVegetationLayerColour(uint32_t layer, uint32_t color);
    void SetVegetationLayerBillboardSize(uint32_t layer, float width, float height);
    void SetVegetationLayerParameterA(uint32_t layer, float value);
    void SetVegetationLayerViewDistance(uint32_t layer, float value);
    void SetVegetationLayerDrawingParameter(uint32_t layer, float value);
    void SetVegetationLayerParameterB(uint32_t layer, float value);
    void SetVegetationLayerParametersCToF(uint32_t layer, float c, float d, float e, float f);
    void SetVegetationLayerParameterG(uint32_t layer, float value);
    void SetVegetationLayerSwayAmplitude(uint32_t layer, float value);
    void SetVegetationLayerSwaySpeed(uint32_t layer, float value);
    void SetVegetationLayerParameterH(uint32_t layer, float value);
    void SetVegetationLayerParameterI(uint32_t layer, float value);
    void SetVegetationLayerRangeAndParametersJK(uint32_t layer, float lower, float upper, float j, float k);

    void RemoveMaterialLayer(uint32_t layer);
    void RemoveAllMaterialLayers();
    // The chunks' material-layer keys stay as they are.
    void SwapMaterialLayers(uint32_t a, uint32_t b);
    bool AddChunkToMaterialLayer(uint32_t chunk, uint32_t layer);
    void RemoveChunkFromMaterialLayer(uint32_t chunk, uint32_t layer);
    // Byte 1's bit 0x04 and bit 0x08.
    void SetMaterialLayerFlag2(uint32_t layer, bool on);
    void SetMaterialLayerFlag3(uint32_t layer, bool on);
    void SetMaterialLayerByte2(uint32_t layer, uint8_t value);
    void SetMaterialLayerTexture0Name(uint32_t layer, const String& name);
    void SetMaterialLayerTexture1Name(uint32_t layer, const String& name);
    void SetMaterialLayerName(uint32_t layer, const String& name);
    void SetMaterialLayerColour(uint32_t layer, uint32_t color);
    void SetMaterialLayerVector0(uint32_t layer, float x, float y);
    void SetMaterialLayerVector1(uint32_t layer, float x, float y);
    void SetMaterialLayerValue0(uint32_t layer, float value);
    void SetMaterialLayerRangeAndValues5To6(uint32_t layer, float lower, float upper, float value5, float value6);
    void SetMaterialLayerValues1To4(uint32_t layer, float value1, float value2, float value3, float value4);
    void SetMaterialLayerOption(uint32_t layer, uint16_t option);

    void RemoveCurveLayer(uint32_t layer);
    void RemoveAllCurveLayers();
    void SwapCurveLayers(uint32_t a, uint32_t b);
    void SetCurveLayerValue1(uint32_t layer, float value);
    void SetCurveLayerValue2(uint32_t layer, float value);
    void SetCurveLayerName(uint32_t layer, const String& name);
    // A new curve of type 3 at the end of the layer's curves; false and -1 without the layer
    // or when memory runs out.
    bool AddCurve(uint32_t layer, int32_t& index);
    // The later curves move down.
    void RemoveCurve(uint32_t layer, uint32_t curve);
    bool AddCurvePoint(uint32_t layer, uint32_t curve, const Vector3& position);
    void SetCurvePoint(uint32_t layer, uint32_t curve, uint32_t point, const Vector3& position);
    void RemoveCurvePoint(uint32_t layer, uint32_t curve, uint32_t point);

    // The point of the curves nearest to the point (within the tolerance along each curve),
    // heights ignored when asked; layers whose byte 1 has bit 0x02 are passed over. False, with
    // -1, -1 and the largest floats, when no layer has a curve of two points or more.
    bool FindNearestCurvePoint(const Vector3& point, float tolerance, bool ignoreHeight, int32_t& layer, int32_t& curve,
                               Vector3& position);

    // The chunk whose box holds the point; useMidHeight measures at the boxes' middle height.
    bool FindChunkAtPoint(const Vector3& point, bool useMidHeight, uint32_t& chunk) const;
    // The chunk whose object is nearest (the first of equally near ones); false without chunks.
    bool FindNearestChunk(const Vector3& point, uint32_t& chunk) const;
    // The smallest squared distance at which the segment meets a mesh of the tree's visible
    // nodes, each tested with the segment moved by the node object's position (no rotation);
    // a vertical segment stops at the first node it meets. False when none is met.
    bool IntersectRayWithVisibleNodes(const Ray& segment, float& squaredDistance);
    // n points on the circle, at the ground's height inside the terrain box and the centre's
    // height outside; false below 3 points.
    bool SampleHeightsOnCircle(const Vector3& centre, float radius, uint32_t count, Array<Vector3>& points) const;
    // Four corner records of ten words: position (x, 0, z) in words 0 to 2 and the corner's
    // signs in words 6 and 7; the other words are left as they are.
    struct QuadCorner
    {
        float words[10];
    };
    bool BuildQuad(float c0, float c1, float s0, float s1, Array<QuadCorner>& corners) const;

    // ---- settings ----
    const Vector3& GetBoxMin() const { return m_boxMin; }
    const Vector3& GetBoxMax() const { return m_boxMax; }
    uint16_t       GetGridColumns() const { return m_gridColumns; }
    uint16_t       GetGridRows() const { return m_gridRows; }
    // Colours 0 to 3 of the material the chunks are drawn with (0xRRGGBBAA).
    uint32_t       GetMaterialColor(uint32_t i) const { return i < 4 ? m_materialColors[i] : 0; }
    void           SetMaterialColor(uint32_t i, uint32_t color)
    {
        if (i < 4) m_materialColors[i] = color;
    }
    void           SetMaterialColour0(uint32_t color) { m_materialColors[0] = color; }
    void           SetMaterialColour1(uint32_t color) { m_materialColors[1] = color; }
    void           SetMaterialColour2(uint32_t color) { m_materialColors[2] = color; }
    void           SetMaterialColour3(uint32_t color) { m_materialColors[3] = color; }
    uint8_t        GetNodeMeshResolution() const { return m_nodeMeshResolution; }
    uint16_t       GetStoredSetting(uint32_t i) const { return i < 3 ? m_storedSettings[i] : 0; }
    uint8_t        GetTextureFilteringMode() const { return m_textureFilteringMode; }
    void           SetTextureFilteringMode(uint8_t mode) { m_textureFilteringMode = mode; }
    void           SetNodeMeshResolution(uint8_t resolution) { m_nodeMeshResolution = resolution; }
    void           SetStoredSetting(uint32_t i, uint16_t value)
    {
        if (i < 3) m_storedSettings[i] = value;
    }
    void           SetStoredSetting0(uint16_t value) { m_storedSettings[0] = value; }
    void           SetStoredSetting1(uint16_t value) { m_storedSettings[1] = value; }
    void           SetStoredSetting2(uint16_t value) { m_storedSettings[2] = value; }
    float          GetLODSwitchThreshold() const { return m_lodSwitchThreshold; }
    // Sets the terrain's threshold and the quadtree's copy.
    void           SetLODSwitchThreshold(float threshold);
    // The share of the visible nodes whose textures are loaded (1 with none listed); 0 before
    // the first drawing.
    float          GetStatus() const { return m_chunkTree.GetTextureCompleteness(); }

    TerrainChunkTree&       GetChunkTree() { return m_chunkTree; }
    const TerrainChunkTree& GetChunkTree() const { return m_chunkTree; }

private:
    void SetChunkTextureModified(uint32_t chunk, uint32_t layer, bool modified);
    void SetChunkTextureName(uint32_t chunk, uint32_t layer, const String& name);
    void SetHeightMapLayerParameterAt(uint32_t layer, uint32_t i, float value);
    void StitchCorner(uint32_t chunk, bool posX, bool posZ);
    bool StitchPair(TerrainChunkGeometry& a, uint32_t ax, uint32_t az, TerrainChunkGeometry& b, uint32_t bx, uint32_t bz);
    void KeepSectionRest(File& file, uint32_t end, Array<uint8_t, kMemoryTagTerrain>& kept);
    // Adds layers[i] to the vegetation table of chunk chunks[i] (an index in range), each
    // chunk's keys at once: n log n in all, where adding them one at a time moves the chunk's
    // later entries for every key. Both lists are left empty.
    void AddVegetationKeys(Array<uint32_t, kMemoryTagTerrain>& chunks, Array<uint32_t, kMemoryTagTerrain>& layers);

    Scene*                                           m_scene;
    Array<TerrainChunk, kMemoryTagTerrain>           m_chunks;
    Array<TerrainHeightMapLayer, kMemoryTagTerrain>  m_heightMapLayers;
    Array<TerrainVegetationLayer, kMemoryTagTerrain> m_vegetationLayers;
    Array<TerrainCurveLayer, kMemoryTagTerrain>      m_curveLayers;
    Array<TerrainMaterialLayer, kMemoryTagTerrain>   m_materialLayers;
    uint32_t                                         m_materialColors[4];
    Vector3                                          m_boxMin;
    Vector3                                          m_boxMax;
    uint16_t                                         m_gridColumns;
    uint16_t                                         m_gridRows;
    uint8_t                                          m_nodeMeshResolution;
    uint8_t                                          m_textureFilteringMode;
    uint16_t                                         m_storedSettings[3];
    uint32_t                                         m_flags;
    float                                            m_lodSwitchThreshold;
    TerrainChunkTree                                 m_chunkTree;
    Array<VisibleChunk>                              m_visibleChunks;
    String                                           m_streamingURL;
    // Layers of a version-39 section that this terrain does not hold in memory (height-map
    // layers; material layers after the colours; curve layers), written back unchanged while
    // the terrain has no layers of that kind.
    Array<uint8_t, kMemoryTagTerrain>                m_keptHeightMapLayers;
    Array<uint8_t, kMemoryTagTerrain>                m_keptMaterialLayers;
    Array<uint8_t, kMemoryTagTerrain>                m_keptCurveLayers;
};
