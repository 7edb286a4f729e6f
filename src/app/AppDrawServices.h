#pragma once

#include "ui/DrawServices.h"

#include <cstdint>
#include <memory>

namespace hvn {

class AppItemIcons;
class AppModelSources;
class ModelSpriteRenderer;
class InterfaceManager;
class ItemLabelDefinitions;
struct Subsystems;

// What the application's components draw with: fonts from the process's font cache, the sprite
// atlas and the definition language of the subsystems, item texts from the item definitions, the
// device's largest texture side, the manager's target mode and the current world's web address.
// Everything is read when asked, so a font cache or atlas made (or remade) after this object is
// found on the next frame.
//
// Main thread only.
class AppDrawServices final : public DrawServices {
public:
    // All three are borrowed and outlive this object.
    AppDrawServices(const Subsystems& subsystems, const InterfaceManager& manager, const ItemLabelDefinitions& items);
    ~AppDrawServices();
    AppDrawServices(const AppDrawServices&) = delete;
    AppDrawServices& operator=(const AppDrawServices&) = delete;

    [[nodiscard]] Font* GetFont(int32_t fontId) override;
    // The font of the registry's default-interface definition; null while there is none, its
    // font id is -1 or the font is not loaded.
    [[nodiscard]] Font* DefaultInterfaceFont() override;
    [[nodiscard]] SpriteAtlas* Atlas() override;
    // The item icons drawn from the items' models; null until the renderer, the atlas, the
    // registry and the model archive are there.
    [[nodiscard]] ObjectSprites* Icons() override;
    // The models of the interfaces' model components, from the registry and the models archive.
    [[nodiscard]] ModelSourceHost* ModelSources() override;
    // The model pictures of the current renderer; null while there is none.
    [[nodiscard]] ModelSpriteRenderer* ModelSprites() override;
    [[nodiscard]] int32_t Language() const override;
    [[nodiscard]] String ItemText(int32_t itemId, int32_t count) override;
    [[nodiscard]] bool ItemStackable(int32_t itemId, int32_t count) const override;
    [[nodiscard]] uint32_t MaxTextureSize() const override;
    [[nodiscard]] bool TargetMode(String& verb, String& name) const override;
    // The registry's three item-count colours (archive 28's group 3), as 0xRRGGBB; white until
    // the registry has read them.
    [[nodiscard]] uint32_t CountColour(int32_t index) const override;
    // The base URL of the current game endpoint; empty until there is one.
    [[nodiscard]] String WebBaseUrl() const override;

private:
    const Subsystems& m_subsystems;
    const InterfaceManager& m_manager;
    const ItemLabelDefinitions& m_items;
    std::unique_ptr<AppItemIcons> m_icons;
    std::unique_ptr<AppModelSources> m_modelSources;
    std::unique_ptr<ModelSpriteRenderer> m_modelSprites;
};

} // namespace hvn
