/*
 * Holds the set-up of a draw pass and the default answers of the drawing services. A pass reads
 * the atlas and the dragged component once, at construction, so later changes to either do not
 * reach it; null services give a null atlas.
 */
#include "ui/DrawServices.h"

#include "ui/ComponentDraw.h"

#include "textures/TextureManager.h"

namespace hvn {

DrawPass::DrawPass(Canvas2D& canvasRef, ChildDrawer& childDrawer, DrawServices* drawServices)
    : canvas(canvasRef)
    , children(childDrawer)
    , services(drawServices)
    , atlas(drawServices != nullptr ? drawServices->Atlas() : nullptr)
    , dragged(childDrawer.DraggedComponent())
{
}

uint32_t DrawServices::CountColour(int32_t index) const
{
    // Without a registry every count is white.
    (void)index;
    return 0xFFFFFFFFu;
}

bool DrawServices::UploadWebImage(const uint8_t* bytes, size_t size, SharedPtr<GpuTexture>& texture)
{
    return TextureManager::ComponentTextureFromPng(bytes, size, texture);
}

const char* LoadingMessage(int32_t language)
{
    switch (language) {
    case 0: return "Loading - please wait.";
    case 1: return "Ladevorgang - bitte warte.";
    case 2: return "Chargement en cours. Veuillez patienter.";
    case 3: return "Carregando. Aguarde.";
    case 6: return "Cargando. Por favor, espera.";
    // Languages 4 and 5 also land here; callers get an empty string, not null.
    default: return "";
    }
}

} // namespace hvn
