#pragma once

// What the test world's picture tests (and the world frame benchmark) share: reading the world
// builder's files, the terrain build input of one of its squares, the reference camera looking
// from the eye at the target, the llvmpipe context at the reference size and the window read
// back as rows from the top. Free of gtest, so that a benchmark can use it too.

#include "archive/DataBlock.h"
#include "camera/CameraDescription.h"
#include "core/CameraMatrices.h"
#include "core/HeapShared.h"
#include "core/Matrix33.h"
#include "core/Quaternion.h"
#include "core/Vector3f.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "gl/FrameBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderContextDesc.h"
#include "gl/RenderDevice.h"
#include "models/terrain/TerrainBuildInput.h"
#include "models/terrain/TerrainBuildJob.h"
#include "renderer/Renderer.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/OcclusionDepth.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "renderer/sceneview/RendererSceneViewHost.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/TerrainEntity.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <GL/glew.h>
#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace hvn {

// A JSON file of the builder; null when it cannot be read or parsed.
inline Json::Value TestWorldReadJson(const std::string& path)
{
    std::ifstream in(path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors))
        return Json::Value();
    return root;
}

// A file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> TestWorldReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The terrain build input of one square of the builder's ground description: its file's bytes
// (`fileBytes`) with the description's tile layers and bases.
inline SharedPtr<TerrainBuildInput> TestWorldSquareInput(const Json::Value& ground, const Json::Value& square,
                                                        std::vector<uint8_t> fileBytes)
{
    SharedPtr<TerrainBuildInput> input = MakeTerrainBuildInput();
    input->squareX = square["x"].asInt();
    input->squareZ = square["z"].asInt();
    input->files.push_back(MakeSharedBlock(std::move(fileBytes)));
    for (const std::string& id : ground["layers"].getMemberNames()) {
        SharedRef<TileLayerDefinition> layer = MakeHeapShared<TileLayerDefinition>(nullptr, std::stoi(id));
        layer->textureId = ground["layers"][id].asInt();
        input->layerDefinitions.push_back(layer);
    }
    for (const std::string& id : ground["bases"].getMemberNames()) {
        SharedRef<TileBaseDefinition> base = MakeHeapShared<TileBaseDefinition>(nullptr, std::stoi(id));
        base->id2 = ground["bases"][id].asInt();
        input->baseDefinitions.push_back(base);
    }
    return input;
}

// One square of the builder's ground through the terrain build job, the result handed to a
// terrain entity under the square's node at the square's corner (`squareUnits` a square), settled:
// drawn in full, not fading in. The nodes it takes go to `nodes` (the caller releases them);
// the square, or null when the build or the scene's cell fails.
inline SharedPtr<MapSquare> TestWorldPlaceSquare(const Json::Value& ground, const Json::Value& description,
                                                 std::vector<uint8_t> fileBytes, const SceneRef& scene,
                                                 int32_t squareUnits, std::vector<SceneNode*>& nodes)
{
    const int32_t x = description["x"].asInt();
    const int32_t z = description["z"].asInt();
    TerrainBuildJob job(TestWorldSquareInput(ground, description, std::move(fileBytes)));
    if (job.Execute(nullptr) != ArchiveStatus::Ready)
        return {};
    auto* result = static_cast<TerrainBuildResult*>(job.Output().Get());
    if (result == nullptr || !result->levels[0])
        return {};

    SceneNode* squareNode = nodes.emplace_back(AllocateSceneNode());
    squareNode->SetLocalPosition(Vector3f {float(x * squareUnits), 0.0f, float(z * squareUnits)});
    scene->Root()->AddChild(*squareNode);
    SharedPtr<MapSquare> square = MakeMapSquare(squareNode, scene, x, z, {});
    MapSquareCell* cell = scene->FindMapSquareCell(x, z);
    if (cell == nullptr || !square)
        return {};
    cell->square = square;
    cell->status = ArchiveStatus::Ready;
    SceneNode* terrainNode = nodes.emplace_back(AllocateSceneNode());
    TerrainEntity::BuildParameters parameters;
    parameters.squareX = x;
    parameters.squareZ = z;
    square->terrain = MakeTerrainEntity(terrainNode, scene, parameters);
    terrainNode->owner = square->terrain.Get();
    squareNode->AddChild(*terrainNode);
    square->terrain->ApplyOutput(result, 0);
    square->terrain->detailBand = 0;
    square->terrain->targetDetailBand = 0;
    square->terrain->fading = 0;
    square->terrain->fade = 1.0f;
    return square;
}

// A camera at `eye` looking at `target` with the world's y up: its orientation is that of the
// rotation whose rows are the side (up x forward), up and forward directions.
inline CameraDescription TestWorldLookCamera(const Vector3f& eye, const Vector3f& target, float fieldOfView,
                                             float widthOverHeight, float nearPlane, float farPlane)
{
    const Vector3f forward = Vector3f::Normalized({target.x - eye.x, target.y - eye.y, target.z - eye.z});
    const Vector3f side = Vector3f::Normalized(Vector3f::Cross({0.0f, 1.0f, 0.0f}, forward));
    const Vector3f up = Vector3f::Cross(forward, side);
    Matrix33 axes;
    const Vector3f rows[3] = {side, up, forward};
    for (int row = 0; row < 3; ++row) {
        axes.m[3 * row] = rows[row].x;
        axes.m[3 * row + 1] = rows[row].y;
        axes.m[3 * row + 2] = rows[row].z;
    }
    CameraDescription description;
    CameraDescription::InitDefaults(description);
    description.fieldOfView = fieldOfView;
    description.aspect = widthOverHeight;
    description.nearPlane = nearPlane;
    description.farPlane = farPlane;
    Matrix33ToQuaternion(description.orientation, axes);
    description.position = eye;
    return description;
}

// The reference camera of a builder's description (`camera` holds eye, fovRadians, near and
// far) looking at `target`.
inline CameraDescription TestWorldCamera(const Json::Value& camera, const Vector3f& target, float widthOverHeight)
{
    const Vector3f eye {camera["eye"][0].asFloat(), camera["eye"][1].asFloat(), camera["eye"][2].asFloat()};
    return TestWorldLookCamera(eye, target, camera["fovRadians"].asFloat(), widthOverHeight, camera["near"].asFloat(),
                               camera["far"].asFloat());
}

// The same looking at the description's own target.
inline CameraDescription TestWorldCamera(const Json::Value& camera, float widthOverHeight)
{
    const Vector3f target {camera["target"][0].asFloat(), camera["target"][1].asFloat(),
                           camera["target"][2].asFloat()};
    return TestWorldCamera(camera, target, widthOverHeight);
}

// The render device with a main context of width x height on llvmpipe, and the predefined
// states. The context, or nullptr with `failure` said. Undone by TestWorldDestroyContext.
inline RenderContext* TestWorldCreateContext(int32_t width, int32_t height, std::string& failure)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    RenderDevice& device = RenderDevice::CreateSingleton();
    RenderContextDesc desc;
    desc.width = width;
    desc.height = height;
    auto made = RenderContext::Create(desc, failure);
    if (!made)
        return nullptr;
    RenderContext* context = made.get();
    device.SetMainContext(std::move(made));
    PredefinedStates::CreateInstance();
    return context;
}

inline void TestWorldDestroyContext()
{
    PredefinedStates::DestroyInstance();
    RenderDevice::DestroySingleton();
}

// Undoes TestWorldStartRenderer and TestWorldCreateContext: the renderer, the buffer pools it
// filled, the primitive programs when the caller made them, the context.
inline void TestWorldReleaseRenderer(std::unique_ptr<Renderer>& renderer, bool ownsPrimitives)
{
    renderer.reset();
    VertexBufferPool::DestroyInstance();
    IndexBufferPool::DestroyInstance();
    PixelUnpackBufferPool::DestroyInstance();
    if (ownsPrimitives)
        PrimitiveProgramSet::Destroy();
    TestWorldDestroyContext();
}

// The renderer as the world view lights the test world: started with its passes, shared
// geometry, post-processing and frame colour target, occlusion depth read back, and only linear
// inputs, the sun and the distance fog on (no shadows, occlusion, scattering or environment
// maps). Null when any step fails. The context and primitive programs must exist.
inline std::unique_ptr<Renderer> TestWorldStartRenderer()
{
    OcclusionDepth::SetReadbackSwitch(true);
    std::unique_ptr<Renderer> renderer = Renderer::Create();
    if (!renderer || !renderer->Start(""))
        return nullptr;
    renderer->CreatePasses();
    if (!renderer->CreateSharedGeometry() || !renderer->CreatePostProcessing() || !renderer->Targets().Lighting())
        return nullptr;
    for (int32_t id : {kEffectViewTransforms, kEffectVertexColour, kEffectGammaCorrectInputs,
                       kEffectSunlightDirectLighting, kEffectFogDistance})
        renderer->Effects().Enable(id);
    return renderer;
}

// A scene of `manager` spanning the squares of the builder's ground description.
inline SceneRef TestWorldCreateScene(SceneManager& manager, const Json::Value& ground)
{
    int32_t minX = 1 << 30, minZ = 1 << 30, maxX = -1, maxZ = -1;
    for (const Json::Value& square : ground["squares"]) {
        minX = std::min(minX, square["x"].asInt());
        minZ = std::min(minZ, square["z"].asInt());
        maxX = std::max(maxX, square["x"].asInt());
        maxZ = std::max(maxZ, square["z"].asInt());
    }
    return manager.CreateScene({}, minX, minZ, maxX, maxZ);
}

// The main view of `scene` through SceneView::Render into the renderer's frame colour target,
// as the world view draws it each frame: no occlusion queries, no highlights.
inline void TestWorldRenderMainView(Renderer& renderer, RendererSceneViewHost& views, SceneRenderState& state,
                                    Scene& scene, const CameraMatrices& camera, int32_t frameStamp, int32_t width,
                                    int32_t height)
{
    ShaderEffectSet effects = renderer.Effects().ViewEffects();
    SceneViewInput input;
    input.context = &state;
    input.target = renderer.Targets().Lighting();
    input.frameTargets = &renderer.Targets();
    input.sceneRoot = scene.Root();
    input.scene = &scene;
    input.frameStamp = frameStamp;
    input.effects = &effects;
    input.camera = camera;
    input.viewport = {0, 0, width, height, 0.0f, 1.0f};
    input.flags = SceneViewInput::kNoQueryOcclusion | SceneViewInput::kNoHighlight;
    state.submitSettings.services = RendererKeyServices(renderer);
    SceneView::Render(views, input);
}

// The renderer's chain from its frame colour target into the window under the top look with
// its output side reduced to the sRGB conversion (no tone mapping, bloom, colour correction,
// anti-aliasing or depth of field); `adjust` may change that look before it is pushed. The
// look is popped and the window bound again afterwards.
inline void TestWorldRunSrgbChain(Renderer& renderer, RenderContext& context, const CameraMatrices& camera,
                                  int32_t width, int32_t height, float seconds,
                                  const std::function<void(PostProcessSettings&)>& adjust = {})
{
    PostProcessSettingsStack& looks = renderer.PostProcessing()->Settings();
    PostProcessSettings look = looks.Top();
    look.rendererFlag = 1;
    look.toneMappingEnabled = false;
    look.useAdaptedLuminance = true;
    look.bloomEnabled = false;
    look.toneMap.colourCorrection = false;
    look.toneMap.srgbOutput = true;
    look.fxaaValue = 0;
    look.effect4Value = 0;
    look.depthOfField.enabled = 0;
    if (adjust)
        adjust(look);
    looks.Push(look);
    FrameBuffer& frame = *renderer.Targets().Lighting();
    const ViewportRect viewport {0, 0, width, height, 0.0f, 1.0f};
    renderer.PostProcessing()->Chain().Run(context, nullptr, frame.GetColourTextures()[0], frame.GetDepthTexture(),
                                           viewport, seconds, &camera);
    looks.Pop();
    context.SetFrameBuffer(nullptr);
}

// The bound read frame buffer's width x height pixels as RGB rows from the top.
inline std::vector<uint8_t> TestWorldReadPicture(int32_t width, int32_t height)
{
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<uint8_t> rows;
    rows.reserve(size_t(width) * size_t(height) * 3);
    for (int32_t y = height - 1; y >= 0; --y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t k = 0; k < 3; ++k)
                rows.push_back(rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(k)]);
    return rows;
}

} // namespace hvn
