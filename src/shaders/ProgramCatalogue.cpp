/*
 * Fills a fixed table with a vertex and a fragment source generator for each program kind and
 * answers lookups by kind. A generator ties a source function to two sets of effect ids, which
 * decide the #define lines its text can receive. Instance builds the shared table once and hands
 * it out as const. Vertex and Fragment go through Find, which holds the bounds check, and the
 * pointers they return stay owned by the table.
 */
#include "shaders/ProgramCatalogue.h"

#include "shaders/GeometryProgramSources.h"
#include "shaders/InterfaceProgramSources.h"
#include "shaders/ScreenProgramSources.h"

#include <initializer_list>

namespace hvn {

namespace {

// Lets the table below spell its masks as braced id lists. The count travels with the pointer, so
// an empty list passes a count of 0. A constant above 255 in the braces does not compile, since it
// would be narrowed to uint8_t.
ShaderEffectSet Ids(std::initializer_list<uint8_t> ids)
{
    return ShaderEffectSet::FromIdList(ids.begin(), ids.size());
}

std::unique_ptr<ShaderSourceGenerator> Cell(ShaderSourceFunction function, const ShaderEffectSet& first,
                                            const ShaderEffectSet& second)
{
    return std::make_unique<ShaderSourceGenerator>(function, first, second);
}

// Built during static initialisation, before main, so that no frame ever waits for it.
[[maybe_unused]] const ProgramCatalogue& g_builtAtStart = ProgramCatalogue::Instance();

}

const ProgramCatalogue& ProgramCatalogue::Instance()
{
    // A function-local static is built by the first call, and the language makes concurrent first
    // calls wait for it. A static initialiser elsewhere that calls this earlier therefore still
    // gets a finished table.
    static const ProgramCatalogue kCatalogue;
    return kCatalogue;
}

// Each stage's two masks are only ever used together: their union, met with a program's features,
// gives the #define lines of its source. Vertex before fragment, kind by kind.
ProgramCatalogue::ProgramCatalogue()
{
    // The index is the numeric value of ProgramKind, so e[6] must be Terrain. A new kind needs its
    // enum value, a larger kProgramKindCount and both cells here; a cell left out stays null and
    // its lookup answers null.
    Entry* e = m_entries;
    // For a program with features 7, 28 and 36, this vertex stage gets defines for 28 from the
    // first mask and 7 from the second, and none for 36, which is in neither. A source that starts
    // to test another effect's define needs that id added here.
    e[0].vertex = Cell(ModelGeometryVertexSource, Ids({28, 71, 73}),
                       Ids({7, 14, 25, 26, 41, 46, 51, 53, 57, 59, 67, 69, 70, 74, 77, 78}));
    e[0].fragment = Cell(ModelGeometryFragmentSource, Ids({28, 71}),
                         Ids({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22,
                              23, 24, 25, 26, 27, 29, 30, 31, 32, 33, 34, 35, 37, 41, 42, 45, 46, 47, 48, 49, 50, 51,
                              52, 53, 55, 57, 58, 59, 60, 61, 62, 64, 65, 73, 74, 77, 78, 81, 93, 95, 97, 102, 103}));
    e[1].vertex = Cell(ModelGeometryHighlightVertexSource, Ids({71}), Ids({59, 62, 67, 73, 77}));
    e[1].fragment = Cell(ModelGeometryHighlightFragmentSource, Ids({71}), Ids({26, 55, 58, 59, 62, 73, 93}));
    e[2].vertex = Cell(ModelGeometryNormalVertexSource, Ids({71}), Ids({57, 59, 62, 67, 73, 77}));
    e[2].fragment = Cell(ModelGeometryNormalFragmentSource, Ids({71}),
                         Ids({26, 55, 57, 58, 59, 62, 64, 65, 73, 82, 93, 102, 103}));
    // Id 71 sits in the second mask here and in the first for the kinds above. As just the union
    // counts, that makes no difference to the defines.
    e[3].vertex = Cell(ModelDepthVertexSource, Ids({}), Ids({59, 62, 67, 71, 73}));
    e[3].fragment = Cell(ModelDepthFragmentSource, Ids({}), Ids({55, 59, 61, 62, 73}));
    // Id 36 is listed for this kind alone, in both stages. Setting it for another kind adds no
    // define there.
    e[4].vertex = Cell(ModelPointLightShadowVertexSource, Ids({}), Ids({36, 59, 62, 67, 71, 73}));
    e[4].fragment = Cell(ModelPointLightShadowFragmentSource, Ids({}), Ids({36, 55, 59, 61, 62, 73}));
    // Billboards take GAMMA_CORRECT_INPUTS as the other world programs do: their vertex colours and
    // atlas texels are display values, and without it they alone would reach the linear scene unconverted.
    e[5].vertex = Cell(ModelBillboardVertexSource, Ids({71}), Ids({7, 19, 28, 46, 53, 67, 68, 69, 70, 77}));
    e[5].fragment = Cell(ModelBillboardFragmentSource, Ids({}), Ids({7, 28, 46, 53, 55, 60, 65}));
    e[6].vertex = Cell(TerrainVertexSource, Ids({71, 73}), Ids({2, 3, 4, 7, 20, 28, 29, 46, 53, 57, 59}));
    e[6].fragment = Cell(TerrainFragmentSource, Ids({28, 73}),
                         Ids({0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 27,
                              29, 30, 31, 32, 33, 34, 35, 37, 42, 46, 48, 50, 52, 53, 55, 57, 58, 59, 60, 63, 64, 65, 78,
                              79, 93, 97, 102, 105}));
    e[7].vertex = Cell(TerrainNormalVertexSource, Ids({71}), Ids({57, 59, 64}));
    e[7].fragment = Cell(TerrainNormalFragmentSource, Ids({71}), Ids({55, 57, 58, 59, 64, 65, 82, 102}));
    e[8].vertex = Cell(VertexColour3DVertexSource, Ids({71, 73}), Ids({}));
    e[8].fragment = Cell(VertexColour3DFragmentSource, Ids({73}), Ids({}));
    // The fragment stage of this kind has two empty masks, so no feature adds a define line to it.
    e[9].vertex = Cell(ShadowDepthVertexSource, Ids({71}), Ids({}));
    e[9].fragment = Cell(ShadowDepthFragmentSource, Ids({}), Ids({}));
    e[10].vertex = Cell(WaterVertexSource, Ids({71, 87}), Ids({7, 28, 29, 43, 44, 46, 53, 78, 79, 88, 90}));
    e[10].fragment = Cell(WaterFragmentSource, Ids({71}),
                          Ids({0,  1,  2,  6,  23, 28, 29, 31, 32, 33, 34, 37, 42, 43, 44,
                               46, 49, 53, 64, 65, 79, 80, 88, 89, 90, 91, 93, 94, 95}));
    e[11].vertex = Cell(ParticleVertexSource, Ids({71}), Ids({7, 28, 46, 53, 92}));
    e[11].fragment = Cell(ParticleFragmentSource, Ids({}),
                          Ids({7, 28, 29, 31, 32, 33, 34, 46, 48, 50, 53, 55, 60, 65, 71, 78, 92, 93, 95}));
    e[12].vertex = Cell(ParticleShadowVertexSource, Ids({71}), Ids({}));
    e[12].fragment = Cell(ParticleShadowFragmentSource, Ids({}), Ids({55}));
    // Id 72 is listed in the vertex masks of kinds 13 and 14 and nowhere else; neither of these
    // kinds lists 71.
    e[13].vertex = Cell(GuiVertexSource, Ids({72}), Ids({56, 73}));
    e[13].fragment = Cell(GuiFragmentSource, Ids({}), Ids({56, 66, 73}));
    e[14].vertex = Cell(VertexColour2DVertexSource, Ids({72}), Ids({73}));
    e[14].fragment = Cell(VertexColour2DFragmentSource, Ids({}), Ids({73}));
    // Empty masks mean no define lines, not a fixed text: SkyBoxVertexSource tests the effect set
    // itself and adds its scattering output when both effects it asks for are on.
    e[15].vertex = Cell(SkyBoxVertexSource, Ids({}), Ids({}));
    e[15].fragment = Cell(SkyBoxFragmentSource, Ids({}), Ids({28, 46, 47, 53, 75}));
    e[16].vertex = Cell(TextureCopyVertexSource, Ids({}), Ids({}));
    e[16].fragment = Cell(TextureCopyFragmentSource, Ids({}), Ids({}));
    // Three generator objects with one text: the occlusion programs share their vertex stage.
    e[17].vertex = Cell(OcclusionVertexSource, Ids({}), Ids({}));
    // Id 101 is listed for this blur alone; the two occlusion fragment stages that follow share
    // its other ids, 80 and 93.
    e[17].fragment = Cell(GeometryAwareBlurFragmentSource, Ids({}), Ids({80, 93, 101}));
    e[18].vertex = Cell(OcclusionVertexSource, Ids({}), Ids({}));
    e[18].fragment = Cell(HbaoFragmentSource, Ids({}), Ids({80, 93}));
    e[19].vertex = Cell(OcclusionVertexSource, Ids({}), Ids({}));
    e[19].fragment = Cell(SsaoFragmentSource, Ids({}), Ids({80, 93}));
    e[20].vertex = Cell(EnvironmentReflectionVertexSource, Ids({71}), Ids({67}));
    e[20].fragment = Cell(EnvironmentReflectionFragmentSource, Ids({}), Ids({38}));
    e[21].vertex = Cell(CubemapBlendVertexSource, Ids({}), Ids({}));
    e[21].fragment = Cell(CubemapBlendFragmentSource, Ids({}), Ids({}));
    e[22].vertex = Cell(ShadowCascadeSelectionVertexSource, Ids({}), Ids({}));
    e[22].fragment = Cell(ShadowCascadeSelectionFragmentSource, Ids({}), Ids({}));
    e[23].vertex = Cell(DeferredShadowsVertexSource, Ids({}), Ids({}));
    e[23].fragment = Cell(DeferredShadowsFragmentSource, Ids({28}), Ids({6, 29, 31, 32, 33, 34, 37, 71, 80, 93}));
    e[24].vertex = Cell(DepthDownsampleVertexSource, Ids({}), Ids({}));
    e[24].fragment = Cell(DepthDownsampleFragmentSource, Ids({}), Ids({80, 93}));
}

ProgramCatalogue::~ProgramCatalogue()
{
    // The test runs before the decrement, so the body sees 24 down to 0 and the unsigned counter
    // never indexes with a wrapped value. Resetting by hand keeps the order independent of how
    // Entry declares its members.
    for (size_t kind = kProgramKindCount; kind-- > 0;) {
        m_entries[kind].fragment.reset();
        m_entries[kind].vertex.reset();
    }
}

const ProgramCatalogue::Entry* ProgramCatalogue::Find(size_t kind) const
{
    // The index is unsigned, so one comparison is enough: 24 gives the last entry, 25 gives null,
    // and a negative number converted to size_t is far above the limit.
    return kind < kProgramKindCount ? &m_entries[kind] : nullptr;
}

const ShaderSourceGenerator* ProgramCatalogue::Vertex(size_t kind) const
{
    // The entry may be null, so it is tested before its generator is read. Callers have to test
    // the result in turn when the kind comes from stored data.
    const Entry* entry = Find(kind);
    return entry ? entry->vertex.get() : nullptr;
}

const ShaderSourceGenerator* ProgramCatalogue::Fragment(size_t kind) const
{
    const Entry* entry = Find(kind);
    return entry ? entry->fragment.get() : nullptr;
}

}
