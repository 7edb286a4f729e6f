/*
 * Drops a job's output reference before its input, and hands the request's input to the job only
 * for the kinds listed in the switch.
 */
#include "assets/AssetJob.h"

#include "assets/AssetRequest.h"

namespace hvn {

AssetJob::~AssetJob()
{
    m_output.Reset();
    m_input.Reset();
}

void AssetJob::ConnectInput(const SharedPtr<AssetObject>& requestJobInput)
{
    switch (Kind()) {
    case AssetKind::kMeshBuild:
    case AssetKind::kPlacedScenery:
    case AssetKind::kGroundFit:
    case AssetKind::kTerrainBuild:
    case AssetKind::kSceneObjectData:
    case AssetKind::kModel:
        m_input = requestJobInput;
        return;
    default:
        return;
    }
}

} // namespace hvn
