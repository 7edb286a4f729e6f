#pragma once

#include "console/CommandHistory.h"
#include "console/LineEditor.h"
#include "core/FixedString.h"
#include "core/HashTable.h"
#include "core/InputSignals.h"
#include "core/StringVector.h"
#include "core/TouchListener.h"
#include "core/TouchSwipeRecognizer.h"
#include "gl/GpuResource.h"
#include "settings/SettingsStore.h"

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace hvn {

class ConsoleCanvas;
class ConsoleFont;
class ConsoleHost;
class FontCache;
class DisplayScale;
class InputDispatcher;
class WidgetLabel;
class WidgetList;
class WidgetPanel;
struct WidgetEvent;

// The developer console: a panel over the top of the window with coloured, wrapped output lines,
// an input row with a persisted history, and a sorted registry of named commands. Lines run one
// per interface tick from one queue, which also carries pasted lines and console scripts with
// their pauses and includes. Input arrives through the console's layer "2console" on the input
// dispatcher; a hidden console answers false to everything but the three-finger swipe.
//
// The console works in Windows-1252 bytes, as typed text reaches it.
//
// Main thread only; the history store's load callback also arrives on the main thread, from the
// poll of the key/value file stores.
class Console : public GpuResource {
public:
    using CommandHandler = std::function<void(const StringList& tokens)>;
    // (whole line, forward flag, completion request)
    using FallbackHandler = std::function<void(const String& line, bool forwardFlag, bool completion)>;

    // A registry entry. Not the worker-kind NamedCallable of the thread registry: this one carries
    // a command's handler.
    struct NamedCallable {
        String name;
        CommandHandler handler;
    };
    // A command whose arguments after the first shownArguments are masked when shown and whose
    // lines are never stored.
    struct SensitiveCommand {
        String name;
        int32_t shownArguments = 0;
    };
    struct OutputLine {
        String text;
        int32_t level = 1;
        int32_t rows = 1;
        int32_t height = 0;
    };
    // A line waiting to run. Typed lines have an empty source and line number -1; script and
    // pasted lines name their file (or "Clipboard") and line. includeDepth counts the includes
    // that led to the line, so that files including each other cannot nest without end.
    struct PendingLine {
        String text;
        String source;
        int32_t lineNumber = -1;
        int32_t includeDepth = 0;
    };
    struct EditRect {
        int32_t left = 0;
        int32_t top = 0;
        int32_t right = 0;
        int32_t bottom = 0;
    };

    // Output is capped by bytes, not by lines.
    static constexpr int32_t kMaxOutputBytes = 1048576;
    // Row height of a line laid out before the console has a font.
    static constexpr int32_t kRowHeightWithoutFont = 12;
    static constexpr int32_t kMaxScriptBytes = 1048576;
    // How deep includes may nest before an include is refused.
    static constexpr int32_t kMaxIncludeDepth = 16;
    static constexpr uint32_t kBackgroundColour = 0x33227700;

    // storeFolder: the game's settings folder that holds the "console" history store.
    Console(ConsoleHost& host, InputDispatcher& dispatcher, std::string_view storeFolder);
    ~Console() override;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Device notices: the font is dropped with the device and set up again by the next draw.
    void ReleaseGLObjects() override;
    void OnDeviceReset(int32_t phase) override;
    void OnWindowResize(int32_t width, int32_t height) override;

    virtual void ToggleVisible();
    // True when Page Up and Page Down browse the history instead of scrolling.
    [[nodiscard]] virtual bool PageKeysBrowseHistory();
    virtual bool OnTextInput(int32_t codePoint);
    virtual bool OnKeyDown(int32_t key);
    virtual bool OnKeyUp(int32_t key);
    // Window coordinates; each converts them to interface units first.
    virtual bool OnMouseWheel(const DisplayScale& scale, float x, float y, float delta);
    virtual bool OnPointerPress(const DisplayScale& scale, float x, float y);
    virtual bool OnPointerRelease(const DisplayScale& scale, float x, float y);
    virtual bool OnPointerMove(const DisplayScale& scale, float x, float y);
    virtual bool OnPointerHover(const DisplayScale& scale, float x, float y);
    // Only touch id 0 acts, as the pointer would.
    virtual bool OnTouchPress(int64_t touchId, const DisplayScale& scale, float x, float y);
    virtual bool OnTouchRelease(int64_t touchId, const DisplayScale& scale, float x, float y);
    virtual bool OnTouchMove(int64_t touchId, const DisplayScale& scale, float x, float y);
    virtual bool OnGesture(const SwipeEvent& gesture);

    // Registry.
    void RegisterCommand(const String& name, CommandHandler handler);
    void RegisterSensitiveCommand(const String& name, CommandHandler handler, int32_t shownArguments);
    // The first entry whose name is not below name (a lower bound: the caller checks equality).
    [[nodiscard]] size_t FindCommand(const String& name) const;
    // Inserts the entry at the hint when that keeps the order, else at its lower bound; an entry
    // of the same name is kept and the new one dropped. Answers the position of that name.
    size_t InsertCommandEntry(size_t hint, NamedCallable entry);
    // Copies line into output with the arguments of a sensitive command masked by '*'.
    void MaskLine(String& output, const String& line) const;
    // The masking over a given sorted sensitive list; shortestName is its shortest name's length.
    static void MaskArguments(const std::vector<SensitiveCommand>& sensitive, int32_t shortestName, String& output,
                              const String& line);
    // Forgets every command, the sensitive marks and the fallback (the direct-login names stay
    // sensitive).
    void ClearCommands();
    void SetFallbackHandler(FallbackHandler handler) { m_fallbackHandler = std::move(handler); }

    // Splits a command line into its name, the text after it and the argument tokens; false when
    // the name is longer than 127 bytes. Only the first 256 bytes count.
    [[nodiscard]] static bool ParseCommandLine(const String& line, String& name, String& argumentText, StringList& tokens);
    // Runs a line through the registry or the fallback. source may be null; lineNumber -1 = none.
    void Execute(const char* line, bool forwardFlag, const char* source, int32_t lineNumber);
    // Echoes the edit text (masked), records it in the history and executes it.
    void SubmitLine(const char* source, int32_t lineNumber);
    // Queues a line, trimmed of spaces and tabs, behind the waiting ones.
    void EnqueueLine(const String& text, const String& source, int32_t lineNumber);
    // Runs the next waiting line, or waits out a pause. Once per interface tick.
    void ProcessPendingLine();
    // The interface tick's work.
    void Tick();

    // Output.
    void AddLine(const String& text, int32_t level);
    // Frees every output line and sets the row and byte totals to 0; the scroll offset stays.
    void ClearOutput();
    void PrintWithLevel(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void PrintLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrint(int32_t level, const char* format, va_list args);
    void RewrapLine(OutputLine& line);
    // Puts every stored line, oldest first, on the clipboard without markup. Answers false (the
    // key stays unconsumed).
    bool CopyAllLines();
    [[nodiscard]] static uint32_t LevelColour(int32_t level);

    // The console-level keys of the input row (an open match popup sees them first).
    bool HandleKey(int32_t key);

    // Completion of the command name being typed: one local match replaces the input, several
    // extend it to their common prefix and open the match popup. With a fallback handler the
    // request goes to it instead.
    void Complete();
    // Opens (or replaces) the popup "Matches" with the candidates, sorted.
    void ShowMatchList(std::vector<String> matches, bool withDescriptions);
    // The description label shows the selected candidate's description, or nothing.
    void UpdateMatchDescription();
    // The match list's event callback.
    void OnMatchListEvent(const WidgetEvent& event, bool withDescriptions);
    void CloseMatchPopup();
    // The server's completion reply: its candidates (each already behind the prefix the server
    // completed, and with any description after a ':'), merged with the local commands that
    // start with the input. One candidate replaces the input; several extend it to their common
    // prefix and open the popup; with a prefix the status label counts the server's matches and
    // the candidates shown.
    void ApplyServerCompletion(const String& prefix, uint32_t matches, std::vector<String> candidates);
    // The label the server's completion writes its counts to; it may go away at any time.
    void SetCompletionStatusLabel(const std::shared_ptr<WidgetLabel>& label) { m_completionStatus = label; }
    // Filled by the server's completion reply: a description per candidate name.
    [[nodiscard]] StringMap& MatchDescriptions() { return m_descriptions; }
    [[nodiscard]] const std::shared_ptr<WidgetPanel>& MatchPopup() const { return m_matchPopup; }
    [[nodiscard]] const std::shared_ptr<WidgetList>& MatchList() const { return m_matchList; }
    [[nodiscard]] const std::shared_ptr<WidgetLabel>& DescriptionLabel() const { return m_descriptionLabel; }
    [[nodiscard]] int32_t CompletionActive() const { return m_completionActive; }

    // History persistence.
    void SaveHistory(SettingsStore& store);
    void LoadHistory(SettingsStore& store);

    // The per-frame draw of the open console: background, input row with its selection, match
    // prefix and caret, scroll bar and the output lines. Nothing without a font. frameCounter:
    // the application's frame count (the caret blinks with it).
    void Draw(ConsoleCanvas& canvas, uint32_t frameCounter);
    // The first-font set-up, run by the draw pass while the console has no font: the preferred
    // font (-1 = none) when it is loaded, else the base font. False while the base font is not
    // loaded yet (nothing of the console is drawn this frame).
    bool PrepareFont(FontCache& cache, int32_t preferredFontId, int32_t baseFontId);

    // The font: set by the first draw that finds one, dropped with the device.
    void SetFont(std::shared_ptr<ConsoleFont> font);
    [[nodiscard]] bool HasFont() const { return m_font != nullptr; }
    [[nodiscard]] const std::shared_ptr<ConsoleFont>& CurrentFont() const { return m_font; }

    // The scroll bar of the output area, in interface units.
    struct ScrollBar {
        bool shown = false;
        int32_t trackTop = 4;
        int32_t trackBottom = 0;
        int32_t thumbTop = 0;
        int32_t thumbBottom = 0;
        int32_t left = 0;
        int32_t right = 0;
        uint32_t trackColour = 0;
        uint32_t thumbColour = 0;
    };
    [[nodiscard]] ScrollBar ComputeScrollBar() const;
    // Keeps the caret a fifth of the available width away from either edge of the input row.
    // caretX: width of the text before the cursor; textWidth: width of the whole shown text.
    void UpdateEditScroll(int32_t caretX, int32_t textWidth, int32_t available);
    // The y of the separator above the input row.
    [[nodiscard]] int32_t SeparatorY() const;

    // State.
    [[nodiscard]] bool IsVisible() const { return m_visible; }
    [[nodiscard]] int32_t Height() const { return m_height; }
    [[nodiscard]] int32_t BackgroundAlpha() const { return m_backgroundAlpha; }
    void SetPrompt(const char* prompt) { m_prompt = prompt; }
    [[nodiscard]] const String& Prompt() const { return m_prompt; }
    [[nodiscard]] const std::deque<OutputLine>& Lines() const { return m_lines; }
    [[nodiscard]] int32_t TotalRows() const { return m_totalRows; }
    [[nodiscard]] int32_t TotalBytes() const { return m_totalBytes; }
    [[nodiscard]] int32_t ScrollRows() const { return m_scrollRows; }
    [[nodiscard]] int32_t LineHeight() const { return m_lineHeight; }
    [[nodiscard]] LineEditor& EditLine() { return m_editLine; }
    [[nodiscard]] const EditRect& EditArea() const { return m_editRect; }
    [[nodiscard]] CommandHistory& History() { return m_history; }
    [[nodiscard]] bool IsHistoryDirty() const { return m_historyDirty; }
    [[nodiscard]] bool IsSwallowingNextChar() const { return m_swallowNextChar; }
    [[nodiscard]] bool IsCompletionRequested() const { return m_completionRequested; }
    [[nodiscard]] bool IsResizing() const { return m_resizing; }
    [[nodiscard]] const std::vector<NamedCallable>& Registry() const { return m_registry; }
    [[nodiscard]] const std::vector<SensitiveCommand>& SensitiveCommands() const { return m_sensitiveCommands; }
    [[nodiscard]] int32_t ShortestSensitiveName() const { return m_shortestSensitiveName; }
    [[nodiscard]] const std::deque<PendingLine>& PendingLines() const { return m_pendingLines; }
    [[nodiscard]] uint64_t PauseUntil() const { return m_pauseUntil; }
    [[nodiscard]] const String& LastIncludeDirectory() const { return m_lastIncludeDirectory; }
    [[nodiscard]] SettingsStore& HistoryStore() { return m_historyStore; }
    [[nodiscard]] InputSignals& InputLayer() { return m_inputLayer; }
    // The layer's touch handler for finger lifts and moves (presses arrive through the
    // touch-down signal).
    [[nodiscard]] TouchListener& TouchFeed() { return m_touchFeed; }
    [[nodiscard]] TouchSwipeRecognizer& SwipeRecognizer() { return m_swipeRecognizer; }

protected:
    [[nodiscard]] ConsoleHost& Host() const { return m_host; }

private:
    // Feeds finger lifts and moves of the console's layer to the console.
    class ConsoleTouchFeed final : public TouchListener {
    public:
        explicit ConsoleTouchFeed(Console& console)
            : m_console(console)
        {
        }
        bool TouchDown(int64_t, float, float) override { return false; }
        bool TouchUp(int64_t fingerId, float x, float y) override;
        bool TouchMove(int64_t fingerId, float x, float y) override;

    private:
        Console& m_console;
    };

    void ConnectInput();
    void DisconnectInput();
    // The window's width and height in interface units.
    void CanvasSize(int32_t& width, int32_t& height) const;
    // Converts a window point to interface units, rounded to nearest (halves away from zero).
    void ToCanvas(const DisplayScale& scale, float x, float y, int32_t& outX, int32_t& outY) const;
    // The font's top plus bottom extent, or one row's height without a font.
    [[nodiscard]] int32_t FaceExtents() const;
    [[nodiscard]] int32_t RowHeight() const;
    [[nodiscard]] int32_t PageRows() const;
    [[nodiscard]] int32_t ScrollLimit() const;
    void ScrollPage(int32_t key);
    void Paste();
    void RewrapAll();
    [[nodiscard]] bool IsSensitiveName(const char* first, const char* last, int32_t* shownArguments) const;
    // Registers the names that are sensitive whatever the mode registers.
    void AddPermanentSensitiveNames();
    void MarkSensitive(const String& name, int32_t shownArguments);
    void IncludeFile(const PendingLine& line);
    // Draw steps: the input row and the output lines.
    void DrawInputRow(ConsoleCanvas& canvas, int32_t width, int32_t separator, uint32_t frameCounter);
    void DrawLines(ConsoleCanvas& canvas, int32_t width, int32_t separator);
    void DrawMatchPopup(ConsoleCanvas& canvas, int32_t separator, uint32_t frameCounter);
    // The popup's share of the key handling; true when it consumed the key.
    bool HandleMatchPopupKey(int32_t key);
    // Puts a chosen candidate into the edit line: the name before any '<' hint, trimmed.
    static String CandidateName(const String& candidate);

    ConsoleHost& m_host;
    InputDispatcher& m_dispatcher;

    bool m_visible = false;
    int32_t m_backgroundAlpha = 196;
    FixedString<40> m_prompt;
    int32_t m_height = 0;
    bool m_resizing = false;
    int32_t m_resizeLastY = 0;
    std::deque<OutputLine> m_lines; // newest first; a deque reuses its blocks as the cap turns lines over
    int32_t m_totalRows = 0;
    int32_t m_totalBytes = 0;
    LineEditor m_editLine;
    EditRect m_editRect;
    CommandHistory m_history;
    bool m_historyDirty = false;
    bool m_swallowNextChar = false;
    bool m_completionRequested = false;
    int32_t m_scrollRows = 0;
    int32_t m_lineHeight = 0;
    std::vector<NamedCallable> m_registry;
    std::vector<SensitiveCommand> m_sensitiveCommands;
    int32_t m_shortestSensitiveName = 2147483647;
    FallbackHandler m_fallbackHandler;

    // The input layer's listeners, bound to the virtual operations.
    InputSignal<int32_t>::Listener m_onKeyDown;
    InputSignal<int32_t>::Listener m_onKeyUp;
    InputSignal<int32_t>::Listener m_onTextInput;
    InputSignal<float, float, float, float>::Listener m_onWheel;
    InputSignal<float, float>::Listener m_onPointerPress;
    InputSignal<float, float>::Listener m_onPointerRelease;
    InputSignal<float, float>::Listener m_onPointerMove;
    InputSignal<float, float>::Listener m_onPointerHover;
    InputSignal<int64_t, float, float>::Listener m_onTouchPress;
    ConsoleTouchFeed m_touchFeed;
    TouchSwipeRecognizer m_swipeRecognizer;
    SwipeListener m_onGesture;

    std::shared_ptr<ConsoleFont> m_font;
    InputSignals m_inputLayer;
    std::deque<PendingLine> m_pendingLines;
    uint64_t m_pauseUntil = 0;
    SettingsStore m_historyStore;
    String m_lastIncludeDirectory;

    std::shared_ptr<WidgetPanel> m_matchPopup;
    std::shared_ptr<WidgetList> m_matchList;
    std::shared_ptr<WidgetLabel> m_descriptionLabel;
    StringMap m_descriptions;
    std::weak_ptr<WidgetLabel> m_completionStatus;
    int32_t m_completionActive = 0;
    // Queued widget events hold this weakly: one that runs after the console is gone does nothing.
    std::shared_ptr<Console*> m_lifetime = std::make_shared<Console*>(this);
};

} // namespace hvn
