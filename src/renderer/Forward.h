#pragma once

// Forward declarations of the renderer types, for headers that only pass them around.
namespace hvn {

class Canvas2D;
class CanvasStateSaver;
class FlyCameraController;
class FrameTargets;
class RenderResolution;
class Renderer;
class SortedIdTable;
class StaticTableLoader;
class StaticTableSource;
class TextureDefinitionTable;
class ZeroedBlock;
struct CameraDescription;
struct CanvasVertex;
struct ClipRect;
struct FinalColourProgramKey;
struct LineVertex;
struct NineSliceSkin;
struct TextureAtlasConfig;
struct TextureDefinition;
struct ViewTransforms;

} // namespace hvn
