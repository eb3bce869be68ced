#pragma once
#include <functional>
#include <vector>
#include <ode/ode.h>
#include "EngineCore/HighLevel/Dynamics/DYNController.h"

// Steps dynamics controllers in the frame order of the scene's dynamics manager: bodies,
// joints and pre-steps once, then per fixed step the forces, one quick step of 10 iterations,
// the contact group emptied and the post-steps, then the end of frame; a frame that does not
// reach a step only counts itself. Owns a world (gravity -9.81 on Y), a space and a contact
// group; the library must be initialised first and the controllers' bodies destroyed before
// the stepper goes.
class DynamicsStepper
{
public:
    static constexpr float kStep = 1.0f / 120.0f;

    DynamicsStepper()
    {
        world = dWorldCreate();
        dWorldSetGravity(world, 0, dReal(-9.81), 0);
        dWorldSetQuickStepNumIterations(world, 10);
        space    = dHashSpaceCreate(nullptr);
        contacts = dJointGroupCreate(0);
    }
    ~DynamicsStepper()
    {
        dJointGroupDestroy(contacts);
        dSpaceDestroy(space);
        dWorldDestroy(world);
    }
    DynamicsStepper(const DynamicsStepper&) = delete;
    DynamicsStepper& operator=(const DynamicsStepper&) = delete;

    // True when the frame stepped the world.
    bool Frame(float dt)
    {
        if (dt <= 1e-5f) return false;
        accumulator += dt < 1.0f ? dt : 1.0f;
        std::vector<DYNController*> bodies, joints, active;
        for (DYNController* c : controllers)
        {
            if (c->GetPending() & DYNController::kPendingCreateBody) bodies.push_back(c);
            if (c->GetPending() & DYNController::kPendingCreateJoints) joints.push_back(c);
            if (c->TestSetting(DYNController::kSettingDynamics | DYNController::kSettingCollision) || c->GetPending())
                active.push_back(c);
        }
        if (active.empty()) accumulator = 0.0f;
        if (accumulator < kStep)
        {
            for (DYNController* c : active) c->IncrementFramesWithoutStep();
            return false;
        }
        for (DYNController* c : bodies) c->CreateBody(world, space);
        for (DYNController* c : joints) c->CreateJoints(world);
        for (DYNController* c : active) c->PreStep(dt);
        for (int subStep = 0; kStep <= accumulator; ++subStep)
        {
            for (DYNController* c : active) c->ApplyForces(kStep);
            if (afterForces) afterForces(subStep);
            dWorldQuickStep(world, dReal(kStep));
            dJointGroupEmpty(contacts);
            for (DYNController* c : active) c->PostStep(kStep);
            if (afterPostStep) afterPostStep(subStep);
            accumulator -= kStep;
        }
        for (DYNController* c : active) c->FinishFrame(accumulator / kStep);
        return true;
    }

    dWorldID     world;
    dSpaceID     space;
    dJointGroupID contacts;
    float        accumulator = 0.0f;
    std::vector<DYNController*> controllers;
    // Called after the forces of each sub-step, before the world steps.
    std::function<void(int)> afterForces;
    // Called after the post-steps of each sub-step.
    std::function<void(int)> afterPostStep;
};
