// The application's option producer for hovered interface components, and the target-mode
// context every producer of one menu build shares.

#include "app/AppInterfaces.h"
#include "app/AppMenuOptions.h"
#include "app/AppMiniMenu.h"
#include "app/AppWorldView.h"
#include "app/KilnApp.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/KeyedValueList.h"
#include "definitions/ParamDefinition.h"
#include "ui/Component.h"
#include "ui/MiniMenu.h"

#include <memory>

namespace hvn {

// The target mode is copied into the context, so later changes to it do not reach a context
// already made. The condition lookup keeps the raw `definitions` pointer instead, so the registry
// must outlive the context and its copies.
WorldOptionContext MakeWorldOptionContext(const InterfaceManager& interfaces, const ConfigDefinitions* definitions)
{
    WorldOptionContext context;
    OptionTargeting& targeting = context.targeting;
    targeting.active = interfaces.TargetModeActive();
    // While target mode is off, the texts, mask, condition and cursor keep their defaults.
    if (targeting.active) {
        String verb;
        String name;
        (void)interfaces.TargetModeTexts(verb, name);
        targeting.opText.assign(verb.CStr(), verb.Length());
        targeting.sourceText.assign(name.CStr(), name.Length());
        targeting.mask = interfaces.TargetModeMask();
        targeting.condition = interfaces.TargetModeCondition();
        targeting.cursor = interfaces.TargetModeCursor();
    }
    context.defaultOpCursor = interfaces.DefaultCursor();
    if (definitions == nullptr)
        return context;
    // The answer lives as long as the context: the producers read it while the build runs.
    auto answer = std::make_shared<TargetConditionDefinition>();
    // Each call refills the one shared answer, so a returned pointer shows only the latest id
    // asked for; a producer must finish reading it before the next lookup. Null comes back while
    // the definitions are still loading or when the id has no ready definition.
    context.conditionDefinition = [definitions, answer](int32_t id) -> const TargetConditionDefinition* {
        if (!definitions->IsFullyLoaded())
            return nullptr;
        ArchiveStatus status = ArchiveStatus::NotFound;
        const SharedRef<ParamDefinition>* found = definitions->GetFromActiveSet<ParamDefinition>(id, &status);
        if (status != ArchiveStatus::Ready || found == nullptr || !*found)
            return nullptr;
        const ParamDefinition& definition = **found;
        answer->defaultInt = definition.defaultInteger;
        answer->params.clear();
        if (const SharedRef<KeyedValueList>& params = definition.Parameters()) {
            // The definition's parameters are searched for its own id, and only a number is
            // carried over. With a missing key or a string value the params stay empty and just
            // the default integer is left to read.
            if (const KeyedValue* value = params->Find(id); value != nullptr && !value->isString)
                answer->params.emplace_back(id, value->number);
        }
        return answer.get();
    };
    return context;
}

void AppInterfaces::MenuCollectOptions(const ChildEntry& entry)
{
    AppMiniMenu* menu = m_app.GetMiniMenu();
    if (menu == nullptr || !entry.child)
        return;
    // Built anew for each entry, so the options of a component follow the target mode as it is at
    // this call.
    const WorldOptionContext context = MakeWorldOptionContext(m_manager, &m_definitions);
    menu->Menu().AddComponentOptions(*entry.child, m_manager, context, {});
}

void AppInterfaces::MenuClearCollected()
{
    AppMiniMenu* menu = m_app.GetMiniMenu();
    // While the menu blocks the interfaces, the list is left as it is.
    if (menu == nullptr || MenuBlocksInterfaces())
        return;
    // The kept options stay: the tick's reset decides when they go, as for any other tick.
    menu->Menu().Reset(false);
}

void AppInterfaces::PointerOverOpaqueComponent()
{
    // An opaque component hides the world behind it, so the world view must stop treating the
    // pointer as being over the world.
    if (m_worldView)
        m_worldView->PointerLeftWorld();
}

} // namespace hvn
