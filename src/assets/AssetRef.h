#pragma once

#include "assets/AssetJob.h"
#include "assets/AssetRequest.h"
#include "core/SharedPtr.h"

namespace hvn {

// The work item that travels between the queue and the workers: the request and its job.
struct AssetRef {
    SharedPtr<AssetRequest> request;
    SharedPtr<AssetJob> job;

    // Releases the job first, then the request.
    void Reset()
    {
        job.Reset();
        request.Reset();
    }
};

} // namespace hvn
