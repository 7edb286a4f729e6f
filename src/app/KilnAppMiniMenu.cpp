// The application's option menu: its construction and its two steps of the tick.
#include "app/KilnApp.h"

#include "app/AppInterfaces.h"
#include "app/AppMiniMenu.h"
#include "app/StatusLog.h"
#include "handlers/HandlerContext.h"
#include "script/ScriptEngine.h"
#include "script/ScriptEnvironment.h"
#include "net/ServerConnection.h"
#include "ui/MenuEntry.h"
#include "ui/MiniMenu.h"
#include "ui/UseOnComponentAction.h"

#include <string>
#include <utility>
#include <vector>

namespace hvn {

AppMiniMenu* KilnApp::CreateMiniMenu(FontHolder::FaceSource fonts, int32_t defaultFontId)
{
    Subsystems& s = m_subsystems;
    if (!fonts) {
        // The interfaces are made after the menu: the faces are asked of them when first needed.
        fonts = [this](int32_t fontId) {
            AppInterfaces* interfaces = GetInterfaces();
            return interfaces != nullptr ? interfaces->FaceOfFont(fontId) : SharedPtr<FontFace>();
        };
    }
    FontHolder::DefaultFont defaultFont(defaultFontId);
    if (defaultFontId == -1) {
        // Nothing in the client fills the font settings: an unset menu slot takes the developer
        // font (the overlays' and the console's), so that the lists draw their text at all.
        if (s.fontSettings.MenuFontId() == -1)
            s.fontSettings.SetFontId(AppFontSettings::kMenuSlot, s.developerFontId);
        defaultFont = FontHolder::DefaultFont([this] { return m_subsystems.fontSettings.MenuFontId(); });
    }
    if (s.miniMenu)
        RemoveModeListener(s.miniMenu.get());
    std::unique_ptr<AppMiniMenu> previous =
        std::exchange(s.miniMenu, std::make_unique<AppMiniMenu>(*this, std::move(fonts), std::move(defaultFont)));
    // What reaches the menu from server messages and scripts goes to the new one.
    MiniMenu& menu = s.miniMenu->Menu();
    if (s.handlerContext) {
        s.handlerContext->menu = &menu;
        menu.SetServerFlag(s.handlerContext->optionMenuFlag);
    }
    if (s.scripts)
        s.scripts->Environment().Client().menu = &menu;
    // The interfaces come and go with the definitions: the action asks for them when performed.
    menu.MutableAction(UseOnComponent::kActionCode).handler = [this](const MenuEntry& option, float, float) {
        AppInterfaces* interfaces = GetInterfaces();
        if (interfaces == nullptr)
            return;
        const SharedPtr<ServerConnection> connection = interfaces->ActiveConnection();
        UseOnComponent::Perform(interfaces->Manager(), interfaces->Store(), *interfaces, connection.Get(), option);
    };
    previous.reset();
    return s.miniMenu.get();
}

void KilnApp::ResetMiniMenu(bool lastTickOfFrame)
{
    if (AppMiniMenu* menu = GetMiniMenu())
        menu->ResetForTick(lastTickOfFrame);
}

void KilnApp::UpdateMiniMenu()
{
    AppMiniMenu* menu = GetMiniMenu();
    if (menu == nullptr)
        return;
    const bool wasOpen = menu->Menu().IsOpen();
    menu->UpdateForTick();
    // A test run reads what the menu offered when it opened.
    if (m_statusLog && !wasOpen && menu->Menu().IsOpen()) {
        const MiniMenu::EntryList& entries = menu->Menu().Entries();
        std::vector<std::string> options;
        for (size_t i = entries.Size(); i-- > 0;) {
            const MenuEntry& entry = *entries[i];
            std::string option = std::string(entry.opText.CStr()) + "|" + entry.targetText.CStr();
            // The walk names the player under the pointer in its suffix.
            if (!entry.suffixText.IsEmpty())
                option += std::string("|") + entry.suffixText.CStr();
            options.push_back(std::move(option));
        }
        m_statusLog->MenuOpened(options);
    }
}

} // namespace hvn
