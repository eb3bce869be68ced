#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/Vector4.h"

// A 4x4 matrix in column order: row r, column c at m[4c + r]. Points are column vectors
// multiplied on the right (p' = M p); columns 0..2 are the images of the X, Y and Z axes and
// m[12..14] the translation. Projections give clip depth -1 (near) to +1 (far) unless their
// depth-range flag asks for 0 to 1. Default construction leaves the elements unset.
struct Matrix44
{
    float m[16];

    Matrix44() = default;

    float&       operator[](int i) { return m[i]; }
    const float& operator[](int i) const { return m[i]; }
    float        Get(int row, int column) const { return m[4 * column + row]; }

    static Matrix44 Identity();
    void            SetIdentity();
    void            Transpose();

    // The rotation matrix R(q); q need not be of unit length (never the zero quaternion).
    static void ComputeRotation(const Quaternion& q, float r[9]);

    Vector3 TransformVector(const Vector3& v) const;  // 3x3 block only
    Vector3 TransformPoint(const Vector3& p) const;   // 3x3 block plus translation
    Vector3 ProjectPoint(const Vector3& p) const;     // full product, divided by w' unless w' is 0
    Vector4 TransformVector4(const Vector4& v) const; // full product

    // Strided forms for interleaved vertex streams; source and destination may coincide.
    void TransformVectors(uint32_t count, const void* src, uint32_t srcStride, void* dst, uint32_t dstStride) const;
    void TransformPoints(uint32_t count, const void* src, uint32_t srcStride, void* dst, uint32_t dstStride) const;
    void ProjectPoints(uint32_t count, const void* src, uint32_t srcStride, void* dst, uint32_t dstStride) const;

    // this = a . b; this must be neither a nor b.
    void Multiply(const Matrix44& a, const Matrix44& b);
    // this = a . b through a temporary, so this may be a or b.
    void MultiplySafe(const Matrix44& a, const Matrix44& b);

    float GetDeterminant() const;
    // The 3x3 block becomes block . R(q); nothing for the exact identity.
    void  Rotate(const Quaternion& q);
    void  SetTranslationRotation(const Vector3& t, const Quaternion& q);
    // Translation += the 3x3 block applied to v: the origin moves along the matrix's own axes.
    void  PreTranslate(const Vector3& v);
    // In place; false (unchanged) when singular.
    bool  Invert();
    // Copies m, then inverts; on failure this holds the copy.
    bool  SetInverse(const Matrix44& source);
    // Translation, rotation, scale and shear (xy, xz, yz); false when |m[15]| < 1e-6, then
    // nothing is written. A mirrored matrix gives negative scales and a proper rotation.
    bool  Decompose(Vector3& translation, Quaternion& rotation, Vector3& scale, Vector3& shear) const;

    void SetFrustum(float left, float right, float bottom, float top, float nearZ, float farZ);
    // b: the vertical half-angle in radians; a = b . aspect.
    void SetPerspectiveProjection(float a, float b, float nearZ, float farZ, bool zeroToOneDepth);
    void SetOffAxisPerspective(float a, float b, float nearZ, float farZ, float shift, float distance);
    void SetSubWindowPerspective(float a, float b, float nearZ, float farZ, float x0, float y0, float x1, float y1);
    void SetOrthographicProjection(const Vector2& cornerMin, const Vector2& cornerMax, float nearZ, float farZ, bool zeroToOneDepth);
    // A clip-space correction to be multiplied onto projection: it moves the near plane to
    // clipPlane, given in eye space.
    void SetObliqueNearPlane(const Matrix44& projection, const Vector4& clipPlane, bool zeroToOneDepth);

    // Places an object at eye with its +Z axis toward target (not a view matrix).
    void SetLookAt(const Vector3& eye, const Vector3& target, const Vector3& up);
    // +Z points away from target; X and Y are not normalised.
    void SetFromTarget(const Vector3& position, const Vector3& target, const Vector3& up, const Vector3& scale);
    void SetFromTarget(const Vector3& position, const Vector3& target, const Vector3& up, float scale);
    void SetFromTargetKeepUp(const Vector3& position, const Vector3& target, const Vector3& up, const Vector3& scale);
    // A world matrix at position whose +Z axis faces eye, its Y axis taken from up; scaled per axis.
    void SetBillboard(const Vector3& position, const Vector3& eye, const Vector3& up, const Vector3& scale);
    // The same turned only about the fixed axis (its Y axis) toward eye.
    void SetAxialBillboard(const Vector3& position, const Vector3& eye, const Vector3& axis, const Vector3& scale);

private:
    void SetColumns(const Vector3& c0, const Vector3& c1, const Vector3& c2, const Vector3& t);
    // Orthonormal axes from a facing direction and an up direction, falling back to +Z and +X
    // where either degenerates, so a billboard at the eye or along its axis still draws.
    void SetFacing(const Vector3& position, Vector3 z, const Vector3& up, const Vector3& scale);
};
