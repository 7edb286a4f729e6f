/*
 * Gives each test a fresh world to put placed objects into and takes it down again. SetUp builds
 * the scene, fills the record source, opens the definition manager over it and installs the
 * recording audio as the emitters' backend. A test then passes a result of `Definition` to
 * `Place`, which joins a new node, the definition, the variables and a finished model into one
 * object. The fixture keeps a reference to it too, so a test that wants the object destroyed must
 * also clear `objects`. TearDown lets the objects go first, while the backend and the scene are
 * still there.
 */
#pragma once
// A scene of 3 x 3 squares with a settled flat terrain in square (0, 0), a scenery manager over an
// in-memory source (id i answers value 196 = i), placed objects with finalised one-part models and
// a recording audio side for their voices.

#include "GroundSceneFixture.h"
#include "definitions/FakeRecordSource.h"

#include "core/HeapShared.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/VariableReader.h"
#include "models/Model.h"
#include "models/ModelPools.h"
#include "scene/PlacedObject.h"
#include "scene/PlacementRecord.h"
#include "scene/SoundEmitterBackend.h"

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace hvn {

struct FakeVariables final : VariableReader {
    std::map<int32_t, int32_t> values;
    // An id that was not set reads as 0, and asking for it does not add it to the map.
    int32_t VariableValue(int32_t id) override { return values.contains(id) ? values[id] : 0; }
    int32_t VariableBitValue(int32_t) override { return 0; }
};

// Voices are records of this backend; the emitter only ever hands their addresses back.
class RecordingAudio final : public SoundEmitterBackend {
public:
    // `state` starts at 4; a fade sets 5, a stop 6 and `FinishAll` 7. `UpdateEmitterVoice` answers
    // false for 6 and 7, so a fading voice still counts as playing.
    struct Voice {
        EmitterSound sound;
        int32_t state { 4 };
        float gain { 1.0f };
        bool faded { false };
    };
    // The address must have come from `PlayEmitterSound`; nothing is checked here, not even for
    // null.
    static Voice& Of(AudioVoice* voice) { return *reinterpret_cast<Voice*>(voice); }

    AudioVoice* PlayEmitterSound(SoundEmitter&, const EmitterSound& sound) override
    {
        voices.push_back({sound});
        return reinterpret_cast<AudioVoice*>(&voices.back());
    }
    void StopEmitterVoice(SoundEmitter&, AudioVoice* voice) override { Of(voice).state = 6; }
    void HandOverVoice(SoundEmitter&, AudioVoice*) override {}
    bool UpdateEmitterVoice(SoundEmitter&, AudioVoice* voice, const Vector3f&) override
    {
        return Of(voice).state != 6 && Of(voice).state != 7;
    }
    bool DescribeVoice(const AudioVoice* voice, EmitterVoiceInfo& out) const override
    {
        const Voice& v = *reinterpret_cast<const Voice*>(voice);
        out = {v.sound.id, v.sound.kind, v.state, v.gain};
        return true;
    }
    void StopVoiceInSlot(SoundEmitter&, AudioVoice* voice) override { Of(voice).state = 6; }
    void FadeOutEmitterVoice(SoundEmitter&, AudioVoice* voice) override
    {
        Of(voice).faded = true;
        Of(voice).state = 5;
    }
    int32_t ListenerLevel() const override { return 0; }
    bool IsOwnSound(int32_t) const override { return false; }
    bool IsFocusSound(int32_t) const override { return false; }
    float GroupVolume(int32_t) const override { return 1.0f; }

    // Ends every voice (as the mixer would once they played out).
    void FinishAll()
    {
        // Voices already stopped or fading become 7 as well.
        for (Voice& voice : voices)
            voice.state = 7;
    }

    // A deque, because adding at its end leaves the existing elements where they are: voice
    // addresses handed out earlier stay good while new voices are added.
    std::deque<Voice> voices;
};

class PlacedObjectFixture : public GroundSceneFixture {
protected:
    void SetUp() override
    {
        GroundSceneFixture::SetUp();
        scene = NewScene();
        ASSERT_TRUE(scene);
        // Ids 0 to 15 get records, so tests keep their definition ids in that range.
        for (uint32_t id = 0; id < 16; ++id)
            source.Put(0, id, {196, uint8_t(id), 0});
        sceneryManager = std::make_unique<SceneryDefinitionManager>(DefinitionCacheKind::Lru, &source, &archive,
                                                             &descriptor, 0, &language);
        // The backend is a plain pointer to a member of this fixture, so TearDown has to take it
        // out again before the fixture ends.
        SoundEmitter::SetBackend(&audio);
    }
    void TearDown() override
    {
        objects.clear();
        SoundEmitter::SetBackend(nullptr);
        PlacedObjectHooks::Installed() = {};
        scene = SceneRef();
        GroundSceneFixture::TearDown();
    }

    SharedPtr<SceneryDefinition> Definition(int32_t id, int32_t sizeX = 1, int32_t sizeZ = 1)
    {
        SharedPtr<SceneryDefinition> definition = MakeDefinition<SceneryDefinition>(sceneryManager.get(), id);
        definition->sizeX = sizeX;
        // The second ground extent is stored in `sizeY`, although the parameter calls it z.
        definition->sizeY = sizeZ;
        return definition;
    }
    static SharedPtr<Model> FinalisedModel()
    {
        SharedPtr<Model> model = MakeHeapShared<Model>();
        model->state = ModelState::Finalised;
        model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
        return model;
    }
    // A placed object of `definition` at tile (x, z) of `level`, made from a placement (with the
    // record when one is given), its node owned, with a finalised model.
    SharedPtr<PlacedObject> Place(const SharedPtr<SceneryDefinition>& definition, int32_t level, uint8_t type,
                                  uint8_t rotation, int32_t x, int32_t z, SharedPtr<PlacementRecord> record = {})
    {
        PlacedObject::Values values;
        values.placement.shape = type;
        values.placement.rotation = rotation;
        values.tileX = x;
        values.tileZ = z;
        SceneNode* node = AllocateSceneNode();
        SharedPtr<PlacedObject> object = PlacedObject::Create(node, scene, level, definition ? definition->Id() : -1,
                                                              values, std::move(record), {}, true);
        node->owner = object.Get();
        object->SetBaseDefinition(definition);
        object->SetRegistry(nullptr, &variables);
        object->mainModel.Assign(FinalisedModel());
        objects.push_back(object);
        return object;
    }

    SceneRef scene;
    uint32_t language { 0 };
    test::FakeRecordSource source;
    ArchiveHandle archive;
    DefinitionTypeDescriptor descriptor {6, 8};
    // Declared after the source, archive, descriptor and language it was given pointers to, so it
    // is destroyed before them.
    std::unique_ptr<SceneryDefinitionManager> sceneryManager;
    FakeVariables variables;
    RecordingAudio audio;
    std::vector<SharedPtr<PlacedObject>> objects;
};

} // namespace hvn
