/*
 * Turns server messages about single interface components into changes in the component index,
 * plus one message that places a world marker. Each handler reads its fields in wire order and
 * then checks the body's error flag, so a short message stores nothing. Plain properties go
 * through StoreValues, models through StoreModel, and views and markers straight to the index,
 * which is also told that an interface message came. Without an index the message is still read
 * and answered as Handled. Byte order and offset differ from field to field, so the reads can't be
 * reordered or swapped.
 */
#include "handlers/ComponentPropertyMessages.h"

#include "handlers/WireFields.h"
#include "login/PlayerRecords.h"
#include "vars/ComponentIndex.h"
#include "vars/VarValue.h"

#include <initializer_list>

namespace hvn {

using namespace WireFields;

namespace {

// The change kinds of the component index the property messages store into.
enum ChangeKind : int32_t {
    // The kind is part of what a change is found by, which keeps two properties of one component
    // apart.
    kModelKind = 4,
    kAnimationKind = 5,
    kColourKind = 6,
    kHiddenKind = 7,
    kItemKind = 9,
    kPositionKind = 11,
    kScrollKind = 12,
    kGraphicKind = 13,
    kFontKind = 15,
    kRecolourKind = 17,
    kRetextureKind = 18,
    kGraphicFlagKind = 20,
    kTextFlagKind = 21,
};

// Stores integer values into value 1, 2, ... of the change and marks it for the next sync.
void StoreValues(ComponentIndex& index, int32_t kind, int32_t uid, std::initializer_list<int32_t> values,
                 int32_t slot = 0)
{
    ComponentChange& change = index.FindById(kind, uid, slot);
    index.Unschedule(change);
    // Callers pass one to three values, as i isn't bounded; fields beyond the given values are
    // left as they are.
    TypedValue* fields[] = {&change.value1, &change.value2, &change.value3};
    size_t i = 0;
    for (int32_t value : values)
        *fields[i++] = MakeIntValue(value);
}

// The common tail of a property message: counts it, then stores.
HandlerStatus Store(HandlerContext& context, int32_t kind, int32_t uid, std::initializer_list<int32_t> values,
                    int32_t slot = 0)
{
    if (ComponentIndex* index = context.componentIndex) {
        index->NoteInterfaceMessage();
        StoreValues(*index, kind, uid, values, slot);
    }
    return HandlerStatus::Handled;
}

// Models go to SetModel instead of the plain value list. The handlers below send the kind codes 1,
// 2, 3, 5 and 7, and the code tells which sort of number value is.
HandlerStatus StoreModel(HandlerContext& context, int32_t uid, int32_t kindCode, int32_t value, int32_t parameter)
{
    if (ComponentIndex* index = context.componentIndex) {
        index->NoteInterfaceMessage();
        index->SetModel(uid, kindCode, value, parameter);
    }
    return HandlerStatus::Handled;
}

// Answers -1 without a player record, and the local player handlers pass that on as the model
// value.
int32_t LocalPlayerIndex(const HandlerContext& context)
{
    if (context.players == nullptr || !context.players->player)
        return -1;
    return context.players->player->playerIndex;
}

} // namespace

HandlerStatus HandleSetComponentColour(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = int32_t(body.ReadU32Mixed());
    const uint32_t c = ReadU16LowFirstAdd128(body);
    // The error flag is sticky, so one check after the last read covers them all.
    if (body.HasError())
        return HandlerStatus::Error;
    // Spreads three 5-bit channels over 8-bit ones, leaving the low three bits of each 0: 0x7FFF
    // gives 0xF8F8F8 and 0x7C00 gives 0xF80000. Bit 15 is masked away.
    const int32_t rgb = int32_t(((c >> 10) & 31) << 19 | ((c >> 5) & 31) << 11 | (c & 31) << 3);
    return Store(context, kColourKind, uid, {rgb});
}

HandlerStatus HandleSetComponentFont(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = body.ReadInt32BE();
    const int32_t font = body.ReadInt32BE();
    if (body.HasError())
        return HandlerStatus::Error;
    return Store(context, kFontKind, uid, {font});
}

HandlerStatus HandleSetComponentView(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The y angle comes first on the wire, while SetView takes x first.
    const int32_t yAngle = ReadU16LE(body);
    const int32_t xAngle = ReadU16LE(body);
    const int32_t uid = body.ReadInt32BE();
    const int32_t zoom = ReadU16HighFirstAdd128(body);
    if (body.HasError())
        return HandlerStatus::Error;
    if (ComponentIndex* index = context.componentIndex) {
        index->NoteInterfaceMessage();
        index->SetView(true, uid, xAngle, yAngle, zoom);
    }
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetComponentPosition(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = int32_t(ReadU32InverseMixed(body));
    // Signed reads, so a position may be negative.
    const int32_t x = body.ReadS16();
    const int32_t y = body.ReadS16();
    if (body.HasError())
        return HandlerStatus::Error;
    return Store(context, kPositionKind, uid, {x, y});
}

HandlerStatus HandleSetComponentTextFlag(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint8_t flag = ReadU8Negated(body);
    const int32_t uid = body.ReadInt32BE();
    if (body.HasError())
        return HandlerStatus::Error;
    // Values other than 1 count as off, so 2 is stored as 0.
    return Store(context, kTextFlagKind, uid, {flag == 1 ? 1 : 0});
}

HandlerStatus HandleSetComponentGraphic(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t graphic = body.ReadInt32BE();
    const int32_t uid = int32_t(body.ReadU32LE());
    if (body.HasError())
        return HandlerStatus::Error;
    return Store(context, kGraphicKind, uid, {graphic});
}

HandlerStatus HandleSetComponentItem(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t count = int32_t(body.ReadU32LE());
    const uint16_t wireItem = ReadU16LE(body);
    const int32_t uid = int32_t(ReadU32InverseMixed(body));
    if (body.HasError())
        return HandlerStatus::Error;
    // The unsigned 16-bit field can't hold a negative number, so 0xffff stands for no item; other
    // values pass unchanged.
    const int32_t item = wireItem == 0xffff ? -1 : wireItem;
    ComponentIndex* index = context.componentIndex;
    if (index == nullptr)
        return HandlerStatus::Handled;
    // StoreValues rather than Store, because the view calls follow and the message should be
    // counted once, at the end.
    StoreValues(*index, kItemKind, uid, {item, count});
    // The item's model view; an item the definitions cannot give yet shows the empty view.
    HandlerDefinitions::ItemView view;
    // Assigning a fresh view clears whatever the failed lookup left in it.
    if (context.definitions == nullptr || !context.definitions->FindItemView(item, view))
        view = HandlerDefinitions::ItemView();
    // The narrowing wraps: an angle of 65535 becomes -1 and a zoom of 70000 becomes 4464.
    index->SetView(true, uid, int16_t(view.xAngle), int16_t(view.yAngle), uint16_t(view.zoom));
    index->SetViewOffsets(true, uid, view.xOffset, view.yOffset, int16_t(view.zAngle));
    index->NoteInterfaceMessage();
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetComponentScroll(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = int32_t(ReadU32InverseMixed(body));
    const int32_t scroll = ReadU16LowFirstAdd128(body);
    if (body.HasError())
        return HandlerStatus::Error;
    return Store(context, kScrollKind, uid, {scroll});
}

HandlerStatus HandleSetComponentHidden(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = body.ReadInt32BE();
    const uint8_t hidden = ReadU8Add128(body);
    if (body.HasError())
        return HandlerStatus::Error;
    return Store(context, kHiddenKind, uid, {hidden == 1 ? 1 : 0});
}

HandlerStatus HandleSetComponentAnimation(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = body.ReadInt32BE();
    // All 32 bits are stored as read; unlike in the item message, no value is turned into -1.
    const int32_t animation = body.ReadInt32BE();
    if (body.HasError())
        return HandlerStatus::Error;
    return Store(context, kAnimationKind, uid, {animation});
}

// The recolour and retexture changes keep the slot apart from the uid in their key, so that
// slots of one component never meet and no uid's slot lands on another uid.
HandlerStatus HandleSetComponentRecolour(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t slot = ReadU8Add128(body);
    const int32_t from = ReadU16HighFirstAdd128(body);
    const int32_t uid = int32_t(body.ReadU32Mixed());
    const int32_t to = ReadU16HighFirstAdd128(body);
    if (body.HasError())
        return HandlerStatus::Error;
    // The slot goes in twice, as value 1 and as part of the key: messages for slots 0 and 1 make
    // two changes, while a second one for slot 0 replaces the first.
    return Store(context, kRecolourKind, uid, {slot, from, to}, slot);
}

HandlerStatus HandleSetComponentRetexture(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The new texture comes before the old one on the wire; the stored order is slot, from, to, as
    // for a recolour.
    const int32_t to = ReadU16LE(body);
    const int32_t uid = int32_t(body.ReadU32Mixed());
    const int32_t from = ReadU16LE(body);
    const int32_t slot = ReadU8Negated(body);
    if (body.HasError())
        return HandlerStatus::Error;
    return Store(context, kRetextureKind, uid, {slot, from, to}, slot);
}

HandlerStatus HandleSetComponentGraphicFlag(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = int32_t(ReadU32InverseMixed(body));
    const uint8_t flag = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    return Store(context, kGraphicFlagKind, uid, {flag == 1 ? 1 : 0});
}

HandlerStatus HandleSetComponentModel(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = int32_t(body.ReadU32Mixed());
    const int32_t model = int32_t(body.ReadU32Mixed());
    if (body.HasError())
        return HandlerStatus::Error;
    return StoreModel(context, uid, 1, model, -1);
}

HandlerStatus HandleSetComponentModelById(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t id = int32_t(body.ReadU32Mixed());
    const int32_t uid = int32_t(ReadU32InverseMixed(body));
    if (body.HasError())
        return HandlerStatus::Error;
    // Code 2 keeps this id apart from the model number sent with code 1, even when the two are
    // equal.
    return StoreModel(context, uid, 2, id, -1);
}

HandlerStatus HandleSetComponentPlayerModel(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // An unsigned 16-bit index is never negative, so it can't be taken for the -1 of a missing
    // local player.
    const int32_t player = ReadU16HighFirstAdd128(body);
    const int32_t parameter = int32_t(body.ReadU32Mixed());
    const int32_t uid = body.ReadInt32BE();
    if (body.HasError())
        return HandlerStatus::Error;
    return StoreModel(context, uid, 3, player, parameter);
}

HandlerStatus HandleSetComponentLocalPlayerModel(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = int32_t(ReadU32InverseMixed(body));
    if (body.HasError())
        return HandlerStatus::Error;
    // The index is looked up as the message is handled and passed on as a number, so this handler
    // doesn't follow a later change of it.
    return StoreModel(context, uid, 3, LocalPlayerIndex(context), 0);
}

HandlerStatus HandleSetComponentLocalPlayerHead(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = int32_t(body.ReadU32LE());
    if (body.HasError())
        return HandlerStatus::Error;
    return StoreModel(context, uid, 5, LocalPlayerIndex(context), 0);
}

HandlerStatus HandleSetComponentPlayerHead(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = int32_t(body.ReadU32LE());
    const int32_t player = body.ReadU16();
    const int32_t parameter = body.ReadInt32BE();
    if (body.HasError())
        return HandlerStatus::Error;
    // The same code as for the local player's head, but player and parameter come from the
    // message.
    return StoreModel(context, uid, 5, player, parameter);
}

HandlerStatus HandleSetComponentPreviewHead(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t uid = int32_t(body.ReadU32LE());
    const int32_t n = ReadU8Add128(body);
    if (body.HasError())
        return HandlerStatus::Error;
    // Maps 0 to 255 onto -2 to -257, clear of player indexes and of the -1 for no local player; n
    // = 3 gives -5.
    return StoreModel(context, uid, 5, -2 - n, 0);
}

HandlerStatus HandleSetComponentPackedModel(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t parameter = ReadU16LE(body);
    const uint32_t low = ReadU16LowFirstAdd128(body);
    const uint32_t high = ReadU16HighFirstAdd128(body);
    const int32_t uid = int32_t(body.ReadU32LE());
    if (body.HasError())
        return HandlerStatus::Error;
    // The halves arrive apart, low first: 0x5678 and 0x1234 join to 0x12345678. They are unsigned
    // so that the shift into the top bit is well defined.
    return StoreModel(context, uid, 7, int32_t(high << 16 | low), parameter);
}

HandlerStatus HandleSetWorldMarker(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t sourceZOffset = ReadU8Negated(body);
    const uint32_t id = body.ReadU32();
    const int32_t targetZOffset = ReadU8Add128(body);
    const int32_t targetXOffset = ReadU8Negated(body);
    const int32_t targetLevel = body.ReadU8();
    const int32_t sourceXOffset = ReadU8Subtract128(body);
    // Through int8_t a decoded byte of 0xff becomes -1, the value tested below; without the cast
    // it would be 255 and the test would never match.
    const int32_t targetMode = int8_t(ReadU8Negated(body));
    if (body.HasError())
        return HandlerStatus::Error;
    const int32_t baseX = context.world.sceneBaseX;
    const int32_t baseZ = context.world.sceneBaseZ;
    int32_t sourceX = -1;
    int32_t sourceZ = -1;
    // An x offset of 0xff means no source: both coordinates stay -1 and the z byte goes unused.
    if (sourceXOffset != 0xff) {
        // The base is added in tiles before scaling by 512 units a tile: offset 10 on base 3200
        // gives 3210 * 512 = 1643520.
        sourceX = (sourceXOffset + baseX) * 512;
        sourceZ = (sourceZOffset + baseZ) * 512;
    }
    // Mode -1 keeps the target as tile offsets; every other mode places it in the world.
    int32_t targetX = targetXOffset;
    int32_t targetZ = targetZOffset;
    if (targetMode != -1) {
        targetX = (targetXOffset + baseX) * 512;
        targetZ = (targetZOffset + baseZ) * 512;
    }
    if (ComponentIndex* index = context.componentIndex) {
        index->NoteInterfaceMessage();
        // The cast makes mode -1 arrive as 0xFFFFFFFF. The mode has to go along with the
        // coordinates, as it alone tells tile offsets from world units.
        index->SetMarker(true, sourceX, sourceZ, uint32_t(targetMode), id, targetX, targetZ, targetLevel);
    }
    return HandlerStatus::Handled;
}

} // namespace hvn
