--------------------------------------------------------------------------------
--  When the user starts: put it into the demo's scene, show the HUD and start
--  the scene's music.
--------------------------------------------------------------------------------
function DemoUser.onInit ( )

    application.setCurrentUserScene ( "Demo" )
    hud.newTemplateInstance ( application.getCurrentUser ( ), "DemoHUD", "demo" )
    music.play ( application.getCurrentUserScene ( ), 0, 0 )

end
