/*
 * Names scene types so that headers can use pointers and references without including their
 * definitions.
 */
#pragma once

namespace hvn {

class SceneEntity;
class SceneNode;
class SceneNodePools;
class SceneView;
class SoundEmitter;
class SoundEmitterBackend;
class VoiceOwner;
class CompletionTicketRegistry;
class ObjectEntity;
class PlacementRecord;
class PlacementTarget;
class Scene;
struct CompletionTicket;

} // namespace hvn
