#pragma once

#include "core/SharedPtr.h"
#include "handlers/TargetedInterfaceLinks.h"
#include "script/ScriptVMState.h"

#include <functional>

namespace hvn {

class Character;
class SceneEntity;
class ScriptRunner;

// A character the server attached an interface to, as the subject of its trigger run: kind 1 a
// non-player character, 2 a player, with its index. It holds the character, so the character
// stays while the run uses it even when the world drops it. Main thread only.
class TargetCharacterSubject final : public ScriptSubject {
public:
    TargetCharacterSubject(int32_t kind, int32_t index, SharedPtr<Character> character)
        : m_kind(kind), m_index(index), m_character(std::move(character))
    {
    }
    [[nodiscard]] int32_t Kind() const override { return m_kind; }
    [[nodiscard]] int32_t EntityIndex() const override { return m_index; }
    [[nodiscard]] const SharedPtr<Character>& Held() const { return m_character; }
    [[nodiscard]] bool IsSceneEntity() const override { return true; }
    // A non-player character's active definition name; a player has no definition.
    [[nodiscard]] bool DefinitionName(String& name) const override;
    // A player's display name, a non-player character's name.
    [[nodiscard]] bool DisplayText(String& text) const override;
    [[nodiscard]] bool ScriptFlag() const override;
    void SetScriptFlag(bool flag) override;
    [[nodiscard]] bool WorldPosition(float& x, float& y, float& z) const override;
    [[nodiscard]] bool WorldBox(std::array<float, 6>& box) const override;

private:
    int32_t m_kind;
    int32_t m_index;
    SharedPtr<Character> m_character;
};

// A scene entity other than a character as a run's subject: a scenery object (its entity kind 0)
// or an item pile (kind 3), held by reference like the characters. A scenery object answers its
// current definition's name and keeps a script flag; a pile has neither. Main thread only.
class TargetSceneSubject final : public ScriptSubject {
public:
    TargetSceneSubject(SharedPtr<SceneEntity> entity, int32_t kind);
    ~TargetSceneSubject() override;
    [[nodiscard]] int32_t Kind() const override { return m_kind; }
    [[nodiscard]] bool IsSceneEntity() const override { return true; }
    [[nodiscard]] bool DefinitionName(String& name) const override;
    [[nodiscard]] bool ScriptFlag() const override;
    void SetScriptFlag(bool flag) override;
    [[nodiscard]] bool WorldPosition(float& x, float& y, float& z) const override;
    [[nodiscard]] bool WorldBox(std::array<float, 6>& box) const override;
    [[nodiscard]] const SharedPtr<SceneEntity>& Held() const { return m_entity; }

private:
    SharedPtr<SceneEntity> m_entity;
    int32_t m_kind;
};

// Runs the trigger scripts of the interfaces the server attached to world targets, on the
// application's script runner: the script of (trigger, interface id, any category) with the
// target's argument as int local 0 and a limit of 500,000 instructions. A run only starts while
// the runner is idle (nothing executing, nothing suspended) and the script is loaded; otherwise
// that check's run is dropped, as the link is checked again on the next pass. A character or
// player target goes into the run's subject slot 1 (the character slot), so the trigger script's
// subject operations find it; the slot is emptied when the run ends.
//
// Main thread only.
class AppTargetTriggers final : public TargetTriggerRunner {
public:
    // The runner is asked for on every run, as the script machine is made after the handlers;
    // null: nothing runs.
    // What a target gives the run as its subject; empty, or an answer of null: no subject.
    using SubjectOf = std::function<SharedPtr<ScriptSubject>(const WorldTargetQuery&)>;

    explicit AppTargetTriggers(std::function<ScriptRunner*()> runner, SubjectOf subject = {})
        : m_runner(std::move(runner)), m_subject(std::move(subject))
    {
    }

    void RunTargetTrigger(int32_t trigger, int32_t subject, int32_t argument,
                          const WorldTargetQuery& target) override;

private:
    std::function<ScriptRunner*()> m_runner;
    SubjectOf m_subject;
};

} // namespace hvn
