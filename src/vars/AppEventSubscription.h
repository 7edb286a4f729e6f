#pragma once

#include "core/ListenerSet.h"
#include "vars/VarStoreEventHost.h"

#include <cstdint>
#include <functional>

namespace hvn {

// The application's two event tables: the key-event table and the interface-event table. Each
// holds the keys of its subscribed handlers (the handler callables' addresses) under its own
// mutex; a delivery walks a table under that mutex, so a handler that has left its table is
// never running.
//
// Any thread. The tables must outlive every subscription made on them.
class AppEventTables {
public:
    using KeyHandler = std::function<int32_t(int32_t first, int32_t second)>;
    using InterfaceHandler = std::function<void(const InterfaceEvent&)>;

    // Gives the code pair to the key handlers until one answers non-zero; answers whether one did.
    bool DeliverKeyEvent(int32_t first, int32_t second);
    // Gives the event to every interface handler.
    void DeliverInterfaceEvent(const InterfaceEvent& event);

    [[nodiscard]] bool HasKey(const void* key) { return m_keyTable.Contains(key); }
    [[nodiscard]] bool HasCallbackKey(const void* key) { return m_interfaceTable.Contains(key); }
    [[nodiscard]] size_t KeyCount() { return m_keyTable.Size(); }
    [[nodiscard]] size_t CallbackKeyCount() { return m_interfaceTable.Size(); }

private:
    friend class AppEventSubscription;

    ListenerSet m_keyTable;
    ListenerSet m_interfaceTable;
};

// One object's place in the application's event tables: its key-event handler in the first
// table, its interface-event handler in the second. Made by the object that owns the handlers and
// destroyed with it; leaving both tables before the handlers go means no delivery can reach a
// handler whose captures are already gone.
class AppEventSubscription {
public:
    AppEventSubscription(AppEventTables& tables, AppEventTables::KeyHandler keyHandler,
                         AppEventTables::InterfaceHandler interfaceHandler);
    ~AppEventSubscription();
    AppEventSubscription(const AppEventSubscription&) = delete;
    AppEventSubscription& operator=(const AppEventSubscription&) = delete;

    // The subscription's key in the first table and its callback key in the second.
    [[nodiscard]] const void* Key() const { return &m_keyHandler; }
    [[nodiscard]] const void* CallbackKey() const { return &m_interfaceHandler; }

private:
    AppEventTables& m_tables;
    AppEventTables::KeyHandler m_keyHandler;
    AppEventTables::InterfaceHandler m_interfaceHandler;
};

} // namespace hvn
