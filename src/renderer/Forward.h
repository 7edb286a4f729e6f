#pragma once

// Forward declarations of the renderer types, for headers that only pass them around.
namespace hvn {

class FlyCameraController;
class MaterialTable;
class PassStateTable;
class StaticTableLoader;
class StaticTableSource;
class TextureDefinitionTable;
class ZeroedBlock;
struct CameraDescription;
struct FinalColourProgramKey;
struct MaterialDefinition;
struct MaterialRecord;
struct TextureDefinition;
struct ViewTransforms;

} // namespace hvn
