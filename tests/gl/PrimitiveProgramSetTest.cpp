#include "gl/PrimitiveProgramSet.h"

#include "MainContextFixture.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace hvn {
namespace {

class PrimitiveProgramSetTest : public test::MainContextFixture {
protected:
    void TearDown() override
    {
        PrimitiveProgramSet::Destroy();
        MainContextFixture::TearDown();
    }
};

constexpr std::array<int32_t, 7> kGated {4, 6, 7, 8, 10, 13, 16};

bool IsGated(int32_t index)
{
    return std::find(kGated.begin(), kGated.end(), index) != kGated.end();
}

TEST_F(PrimitiveProgramSetTest, EveryAvailableProgramLinksAndGatedOnesStayEmpty)
{
    ASSERT_TRUE(device->Caps().multisampleTextures);
    ASSERT_TRUE(device->Caps().textures3D);
    PrimitiveProgramSet* set = PrimitiveProgramSet::Create();
    ASSERT_NE(set, nullptr);
    for (int32_t i = 0; i < PrimitiveProgramSet::kProgramCount; ++i) {
        SCOPED_TRACE(PrimitiveProgramSet::ProgramName(i));
        ShaderProgram& program = set->Program(i);
        EXPECT_EQ(program.DebugName(), PrimitiveProgramSet::ProgramName(i));
        bool available = !(i == 8 && !device->Caps().integerTextures) && !(i == 10 && !device->Caps().shaderDepthCopy) &&
                         !(i == 6 && !device->Caps().textureArrays);
        EXPECT_EQ(program.ProgramState(), available ? ShaderProgram::kReady : ShaderProgram::kEmpty);
        if (available) {
            EXPECT_EQ(glGetAttribLocation(program.Name(), "aPos"), 0);
        }
    }
    EXPECT_EQ(glGetAttribLocation(set->Program(9).Name(), "aTexBlendWeights"), 5);

    // A device reset empties every program and builds them again under the same indices.
    device->NotifyDeviceReset(0);
    for (int32_t i = 0; i < PrimitiveProgramSet::kProgramCount; ++i)
        EXPECT_EQ(set->Program(i).ProgramState(), ShaderProgram::kEmpty) << i;
    device->NotifyDeviceReset(1);
    EXPECT_EQ(set->Program(2).ProgramState(), ShaderProgram::kReady);
}

TEST_F(PrimitiveProgramSetTest, WithoutTheCapabilitiesTheGatedProgramsStayEmpty)
{
    DeviceCapabilities caps = device->Caps();
    caps.multisampleTextures = false;
    caps.textureArrays = false;
    caps.imageLoadStore = false;
    caps.integerTextures = false;
    caps.depthTextures = false;
    caps.shaderDepthCopy = false;
    caps.textures3D = false;
    device->SetCaps(caps);
    PrimitiveProgramSet* set = PrimitiveProgramSet::Create();
    ASSERT_NE(set, nullptr);
    for (int32_t i = 0; i < PrimitiveProgramSet::kProgramCount; ++i) {
        EXPECT_EQ(set->Program(i).ProgramState(), IsGated(i) ? ShaderProgram::kEmpty : ShaderProgram::kReady)
            << PrimitiveProgramSet::ProgramName(i);
    }
}

#if defined(KILN_GLSLANG_VALIDATOR)
// An independent GLSL front end accepts every text, so the texts do not lean on one driver.
TEST_F(PrimitiveProgramSetTest, AnIndependentCompilerAcceptsEveryText)
{
    for (int32_t i = 0; i < PrimitiveProgramSet::kProgramCount; ++i) {
        for (int stage = 0; stage < 2; ++stage) {
            SCOPED_TRACE(testing::Message() << PrimitiveProgramSet::ProgramName(i) << (stage == 0 ? " vert" : " frag"));
            std::string path = ::testing::TempDir() + "prim" + std::to_string(i) + (stage == 0 ? ".vert" : ".frag");
            {
                std::ofstream file(path);
                file << (stage == 0 ? PrimitiveProgramSet::VertexText(i) : PrimitiveProgramSet::FragmentText(i));
            }
            std::string command = std::string(KILN_GLSLANG_VALIDATOR) + " " + path + " > /dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
            std::remove(path.c_str());
        }
    }
}
#endif

}
}
