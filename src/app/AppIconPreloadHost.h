#pragma once

#include "app/InventoryIconPreload.h"
#include "gl/DrawState.h"

namespace hvn {

class KilnApp;

// The inventory-icon warm-up over the running client: the definition registry says when it has
// settled and answers for items; the icons are drawn through the renderer's canvas by the
// interfaces' icon service. Until that service exists no component is made and remembered icons
// wait.
//
// Main thread only.
class AppIconPreloadHost final : public InventoryIconPreloadHost {
public:
    explicit AppIconPreloadHost(KilnApp& app) : m_app(app) {}

    bool DefinitionsSettled() override;
    ArchiveStatus FindItem(int32_t itemId) override;
    std::unique_ptr<InventoryIconComponent> CreateIconComponent() override;
    void PushClearedCanvasState() override;
    void PopCanvasState() override;

private:
    KilnApp& m_app;
    DrawState m_cleared;
    bool m_pushed = false;
};

} // namespace hvn
