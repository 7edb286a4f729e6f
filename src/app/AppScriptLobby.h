#pragma once

#include "definitions/NameSearch.h"
#include "definitions/TemplateNameSource.h"
#include "script/ScriptLobbyState.h"

#include <memory>

namespace hvn {

class KilnApp;
struct Subsystems;

// What the lobby and chat operations see of the application: the chat log as the scripts' chat
// history, the chat channel records, the session login, the world endpoints, the chat codec and
// the server grids (the value tables the server messages fill), the client parameters, the tick
// count and the phrase search over the registry's text templates. Each store is looked up afresh
// on every use, so stores made or released later are followed. Main thread only.
class AppScriptLobby final : public ScriptChatHistory {
public:
    explicit AppScriptLobby(Subsystems& subsystems);
    ~AppScriptLobby() override;
    AppScriptLobby(const AppScriptLobby&) = delete;
    AppScriptLobby& operator=(const AppScriptLobby&) = delete;

    // Points the lobby state's lookups at the application's stores.
    void Connect(ScriptLobbyState& lobby, KilnApp& app);

    void AddScriptMessage(const String& text) override;
    [[nodiscard]] int32_t NextId(int32_t id) const override;
    [[nodiscard]] int32_t PreviousId(int32_t id) const override;
    [[nodiscard]] int32_t NewestId() const override;
    [[nodiscard]] int32_t CountOfType(int32_t type) const override;
    void Clear() override;
    [[nodiscard]] int32_t FirstSetting() const override;
    [[nodiscard]] int32_t SecondSetting() const override;
    void SetSettings(int32_t first, int32_t second) override;

    [[nodiscard]] NameSearch& PhraseSearch() { return m_phraseSearch; }

    // The local player's character as the player operations read it: null without the player
    // record or its character. The orientation is the one the character is shown with, the body
    // type the body byte of its applied appearance. No server message carries a counter or a
    // description record for the player, so those read as absent (0, and -1 from 1355).
    [[nodiscard]] const ScriptPlayerEntity* PlayerEntity();

private:
    Subsystems& m_subsystems;
    TemplateNameSource m_phraseNames;
    // Reads the names once the registry's templates are there, and keeps them for the process.
    NameSearch m_phraseSearch;
    ScriptPlayerEntity m_playerEntity;
};

} // namespace hvn
