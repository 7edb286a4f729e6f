// The application's asset request queue: made with the subsystems, stepped once per tick.
#include "app/KilnApp.h"

#include "assets/AssetRequestQueue.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/water/WaterEnvironmentRequester.h"

namespace hvn {

bool KilnApp::CreateAssetQueue()
{
    // A second creation replaces the first: the old queue stops and joins its workers first.
    if (m_subsystems.waterEnvironments)
        m_subsystems.waterEnvironments->SetQueue(nullptr);
    m_subsystems.assetQueue.reset();
    // The registry joins the queue when it is made, if it comes later (CreateDefinitions).
    m_subsystems.assetQueue =
        AssetRequestQueue::Create(m_subsystems.archiveStore.get(), m_subsystems.definitions.get());
    if (!m_subsystems.assetQueue)
        return false;
    // A frame gives the requests' main-thread steps a tenth of itself, at most a millisecond;
    // the rest wait a frame.
    m_subsystems.assetQueue->SetProcessBudget(AssetRequestQueue::kFrameProcessBudget);
    m_subsystems.assetQueue->SetFrameShare(AssetRequestQueue::kFrameSharePercent);
    // The requester stays the same object: the scenes made later keep pointing at it.
    if (m_subsystems.waterEnvironments)
        m_subsystems.waterEnvironments->SetQueue(m_subsystems.assetQueue.get());
    else
        m_subsystems.waterEnvironments = std::make_unique<WaterEnvironmentRequester>(m_subsystems.assetQueue.get());
    return true;
}

void KilnApp::UpdateAssetQueue()
{
    if (!m_subsystems.assetQueue)
        return;
    // Finished builds are applied only while the main context is live (not during a device
    // reset); without a device the queue runs.
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device ? device->MainContext() : nullptr;
    if (context != nullptr && !context->IsLive())
        return;
    m_subsystems.assetQueue->Update();
    if (m_subsystems.waterEnvironments)
        m_subsystems.waterEnvironments->Pump();
}

} // namespace hvn
