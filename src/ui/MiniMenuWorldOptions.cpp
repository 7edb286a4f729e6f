// The producers that turn one target (NPC, player, interface component, location, ground-item
// stack) into its options and texts.

#include "ui/Component.h"
#include "ui/ComponentOption.h"
#include "ui/ComponentHooks.h"
#include "ui/ComponentParameters.h"
#include "ui/InterfaceManager.h"
#include "ui/MiniMenu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace hvn {
namespace {

// Character producers stop once the menu holds this many: a crowded spot must still leave room
// for the options of what lies nearer.
constexpr size_t kCharacterOptionLimit = 399;

constexpr const char* kNpcTargetTag = "<col=ffff00>";
constexpr const char* kWhiteTag = "<col=ffffff>";
constexpr const char* kLocationTag = "<col=00ffff>";
// Must be set in a component's settings before the component is offered as a target in target
// mode.
constexpr uint32_t kComponentTargetBit = 0x400000;
// A component with a hook of this type offers every option whatever its settings say.
constexpr uint8_t kAllOptionsHook = 38;
// Bits 11 to 17 of the settings; AddComponentOptions asks for a target verb when at least one of
// them is set.
constexpr uint32_t kTargetVerbBits = 0x3f800;
constexpr int32_t kDeferAttack = 1;

void AppendNumber(std::string& out, int32_t value)
{
    // The longest value, -2147483648, needs 11 characters and a terminator, so the buffer holds
    // every int and n is the length actually written.
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", value);
    out.append(digits, size_t(n));
}

// Attack and examine options are recognised by their text, not by an id, so an option's text must
// match the menu's own text exactly for the attack settings to apply.
bool IsAttack(const std::string& op, const MiniMenu& menu)
{
    return op == menu.attackText;
}

bool IsExamine(const std::string& op, const MiniMenu& menu)
{
    return op == menu.examineText;
}

// Cursor lists may be shorter than the option lists; -1 stands for no cursor of its own, which
// some callers replace with a default.
int32_t CursorOf(const std::vector<int32_t>& cursors, size_t op)
{
    return op < cursors.size() ? cursors[op] : -1;
}

// A combat level of 0 leaves the bare name. Otherwise the level follows in brackets, with the tag
// for the level difference inside them, so the name keeps the colour set by the caller.
std::string NpcText(const NpcOptionSource& npc, const MiniMenu& menu, int32_t localLevel)
{
    std::string text = npc.name;
    if (npc.combatLevel != 0) {
        text += " (";
        text += LevelDifferenceTag(localLevel - npc.combatLevel);
        text += menu.levelText;
        AppendNumber(text, npc.combatLevel);
        text += ')';
    }
    return text;
}

// Two bands are close when their gap is no larger than the smaller one: 100 and 150 are (50
// against 100), 40 and 100 are not (60 against 40). A band of -1 on either side counts as close.
// The subtraction is done in 64 bits so that extreme values cannot overflow.
bool BandsClose(int32_t localBand, int32_t playerBand)
{
    if (localBand == -1 || playerBand == -1)
        return true;
    const int64_t gap = int64_t(localBand) - int64_t(playerBand);
    return (gap < 0 ? -gap : gap) <= int64_t(std::min(localBand, playerBand));
}

} // namespace

void MiniMenu::AddNpcOption(const NpcOptionSource& npc, int32_t op, int32_t cursor, const char* targetText,
                            const char* opText, bool lowPriority, bool side, int32_t priorityClass,
                            int32_t defaultOpCursor)
{
    if (cursor == -1)
        cursor = defaultOpCursor;
    // Slot 0 and anything outside 1 to 5 share the action code for op 0.
    if (op < 1 || op > 5)
        op = 0;
    // The entity index is passed twice, as an option parameter and as the group key, so the
    // options of one NPC share a key.
    AddEntityOption(opText, targetText, cursor, NpcActionCode(op, lowPriority), npc.target, npc.entityIndex, 0, 0,
                    npc.entityIndex, true, &npc.icons, side, priorityClass);
}

// Offers either one target option or the NPC's own options. The own options go in two passes: the
// first adds the ordinary ones from slot 5 down to 0, with attack and examine among them unless
// they are deferred; the second adds the deferred ones from slot 0 up, so that they come after all
// the others.
void MiniMenu::AddNpcOptions(const NpcOptionSource& npc, const WorldOptionContext& context, bool side, int32_t stamp)
{
    // The stamp is written before the other checks, so an NPC met twice under one stamp is handled
    // once, even if the first visit added nothing. Without a stamp pointer there is no such guard.
    if (npc.menuStamp != nullptr) {
        if (*npc.menuStamp == stamp)
            return;
        *npc.menuStamp = stamp;
    }
    // The test is for more than the limit: with 399 entries another character is still offered,
    // with 400 it is not.
    if (m_entries.Size() > kCharacterOptionLimit)
        return;
    const NpcOptionDefinition* definition = npc.definition;
    if (definition == nullptr || !definition->hasOptions)
        return;
    const int32_t localLevel = context.local.combatLevel;
    const std::string npcText = NpcText(npc, *this, localLevel);
    const OptionTargeting& targeting = context.targeting;
    if (targeting.active) {
        if ((targeting.mask & kTargetNpcs) != 0 && WorldConditionPasses(context)) {
            const std::string target = targeting.sourceText + " -> " + kNpcTargetTag + npcText;
            AddEntityOption(targeting.opText.c_str(), target.c_str(), targeting.cursor, 8, npc.target,
                            npc.entityIndex, 0, 0, npc.entityIndex, true, &npc.icons, side, 0);
        }
        // In target mode the NPC's own options are left out, even when the mask or the condition
        // rejected it as a target.
        return;
    }

    const std::string targetText = kNpcTargetTag + npcText;
    const int32_t setting = context.local.npcAttackSetting;
    bool deferred = false;
    for (int32_t i = 5; i >= 0; --i) {
        const std::string& op = definition->ops[size_t(i)];
        // Bit i of hiddenOps hides slot i, so a value of 4 hides slot 2.
        if (op.empty() || (npc.hiddenOps >> i & 1) != 0)
            continue;
        const int32_t cursor = CursorOf(definition->cursors, size_t(i));
        const bool attack = IsAttack(op, *this);
        const bool examine = IsExamine(op, *this);
        if (!attack && !examine) {
            AddNpcOption(npc, i, cursor, targetText.c_str(), op.c_str(), false, side, 2, context.defaultOpCursor);
            continue;
        }
        if (deferred)
            continue;
        // Setting 2 defers for every NPC, settings 0 and 1 only where the definition asks for it.
        // Neither value changes during the loop, so the first attack or examine option that is met
        // decides for all of them.
        if (setting == 2 || ((setting == 0 || setting == 1) && definition->attackDeferral == kDeferAttack)) {
            deferred = true;
            continue;
        }
        // Setting 3 removes attack but leaves examine in place.
        if (setting == 3 && attack)
            continue;
        AddNpcOption(npc, i, cursor, targetText.c_str(), op.c_str(), false, side, attack ? 0 : 1,
                     context.defaultOpCursor);
    }
    if (!deferred)
        return;
    // With setting 1, only a stronger NPC gets low priority: a local level of 50 against 60 lowers
    // its deferred options, 50 against 50 does not. Setting 2 lowers them at any level.
    const bool lowPriority = setting == 2 || (setting == 1 && localLevel < npc.combatLevel);
    for (int32_t i = 0; i <= 5; ++i) {
        const std::string& op = definition->ops[size_t(i)];
        if (op.empty() || (npc.hiddenOps >> i & 1) != 0)
            continue;
        const bool attack = IsAttack(op, *this);
        if (!attack && !IsExamine(op, *this))
            continue;
        AddNpcOption(npc, i, CursorOf(definition->cursors, size_t(i)), targetText.c_str(), op.c_str(), lowPriority,
                     side, attack ? 0 : 1, context.defaultOpCursor);
    }
}

// The local player is offered only as a target for itself. For another player, the name and level
// text is built first, then the target option and the eight player ops are added, and finally the
// text is attached to an existing option with code 23. Unlike an NPC, a player keeps its ordinary
// options in target mode.
void MiniMenu::AddPlayerOptions(const PlayerOptionSource& player, const WorldOptionContext& context, int32_t stamp)
{
    if (player.menuStamp != nullptr) {
        if (*player.menuStamp == stamp)
            return;
        *player.menuStamp = stamp;
    }
    if (m_entries.Size() > kCharacterOptionLimit || player.displayName.empty())
        return;
    const OptionTargeting& targeting = context.targeting;
    if (player.isLocalPlayer) {
        if (targeting.active && (targeting.mask & kTargetSelf) != 0) {
            const std::string target = targeting.sourceText + " -> " + kWhiteTag + selfText;
            AddEntityOption(targeting.opText.c_str(), target.c_str(), targeting.cursor, 16, player.target, 0, 0, 0,
                            player.entityIndex, true, nullptr, false, 3);
        }
        return;
    }

    const int32_t local = context.local.combatLevel;
    const int32_t level = player.combatLevel;
    std::string text = player.displayName;
    // A skill total of 0 shows the combat level, -1 shows the name alone, and any other value
    // shows the skill total in place of the level.
    if (player.skillTotal == 0) {
        // The difference colour is added only for close bands; the level itself is shown either
        // way.
        if (BandsClose(context.local.levelBand, player.levelBand))
            text += LevelDifferenceTag(local - level);
        text += " (";
        text += levelText;
        AppendNumber(text, level);
        // A higher bonus level is shown as the part above the base: level 90 with a bonus level of
        // 102 reads 90+12. The unsigned subtraction avoids signed overflow.
        if (level < player.bonusCombatLevel) {
            text += '+';
            AppendNumber(text, int32_t(uint32_t(player.bonusCombatLevel) - uint32_t(level)));
        }
        text += ')';
    } else if (player.skillTotal != -1) {
        text += " (";
        text += skillText;
        AppendNumber(text, player.skillTotal);
        text += ')';
    }
    const bool transformed = player.transform != nullptr && player.transform->shown;
    const char* colourWord = "ffffff";
    // A shown transform replaces the whole text built above, level included, and takes the colour
    // used for NPC targets.
    if (transformed) {
        colourWord = "ffff00";
        text = player.transform->name;
        if (player.transform->combatLevel != 0) {
            text += LevelDifferenceTag(local - player.transform->combatLevel);
            text += " (";
            text += levelText;
            AppendNumber(text, player.transform->combatLevel);
            text += ')';
        }
    }
    const std::string colouredText = std::string("<col=") + colourWord + ">" + text;

    if (targeting.active && (targeting.mask & kTargetPlayers) != 0 && WorldConditionPasses(context)) {
        const std::string target = targeting.sourceText + " -> " + colouredText;
        AddEntityOption(targeting.opText.c_str(), target.c_str(), targeting.cursor, 15, player.target,
                        player.entityIndex, 0, 0, player.entityIndex, true, nullptr, false, 3);
    }
    const int32_t setting = context.local.playerAttackSetting;
    for (int32_t i = 7; i >= 0; --i) {
        const PlayerOp& op = playerOps[size_t(i)];
        if (op.opText.empty())
            continue;
        // k indexes m_playerActions, where the low-priority action of slot i sits 10 places
        // higher, so the table must reach index 17.
        int32_t k = i;
        if (!IsAttack(op.opText, *this)) {
            k = op.lowPriority ? i + 10 : i;
        } else {
            if (setting == 3)
                continue;
            // Teams come first: if both players have one, the same team lowers attack and
            // different teams do not, whatever the setting. Otherwise an ally is lowered, and then
            // the setting decides. With setting 1, no teams and no ally, slot 1 against level 95
            // from level 80 gives k = 11.
            const int32_t lowered = (setting == 2 || (setting == 1 && level > local)) ? 10 : 0;
            if (context.local.teamId != 0 && player.teamId != 0)
                k = context.local.teamId == player.teamId ? i + 10 : i;
            else
                k = player.ally ? i + 10 : i + lowered;
        }
        AddEntityOption(op.opText.c_str(), colouredText.c_str(), op.cursor, m_playerActions[size_t(k)], player.target,
                        player.entityIndex, 0, 0, player.entityIndex, true, nullptr, false, 3);
    }
    if (transformed)
        return;
    // DisplayText shows the suffix after the target text. Only the first entry with code 23 is
    // changed, and a later player overwrites the suffix of an earlier one.
    for (const MenuEntryPtr& option : m_entries) {
        if (option->action != nullptr && option->action->code == 23) {
            option->suffixText.AssignCString(kWhiteTag);
            option->suffixText.AppendCString(text.c_str());
            break;
        }
    }
}

// The returned reference points into the component or at one of the two static empties, so it must
// not outlive the component. Option index i is governed by settings bit i + 1, since bit 0 serves
// the continue option; index 4 is bit 5. Index 30 reaches bit 31, the last one, which is why
// larger indices are turned away before the shift.
const String& GetComponentOption(const Component& component, uint32_t settings, int32_t index)
{
    // Two distinct empties: an enabled option the component does not have, and a disabled one.
    static const String missing;
    static const String disabled;
    if (index < 0 || index > 30)
        return disabled;
    const ComponentHooks* hooks = component.Hooks();
    const bool enabled =
        (settings >> uint32_t(index + 1) & 1u) != 0 || hooks == nullptr || hooks->Find(kAllOptionsHook) != nullptr;
    if (!enabled)
        return disabled;
    return size_t(index) < component.options.Size() ? component.options[size_t(index)] : missing;
}

// Adds the component's entries in a fixed order: the target option if target mode accepts it,
// options 9 to 5 with code 1007, the target verb, options 4 to 0 with code 57, and the continue
// option. Changing the order of these blocks changes the order of the entries.
void MiniMenu::AddComponentOptions(const Component& component, InterfaceManager& interfaces,
                                   const WorldOptionContext& context,
                                   const std::function<Vector<int32_t>(int32_t objectId)>& objectIcons)
{
    if (component.componentIndex == Component::kUnset)
        return;
    const uint32_t flags = interfaces.GetComponentSettings(component).settings;
    const int32_t objectId = component.SpriteKey();
    Vector<int32_t> icons;
    if (objectId > 0 && objectIcons)
        icons = objectIcons(objectId);
    // A component that is not dynamic has no child id and uses -1.
    const int32_t subIndex = component.IsDynamic() ? int32_t(component.dynamicChildId) : -1;
    const int32_t uid = component.Uid();
    // The arithmetic is unsigned so that large ids wrap instead of overflowing. For uid 1000,
    // child 3 gives 1015 and a component that is not dynamic gives 995.
    const int32_t groupKey = int32_t(uint32_t(subIndex) * 5u + uint32_t(uid));
    const char* name = component.opBaseText.CStr();

    const OptionTargeting& targeting = context.targeting;
    if (targeting.active && (flags & kComponentTargetBit) != 0 && (targeting.mask & kTargetComponents) != 0) {
        // A condition of -1, or one without a definition, passes. Otherwise the component must
        // carry a number under that id that differs from the default: with a default of 0, a 1
        // passes, while a 0, a text or a missing value does not.
        bool passes = targeting.condition == -1;
        if (!passes) {
            const TargetConditionDefinition* definition =
                context.conditionDefinition ? context.conditionDefinition(targeting.condition) : nullptr;
            if (definition == nullptr) {
                passes = true;
            } else if (const ComponentParameters* parameters = component.Parameters()) {
                const ComponentParameters::Value* value = parameters->Find(targeting.condition);
                passes = value != nullptr && !value->isText && value->number != definition->defaultInt;
            }
        }
        if (passes) {
            const std::string target = targeting.sourceText + " -> " + name;
            AddValueOption(targeting.opText.c_str(), target.c_str(), targeting.cursor, 58, {}, objectId, 0, subIndex,
                           uid, groupKey, 0, false, nullptr, false, 3);
        }
    }

    const auto addOps = [&](int32_t first, int32_t last, int32_t action) {
        for (int32_t index = first; index >= last; --index) {
            const String& option = GetComponentOption(component, flags, index);
            if (option.IsEmpty())
                continue;
            // Rows must not change under a menu that is already open, unless a script drives it.
            // The return leaves only this helper, so the blocks after it still run.
            if ((IsOpen() && !ScriptDriven()) || m_entries.Size() >= size_t(kMaxOptions))
                return;
            const int32_t cursor = size_t(index) < component.optionCursors.Size()
                                       ? component.optionCursors[size_t(index)]
                                       : -1;
            // The option number is passed counting from 1, so index 0 goes out as 1.
            AddOption(option.CStr(), name, cursor, action, {}, objectId, index + 1,
                      subIndex, uid, 1, 0, groupKey, 0, false, &icons, false, 3);
        }
    };
    addOps(9, 5, 1007);
    if ((flags & kTargetVerbBits) != 0) {
        const String verb = interfaces.GetTargetVerb(component);
        if (!verb.IsEmpty()) {
            // The verb is offered trimmed, as target mode shows it.
            std::string trimmed(verb.CStr(), verb.Length());
            const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
            while (!trimmed.empty() && blank(trimmed.back()))
                trimmed.pop_back();
            size_t start = 0;
            while (start < trimmed.size() && blank(trimmed[start]))
                ++start;
            const int32_t cursor = component.targetModeCursor == Component::kUnset ? -1 : component.targetModeCursor;
            // The text is passed as a pointer into trimmed, past the leading blanks, so trimmed
            // has to live until the call returns.
            AddValueOption(trimmed.c_str() + start, name, cursor, 25, {}, objectId, 0, subIndex, uid, groupKey, 0,
                           false, &icons, false, 3);
        }
    }
    addOps(4, 0, 57);
    if ((flags & 1) != 0) {
        // FIXME: components carry no pause text of their own yet; the language's text stands in.
        AddValueOption(continueText, "", -1, 30, {}, objectId, 0, subIndex, uid, groupKey, 0, false, &icons, false,
                       3);
    }
}

// In target mode a location offers at most the target option. Otherwise its ops are added from the
// last to the first, each with the action found at the same index in m_locationActions.
void MiniMenu::AddLocationOptions(const LocationOptionSource& location, const WorldOptionContext& context)
{
    // Packs the tile into one key, x in the upper half and y in the lower: tile 3, 5 gives 196613.
    // Locations on the same tile therefore share a key.
    const int32_t groupKey = location.tileY | location.tileX << 16;
    const OptionTargeting& targeting = context.targeting;
    if (targeting.active) {
        if ((targeting.mask & kTargetLocations) != 0 && WorldConditionPasses(context)) {
            const std::string target = targeting.sourceText + " -> " + kLocationTag + location.name;
            AddEntityOption(targeting.opText.c_str(), target.c_str(), targeting.cursor, 2, location.target,
                            location.definitionId, location.tileX, location.tileY, groupKey, true, &location.icons,
                            false, 3);
        }
        return;
    }
    const std::string target = kLocationTag + location.name;
    // Only six op texts have an action; a definition listing more offers the six.
    const int32_t count = int32_t(std::min<size_t>(location.ops.size(), m_locationActions.size()));
    for (int32_t i = count - 1; i >= 0; --i) {
        const std::string& op = location.ops[size_t(i)];
        if (op.empty())
            continue;
        int32_t cursor = CursorOf(location.cursors, size_t(i));
        if (cursor == -1)
            cursor = context.defaultOpCursor;
        AddEntityOption(op.c_str(), target.c_str(), cursor, m_locationActions[size_t(i)], location.target,
                        location.definitionId, location.tileX, location.tileY, groupKey, true, &location.icons, false,
                        3);
    }
}

void MiniMenu::AddGroundItemOptions(const GroundStackOptionSource& stack, const WorldOptionContext& context)
{
    if (!stack.definition)
        return;
    // Rounding down matters for negative positions: -1 lies on tile -1, where a plain cast would
    // give 0. A position of 1030 is on tile 2.
    const int32_t tileX = int32_t(std::floor(stack.worldX / 512.0f));
    const int32_t tileZ = int32_t(std::floor(stack.worldZ / 512.0f));
    const OptionTargeting& targeting = context.targeting;
    // The test compares before it decrements, so the body sees the last index down to 0 and an
    // empty stack is never entered.
    for (size_t n = stack.itemIds.size(); n-- > 0;) {
        const int32_t itemId = stack.itemIds[n];
        const GroundItemOptionDefinition* definition = stack.definition(itemId);
        if (definition == nullptr)
            return;
        const int32_t colour = definition->ownColour ? definition->nameColour
                                                     : stack.settingsColours[definition->firstSettingsColour ? 0 : 1];
        // The tag takes at most 8 hex digits, 15 characters with its terminator, so it always
        // fits.
        char colourTag[24];
        std::snprintf(colourTag, sizeof colourTag, "<col=%x>", uint32_t(colour));
        // The key is the position in the stack, not the item id, so two equal items in one stack
        // keep separate keys.
        const int32_t groupKey = int32_t(n);
        // The item's own options below are added in target mode as well; this one only comes
        // before them.
        if (targeting.active && (targeting.mask & kTargetGroundItems) != 0 && WorldConditionPasses(context)) {
            const std::string target = targeting.sourceText + " -> " + colourTag + " " + definition->name;
            AddEntityOption(targeting.opText.c_str(), target.c_str(), targeting.cursor, 17, stack.target, itemId,
                            tileX, tileZ, groupKey, true, &definition->icons, false, 3);
        }
        const std::string target = colourTag + definition->name;
        for (int32_t i = 5; i >= 0; --i) {
            const std::string& op = definition->groundOps[size_t(i)];
            if (op.empty())
                continue;
            int32_t cursor = CursorOf(definition->cursors, size_t(i));
            if (cursor == -1)
                cursor = context.defaultOpCursor;
            AddEntityOption(op.c_str(), target.c_str(), cursor, m_groundItemActions[size_t(i)], stack.target, itemId,
                            tileX, tileZ, groupKey, true, &definition->icons, false, 3);
        }
    }
}

} // namespace hvn
