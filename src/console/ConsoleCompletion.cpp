// Tab completion of command names and the popup list of matches.
#include "console/Console.h"

#include "console/ConsoleCanvas.h"
#include "console/ConsoleFont.h"
#include "console/WidgetLabel.h"
#include "console/WidgetList.h"
#include "console/WidgetPanel.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace hvn {

namespace {

// Completion extends the input to the candidates' common prefix, looking this far at most.
constexpr int32_t kCommonPrefixLimit = 50;
constexpr int32_t kMatchRows = 10;
constexpr int32_t kDescriptionWidth = 350;

bool StartsWith(const String& text, const String& prefix)
{
    return text.Length() >= prefix.Length() && std::memcmp(text.Begin(), prefix.Begin(), prefix.Length()) == 0;
}

} // namespace

// "  kick <player>" gives "kick". Without a '<' the whole text counts, and a text that is blank
// before it gives an empty string, since each trimming loop stops where begin and end meet.
String Console::CandidateName(const String& candidate)
{
    const char* begin = candidate.Begin();
    const char* end = std::find(begin, candidate.End(), '<');
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (begin != end && blank(*begin))
        ++begin;
    while (end != begin && blank(end[-1]))
        --end;
    return String(begin, end);
}

// Gathers local matches, then either hands the request to the fallback or applies the matches
// itself; in the first case ApplyServerCompletion finishes the work when the reply arrives. An
// empty input completes nothing.
void Console::Complete()
{
    if (m_editLine.text.IsEmpty())
        return;
    String name;
    String argumentText;
    StringList tokens;
    std::vector<String> candidates;
    const bool parsed = ParseCommandLine(m_editLine.text, name, argumentText, tokens);
    // Names are completed only while the cursor is within or right behind the name: in "say hi" a
    // cursor at 3 still qualifies, one at 5 does not and leaves no candidates.
    if (parsed && int32_t(name.Length()) >= m_editLine.cursor) {
        for (const NamedCallable& entry : m_registry) {
            if (StartsWith(entry.name, name))
                candidates.push_back(entry.name);
        }
        std::sort(candidates.begin(), candidates.end());
    }
    // Set before the fallback runs, since that path returns early and Enter in the popup takes the
    // selected match only while this is 1.
    m_completionActive = 1;
    if (m_fallbackHandler) {
        // The server completes instead; its reply opens the popup.
        m_fallbackHandler(m_editLine.text, false, true);
        return;
    }
    if (candidates.empty())
        return;
    if (candidates.size() == 1) {
        m_editLine.SetText(candidates.front());
        m_editLine.cursor = int32_t(m_editLine.text.Length());
        CloseMatchPopup();
        m_history.ResetBrowse();
        return;
    }
    int32_t common = 0;
    // Counts the leading bytes shared by all candidates: "map" and "maps" agree on 3, and the
    // fourth fails because "map" has ended.
    for (; common < kCommonPrefixLimit; ++common) {
        const String& first = candidates.front();
        bool agree = int32_t(first.Length()) > common;
        for (size_t i = 1; agree && i < candidates.size(); ++i)
            agree = int32_t(candidates[i].Length()) > common && candidates[i][size_t(common)] == first[size_t(common)];
        if (!agree)
            break;
    }
    // Agreement up to the limit counts as no common prefix, so the input stays as typed and only
    // the list opens.
    if (common == kCommonPrefixLimit)
        common = 0;
    // Extends, never shortens: with 3 common bytes, "ma" becomes "map" while "map" stays.
    if (common > int32_t(m_editLine.text.Length())) {
        const String& first = candidates.front();
        m_editLine.SetText(String(first.Begin(), first.Begin() + common));
        m_editLine.cursor = std::min(common, int32_t(m_editLine.text.Length()));
    }
    ShowMatchList(std::move(candidates), true);
    m_completionActive = 1;
}

namespace {

// The first space-separated word of a text.
std::string_view FirstWord(const String& text)
{
    std::string_view view(text.Begin(), text.Length());
    const size_t start = view.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return {};
    view.remove_prefix(start);
    return view.substr(0, view.find(' '));
}

} // namespace

// Works in a fixed order: descriptions are split off first, so that the names can then be compared
// with the local commands, and only the merged list decides between closing the popup, filling in
// a single name and showing a list.
void Console::ApplyServerCompletion(const String& prefix, uint32_t matches, std::vector<String> candidates)
{
    m_descriptions.Clear();
    for (String& candidate : candidates) {
        const char* colon = std::find(candidate.Begin(), candidate.End(), ':');
        if (colon == candidate.End())
            continue;
        // The colon and the space after it are dropped; a colon at the very end leaves an empty
        // description rather than one read past the text.
        const char* described = std::min(colon + 2, candidate.End());
        // From "kick: ends a session" the description is "ends a session" and the candidate
        // shrinks to "kick"; the key is the whole part before the colon, including a '<' hint if
        // it has one.
        String description(described, candidate.End());
        String name(candidate.Begin(), colon);
        m_descriptions.FindOrInsert(name).iterator->value = description;
        candidate = name;
    }

    const String typed(m_editLine.text.CStr());
    std::vector<String> local;
    for (const NamedCallable& entry : m_registry) {
        if (StartsWith(entry.name, typed))
            local.push_back(entry.name);
    }
    std::sort(local.begin(), local.end());
    for (const String& command : local) {
        const std::string_view word = FirstWord(command);
        bool merged = false;
        for (String& candidate : candidates) {
            const std::string_view other = FirstWord(candidate);
            // Only the first words are compared, so the local "kick" takes the place of a server's
            // "kick <player>" instead of being listed beside it. A blank entry merges with
            // nothing.
            if (!word.empty() && !other.empty() && word == other) {
                candidate = command;
                merged = true;
                break;
            }
        }
        if (!merged)
            candidates.push_back(command);
    }

    if (candidates.empty()) {
        CloseMatchPopup();
        return;
    }
    if (candidates.size() == 1) {
        String chosen = CandidateName(candidates.front());
        chosen.PushBack(' ');
        m_editLine.SetText(chosen);
        m_editLine.cursor = int32_t(m_editLine.text.Length());
        CloseMatchPopup();
        m_history.ResetBrowse();
        m_completionActive = 0;
        return;
    }
    int32_t common = 0;
    for (; common < kCommonPrefixLimit; ++common) {
        const String& first = candidates.front();
        bool agree = int32_t(first.Length()) > common;
        for (size_t i = 1; agree && i < candidates.size(); ++i)
            agree = int32_t(candidates[i].Length()) > common && candidates[i][size_t(common)] == first[size_t(common)];
        if (!agree)
            break;
    }
    if (common == kCommonPrefixLimit)
        common = 0;
    if (common > int32_t(m_editLine.text.Length())) {
        const String& first = candidates.front();
        m_editLine.SetText(String(first.Begin(), first.Begin() + common));
        m_editLine.cursor = std::min(common, int32_t(m_editLine.text.Length()));
    }
    // Taken before the move below, after which the vector's size can no longer be relied on.
    const size_t sent = candidates.size();
    ShowMatchList(std::move(candidates), prefix.IsEmpty());
    if (!prefix.IsEmpty()) {
        if (std::shared_ptr<WidgetLabel> label = m_completionStatus.lock())
            label->SetText(String::CreateFormatted("%s%d%s matches, %s%d sent", "<col=ffff80>", int32_t(matches),
                                                   "</col>", "<col=ff8080>", int32_t(sent)));
    }
}

void Console::ShowMatchList(std::vector<String> matches, bool withDescriptions)
{
    std::sort(matches.begin(), matches.end());
    m_matchPopup = WidgetPanel::Create();
    m_matchList = Widget::Make<WidgetList>("Matches", kMatchRows, std::move(matches));
    m_matchPopup->AddWidget(m_matchList);
    m_descriptionLabel = Widget::Make<WidgetLabel>("", kDescriptionWidth, true);
    m_matchPopup->AddWidget(m_descriptionLabel);
    m_matchPopup->SetFont(m_font);
    m_matchPopup->ResetLayout();
    // Keys the popup does not handle itself go to the focused widget, so the list needs the focus
    // to receive them.
    m_matchPopup->SetFocus(m_matchList);
    if (withDescriptions)
        UpdateMatchDescription();
    m_history.ResetBrowse();
    // A shared copy of m_lifetime would keep it alive past the console and defeat the check, so
    // the callback captures a weak one.
    std::weak_ptr<Console*> lifetime = m_lifetime;
    m_matchList->SetCallback([lifetime, withDescriptions](const WidgetEvent& event) {
        if (std::shared_ptr<Console*> console = lifetime.lock())
            (*console)->OnMatchListEvent(event, withDescriptions);
    });
}

void Console::UpdateMatchDescription()
{
    if (!m_matchList || !m_descriptionLabel)
        return;
    const String& selected = m_matchList->GetSelectedText();
    // The lookup uses the candidate's text as listed; a name without an entry empties the label,
    // so the previous selection's text does not linger.
    if (const String* description = m_descriptions.FindValue(selected))
        m_descriptionLabel->SetText(*description);
    else
        m_descriptionLabel->SetText(String());
}

void Console::OnMatchListEvent(const WidgetEvent& event, bool withDescriptions)
{
    switch (event.type) {
    case WidgetEventType::ValueChanged:
        if (withDescriptions)
            UpdateMatchDescription();
        break;
    case WidgetEventType::Clicked: {
        if (!event.widget)
            break;
        // Copied before CloseMatchPopup, which releases the console's hold on the list that the
        // selected text is read from.
        String chosen = CandidateName(event.widget->GetSelectedText());
        chosen.PushBack(' ');
        m_editLine.SetText(chosen);
        m_editLine.cursor = int32_t(m_editLine.text.Length());
        CloseMatchPopup();
        m_completionActive = 0;
        break;
    }
    case WidgetEventType::Refresh:
        break;
    }
}

void Console::CloseMatchPopup()
{
    m_matchPopup.reset();
    m_matchList.reset();
    m_descriptionLabel.reset();
}

// Escape closes the popup even when its focus takes no keys; the other keys count only when it
// does. False hands the key back to the console's own handling.
bool Console::HandleMatchPopupKey(int32_t key)
{
    if (!m_matchPopup)
        return false;
    if (key == ConsoleKey::kEscape) {
        CloseMatchPopup();
        return true;
    }
    if (!m_matchPopup->FocusCapturesKeys())
        return false;
    switch (key) {
    case ConsoleKey::kEnter:
        // Enter on an empty input is consumed and leaves the popup open.
        if (m_editLine.text.IsEmpty())
            return true;
        if (m_completionActive == 1 && m_matchList) {
            String chosen = CandidateName(m_matchList->GetSelectedText());
            // A name with no inner space gets one appended for the arguments; one such as "map
            // list" is taken as it is.
            if (chosen.IsEmpty() || chosen.Find(" ") == String::kNotFound)
                chosen.PushBack(' ');
            m_editLine.SetText(chosen);
            m_editLine.cursor = int32_t(m_editLine.text.Length());
            if (!m_editLine.shiftSelecting)
                m_editLine.anchor = -1;
        }
        CloseMatchPopup();
        m_history.ResetBrowse();
        return true;
    case ConsoleKey::kTab:
        m_completionRequested = true;
        return true;
    default:
        if (std::shared_ptr<Widget> focus = m_matchPopup->Focus())
            return focus->OnKey(key);
        return false;
    }
}

void Console::DrawMatchPopup(ConsoleCanvas& canvas, int32_t separator, uint32_t frameCounter)
{
    if (!m_matchPopup)
        return;
    // The popup grows upward from the separator, as high as the output area allows.
    m_matchPopup->SetFixedSize(-1, separator - 1);
    // The font can be dropped with the device and set anew while the popup is open, so it is
    // passed on again before each measuring.
    m_matchPopup->SetFont(m_font);
    int32_t width = 0;
    int32_t height = 0;
    if (!m_matchPopup->MeasureContent(width, height))
        return;
    // The bottom edge rests on the separator: with the separator at 200 and a height of 120 the
    // top is 80.
    m_matchPopup->Draw(canvas, m_editRect.left, separator - height, width, height, frameCounter);
}

} // namespace hvn
