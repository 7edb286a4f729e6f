#pragma once

namespace hvn {

class EnvironmentRequester;
class FeatureDefinitionLookup;
class SceneryDefinitionLookup;
class SceneryModelSource;
class SquareFileSource;
class TexturePendingSource;
class VariableReader;

// What the build steps of a scene's map squares use beyond the scene itself. Null members fall
// back as noted; the application fills them once the renderer and the registry are up.
struct MapSquareServices {
    // The squares' files; null: the scene's archive store, when it has the map archive.
    SquareFileSource* files { nullptr };
    // The feature-record definitions; null: the scene's definition registry.
    FeatureDefinitionLookup* features { nullptr };
    // The object definitions placements bind to; null: the scene's definition registry.
    SceneryDefinitionLookup* sceneryDefinitions { nullptr };
    // Models of placed scenery. Without it squares are finished without their scenery zones.
    SceneryModelSource* sceneryModels { nullptr };
    // Who builds the squares' environment overlays; without it squares show none and do not
    // wait for them.
    EnvironmentRequester* environments { nullptr };
    // Whether the textures of the terrains' materials have arrived; null: nothing to wait for.
    const TexturePendingSource* terrainTextures { nullptr };
    // What the scenery zones read client variables through (may stay null).
    VariableReader* variables { nullptr };
};

} // namespace hvn
