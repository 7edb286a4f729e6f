/*
 * Turns decoded material definitions into the flat records the renderer reads, and finds those
 * records again by id. InitArray lays down the defaults, Convert then overwrites the common fields
 * and the fields of one form, and Lookup hands out a record once Convert has marked it valid. The
 * order matters: Convert clears nothing, so a record that was not prepared first would keep old
 * values in the other form's fields.
 */
#include "textures/MaterialRecord.h"

#include "textures/HslToRgb.h"
#include "textures/MaterialDefinition.h"

namespace hvn {

void MaterialRecord::InitArray(MaterialRecord* records, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        records[i] = MaterialRecord {};
}

// The id is taken from index, not from the definition, so index has to be the record's place in
// the table if a looked-up record is to carry the id it was asked for.
void MaterialRecord::Convert(MaterialRecord& record, int32_t index, const MaterialDefinition& d, int32_t deviceLevel)
{
    record.valid = 1;
    record.id = index;
    record.altLayout = d.altLayout;
    if (d.altLayout == 0) {
        record.textureSize = d.textureSize;
        record.hasPrimary = d.hasPrimary;
        record.hasSecondaryA = d.hasSecondaryA;
        record.legacyFlag2 = d.legacyFlag2;
        record.hasSecondaryB = d.hasSecondaryB;
        record.hasCubeMap = d.hasCubeMap;
        record.legacyKindIs6 = d.legacyBlockKind == 6;
        record.legacyKindIs1 = d.legacyBlockKind == 1;
        record.primaryTextureId = d.primaryTextureId;
        record.secondaryTextureId = d.secondaryTextureId;
        record.legacyFlagB1 = d.legacyFlagB1;
        record.legacyMarker = d.legacyMarker;
        record.legacyScalar = d.legacyScalar;
        record.legacyBlockPresent = d.legacyBlockPresent;
        record.legacyByteC = d.legacyByteC;
        record.legacyByteB = d.legacyByteB;
        record.legacyRuleFlag = d.legacyRuleFlag;
        // Without the flag the rule is not written at all and stays what InitArray left, Always.
        if (d.legacyRuleFlag != 0)
            record.visibilityRule = VisibilityRule::WhileEffectOff;
        // Here the definition's byte switches the flag off, in the extended branch it switches it
        // on; a device at level 2 or below gets 0 either way.
        record.tierFlag = d.legacyTierOff == 0 && deviceLevel > 2;
    } else {
        for (int slot = 0; slot < 3; ++slot) {
            record.altTextureIds[slot] = d.altTextureIds[slot];
            record.altTextureSizes[slot] = d.altTextureSizes[slot];
        }
        record.value8000 = d.value8000;
        record.scalar40 = d.scalar40;
        record.scalar10000 = d.scalar10000;
        record.scalar20000 = d.scalar20000;
        record.scalar4000 = d.scalar4000;
        record.visibilityRule = d.visibilityRule;
        record.tierFlag = d.extFlag10 != 0 && deviceLevel > 2;
    }
    record.value40000 = d.value40000;
    record.value80000 = d.value80000;
    record.inverseA = d.inverseA;
    record.inverseB = d.inverseB;
    record.valueC = d.valueC;
    record.valueD = d.valueD;
    record.rateA = d.rateA;
    record.rateB = d.rateB;
    record.flagBit0 = d.flagBit0;
    record.flagBit2 = d.flagBit2;
    record.flagBit3 = d.flagBit3;
    record.flagBit21 = d.flagBit21;
    record.flagBit20 = d.flagBit20;
    record.scalar1000 = d.scalar1000;
    record.scalar2000 = d.scalar2000;
    for (int k = 0; k < 3; ++k)
        record.triple[k] = d.triple[k];
    record.textureMode = d.textureMode;
    record.blendMode = d.blendMode;
    record.alphaByte = d.alphaByte;
    record.wrapU = d.wrapU;
    record.wrapV = d.wrapV;
    record.colourRgb = HslToRgb(d.colourHsl);
}

const MaterialRecord& MaterialTable::Lookup(int32_t id) const
{
    // The sign is tested before the cast, because -1 as size_t would be a huge index, and the
    // range before the element is read.
    if (id < 0 || size_t(id) >= m_records.Size() || m_records[size_t(id)].valid == 0)
        return m_default;
    return m_records[size_t(id)];
}

} // namespace hvn
