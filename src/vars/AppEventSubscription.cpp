/*
 * Registers a pair of handlers by the addresses of the subscription's own members; a delivery
 * casts each stored address back to the callable and invokes it.
 */
#include "vars/AppEventSubscription.h"

#include <utility>

namespace hvn {

bool AppEventTables::DeliverKeyEvent(int32_t first, int32_t second)
{
    return m_keyTable.DispatchUntilTrue([&](const void* key) {
        const auto& handler = *static_cast<const KeyHandler*>(key);
        // Calling an empty std::function would throw, so an empty handler counts as not having
        // answered.
        return handler && handler(first, second) != 0;
    });
}

void AppEventTables::DeliverInterfaceEvent(const InterfaceEvent& event)
{
    m_interfaceTable.DispatchAll([&](const void* key) {
        const auto& handler = *static_cast<const InterfaceHandler*>(key);
        if (handler)
            handler(event);
    });
}

AppEventSubscription::AppEventSubscription(AppEventTables& tables, AppEventTables::KeyHandler keyHandler,
                                           AppEventTables::InterfaceHandler interfaceHandler)
    : m_tables(tables)
    , m_keyHandler(std::move(keyHandler))
    , m_interfaceHandler(std::move(interfaceHandler))
{
    // The handlers are fully built before their addresses enter the tables, since another thread
    // may deliver as soon as Add returns.
    m_tables.m_keyTable.Add(Key());
    m_tables.m_interfaceTable.Add(CallbackKey());
}

AppEventSubscription::~AppEventSubscription()
{
    m_tables.m_keyTable.Remove(Key());
    m_tables.m_interfaceTable.Remove(CallbackKey());
    // Only now that neither table can deliver to them do the handlers and their captures go.
    m_keyHandler = nullptr;
    m_interfaceHandler = nullptr;
}

} // namespace hvn
