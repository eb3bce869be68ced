--------------------------------------------------------------------------------
--  When the floor starts: make it solid for the crates' bodies, watch its centre
--  with a sensor, and have the user drop the first five crates.
--------------------------------------------------------------------------------
function DemoFloor.onInit ( )

    local hFloor = this.getObject ( )

    collider.create ( hFloor )

    sensor.add           ( hFloor, sensor.kShapeTypeBox )
    sensor.setBoxSizeAt  ( hFloor, 0, 2, 0.6, 2 )
    sensor.setBoxCenterAt( hFloor, 0, 0, 0.3, 0, object.kLocalSpace )

    for i = 1, 5 do
        user.sendEvent ( application.getCurrentUser ( ), "DemoUser", "onDrop" )
    end

end
