#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/ProgressTracker.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class GFXMesh;
class GFXMeshSubset;

// Fills mesh subsets with geometry computed in code: the renderer's boxes, debug lines, spheres,
// cylinders, cones and its built-in model, and a few grids and a height field for tools.
//
// Each builder writes a new vertex buffer (format 1: position, normal, texture coordinates;
// format 5: position, colour; format 20: position, texture coordinates), hands it to the subset
// with its primitive type and, for triangles, lets the subset compute normals, index it and
// weld it. A builder that fails before its vertex buffer exists leaves the subset as it was;
// subsets it appended to a mesh stay there. Vertex counts are checked in 64 bits so that no
// argument can wrap a buffer's byte size.
//
// Sphere, torus, cylinder and cone counts are 8-bit: the low 8 bits are used and must not be 0.
// Only the height field reports progress, through the tracker this class derives from. The
// builders keep no other state; they run on the frame thread.
class GFXMeshGenerator : public ProgressTracker
{
public:
    static GFXMeshGenerator& GetInstance();

    // Stores the step as the tracker's number, then calls onChange and onPoll when set.
    void SetProgressStep(int32_t step);

    // (-1..1) on each axis as a line list (format 20).
    bool BuildAxes(GFXMeshSubset* subset);
    // (0, 0, 0) to (1, 1, 1) as a line list (format 20).
    bool BuildDiagonalLine(GFXMeshSubset* subset);
    // At each corner of the box three short lines pointing inward, a quarter of the size long.
    bool BuildBoxCorners(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre);
    bool BuildBox(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre);
    // Six new subsets around the origin, one per face: -z, +x, +z, -x, +y, -y.
    bool BuildBoxFaces(GFXMesh* mesh, const Vector3& size);
    // The built-in model in a new subset, scaled by 2 and raised by 0.3.
    bool BuildEmbeddedModel(GFXMesh* mesh);
    // A 16 x 16 grid in z = 0 whose lines are warped by a sine, in a new subset.
    bool BuildWavyGrid(GFXMesh* mesh);
    // 32 triangles around the origin in z = 0.
    bool BuildDisc(GFXMeshSubset* subset, float radius);
    // 33 points around the origin in z = 0 as a line strip, the last one closing it (format 5).
    bool BuildCircle(GFXMeshSubset* subset, float radius);
    bool BuildSphere(GFXMeshSubset* subset, const Vector3& centre, float radius, uint32_t segments);
    // Around the z axis: majorSegments around the ring, minorSegments around the tube.
    bool BuildTorus(GFXMeshSubset* subset, float majorRadius, float minorRadius, uint32_t majorSegments,
                    uint32_t minorSegments);
    bool BuildCylinder(GFXMeshSubset* subset, float radius, float length, const Vector3& axis, const Vector3& base,
                       uint32_t segments, uint32_t stacks, bool startCap, bool endCap);
    // Base ring of the radius at base, tip at base + length along the axis.
    bool BuildCone(GFXMeshSubset* subset, float radius, float length, const Vector3& axis, const Vector3& base,
                   uint32_t segments, uint32_t stacks, bool cap);
    // A rectangle of width along the first direction and height along the second, cut into
    // cells of the smallest of the three sizes (a narrower last column and row take the rest);
    // each cell is four triangles around its centre. Sizes must be finite and above 0.
    bool BuildQuadGrid(GFXMeshSubset* subset, const Vector3& centre, const Vector3& firstDirection,
                       const Vector3& secondDirection, float width, float height, float cellSize);
    // A 1 x 1 quad grid in z = 0 around the origin, in a new subset.
    bool BuildUnitQuad(GFXMesh* mesh);
    // A grid of width x depth cells over heights (width x depth bytes, rows along z), one new
    // subset per chunk of at most chunkSize x chunkSize cells; then the mesh's bounding volumes.
    bool BuildHeightField(GFXMesh* mesh, const Vector3& scale, uint32_t width, uint32_t depth, const uint8_t* heights,
                          uint32_t chunkSize);

    GFXMeshGenerator() = default;
    ~GFXMeshGenerator() override = default;

private:
    // The built-in model (GFXMeshGenerator_Model.cpp): the positions, then the unit normals, three
    // floats each; triangle records of three position, three normal and three texture
    // coordinate indices, corner by corner; the texture coordinates, two floats each.
    static constexpr uint32_t kModelPositionCount      = 193;
    static constexpr uint32_t kModelNormalCount        = 223;
    static constexpr uint32_t kModelTriangleCount      = 370;
    static constexpr uint32_t kModelTriangleRecordSize = 9;
    static const float        kModelVectors[3 * (kModelPositionCount + kModelNormalCount)];
    static const uint8_t      kModelTriangles[kModelTriangleRecordSize * kModelTriangleCount];
    static const float        kModelTexCoords[2];
};
