/*
 * Stands in for both sides the component index talks to, so a test can run the real index and then
 * read back what it did. The index asks IndexHost for a component by uid, and the calls it makes
 * on that StandInComponent end up as text lines in the log, in call order. Getters answer from
 * public fields that a test presets, while variables, notifications and world targets collect in
 * the host. The clock is a plain field too, so time moves just when a test moves it.
 */
#pragma once
// A component and a host for the component index that record what the index did through them.

#include "core/String.h"
#include "net/ServerConnection.h"
#include "vars/ChangeableComponent.h"
#include "vars/ComponentIndex.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kiln_test {

using hvn::AnyCoord;
using hvn::ChangeableComponent;
using hvn::ComponentIndexHost;
using hvn::ServerConnection;
using hvn::SharedPtr;
using hvn::String;
using hvn::VarDomain;
using hvn::VarRef;
using hvn::VarTypeRegistry;

// An interface component that records what the queue did to it.
class StandInComponent : public ChangeableComponent {
public:
    explicit StandInComponent(uint8_t componentType)
        : type(componentType)
    {
    }
    uint8_t Type() const override { return type; }
    void SetText(const String& t) override { Note("text " + std::string(t.CStr())); }
    void SetInputText(const String& t) override { Note("input " + std::string(t.CStr())); }
    ModelValues Model() const override { return model; }
    // Stored without a log line, as is the placement, so a test checks the fields for these two
    // and the log for the rest.
    void SetModel(const ModelValues& v) override { model = v; }
    // Counted rather than logged, because one model change can release several times and tests
    // check the number.
    void ReleaseBuiltModel() override { ++releases; }
    void ClearBuiltModel() override { Note("clear model"); }
    int32_t AnimationId() const override { return animation; }
    void RestartAnimation(int32_t id) override
    {
        animation = id;
        Note("animation " + std::to_string(id));
    }
    void SetColour(uint32_t c) override { Note("colour " + std::to_string(c)); }
    void SetChildFlag(bool on) override { Note(std::string("child ") + (on ? "1" : "0")); }
    void SetView(int32_t a, int32_t b, int32_t scale) override
    {
        Note("view " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(scale));
    }
    int32_t ModelReference() const override { return modelReference; }
    int32_t OptionalSize() const override { return optionalSize; }
    int32_t Width() const override { return width; }
    void SetViewOffsets(uint32_t a, uint32_t b, int32_t third) override
    {
        Note("offsets " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(third));
    }
    void SetFirstTypeValue(int32_t v) override { Note("first " + std::to_string(v)); }
    void SetSecondTypeValue(int32_t v) override { Note("second " + std::to_string(v)); }
    Placement GetPlacement() const override { return placement; }
    void SetPlacement(const Placement& p) override { placement = p; }
    void NotifyChanged() override { Note("changed"); }
    int32_t ScrollY() const override { return scrollY; }
    // With a view height of 100 this gives a largest scroll position of 300 - 100 = 200, which the
    // scroll tests expect.
    int32_t ContentHeight() const override { return 300; }
    int32_t ViewHeight() const override { return 100; }
    void SetScrollY(int32_t y) override
    {
        scrollY = y;
        Note("scroll " + std::to_string(y));
    }
    void SetGraphic(int32_t id) override { Note("graphic " + std::to_string(id)); }
    void SetFont(int32_t id) override { Note("font " + std::to_string(id)); }
    void SetSubstitution(int32_t slot, int32_t a, int32_t b) override
    {
        Note("slot " + std::to_string(slot) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    void SetModelTriple(int32_t a, int32_t b, int32_t c) override
    {
        Note("triple " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    }
    void SetTextFlag(bool on) override { Note(std::string("text flag ") + (on ? "1" : "0")); }
    void SetGraphicFlag(bool on) override { Note(std::string("graphic flag ") + (on ? "1" : "0")); }
    void SetTextSecondFlag(bool on) override { Note(std::string("second flag ") + (on ? "1" : "0")); }

    void Note(const std::string& line) { log.push_back(line); }

    uint8_t type;
    // Starting id, type and third value; a test that sends the same number for one of them expects
    // no release for it.
    ModelValues model {7, 1, 0};
    int32_t releases = 0;
    // A change to animation 5 is therefore a repeat on a fresh component and must not restart
    // anything.
    int32_t animation = 5;
    int32_t modelReference = 0;
    int32_t optionalSize = 0;
    // Divides the view scale: a sent scale of 100 arrives as 100 x 32 / 64 = 50.
    int32_t width = 64;
    Placement placement;
    int32_t scrollY = 50;
    std::vector<std::string> log;
};

class IndexHost : public ComponentIndexHost {
public:
    // An unregistered uid gives null, which is how tests present a component that does not exist.
    ChangeableComponent* FindComponent(int32_t uid) override
    {
        auto it = components.find(uid);
        return it == components.end() ? nullptr : it->second;
    }
    // While definitions are loaded, any id resolves to a variable of type 0. Clearing the flag
    // makes every lookup fail and leaves out untouched.
    bool FindVariable(int32_t id, VarRef& out) override
    {
        if (!definitionsLoaded)
            return false;
        out = VarRef {};
        out.id = id;
        out.type = VarTypeRegistry::Type0();
        return true;
    }
    VarDomain* SyncedVars() override { return &vars; }
    void NoteVariableChanged(int32_t ring, int32_t id) override { notified.push_back({ring, id}); }
    // Keeps three numbers per call. The 64-bit selector is rounded to float, so an expected value
    // has to go through the same conversion to compare equal.
    void SetWorldTarget(const AnyCoord& source, uint64_t selector, const AnyCoord& target) override
    {
        worldTargets.push_back({source.x, float(selector), target.x});
    }
    SharedPtr<ServerConnection> ActiveConnection() override { return connection; }
    uint64_t NowMilliseconds() const override { return now; }

    // Pointers to components the tests own; one must stay alive for as long as the index may look
    // its uid up.
    std::map<int32_t, ChangeableComponent*> components;
    bool definitionsLoaded = true;
    VarDomain vars;
    std::vector<std::pair<int32_t, int32_t>> notified;
    std::vector<std::vector<float>> worldTargets;
    SharedPtr<ServerConnection> connection;
    // Starts above zero, and expiry times are computed from it: a touch made at 10000 expires at
    // 10500.
    uint64_t now = 10000;
};

} // namespace kiln_test
