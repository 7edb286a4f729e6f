/*
 * Supplies the built-in option texts and turns loaded items into finished ones. OnLoaded runs
 * ApplyPair for the template pairs, and ApplyPair asks this same manager for the template and base
 * items, so finishing one item can lead into finishing others. m_finishing carries the ids in
 * progress through that nesting, which is how a cycle is noticed. World-only stripping comes last,
 * on the item the templates have completed, and depends on m_worldFlag.
 */
#include "definitions/ItemDefinitionManager.h"

#include "core/HeapShared.h"
#include "core/ReportHook.h"
#include "definitions/ParamDefinition.h"

namespace hvn {

namespace {

// Rows by ItemText, columns by language id 0 to 6.
constexpr const char* kTexts[5][7] = {
    { "Take", "Nehmen", "Prendre", "Pegar", "", "", "Agarrar" },
    { "Examine", "Untersuchen", "Examiner", "Examinar", "", "", "Examinar" },
    { "Drop", "Fallen lassen", "Poser", "Largar", "", "", "Dejar" },
    { "Discard", "Ablegen", "Jeter", "Descartar", "", "", "Descartar" },
    { "Combine", "Kombinieren", "Combiner", "Combinar", "", "", "Combinar" },
};

} // namespace

const char* ItemDefinitionManager::Text(ItemText text, uint32_t language)
{
    // The text indexes kTexts directly, so the order of ItemText must match the rows. A language
    // above 6 gives an empty string rather than null.
    return language < 7 ? kTexts[size_t(text)][language] : "";
}

ItemDefinitionManager::ItemDefinitionManager(DefinitionCacheKind kind, RecordSource* source, ArchiveHandle* archive,
                                             const DefinitionTypeDescriptor* descriptor, uint32_t capacity,
                                             const uint32_t* language, TypedDefinitionManager<ParamDefinition>* params)
    : TypedDefinitionManager(kind, source, archive, descriptor, capacity, language)
    , m_params(params)
{
    // Read once, with the language at construction; OnLoaded asks for the language again for each
    // item. Slots not set here keep their default String.
    m_groundOptions[2] = Text(ItemText::Take, Language());
    m_groundOptions[5] = Text(ItemText::Examine, Language());
    m_inventoryOptions[4] = Text(ItemText::Drop, Language());
}

void ItemDefinitionManager::SetWorldFlag(bool on)
{
    if (on == m_worldFlag)
        return;
    m_worldFlag = on;
    Clear();
}

ArchiveStatus ItemDefinitionManager::ApplyPair(ItemDefinition& item, int pair, int mode, const String& text)
{
    // A pair holds the base id first and the template id second.
    const uint16_t templateId = item.templatePairs[pair][1];
    if (templateId == ItemDefinition::kNoTemplate)
        return ArchiveStatus::Ready;
    const uint16_t baseId = item.templatePairs[pair][0];
    ArchiveStatus templateStatus = ArchiveStatus::NotFound;
    // Copied out of the pointer Get returns, so the template stays held while the second Get below
    // runs.
    SharedRef<ItemDefinition> source = *Get(int32_t(templateId), &templateStatus);
    ArchiveStatus baseStatus = ArchiveStatus::NotFound;
    SharedRef<ItemDefinition> base;
    if (baseId == ItemDefinition::kNoTemplate) {
        // No base: the copy takes an item of the class defaults (id -1), as an absent record gives.
        base = MakeDefinition<ItemDefinition>(this, -1);
        if (base)
            base->PostDecode();
        // Failing to make the base counts as Pending, not NotFound, so the item is not rejected
        // for it.
        baseStatus = base ? ArchiveStatus::Ready : ArchiveStatus::Pending;
    } else {
        base = *Get(int32_t(baseId), &baseStatus);
    }
    if (!source || !base) {
        // A part that is on its way is waited for; one that cannot be had rejects the item.
        if (templateStatus == ArchiveStatus::Pending || baseStatus == ArchiveStatus::Pending)
            return ArchiveStatus::Pending;
        return ArchiveStatus::NotFound;
    }
    item.CopyFromTemplate(mode, *source, *base, text);
    return ArchiveStatus::Ready;
}

ArchiveStatus ItemDefinitionManager::OnLoaded(SharedRef<ItemDefinition>& definition)
{
    ItemDefinition& item = *definition;
    // On a cycle the id stays in the set, because the entry belongs to the outer call that is
    // still running.
    if (!m_finishing.insert(item.Id()).second) {
        Report(nullptr, __FILE__, __LINE__, "Item %d: its templates cycle back to it", item.Id());
        return ArchiveStatus::NotFound;
    }
    const uint32_t language = Language();
    struct Step {
        int pair;
        int mode;
        const char* text;
    } const steps[] = {
        { 0, 0, "" },
        { 3, 3, Text(ItemText::Drop, language) },
        { 1, 1, Text(ItemText::Discard, language) },
        { 2, 2, Text(ItemText::Discard, language) },
    };
    ArchiveStatus status = ArchiveStatus::Ready;
    for (const Step& step : steps) {
        status = ApplyPair(item, step.pair, step.mode, String(step.text));
        if (status != ArchiveStatus::Ready)
            break;
    }
    // Tested only after the loop, so the item is judged and stripped in the state the templates
    // left it.
    if (status == ArchiveStatus::Ready && !m_worldFlag && item.worldOnly) {
        item.StripWorldOnly(*this);
        RemoveWorldOnlyParams(item);
    }
    // Reached for every status after a successful insert; an id left behind would make the next
    // attempt at a Pending item report a cycle.
    m_finishing.erase(item.Id());
    return status;
}

void ItemDefinitionManager::RemoveWorldOnlyParams(ItemDefinition& item)
{
    const SharedRef<KeyedValueList>& params = item.Parameters();
    if (!params || m_params == nullptr)
        return;
    // The list may be shared with a base item: build a new one instead of editing it.
    SharedRef<KeyedValueList> kept = MakeHeapShared<KeyedValueList>();
    if (!kept)
        return;
    for (size_t i = 0; i < params->Size(); ++i) {
        const KeyedValue& entry = params->At(i);
        ArchiveStatus status = ArchiveStatus::NotFound;
        const SharedRef<ParamDefinition>& param = *m_params->Get(entry.key, &status);
        if (param && param->worldOnly)
            continue;
        // Insert takes an rvalue, so the entry is copied field by field first. Entries come with
        // ascending, unique keys, so each lands at the end and Insert cannot refuse one.
        KeyedValue copy;
        copy.key = entry.key;
        copy.isString = entry.isString;
        copy.number = entry.number;
        copy.text = entry.text;
        (void)kept->Insert(std::move(copy));
    }
    item.ReplaceParameters(kept);
}

} // namespace hvn
