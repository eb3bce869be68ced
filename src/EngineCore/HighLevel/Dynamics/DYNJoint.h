#pragma once
#include <cstdint>
#include <ode/ode.h>

// One named joint of a dynamics controller, kept in its joint table under the CRC-32 of the
// name. The ODE joint is made at the next stepping frame; until then, and whenever the other
// side has no body, the record keeps its values alone.
struct DYNJoint
{
    enum Type : uint8_t
    {
        kTypeBall      = 1,
        kTypeHinge     = 2,
        kTypeHinge2    = 3,
        kTypeSlider    = 4,
        kTypeUniversal = 5,
    };
    static constexpr uint32_t kParameterCount = 17;

    // Where each type keeps its values in the parameters. Anchors are points and axes are
    // directions in the owner's local space; limits are radians (distances for the slider).
    enum Parameter : uint32_t
    {
        kAnchor = 0,
        kHingeAxis = 3, kHingeLowStop = 6, kHingeHighStop = 7, kHingeStopERP = 8, kHingeStopCFM = 9,
        kHinge2Axis1 = 3, kHinge2Axis2 = 6, kHinge2SuspensionERP = 9, kHinge2SuspensionCFM = 10, kHinge2LowStop = 11,
        kHinge2HighStop = 12, kHinge2StopERP = 13, kHinge2StopCFM = 14, kHinge2MotorSpeed = 15, kHinge2MotorForce = 16,
        kSliderAxis = 0, kSliderLowStop = 3, kSliderHighStop = 4, kSliderStopERP = 5, kSliderStopCFM = 6, kSliderBounce = 7,
        kUniversalAxis1 = 3, kUniversalAxis2 = 6, kUniversalLowStop1 = 9, kUniversalHighStop1 = 10, kUniversalStopERP1 = 11,
        kUniversalStopCFM1 = 12, kUniversalLowStop2 = 13, kUniversalHighStop2 = 14, kUniversalStopERP2 = 15, kUniversalStopCFM2 = 16,
    };

    uint8_t  type;
    // 1 while the limits have to be pushed to the ODE joint.
    uint8_t  dirty;
    // 1 when the joint joins another object rather than the world.
    uint8_t  hasOther;
    // 1 when the axes were found parallel at creation: not tried again until an axis changes.
    uint8_t  refused;
    // 1 when a build pass found the other object without a body: the record waits for the
    // next build pass, which a new joint of the controller asks for.
    uint8_t  waiting;
    // The identifier of the object at the other end, looked up in the owner's scene whenever
    // it is needed (an object that went away then simply has no body).
    uint32_t otherID;
    dJointID joint;
    // A hinge2 without another object hangs on this hidden kinematic body, made and
    // destroyed with the ODE joint.
    dBodyID  anchorBody;
    // Meaning by type; anchors and axes in the owner's local space.
    float    parameters[kParameterCount];
};
