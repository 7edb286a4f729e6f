// Water surface: the packed position (already in the world frame once the model matrix, which
// carries the 16383 offset, is applied) raised by the surface's y translation, the flow-map
// coordinates of both layers scrolled along the vertex's flow, and the depth of water under the
// vertex for the fragment's foam and extinction.
in vec4 aWaterPosition_Depth;
in vec4 aVertexColour;
in vec2 aWaterFlow;
uniform vec4 uWaterTickFadeFoamScaleFoamDepth;
// Flow vectors are stored times 2047.
#define WATER_FLOW_SCALE 0.00048851979
void main()
{
   vec4 worldPosition = uModelMatrix * vec4(aWaterPosition_Depth.xyz, 1.0);
   worldPosition.y += uWaterFlow_FlowSpeedInv_YTranslate.w;
   vPosition = worldPosition.xyz;
   vVertexAlbedo = aVertexColour;
   vColour = uWaterColour;
   vec2 flow = aWaterFlow * WATER_FLOW_SCALE;
   // Each layer's coordinates are the world position in texture repeats, turned by the surface's
   // UV rotation and moved along the flow by the tick; the second layer runs half a period behind
   // so that the two can be cross-faded without a visible reset.
   vec2 planar = (uWaterUVRotationMatrix * vec3(worldPosition.x, worldPosition.z, 1.0)).xy;
   float tick = uWaterTickFadeFoamScaleFoamDepth.x * uWaterFlow_FlowSpeedInv_YTranslate.y;
   vec2 scroll = flow * uWaterFlow_FlowSpeedInv_YTranslate.x;
   vVertexUV = vec4(planar * uWaterFlowMeta.x + scroll * fract(tick),
                    planar * uWaterFlowMeta.y + scroll * fract(tick + 0.5));
   vFlow_Depth = vec3(flow, aWaterPosition_Depth.w);
#if defined(SUNLIGHT_DIRECT_LIGHTING) && defined(LIGHT_SCATTERING)
   ComputeInOutScattering(worldPosition.xyz, uCameraPosition, vOutScattering, vInScattering);
   vNormal_ViewSpaceDepth = vec4(0.0, 1.0, 0.0, (uViewMatrix * worldPosition).z);
#elif defined(FOG_DISTANCE)
   // Water carries no fog ranges of its own: its fog comes from the scattering alone.
   vOutScattering = vec3(1.0);
   vInScattering = vec3(0.0);
   vNormal_ViewSpaceDepth = vec4(0.0, 1.0, 0.0, (uViewMatrix * worldPosition).z);
#endif
   gl_Position = uViewProjMatrix * worldPosition;
#if defined(CLIP_PLANE)
   // Only the reflection view clips, and there the water is drawn first, whatever the depth
   // holds, over a depth cleared to 0 that every other draw fails. Written at the far plane, the
   // water opens exactly its own pixels to what the mirrored camera sees beyond it; at its true
   // depth it would hide everything above the plane, which lies further from that camera.
   gl_Position.z = gl_Position.w;
#endif
}
