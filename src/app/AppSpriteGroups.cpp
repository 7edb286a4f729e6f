/*
 * Names the client's default sprite groups, using the minimap overlay's own group constants as
 * slots so that both sides agree on the positions, and hands the result to a registry.
 */
#include "app/AppSpriteGroups.h"

#include "ui/MinimapOverlay.h"

namespace hvn {

DefaultInterfaceDefinition AppSpriteGroups::Definition()
{
    DefaultInterfaceDefinition definition;
    definition.ids[size_t(MinimapOverlaySource::kFlagGroup)] = kFlagSprite;
    definition.ids[size_t(MinimapOverlaySource::kDotGroup)] = kMapDotSprite;
    definition.ids[size_t(MinimapOverlaySource::kTargetDotGroup)] = kTargetDotSprite;
    definition.ids[size_t(MinimapOverlaySource::kTargetArrowGroup)] = kTargetArrowSprite;
    return definition;
}

void AppSpriteGroups::Install(ConfigDefinitions& registry)
{
    registry.SetDefaultInterfaceDefinition(Definition());
}

} // namespace hvn
