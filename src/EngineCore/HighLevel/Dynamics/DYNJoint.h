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

    uint8_t  type;
    // 1 while the limits have to be pushed to the ODE joint.
    uint8_t  dirty;
    // The identifier of the object at the other end, looked up in the owner's scene whenever
    // it is needed (an object that went away then simply has no body); 0 joins the world.
    uint32_t otherID;
    dJointID joint;
    // A hinge2 without another object hangs on this hidden kinematic body, made and
    // destroyed with the ODE joint.
    dBodyID  anchorBody;
    // Meaning by type; anchors and axes in the owner's local space.
    float    parameters[kParameterCount];
};
