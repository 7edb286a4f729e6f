#pragma once

#include <memory>

namespace hvn {

class ObjectSprites;
class ObjectSpriteService;
class Renderer;
class SpriteAtlas;
struct Subsystems;

// The interfaces' item icons: an object-sprite service over the renderer's icon host, whose items
// come from the definition registry and whose models are built by the asset queue from the models
// archive. Made when first asked for once the renderer, the interface atlas, the registry, the
// asset queue and the archive store all exist, and made again when the renderer or the atlas was
// replaced. Icons it draws anew (without the player's appearance) are reported to the
// application's icon list.
//
// Main thread only.
class AppItemIcons {
public:
    // Borrowed; outlives this object.
    explicit AppItemIcons(const Subsystems& subsystems);
    ~AppItemIcons();
    AppItemIcons(const AppItemIcons&) = delete;
    AppItemIcons& operator=(const AppItemIcons&) = delete;

    // Null while something the icons need is missing.
    [[nodiscard]] ObjectSprites* Icons();

private:
    class Host;

    const Subsystems& m_subsystems;
    // What the service was made over, to notice a replacement.
    const Renderer* m_renderer = nullptr;
    const SpriteAtlas* m_atlas = nullptr;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<ObjectSpriteService> m_service;
};

} // namespace hvn
