--------------------------------------------------------------------------------
--  Once a second (the HUD's timer): show the seconds played and how many
--  crates are at rest, and once one is, start the sphere's sparks.
--------------------------------------------------------------------------------
function DemoUser.onTick ( )

    local hUser  = application.getCurrentUser ( )
    local hScene = application.getCurrentUserScene ( )
    local nCount = scene.getTaggedObjectCount ( hScene )
    local nRest  = 0

    --  Tagged objects without a body (the sphere) count as idle: only bodies count.
    for i = 0, nCount - 1 do
        local hObject = scene.getTaggedObjectAt ( hScene, i )
        if ( dynamics.getBodyType ( hObject ) and dynamics.isIdle ( hObject ) ) then
            nRest = nRest + 1
        end
    end

    local nSeconds = math.floor ( application.getTotalFrameTime ( ) )
    hud.setLabelText ( hud.getComponent ( hUser, "demo.Status" ), "TIME " .. nSeconds .. " AT REST " .. nRest )

    local hSphere = application.getCurrentUserSceneTaggedObject ( "sphere" )
    if ( nRest > 0 and sfx.getParticleEmitterAliveParticleCountAt ( hSphere, 0 ) == 0 ) then
        sfx.startParticleEmitterAt ( hSphere, 0 )
    end

end
