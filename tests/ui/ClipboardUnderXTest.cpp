// The system clipboard under a private X server: text inputs copy to and paste from the
// CLIPBOARD selection that other programs (xclip here) read and set.

#include "TextInputTestSupport.h"

#include "core/HeapShared.h"
#include "ui/Clipboard.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

// SDL's video start-up opens the session bus through libdbus, which keeps an allocation for the
// life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

using namespace hvn;
using namespace kiln_test;

namespace {

class SystemServices : public TestServices {
public:
    Clipboard* SystemClipboard() override { return &system; }
    SdlClipboard system;
};

bool UnderX()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return std::getenv("DISPLAY") != nullptr && driver != nullptr && std::string(driver) == "x11" &&
           std::system("command -v xclip > /dev/null") == 0;
}

// Reads the CLIPBOARD selection with xclip while this process pumps its X events, since the
// owner answers the request only from its event loop. The command ends itself after 10 s.
std::string ReadWithXclip()
{
    char path[] = "/tmp/kiln-clipboard-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "<no temporary file>";
    close(fd);
    std::atomic<bool> done { false };
    std::thread reader([&] {
        const std::string command = std::string("timeout 10 xclip -selection clipboard -o > ") + path;
        (void)std::system(command.c_str());
        done.store(true, std::memory_order_release);
    });
    // Bounded: xclip's own time-out ends the command, so the loop ends too.
    while (!done.load(std::memory_order_acquire)) {
        SDL_PumpEvents();
        SDL_Delay(5);
    }
    reader.join();
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    return text.str();
}

// xclip takes the selection, then serves it from the background until the next owner appears or
// its 10 s run out.
bool SetWithXclip(const std::string& text)
{
    const std::string command =
        "printf '%s' '" + text + "' | timeout 10 xclip -selection clipboard -i > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(ClipboardUnderX, TextInputsCopyAndPasteThroughTheXSelection)
{
    if (!UnderX())
        GTEST_SKIP() << "needs an X display, the x11 video driver and xclip";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        InterfaceRecordTable records;
        SystemServices services;
        InterfaceStore store(&records, MakeRecordComponent);
        store.SetServices(&services);
        SharedPtr<TextInputComponent> input = MakeHeapShared<TextInputComponent>(&store, 0);
        input->text.fontId = services.fontId;
        input->Update(0, 0, false, false, false, 0);
        services.SetKeyboardFocus(input.Get());
        for (uint32_t codePoint : { uint32_t('a'), uint32_t(0x20AC), uint32_t('b') })
            (void)input->HandleKeyEvent(Typed(codePoint));
        (void)input->HandleKeyEvent(Key(TextInputComponent::kKeyA, TextInputComponent::kModifierCtrl));
        (void)input->HandleKeyEvent(Key(TextInputComponent::kKeyC, TextInputComponent::kModifierCtrl));
        EXPECT_EQ(ReadWithXclip(), "a\xE2\x82\xAC" "b");

        ASSERT_TRUE(SetWithXclip("x\xC3\xA9y"));
        // xclip serves the selection from a child it forks; wait (bounded) until it answers.
        for (int attempt = 0; attempt < 50 && ReadWithXclip() != "x\xC3\xA9y"; ++attempt)
            SDL_Delay(20);
        SDL_PumpEvents();
        (void)input->HandleKeyEvent(Key(TextInputComponent::kKeyEnd));
        (void)input->HandleKeyEvent(Key(TextInputComponent::kKeyV, TextInputComponent::kModifierCtrl));
        EXPECT_STREQ(input->CurrentText().CStr(), "a\xE2\x82\xAC" "bx\xC3\xA9y");

        // A password field leaves the selection as it was.
        input->Configure(2, 0, 0);
        (void)input->HandleKeyEvent(Key(TextInputComponent::kKeyA, TextInputComponent::kModifierCtrl));
        (void)input->HandleKeyEvent(Key(TextInputComponent::kKeyC, TextInputComponent::kModifierCtrl));
        EXPECT_EQ(ReadWithXclip(), "x\xC3\xA9y");
        services.ClearKeyboardFocus();
    }
    SDL_Quit();
}

} // namespace
