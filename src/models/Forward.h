/*
 * Forward declares the model types so headers can name them without including their full
 * definitions.
 */
#pragma once

namespace hvn {

class Model;
class MeshPart;
class QuadBatchPart;
class PartOrder;
class PoseBuffer;
class Transformable;
class RenderObject;
struct BoneMap;
struct BoneVertexLists;
struct DrawRange;
struct MeshGeometry;
struct ModelPointRecord;
struct QuadGeometry;

} // namespace hvn
