--------------------------------------------------------------------------------
--  A crate's sensor entered the floor's centre: the crate plays its tone.
--------------------------------------------------------------------------------
function DemoFloor.onSensorCollisionBegin ( nSensorID, hTargetObject, nTargetSensorID )

    log.message ( "DemoFloor: a crate reached the centre, playing its tone" )
    sound.play ( hTargetObject, 0, 1, false, 0.5 )

end
