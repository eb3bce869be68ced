--------------------------------------------------------------------------------
--  Drops one more crate (the floor's start and the HUD's "Drop" button send
--  this event): a runtime object of the model "DemoCrate", tagged "crate<n>",
--  placed above the floor, with a box body that falls under the scene's gravity
--  and a box sensor of its size that the floor's sensor sees.
--------------------------------------------------------------------------------
function DemoUser.onDrop ( )

    local hScene = application.getCurrentUserScene ( )
    local nCrate = scene.getTaggedObjectCount ( hScene )
    local hCrate = scene.createRuntimeObject ( hScene, "DemoCrate" )

    scene.setRuntimeObjectTag ( hScene, hCrate, "crate" .. nCrate )
    object.setTranslation ( hCrate, 1.1 * ( nCrate % 5 ) - 2.2, 1.5 + 1.2 * nCrate, -0.5, object.kGlobalSpace )

    dynamics.createBoxBody    ( hCrate, 1, 1, 1 )
    dynamics.setMass          ( hCrate, 1 )
    dynamics.enableDynamics   ( hCrate, true )
    dynamics.enableCollisions ( hCrate, true )
    dynamics.enableAutoIdle   ( hCrate, true )

    sensor.add          ( hCrate, sensor.kShapeTypeBox )
    sensor.setBoxSizeAt ( hCrate, 0, 1, 1, 1 )

end
