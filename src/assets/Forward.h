#pragma once

namespace hvn {

class AssetJob;
class AssetJobScheduler;
class AssetObject;
class AssetRequest;
class AssetRequestQueue;
class LockedPayload;
struct AssetRef;

// The definition registry lives in a library of its own; requests only pass it on.
class ConfigDefinitions;

} // namespace hvn
