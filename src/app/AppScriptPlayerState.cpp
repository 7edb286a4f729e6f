/*
 * Fills the callbacks through which scripts reach the rest of the client. The callbacks that need
 * a subsystem capture the subsystems by reference and test its pointer at the call, so an absent
 * one gives null, false or an empty value, or the call does nothing. The subsystems must therefore
 * outlive the script states. ConnectScriptClientState also makes two objects that scripts and
 * application share, before the callbacks that use them can run.
 */
#include "app/AppScriptPlayerState.h"

#include "app/LoadingScreen.h"
#include "app/Subsystems.h"
#include "console/ClientConsole.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/VariableDefinition.h"
#include "gl/RenderDevice.h"
#include "handlers/HandlerContext.h"
#include "login/LoginManager.h"
#include "login/PlayerRecords.h"
#include "renderer/Renderer.h"
#include "scene/SceneManager.h"
#include "script/ScriptClientState.h"
#include "script/ScriptPlayerState.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteCache.h"
#include "ui/InterfaceImageSequence.h"
#include "vars/GroupState.h"
#include "vars/VarDomain.h"

namespace hvn {

void ConnectScriptPlayerState(ScriptPlayerState& player, Subsystems& s)
{
    // The session flag a game login sets for a members' world; none before the first login.
    player.membersWorld = [&s] { return s.playerRecords && s.playerRecords->player && s.playerRecords->flags.flagA; };
    player.serverSlots = [&s]() -> const ServerSlotTable* {
        return s.handlerContext ? &s.handlerContext->serverSlots : nullptr;
    };
    player.group = [&s]() -> GroupState* { return s.groupState.get(); };
    player.inventories = [&s]() -> const ItemContainerStore* {
        return s.handlerContext ? &s.handlerContext->containers : nullptr;
    };
    player.memberVariable = [&s](int32_t id, VarRef& out) {
        return s.groupDefinitions && s.groupDefinitions->FindMemberVariable(id, out);
    };
    player.variableBits = [&s](int32_t id, VarBitRef& out) {
        const ConfigDefinitions* registry = s.definitions.get();
        // A registry that is not ready answers like an absent one: the bit field is unknown and
        // `out` stays as it was.
        if (registry == nullptr || !registry->IsReady())
            return false;
        const SharedRef<VariableBitDefinition>* definition = registry->GetDirectTypeDefinition<VariableBitDefinition>(id);
        // The getter can answer null or point at an empty reference, so both are tested before the
        // dereference.
        return definition != nullptr && *definition && VarBitRef::From(**definition, out);
    };
}

void ConnectScriptOutput(ScriptClientState& client, Subsystems& s)
{
    client.consolePrint = [&s](int32_t level, const String& text) {
        // The text goes in as an argument and not as the format, so a percent sign in a script's
        // text is printed as it stands.
        if (s.console)
            s.console->PrintWithLevel(level, "%s", text.CStr());
    };
    client.consoleReplaceInput = [&s](const String& text) {
        if (s.console)
            s.console->EditLine().ReplaceLine(text);
    };
    // The archive store requests only groups the sprite archive's index lists.
    client.requestSprite = [&s](int32_t spriteId) {
        if (s.spriteGroups)
            (void)s.spriteGroups->RequestGroup(TextureArchive::Sprite, spriteId);
    };
}

void ConnectScriptClientState(ScriptClientState& client, Subsystems& s)
{
    client.fixedCanvas = [&s] {
        return s.renderer ? s.renderer->GetDisplayScale().FixedCanvas() : DisplayScale::Rect {};
    };
    client.gpuVendorCode = [] { return ScriptGpuVendorCode(RenderDevice::CurrentCaps().vendorText); };
    client.scenes = [&s] { return s.sceneManager.get(); };
    // Made only when there is none, so connecting a second time keeps the sequence and its state.
    if (!s.imageSequence)
        s.imageSequence = std::make_unique<InterfaceImageSequence>();
    // This is a plain pointer taken once, not a lookup at the call: replacing the sequence later
    // needs a new connect, or the scripts keep the old address.
    client.imageSequence = s.imageSequence.get();
    client.loginTokenHeld = [&s] { return s.login && s.login->HasLoginToken(); };
    // The callback below dereferences the look without a test, so it has to exist from here on.
    if (!s.loadingScreenLook)
        s.loadingScreenLook = std::make_unique<LoadingScreenLook>();
    client.loadingScreenLook = [&s](const std::array<int32_t, LoadingScreenLook::kValues>& values) {
        LoadingScreenLook& look = *s.loadingScreenLook;
        // The values go in first: LoadGraphics is given only the cache, so what it loads has to
        // come from what the look already holds.
        look.Set(values);
        for (size_t i = 0; i < LoadingScreenLook::kGraphics; ++i) {
            // The graphics' sprite ids lie side by side from kFirstGraphicValue on; a negative id
            // means no graphic and requests nothing.
            const int32_t id = values[LoadingScreenLook::kFirstGraphicValue + i];
            if (id >= 0 && s.spriteGroups)
                (void)s.spriteGroups->RequestGroup(TextureArchive::Sprite, id);
        }
        if (s.spriteCache)
            look.LoadGraphics(*s.spriteCache);
    };
}

} // namespace hvn
