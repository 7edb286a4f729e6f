#pragma once

#include "gl/MainContextFixture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayoutRegistry.h"
#include "shaders/ShaderEffectSet.h"
#include "shaders/UniformBlockBinder.h"
#include "gl/VertexAttributeLists.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hvn::test {

// Two fragment texts of equal FNV-1 hash (0x785cf680), found by tools/fnv1_collision.py.
inline const std::string kCollidingRed = "#version 140\nout vec4 fragColour;\n// 76600\n"
                                         "void main() { fragColour = vec4(1.0, 0.0, 0.0, 1.0); }\n";
inline const std::string kCollidingGreen = "#version 140\nout vec4 fragColour;\n// 106699\n"
                                           "void main() { fragColour = vec4(0.0, 1.0, 0.0, 1.0); }\n";
inline const std::string kQuadVertex = "#version 140\nin vec3 aPos;\nin vec2 aTexCoord;\nout vec2 vTexCoord;\n"
                                       "void main() { vTexCoord = aTexCoord; gl_Position = vec4(aPos, 1.0); }\n";

// Small programs by kind for the caches: the fragment colour depends on the kind and on effect 0
// alone, so sets that differ only in other effects give identical texts. Kind 7 does not
// compile; kinds 20 and 21 have texts of one hash; kinds from 25 on have no texts. Counts its
// calls.
struct SmallProgramTexts {
    static constexpr uint32_t kBrokenKind = 7;
    static constexpr uint32_t kRedKind = 20;
    static constexpr uint32_t kGreenKind = 21;

    int calls = 0;

    bool operator()(uint32_t kind, const ShaderEffectSet& effects, std::string& vertex, std::string& fragment)
    {
        ++calls;
        if (kind >= 25)
            return false;
        vertex = kQuadVertex;
        if (kind == kRedKind || kind == kGreenKind) {
            fragment = kind == kRedKind ? kCollidingRed : kCollidingGreen;
            return true;
        }
        if (kind == kBrokenKind) {
            fragment = "#version 140\nthis is not a shader\n";
            return true;
        }
        fragment = "#version 140\nin vec2 vTexCoord;\nout vec4 colour;\nvoid main() { colour = vec4("
            + std::to_string(kind) + ".0 / 32.0, " + (effects.Has(0) ? "1.0" : "0.0") + ", vTexCoord); }\n";
        return true;
    }
};

// Every block binding asked for, in order.
class RecordingBinder final : public UniformBlockBinder {
public:
    void BindUniformBlocks(uint32_t effectId, ShaderProgram& program) override { calls.emplace_back(effectId, &program); }

    [[nodiscard]] std::vector<uint32_t> Ids() const
    {
        std::vector<uint32_t> ids;
        for (const auto& call : calls)
            ids.push_back(call.first);
        return ids;
    }

    std::vector<std::pair<uint32_t, ShaderProgram*>> calls;
};

inline ShaderEffectSet Effects(std::initializer_list<size_t> ids)
{
    ShaderEffectSet set;
    for (size_t id : ids)
        set.Set(id);
    return set;
}

// A device whose main context is a direct context on the test's thread, with uniform buffers,
// and a vertex-format registry holding the position and texture-coordinate format.
class ProgramCacheFixture : public MainContextFixture {
protected:
    void SetUp() override
    {
        MainContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        SetUniformBuffers(true);
        layout.Assign(PositionTexCoordAttributes.data(), int32_t(PositionTexCoordAttributes.size()));
        VertexLayoutRegistry::CreateInstance().Register(layout);
    }

    void TearDown() override
    {
        VertexLayoutRegistry::DestroyInstance();
        MainContextFixture::TearDown();
    }

    void SetUniformBuffers(bool on)
    {
        DeviceCapabilities caps = device->Caps();
        caps.uniformBuffers = on;
        device->SetCaps(caps);
    }

    VertexAttributeSet layout;
};

}
