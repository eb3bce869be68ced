--------------------------------------------------------------------------------
--  When the sphere starts: play its orbit, clip 0 of its animation bank, in a
--  loop on blend layer 0; the clip's channel of that name moves the sphere.
--------------------------------------------------------------------------------
function DemoSphere.onInit ( )

    local hObject = this.getObject ( )

    animation.setObjectChannel ( hObject, "DemoOrbit" )
    animation.setCurrentClip   ( hObject, 0, 0 )
    animation.setPlaybackMode  ( hObject, 0, animation.kPlaybackModeLoop )

end
