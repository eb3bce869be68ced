--------------------------------------------------------------------------------
--  Every frame: turn the object about its own vertical axis and move it a little
--  along its own forward axis, so that it runs round a circle.
--------------------------------------------------------------------------------
function DemoSpinner.onEnterFrame ( )

    local hObject = this.getObject ( )
    local nStep   = application.getLastFrameTime ( )

    object.rotate    ( hObject, 0, 90 * nStep, 0, object.kLocalSpace )
    object.translate ( hObject, 0, 0, -1.5 * nStep, object.kLocalSpace )

end
