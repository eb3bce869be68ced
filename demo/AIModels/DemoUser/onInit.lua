--------------------------------------------------------------------------------
--  When the user starts: put it into the demo's scene.
--------------------------------------------------------------------------------
function DemoUser.onInit ( )

    application.setCurrentUserScene ( "Demo" )

end
