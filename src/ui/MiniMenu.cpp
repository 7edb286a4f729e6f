/*
 * Collects the options under the pointer during a tick, picks the one a click runs, and opens,
 * tracks and closes the list of them. AddOption fills a recycled entry, and InsertEntry puts it in
 * the main or side list and files it into a target group. Update then sorts the list, chooses the
 * default and second entries and runs the closed or the open step, while Draw hands the same lists
 * to the active renderer. Reset empties everything, returns unshared entries and groups to the
 * spare lists and puts Cancel back first. The last entry of a flat list is its top row.
 */
#include "ui/MiniMenu.h"

#include "core/Assertions.h"
#include "ui/Component.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"
#include "ui/MenuActions.h"
#include "ui/MiniMenuHost.h"
#include "ui/MiniMenuTexts.h"
#include "vars/MouseState.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hvn {
namespace {

// A run of action codes, both ends included, that share one target kind. A code outside these runs
// gets no slot in the lookup table, so Action() answers it with m_noAction.
struct ActionSpan {
    int32_t first;
    int32_t last;
    int32_t kind;
};

// Every action code with the kind of thing it targets.
constexpr ActionSpan kActionSpans[] = {
    { 23, 23, 0 },     { 59, 60, 0 },     { 1006, 1006, 0 }, { 25, 25, 1 },     { 30, 30, 1 },
    { 57, 58, 1 },     { 1007, 1007, 1 }, { 17, 22, 2 },     { 1004, 1004, 2 }, { 2, 6, 3 },
    { 1001, 1002, 3 }, { 8, 13, 4 },      { 1003, 1003, 4 }, { 2009, 2013, 4 }, { 3003, 3003, 4 },
    { 15, 15, 7 },     { 44, 53, 7 },     { 2044, 2053, 7 }, { 16, 16, 8 },     { 1008, 1012, 9 },
};

bool SameText(const String& text, const char* other)
{
    return text == other;
}

// The view borrows the string's characters, so it holds just as long as the string is neither
// changed nor destroyed.
std::string_view TextOf(const String& text)
{
    return { text.CStr(), text.Length() };
}

constexpr size_t kTextRoom = 40;

// More references than this held by others at a reset are let go instead of watched.
constexpr size_t kMaxHeld = 2 * size_t(MiniMenu::kMaxOptions);

// Moves the objects of `held` that only this list references into `spare`, after `refresh`
// has given them their fresh state; the others stay held.
template <typename Ptr, typename Refresh>
void MoveUnshared(Vector<Ptr>& held, Vector<Ptr>& spare, Refresh refresh)
{
    // Compacts in place and keeps the order of what stays. With four held objects of which the
    // second is unshared, the first stays, the third and fourth move down one slot, keep ends at 3
    // and one emptied tail slot is popped.
    size_t keep = 0;
    for (size_t i = 0; i < held.Size(); ++i) {
        // A use count of 1 means this list has the last reference. Anything still named by a
        // snapshot, a kept list or a pending click has more, and must not be refreshed under its
        // holder.
        if (held[i].UseCount() == 1) {
            refresh(*held[i]);
            spare.PushBack(std::move(held[i]));
        } else if (keep != i) {
            held[keep++] = std::move(held[i]);
        } else {
            ++keep;
        }
    }
    while (held.Size() > keep)
        held.PopBack();
    if (held.Size() > kMaxHeld)
        held.Clear();
}

} // namespace

// The font source and default font are copied into members because later script styles are built
// from them. The parameters are moved from in m_defaultStyle's initialiser, so that member has to
// be declared after the ones that copy them.
MiniMenu::MiniMenu(MiniMenuHost& host, FontHolder::FaceSource fonts, FontHolder::DefaultFont defaultFont)
    : m_host(host)
    , m_fonts(fonts)
    , m_defaultFont(defaultFont)
    , m_scriptStyle(std::make_unique<SkinnedMenuStyle>(fonts, defaultFont, nullptr))
    , m_defaultStyle(std::move(fonts), std::move(defaultFont))
    , m_menuFont(&m_defaultStyle)
{
    for (const ActionSpan& span : kActionSpans) {
        for (int32_t code = span.first; code <= span.last; ++code) {
            MenuAction& action = m_actions[code];
            action.code = code;
            action.kind = span.kind;
        }
    }
    // Slots 0 to 9 hold codes 44 to 53 and slots 10 to 19 hold their twins 2044 to 2053, so adding
    // 10 to a slot gives the twin of the same option.
    for (int32_t i = 0; i < 10; ++i) {
        m_playerActions[size_t(i)] = 44 + i;
        m_playerActions[size_t(i + 10)] = 2044 + i;
    }
    // A flat table from code to action, sized by the largest code: 3003 gives 3004 slots, with
    // null where no span covers the code. It points into m_actions, so entries there must not be
    // erased while the menu lives.
    m_actionByCode.assign(size_t(m_actions.rbegin()->first) + 1, nullptr);
    for (auto& [code, action] : m_actions)
        m_actionByCode[size_t(code)] = &action;
    m_icons.reserve(kIconCapacity);
    InstallActions();
    // Has to follow the table above: it looks up action 1006 for the Cancel entry, which would
    // otherwise get m_noAction.
    SetLanguage();
}

MiniMenu::~MiniMenu() = default;

// Gives the actions their handlers. The handlers capture this menu, and those made by install also
// fix their opcode here, so nothing is looked up when an option runs.
void MiniMenu::InstallActions()
{
    using MenuActions::OpcodeOf;
    using Sender = void (*)(MiniMenu&, int, const MenuEntry&);
    const auto install = [this](int32_t code, Sender run) {
        m_actions[code].handler = [this, run, opcode = OpcodeOf(code)](const MenuEntry& option, float, float) {
            run(*this, opcode, option);
        };
    };
    for (int32_t code : { 2, 3, 4, 5, 6, 1001, 1002 })
        install(code, MenuActions::SendLocationAction);
    for (int32_t code : { 8, 2009, 2010, 2011, 2012, 2013, 3003 })
        install(code, MenuActions::SendNpcAction);
    for (int32_t code : { 17, 18, 19, 20, 21, 22, 1004 })
        install(code, MenuActions::SendGroundItemAction);
    for (int32_t code = 44; code <= 53; ++code) {
        install(code,
                [](MiniMenu& menu, int opcode, const MenuEntry& option) {
                    MenuActions::SendPlayerOption(menu.m_host, opcode, option);
                });
    }
    m_actions[15].handler = [this](const MenuEntry& option, float, float) {
        MenuActions::SendUseOnPlayer(m_host, option.param1);
    };
    // Unlike code 15, which takes the player index from the option's param1, this one targets the
    // local player and ignores the option.
    m_actions[16].handler = [this](const MenuEntry&, float, float) {
        MenuActions::SendUseOnPlayer(m_host, m_host.LocalPlayerIndex());
    };
    m_actions[23].handler = [this](const MenuEntry& option, float, float) { WalkAction(option); };
    m_actions[25].handler = [this](const MenuEntry& option, float, float) { TargetModeAction(option); };
    m_actions[30].handler = [this](const MenuEntry& option, float, float) { ContinueAction(option); };
    m_actions[57].handler = [this](const MenuEntry& option, float, float) { ComponentOptionAction(option); };
    m_actions[59].handler = [this](const MenuEntry& option, float, float) {
        MenuActions::SendUseOnTile(m_host, option);
    };
    m_actions[60].handler = [this](const MenuEntry& option, float, float) {
        MenuActions::WalkHere(m_host, option);
    };
    // Cancel does nothing of its own; choosing it just lets the list close.
    m_actions[1006].handler = [](const MenuEntry&, float, float) {};
    for (int32_t code = 1008; code <= 1012; ++code) {
        // The five codes map onto triggers 10 to 14; code 1010, for example, gives 10 + 1010 -
        // 1008 = 12.
        m_actions[code].handler = [this, trigger = 10 + code - 1008](const MenuEntry& option, float, float) {
            m_host.RunMapElementTrigger(trigger, option.param1, option.param2);
        };
    }

    // The twins behave as their sources, opcode included.
    m_actions[1007].handler = m_actions[57].handler;
    // Copies of the handlers set above, so these loops must stay after them; an assignment made
    // earlier would copy an empty handler. Code 11 takes the handler of 2011, with the opcode
    // captured for 2011.
    for (int32_t i = 0; i < 5; ++i)
        m_actions[9 + i].handler = m_actions[2009 + i].handler;
    m_actions[1003].handler = m_actions[3003].handler;
    for (int32_t i = 0; i < 10; ++i)
        m_actions[2044 + i].handler = m_actions[44 + i].handler;
}

namespace {

// The component an option names (uid in param3, child in param2); null unless its interface is
// ready.
ComponentPtr OptionComponent(InterfaceManager& interfaces, const MenuEntry& option)
{
    // Starts as NotFound, so the component is handed out solely when the store reports Ready.
    ArchiveStatus status = ArchiveStatus::NotFound;
    ComponentPtr component = interfaces.Store().GetComponentOrChild(status, option.param3, option.param2);
    return status == ArchiveStatus::Ready ? component : ComponentPtr();
}

} // namespace

void MiniMenu::ComponentOptionAction(const MenuEntry& option)
{
    InterfaceManager* interfaces = m_host.Interfaces();
    if (interfaces == nullptr)
        return;
    const ComponentPtr component = OptionComponent(*interfaces, option);
    if (!component)
        return;
    interfaces->ExecuteComponentOp(component, option.param3, option.param2, option.param1, option.targetText);
}

// Does nothing while a continue marker is set, so a second click before the marker is cleared
// sends no second message. The marker is set before sending for the same reason.
void MiniMenu::ContinueAction(const MenuEntry& option)
{
    InterfaceManager* interfaces = m_host.Interfaces();
    if (interfaces == nullptr || interfaces->HasContinueMarker())
        return;
    interfaces->SetContinueMarker(OptionComponent(*interfaces, option));
    interfaces->SendContinue();
}

// Enters target mode for the option's component. The component is resolved before any running
// target mode is cancelled, so an interface that is not ready leaves the current mode as it was.
void MiniMenu::TargetModeAction(const MenuEntry& option)
{
    InterfaceManager* interfaces = m_host.Interfaces();
    if (interfaces == nullptr)
        return;
    const ComponentPtr component = OptionComponent(*interfaces, option);
    if (!component)
        return;
    String name(component->opBaseText);
    // Ends the name with a white colour tag, so text joined after it does not go on in the
    // component text's own colour.
    name.AppendCString("<col=ffffff>");
    if (interfaces->TargetModeActive())
        interfaces->CancelTargetMode();
    interfaces->EnterTargetMode(component, &name);
}

// m_menuFont is a plain pointer to one of the two styles this menu owns. It also supplies the row
// height and header for hit tests, so switching changes layout as well as looks.
void MiniMenu::UseScriptStyle(bool script)
{
    m_menuFont = script ? static_cast<MenuRenderer*>(m_scriptStyle.get()) : &m_defaultStyle;
}

void MiniMenu::SetFramedRenderer(const SkinnedMenuStyle::Values& values)
{
    // Replacing the style destroys the old one, which m_menuFont may still point to; it is
    // therefore pointed at the new style straight away, and nothing may use it in between.
    m_scriptStyle = std::make_unique<SkinnedMenuStyle>(m_fonts, m_defaultFont, m_spriteCache, values);
    m_menuFont = m_scriptStyle.get();
}

void MiniMenu::ResetFramedRenderer()
{
    // Step back to the default style first: the next line destroys the script style that
    // m_menuFont may be using.
    m_menuFont = &m_defaultStyle;
    m_scriptStyle = std::make_unique<SkinnedMenuStyle>(m_fonts, m_defaultFont, m_spriteCache);
}

void MiniMenu::Draw(Canvas2D& canvas, DrawServices& services, float mouseX, float mouseY)
{
    if (!m_isOpen)
        return;
    // Options added since the last update can have left the group list unsorted, and the rows
    // drawn must match the order the hit test reads.
    OrderGroups();
    MenuDrawContext context { canvas, services, *this, mouseX, mouseY };
    const MenuBox box { m_menuRect.x, m_menuRect.y, m_menuRect.width, m_menuRect.height };
    if (m_grouped) {
        const MenuBox groupBox { m_subMenuRect.x, m_subMenuRect.y, m_subMenuRect.width, m_subMenuRect.height };
        m_menuFont->DrawGrouped(context, box, m_entries.begin(), m_entries.Size(), false, groupBox, m_openSubMenu,
                                m_groupList);
    } else {
        m_menuFont->DrawFlat(context, box, m_entries.begin(), m_entries.Size(), false);
    }
}

// Maps a code to its action without ever giving null. Negative codes, codes past the table and
// gaps such as 7 yield m_noAction, so entries can be read through their action pointer unchecked.
const MenuAction& MiniMenu::Action(int32_t code) const
{
    if (code < 0 || size_t(code) >= m_actionByCode.size() || m_actionByCode[size_t(code)] == nullptr)
        return m_noAction;
    return *m_actionByCode[size_t(code)];
}

MenuAction& MiniMenu::MutableAction(int32_t code)
{
    auto found = m_actions.find(code);
    KILN_VERIFY(found != m_actions.end());
    return found->second;
}

// Ops 0 to 4 give 9 to 13, or 2009 to 2013 at low priority; op 5 has its own pair, 1003 and 3003.
// Op 2 is thus 11 or 2011. Codes above 999 are left below the ordinary ones when Update sorts.
int32_t MiniMenu::NpcActionCode(int32_t op, bool lowPriority)
{
    if (op == 5)
        return lowPriority ? 3003 : 1003;
    return (lowPriority ? 2009 : 9) + op;
}

void MiniMenu::OnAppModeChange(int32_t)
{
    // The world the kept pick was made in is gone with the mode.
    ClearKeptPick();
    SetLanguage();
}

// Loads the texts of the host's language and rebuilds Cancel. It ends in a full reset because
// options already listed carry texts of the earlier language.
void MiniMenu::SetLanguage()
{
    const MiniMenuTexts& texts = MiniMenuTextsFor(m_host.Language());
    chooseOptionText = texts.chooseOption;
    m_titleText.AssignCString(chooseOptionText);
    faceHereText = texts.faceHere;
    cancelText = texts.cancel;
    separatorText = texts.separator;
    moreOptionsText = texts.moreOptions;
    continueText = texts.continueText;
    levelText = texts.level;
    selfText = texts.self;
    attackText = texts.attack;
    examineText = texts.examine;
    skillText = texts.skill;
    walkText.AssignCString(texts.walkHere);
    faceText.AssignCString(texts.faceHere);
    MenuEntryPtr cancel = MenuEntry::Create();
    // If no entry can be created the earlier Cancel stays in use. After a swap the old one no
    // longer equals m_cancelEntry, so the reset below treats it as an ordinary option and may
    // recycle it.
    if (cancel) {
        cancel->action = &Action(1006);
        cancel->opText.AssignCString(cancelText);
        m_cancelEntry = std::move(cancel);
    }
    Reset(true);
}

// Fills one entry and inserts it. There is no check for an open menu or a full list here;
// AddEntityOption and AddValueOption make those checks before calling. When no entry can be
// created the option is dropped silently.
void MiniMenu::AddOption(const char* opText, const char* targetText, int32_t cursor, int32_t actionCode,
                         const WeakPtr<MenuTargetEntity>& target, int32_t objectId, int32_t param1, int32_t param2,
                         int32_t param3, uint8_t flagA, uint8_t markerFlag, int32_t groupKey, uint8_t ungrouped,
                         bool keep, const Vector<int32_t>* icons, bool side, int32_t priorityClass)
{
    MenuEntryPtr option = NewEntry();
    if (!option)
        return;
    MenuEntry& e = *option;
    e.opText.AssignCString(opText != nullptr ? opText : "");
    e.targetText.AssignCString(targetText != nullptr ? targetText : "");
    // A cursor of -1 asks for the host's default.
    e.cursor = cursor == -1 ? m_host.DefaultOptionCursor() : cursor;
    e.action = &Action(actionCode);
    e.target = target;
    e.objectId = objectId;
    e.param1 = param1;
    e.param2 = param2;
    e.param3 = param3;
    e.flagA = flagA;
    e.markerFlag = markerFlag;
    e.groupKey = groupKey;
    e.ungrouped = ungrouped;
    if (icons != nullptr) {
        for (int32_t id : *icons) {
            (void)GetIcon(id);
            e.icons.PushBack(id);
        }
    }
    // Class 3 means the class is worked out from the text: 0 for the attack text, 1 for the
    // examine text, 2 for the rest. The comparison is exact and uses the current language's words,
    // so a decorated or translated text falls into class 2.
    if (priorityClass == 3) {
        if (SameText(e.opText, attackText))
            priorityClass = 0;
        else if (SameText(e.opText, examineText))
            priorityClass = 1;
        else
            priorityClass = 2;
    }
    e.priorityClass = priorityClass;
    // A script-driven menu can stay open while the world moves on, so where the target stands is
    // recorded now: the full placement for kind 3, just the level for kind 2. A target that has
    // already expired leaves these fields alone.
    if (m_scriptDriven) {
        if (SharedPtr<MenuTargetEntity> entity = target.Lock()) {
            if (e.action->kind == 3) {
                entity->Placement(e.placement.a, e.placement.b, e.placement.c);
                e.placement.level = entity->Level();
            } else if (e.action->kind == 2) {
                e.level = entity->Level();
            }
        }
    }
    (void)InsertEntry(option, keep, side);
}

void MiniMenu::AddEntityOption(const char* opText, const char* targetText, int32_t cursor, int32_t actionCode,
                               const WeakPtr<MenuTargetEntity>& target, int32_t param1, int32_t param2,
                               int32_t param3, int32_t groupKey, bool keep, const Vector<int32_t>* icons, bool side,
                               int32_t priorityClass)
{
    // An open menu takes no new options, so its rows stay put under the pointer; a script-driven
    // one still accepts them. The size limit is measured on the main list, even for an option
    // bound for the side list.
    if ((m_isOpen && !m_scriptDriven) || m_entries.Size() >= size_t(kMaxOptions))
        return;
    AddOption(opText, targetText, cursor, actionCode, target, -1, param1, param2, param3, 1, 0, groupKey, 0, keep,
              icons, side, priorityClass);
}

void MiniMenu::AddValueOption(const char* opText, const char* targetText, int32_t cursor, int32_t actionCode,
                              const WeakPtr<MenuTargetEntity>& target, int32_t objectId, int32_t param1,
                              int32_t param2, int32_t param3, int32_t groupKey, uint8_t ungrouped, bool keep,
                              const Vector<int32_t>* icons, bool side, int32_t priorityClass)
{
    if ((m_isOpen && !m_scriptDriven) || m_entries.Size() >= size_t(kMaxOptions))
        return;
    AddOption(opText, targetText, cursor, actionCode, target, objectId, param1, param2, param3, 1, 0, groupKey,
              ungrouped, keep, icons, side, priorityClass);
}

// Adds the walk option with code 23, or the face option with code 60 in face-here mode. The tile
// goes in param2 and param3 and is also packed into the group key: tile (10, 20) gives 10 x 65536
// + 20 = 655380. Being marked ungrouped, it gets a group of its own.
void MiniMenu::AddWalkOption(int32_t tileX, int32_t tileY, int32_t kind)
{
    const bool face = m_faceHereMode;
    // Kept: the world view re-inserts the last pick's options on the ticks it does not pick.
    AddValueOption(face ? faceText.CStr() : walkText.CStr(), "", face ? faceCursor : walkCursor, face ? 60 : 23, {},
                   kind, kind, tileX, tileY, tileX << 16 | tileY, 1, true, nullptr, false, 3);
}

// Appends the option and returns its index in the chosen list. A kept option gets a second
// reference, which stops a reset that spares the kept lists from recycling it. Side options are
// filed into the same groups as main ones.
size_t MiniMenu::InsertEntry(const MenuEntryPtr& option, bool keep, bool side)
{
    EntryList& list = side ? m_sideEntries : m_entries;
    list.PushBack(option);
    const size_t position = list.Size() - 1;
    if (keep)
        (side ? m_keptSideEntries : m_keptEntries).PushBack(option);
    FileIntoGroup(option);
    return position;
}

// Takes a spare entry, already refreshed by Reclaim, before creating a new one. The result is null
// when creation fails.
MenuEntryPtr MiniMenu::NewEntry()
{
    if (m_spareEntries.IsEmpty()) {
        // Room for the usual texts up front, so options taken back fit the next tick's texts
        // whichever option they were before.
        MenuEntryPtr option = MenuEntry::Create();
        if (option) {
            option->opText.Reserve(kTextRoom);
            option->targetText.Reserve(kTextRoom);
        }
        return option;
    }
    MenuEntryPtr option = std::move(m_spareEntries.Back());
    m_spareEntries.PopBack();
    return option;
}

MenuGroupPtr MiniMenu::NewGroup()
{
    if (m_spareGroups.IsEmpty()) {
        MenuGroupPtr group = MenuGroup::Create();
        if (group)
            group->targetText.Reserve(kTextRoom);
        return group;
    }
    MenuGroupPtr group = std::move(m_spareGroups.Back());
    m_spareGroups.PopBack();
    return group;
}

// Finds the bucket of a key, adding one if needed. The first m_bucketCount buckets are in use and
// sorted by key; those behind them are spare storage. With keys 3 and 9 in use, key 5 fills the
// spare at index 2 and rotates it to index 1, giving 3, 5, 9. The reference holds until the next
// call, which may move or reallocate buckets.
MiniMenu::Bucket& MiniMenu::BucketFor(int32_t key)
{
    const auto used = m_groupBuckets.begin() + std::ptrdiff_t(m_bucketCount);
    auto bucket = std::lower_bound(m_groupBuckets.begin(), used, key,
                                   [](const Bucket& b, int32_t k) { return b.key < k; });
    if (bucket != used && bucket->key == key)
        return *bucket;
    // A new bucket takes the first spare one's storage and rotates into its place.
    const auto index = bucket - m_groupBuckets.begin();
    if (m_bucketCount == m_groupBuckets.size())
        m_groupBuckets.emplace_back();
    const auto spare = m_groupBuckets.begin() + std::ptrdiff_t(m_bucketCount);
    spare->key = key;
    spare->groups.Clear();
    std::rotate(m_groupBuckets.begin() + index, spare, spare + 1);
    ++m_bucketCount;
    return m_groupBuckets[size_t(index)];
}

// Options join a group when both group key and target text match; an empty text or the ungrouped
// flag gives the option a group to itself, which no later option can find. If no group can be
// created, the option stays in its list without one.
void MiniMenu::FileIntoGroup(const MenuEntryPtr& option)
{
    MenuGroupPtr group;
    if (option->targetText.IsEmpty() || option->ungrouped == 1) {
        group = NewGroup();
        if (!group)
            return;
        group->targetText.Assign(option->targetText);
    } else {
        Bucket& bucket = BucketFor(option->groupKey);
        const std::string_view text = TextOf(option->targetText);
        // Groups in a bucket are sorted by text, so this finds either the match or the place for a
        // new group. The new one is appended and rotated there, which keeps the order the next
        // search relies on.
        auto at = std::lower_bound(bucket.groups.begin(), bucket.groups.end(), text,
                                   [](const MenuGroupPtr& g, std::string_view t) { return TextOf(g->targetText) < t; });
        if (at != bucket.groups.end() && TextOf((*at)->targetText) == text) {
            group = *at;
        } else {
            group = NewGroup();
            if (!group)
                return;
            group->targetText.Assign(option->targetText);
            const size_t index = size_t(at - bucket.groups.begin());
            bucket.groups.PushBack(group);
            std::rotate(bucket.groups.begin() + index, bucket.groups.end() - 1, bucket.groups.end());
        }
    }

    // Options run from targeting through ordinary to low priority, newest first within a class.
    // Starting from ordinary A and low L, adding ordinary B gives B, A, L, and adding targeting T
    // then gives T, B, A, L. The front option is what a click on the group's row runs.
    MenuGroupOptions& options = group->options;
    const MenuPriority x = PriorityOfCode(option->action->code);
    bool becameHead = false;
    const bool isNew = options.IsEmpty();
    if (isNew) {
        options.PushBack(option);
        becameHead = true;
    } else {
        const MenuPriority f = PriorityOfCode(options.Front()->action->code);
        // A low head means the whole group is low, so whatever arrives goes in front, as a
        // targeting option does in any group.
        if (f == MenuPriority::Low || x == MenuPriority::Targeting) {
            options.Insert(options.begin(), option);
            becameHead = true;
        } else if (x == MenuPriority::Low) {
            auto at = std::find_if(options.begin(), options.end(), [](const MenuEntryPtr& o) {
                return PriorityOfCode(o->action->code) == MenuPriority::Low;
            });
            options.Insert(at, option);
        } else {
            auto at = std::find_if(options.begin(), options.end(), [](const MenuEntryPtr& o) {
                return PriorityOfCode(o->action->code) != MenuPriority::Targeting;
            });
            becameHead = at == options.begin();
            options.Insert(at, option);
        }
    }
    // A group moves in the list when its front option changes; an option filed further back leaves
    // its place alone.
    if (becameHead)
        PlaceGroup(group, isNew);
}

// Records the class of the group's front option and a fresh stamp, then leaves the sorting to
// OrderGroups, so many insertions in a tick cost one sort.
void MiniMenu::PlaceGroup(const MenuGroupPtr& group, bool isNew)
{
    if (isNew)
        m_groupList.push_back(group);
    group->placedClass = PriorityOfCode(group->options.Front()->action->code);
    group->placedStamp = ++m_placeCounter;
    m_groupOrderStale = true;
}

// Sorts by class, then by latest placement. Stamps differ between groups, so no two compare equal
// and the result does not depend on the order before. Grouped lists draw and hit-test their first
// group as the top row.
void MiniMenu::OrderGroups() const
{
    if (!m_groupOrderStale)
        return;
    m_groupOrderStale = false;
    std::sort(m_groupList.begin(), m_groupList.end(), [](const MenuGroupPtr& a, const MenuGroupPtr& b) {
        if (a->placedClass != b->placedClass)
            return a->placedClass < b->placedClass;
        return a->placedStamp > b->placedStamp;
    });
}

// Ends the tick's list. References are dropped from the buckets, the open submenu and the buffers
// before Reclaim, since one left over would make an object look shared and keep it from being
// reused. With clearKept false the kept options survive.
void MiniMenu::Reset(bool clearKept)
{
    m_isOpen = false;
    for (size_t i = 0; i < m_bucketCount; ++i)
        m_groupBuckets[i].groups.Clear();
    m_bucketCount = 0;
    m_openSubMenu.Reset();
    for (MenuGroupPtr& group : m_groupList)
        m_heldGroups.PushBack(std::move(group));
    m_groupList.clear();
    m_groupOrderStale = false;
    for (EntryList* list : { &m_entries, &m_sideEntries }) {
        for (MenuEntryPtr& option : *list) {
            // Cancel is not handed to the held list: it goes back in below and must not be
            // refreshed as a spare.
            if (option != m_cancelEntry)
                m_heldEntries.PushBack(std::move(option));
        }
        list->Clear();
    }
    m_ordinaryBuffer.Clear();
    m_targetingBuffer.Clear();
    if (clearKept) {
        m_keptEntries.Clear();
        m_keptSideEntries.Clear();
    }
    // Runs before Cancel is inserted, so Cancel's new group can come from the spares just
    // gathered.
    Reclaim();
    if (m_cancelEntry)
        (void)InsertEntry(m_cancelEntry, false, false);
}

void MiniMenu::Reclaim()
{
    // Groups first: a spare group lets go of its options, which may leave them unshared.
    MoveUnshared(m_heldGroups, m_spareGroups, [](MenuGroup& group) {
        group.options.Clear();
        group.targetText.Clear();
    });
    MoveUnshared(m_heldEntries, m_spareEntries, [](MenuEntry& option) { option.Refresh(); });
}

// Closes the list and forgets the default and second entries. In script-driven mode the script
// runs with the menu already marked closed but the snapshot still filled, so FindSnapshotEntry can
// answer it; clearing the snapshot earlier would take that away.
void MiniMenu::Close(uint8_t reason)
{
    m_openSubMenu.Reset();
    m_isOpen = false;
    m_defaultEntry.Reset();
    m_secondEntry.Reset();
    if (m_scriptDriven) {
        const int32_t argument = reason;
        (void)m_host.RunMenuScript(1, &argument, 1, kScriptBudget);
        m_snapshotTaken = false;
        m_snapshotEntries.clear();
        m_snapshotGroups.clear();
    }
    m_host.SetSceneMenuOpen(false);
}

// Closes an open menu while the old mode still applies, so Close runs the script if that mode was
// script-driven. Any value but 1 turns the mode off.
void MiniMenu::SetScriptDriven(int32_t value)
{
    if (m_isOpen)
        Close(1);
    m_scriptDriven = value == 1;
}

// Returns the row counted from the bottom, or -1 outside the rows. With the first row at y 120,
// rows of 15 and four rows, y 151 is row 2 from the top and gives 4 - 1 - 2 = 1. Flat lists use
// that as the entry index; group lists and submenus, which run top down, turn it round again.
int32_t MiniMenu::RowAtPoint(int32_t count, int32_t top, float y) const
{
    const int32_t rowH = m_menuFont->RowHeight();
    if (count <= 0 || rowH <= 0)
        return -1;
    const float first = float(top + m_menuFont->Header(37));
    // Needed before the division: the cast truncates toward zero, so a point just above the first
    // row would otherwise count as row 0.
    if (y < first)
        return -1;
    const auto row = int32_t((y - first) / float(rowH));
    if (row >= count)
        return -1;
    return count - 1 - row;
}

// Looks up an option as it stood when the menu opened; bad indexes give null. Group index -1 means
// the flat list, where index 0 is the last entry, the top row. Groups are counted from the end of
// their list, but options inside a group from its front.
MenuEntryPtr MiniMenu::FindSnapshotEntry(int32_t groupIndex, int32_t index) const
{
    if (index < 0)
        return {};
    if (groupIndex == -1) {
        const auto n = int32_t(m_snapshotEntries.size());
        if (index >= n)
            return {};
        return m_snapshotEntries[size_t(n - 1 - index)];
    }
    const auto m = int32_t(m_snapshotGroups.size());
    if (groupIndex < 0 || groupIndex >= m)
        return {};
    const MenuGroupOptions& options = m_snapshotGroups[size_t(m - 1 - groupIndex)]->options;
    if (size_t(index) >= options.Size())
        return {};
    return options[size_t(index)];
}

const MouseEvent* MiniMenu::OldestEvent() const
{
    MouseState* mouse = m_host.Mouse();
    return mouse != nullptr ? mouse->buttonRing.Oldest() : nullptr;
}

void MiniMenu::Update()
{
    // Input arrives once a frame while a slow frame runs many ticks: every position the pointer
    // took since the previous update counts, not only where it ended.
    m_freshMoves = 0;
    if (const MouseState* mouse = m_host.Mouse()) {
        const uint64_t written = mouse->moveRing.WrittenCount();
        // Moves written since the last update, limited to those still unread: 50 written, 47 seen
        // and 2 unread gives 2. The inner min keeps the unsigned difference at zero if the count
        // is ever below the one remembered.
        m_freshMoves = uint32_t(std::min<uint64_t>(written - std::min(written, m_seenMoves),
                                                   mouse->moveRing.UnreadCount()));
        m_seenMoves = written;
    }
    OrderGroups();
    AgeIcons();
    if (m_crossKind != 0)
        ++m_crossAge;

    // Cancel and the low-priority options stay in place; ordinary then targeting go on top.
    m_ordinaryBuffer.Clear();
    m_targetingBuffer.Clear();
    size_t kept = 0;
    for (size_t i = 0; i < m_entries.Size(); ++i) {
        MenuEntryPtr& option = m_entries[i];
        const int32_t code = option->action->code;
        // Codes up to 999 are lifted out and put back on top, each part keeping its order. If none
        // is a targeting code, 1006, 23, 1002, 9 becomes 1006, 1002, 23, 9, and 9 is the default.
        if (code <= 999)
            (IsTargetingCode(code) ? m_targetingBuffer : m_ordinaryBuffer).PushBack(std::move(option));
        else if (kept != i)
            m_entries[kept++] = std::move(option);
        else
            ++kept;
    }
    while (m_entries.Size() > kept)
        m_entries.PopBack();
    for (MenuEntryPtr& option : m_ordinaryBuffer)
        m_entries.PushBack(std::move(option));
    for (MenuEntryPtr& option : m_targetingBuffer)
        m_entries.PushBack(std::move(option));
    m_ordinaryBuffer.Clear();
    m_targetingBuffer.Clear();

    // Side options stand in for the main list during this update, so the rest of the step needs no
    // second path. The copy is what restores the main list afterwards.
    m_privateCopy.Assign(m_entries);
    const bool replaced = !m_sideEntries.IsEmpty();
    if (replaced)
        m_entries.Assign(m_sideEntries);

    // A waiting press counts where it happened, not where the pointer has gone since; the live
    // position is used when there is none.
    const MouseEvent* event = OldestEvent();
    float px = 0.0f;
    float py = 0.0f;
    if (event != nullptr) {
        px = event->rawX;
        py = event->rawY;
    } else if (MouseState* mouse = m_host.Mouse()) {
        px = mouse->rawX;
        py = mouse->rawY;
    }
    m_host.WindowToCanvas(px, py);

    const size_t n = m_entries.Size();
    // A single entry is normally Cancel alone, which is no choice. With exactly two there is a
    // default but no second, since the one below it would be Cancel.
    if (n < 2) {
        m_defaultEntry.Reset();
        m_topEntry.Reset();
        m_secondEntry.Reset();
        m_defaultIcons.Clear();
    } else {
        m_topEntry = m_entries[n - 1];
        if (n >= 3)
            m_secondEntry = m_entries[n - 2];
        else
            m_secondEntry.Reset();
        const bool second = n >= 3 && m_host.BindingMatches(MenuBinding::PreferSecond, event);
        m_defaultEntry = second ? m_secondEntry : m_topEntry;
        m_defaultIcons.Assign(m_defaultEntry->icons);
        if (SharedPtr<MenuTargetEntity> entity = m_defaultEntry->target.Lock())
            entity->OnHoveredAsDefault(m_host.TickCount());
    }

    // Without a font neither step runs. This return skips the common ending, so the main list has
    // to be put back here too.
    if (!m_menuFont->GetFont()) {
        if (replaced)
            m_entries.Assign(m_privateCopy);
        m_privateCopy.Clear();
        return;
    }

    bool endedEarly = false;
    // Read before the step because UpdateClosed may open the menu. The list it opened then waits
    // for the next update, and the press that opened it is not also taken as a click on a row.
    const bool closedStep = !m_isOpen;
    if (closedStep)
        UpdateClosed(event, px, py, endedEarly);
    else if (!m_scriptDriven)
        UpdateOpen(event, px, py);

    // Side options last for one closed step. They stay while the menu is open, and also when the
    // step merely swallowed a click.
    if (closedStep && !endedEarly)
        m_sideEntries.Clear();
    // The main list comes back on every path: keeping the side list in its place would lose
    // the main list's options until the next reset.
    if (replaced)
        m_entries.Assign(m_privateCopy);
    m_privateCopy.Clear();
    m_swallowNextClick = 0;
}

// Handles a press while the list is closed: it opens the list, runs the default or second entry,
// or parks the press while input is busy. px and py are canvas pixels, but the event's own
// position is in window coordinates, which is what the input area is tested against.
void MiniMenu::UpdateClosed(const MouseEvent* event, float px, float py, bool& endedEarly)
{
    const size_t n = m_entries.Size();
    const int32_t rowH = m_menuFont->RowHeight();
    // Decides between flat and grouped while closed, so the layout does not change under an open
    // list. Reaching m_maxRows is enough, and -1 means no such limit. Otherwise height decides: 40
    // rows of 16 need 640 plus the header, too much for a canvas 600 high.
    if (m_maxRows != -1 && int32_t(n) >= m_maxRows)
        m_grouped = true;
    else
        m_grouped = int32_t(n) * rowH + m_menuFont->Header(37) > m_host.CanvasHeight();

    bool inside = false;
    if (event != nullptr) {
        int32_t ax = 0, ay = 0, aw = 0, ah = 0;
        m_host.MenuInputArea(ax, ay, aw, ah);
        // An area of all zeros means no restriction. The borders count as inside.
        inside = (ax == 0 && ay == 0 && aw == 0 && ah == 0)
            || (event->rawX >= float(ax) && event->rawX <= float(ax + aw) && event->rawY >= float(ay)
                && event->rawY <= float(ay + ah));
    }
    bool select = false;
    bool secondary = false;
    bool openBinding = false;
    if (inside) {
        select = m_host.BindingMatches(MenuBinding::Select, event);
        secondary = m_host.BindingMatches(MenuBinding::Secondary, event);
        openBinding = m_host.BindingMatches(MenuBinding::Open, event);
        if (m_swallowNextClick) {
            m_swallowNextClick = 0;
            endedEarly = true;
            return;
        }
    }
    bool open = false;
    if (inside) {
        if (select || secondary) {
            // Opening on a plain click needs three entries, which with Cancel leaves two real
            // choices. Code 1007 on top opens the list instead of running at once.
            if (m_host.MenuOnClickFlag() && n >= 3)
                open = true;
            else if (m_topEntry && m_topEntry->action->code == 1007)
                open = true;
            else
                open = openBinding;
        } else {
            open = openBinding;
        }
    }
    const bool busy = m_host.InputBusy();
    const bool mode40 = m_host.AppMode() == 40;
    if (!open || n == 0) {
        if (secondary) {
            // Passes a copy of the pointer, so the entry outlives the call even if running it
            // resets the member it came from.
            if (m_secondEntry && !mode40)
                ActivateOption(MenuEntryPtr(m_secondEntry), px, py);
        } else if (select) {
            // A select press with nothing to run leaves target mode instead.
            if (!m_defaultEntry) {
                if (m_host.TargetModeActive())
                    m_host.CancelTargetMode();
            } else if (busy) {
                // State 1 parks the default entry and state 2, below, parks a request to open.
                // Both are dropped at the next closed step that finds input no longer busy, unless
                // that step sets them again.
                m_pendingState = 1;
                m_pendingEntry = m_defaultEntry;
            } else if (!mode40) {
                ActivateOption(MenuEntryPtr(m_defaultEntry), px, py);
            }
        }
        if (!busy) {
            m_pendingState = 0;
            m_pendingEntry.Reset();
        }
        return;
    }
    if (busy) {
        m_pendingState = 2;
    } else {
        if (m_scriptDriven) {
            // Copies the pointers before opening. These extra references also keep a later Reset
            // from recycling the entries and groups while the script may ask for them.
            m_snapshotEntries.assign(m_entries.begin(), m_entries.end());
            m_snapshotGroups = m_groupList;
        }
        Open(px, py);
        m_pendingState = 0;
    }
    m_pendingEntry.Reset();
}

// Handles the open list: a click first, then the pointer leaving, then hovering over groups. The
// click comes first so that a press on a row still counts when the pointer left during the same
// update.
void MiniMenu::UpdateOpen(const MouseEvent* event, float px, float py)
{
    const bool mode40 = m_host.AppMode() == 40;
    if (event != nullptr && m_host.BindingMatches(MenuBinding::MenuClick, event)) {
        if (m_openSubMenu && m_subMenuRect.Contains(px, py)) {
            // A copy of the pointer, since Close drops m_openSubMenu.
            const MenuGroupPtr group = m_openSubMenu;
            const auto size = int32_t(group->options.Size());
            const int32_t r = RowAtPoint(size, m_subMenuRect.y, py);
            // In app mode 40 a click closes the list without running anything.
            if (r != -1 && !mode40)
                ActivateOption(group->options[size_t(size - 1 - r)], px, py);
            Close(0);
        } else if (m_menuRect.Contains(px, py)) {
            if (m_grouped) {
                const auto count = int32_t(m_groupList.size());
                const int32_t r = RowAtPoint(count, m_menuRect.y, py);
                // In a grouped list a click on the title leaves the menu open, while in a flat
                // list it closes it.
                if (r == -1)
                    return;
                const MenuGroupPtr group = m_groupList[size_t(count - 1 - r)];
                if (!mode40)
                    ActivateOption(group->options.Front(), px, py);
                Close(0);
            } else {
                const int32_t r = RowAtPoint(int32_t(m_entries.Size()), m_menuRect.y, py);
                if (r != -1 && !mode40)
                    ActivateOption(MenuEntryPtr(m_entries[size_t(r)]), px, py);
                Close(0);
            }
        }
        // A click outside both boxes ends here; closing is left to the pointer test of a later
        // update.
        return;
    }
    if (PointerLeftSinceLastUpdate(m_seenMoves)) {
        Close(0);
        return;
    }
    if (m_openSubMenu) {
        // Ten pixels around the submenu still count as inside. Beyond them the submenu goes, and
        // the main box decides below whether the menu stays.
        if (m_subMenuRect.Contains(px, py, 10))
            return;
        m_openSubMenu.Reset();
    }
    if (!m_menuRect.Contains(px, py, 10)) {
        Close(0);
        return;
    }
    if (!m_grouped)
        return;
    const auto count = int32_t(m_groupList.size());
    const int32_t r = RowAtPoint(count, m_menuRect.y, py);
    if (r == -1)
        return;
    const int32_t row = count - 1 - r;
    const MenuGroupPtr& group = m_groupList[size_t(row)];
    // A group with one option needs no submenu, as a click on its row runs that option.
    if (group->options.Size() > 1)
        OpenSubMenuFor(group, row);
}

// Makes the leave test between updates. It does not advance m_seenMoves, so the next Update looks
// at these moves again.
void MiniMenu::CloseIfPointerLeft()
{
    const MouseState* mouse = m_host.Mouse();
    if (!m_isOpen || m_scriptDriven || mouse == nullptr)
        return;
    const uint64_t written = mouse->moveRing.WrittenCount();
    m_freshMoves = uint32_t(std::min<uint64_t>(written - std::min(written, m_seenMoves),
                                               mouse->moveRing.UnreadCount()));
    const MouseEvent* press = OldestEvent();
    // With a press waiting, moves made after it are ignored; closing on them would lose a click
    // made inside the menu.
    if (PointerLeftSinceLastUpdate(press != nullptr ? press->movesBefore : written))
        Close(0);
}

// Tells whether a fresh move, up to the given count, fell outside both boxes with their ten-pixel
// margin. It walks from the newest move back: with 50 written, 3 fresh and a limit of 48, moves 50
// and 49 are skipped and 48 is tested. One move outside is enough, even if the pointer has come
// back.
bool MiniMenu::PointerLeftSinceLastUpdate(uint64_t upTo) const
{
    const MouseState* mouse = m_host.Mouse();
    if (mouse == nullptr)
        return false;
    const uint64_t written = mouse->moveRing.WrittenCount();
    for (uint32_t back = 0; back < m_freshMoves; ++back) {
        const MouseEvent* move = mouse->moveRing.Recent(back);
        if (move == nullptr)
            break;
        // The newest move is the written-th.
        if (written - back > upTo)
            continue;
        float x = move->rawX;
        float y = move->rawY;
        m_host.WindowToCanvas(x, y);
        if (m_openSubMenu && m_subMenuRect.Contains(x, y, 10))
            continue;
        if (!m_menuRect.Contains(x, y, 10))
            return true;
    }
    return false;
}

} // namespace hvn
