#pragma once
// The real terminal: it presents the text page, reads the keyboard and the mouse.
// It takes the terminal over (alternate screen, raw keys, mouse reporting, hidden cursor)
// at the first presentation, not before, so what the program writes to standard output
// before its first screen stays ordinary output; it gives it back when it is destroyed,
// after a fatal signal, and while a child program runs (Suspend / Resume).
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/keyboard.h"
#include "platform/keydecoder.h"
#include "platform/mouse.h"
#include "platform/pagepainter.h"
#include "platform/terminfo.h"
#include "platform/textpage.h"

namespace qm {

struct TerminalFiles {
    int input = 0;
    int output = 1;
    int error = 2;
};

class Terminal final : public Display, public Keyboard, public Mouse {
public:
    // Reads what the terminal can do (TERM, NO_COLOR); touches nothing on the screen.
    Terminal(Clock& clock, const Environment& environment, TerminalFiles files = {});
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Display. Without a terminal on standard input and output the first presentation
    // says why on standard error and ends the program with status 2.
    void Present(const TextPage& page) override;

    // Keyboard.
    bool KeyWaiting() override;
    std::uint8_t ReadKey() override;
    void WaitForKey(std::uint32_t maxMs) override;

    // Mouse, in the 640 x 200 space of the page.
    bool Reset() override;
    MouseState Read() override;
    void ShowPointer() override {}  // the terminal draws its own pointer
    void HidePointer() override {}
    // Reports come on the terminal input that a wait for a key watches.
    bool ReportsEndKeyWaits() const override { return true; }

    // The code page the page's bytes are shown in, and typed letters read back through.
    void SetLanguage(char languageCode);
    void SetCodePage(int codePage);

    // A terminal without colours, or NO_COLOR set: the monochrome display.
    bool Monochrome() const { return !colors_; }

    void RingBell();

    // Gives the terminal to a child program and takes it back, redrawing the page: its
    // modes, and the foreground when the console had it.
    void Suspend();
    void Resume();
    // The terminal's descriptor when the console's process group is its foreground (it
    // can hand the terminal to a child's group), else -1.
    int ForegroundDescriptor() const;
    // Makes a process group the terminal's foreground, from the background too.
    void GiveForegroundTo(pid_t group);

    // Bytes written to the terminal so far.
    std::uint64_t BytesSent() const { return bytesSent_; }

    // A lone Esc is a key once this much silence followed it.
    static constexpr std::uint32_t kEscapeMs = 25;
    static constexpr std::size_t kMouseReportsKept = 64;

private:
    // TERM unset, unknown or unable to address the cursor: says so and ends with status 2.
    void RequireFullScreenTerminal();
    std::string MouseOn() const;
    std::string MouseOff() const;
    std::string LeaveSequence() const;
    void KeepLeaveSequenceForSignals();
    void TakeOver();
    void Enter();
    void Leave();
    void Draw();
    void Send(std::string_view bytes);
    // Reads what the terminal sent within timeoutMs, and handles a resize.
    void Pump(int timeoutMs);
    void DropUnseenInput();
    void EndIfHungUp();
    void QuerySize();
    bool LargeEnough() const { return columns_ >= TextPage::kColumns && rows_ >= TextPage::kRows; }

    Clock& clock_;
    TerminalFiles files_;
    std::string type_;
    TerminalCapabilities caps_;
    bool colors_ = false;
    bool sixteenColors_ = false;
    bool mouseSupported_ = false;
    bool mouseWanted_ = false;
    int codePage_ = 437;

    bool takenOver_ = false;
    bool suspended_ = false;
    // The input ended or failed: the terminal is gone.
    bool hungUp_ = false;
    bool ownedForeground_ = false;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int columns_ = 0;
    int rows_ = 0;
    bool noticeShown_ = false;
    bool hasPage_ = false;
    TextPage lastPage_;
    PagePainter painter_;
    KeyDecoder decoder_;
    std::uint64_t lastInputMs_ = 0;
    MouseState mouseState_{.placed = false};
    // The last Read left reports for the next one: a wait must not sleep over them.
    bool mouseReportsLeft_ = false;
    std::uint64_t bytesSent_ = 0;
};

// Gives the terminal back from inside a signal handler, with async-signal-safe calls
// only: the fatal error report calls it before it writes its lines. Does nothing when
// no terminal is taken over.
void RestoreTerminalAfterSignal() noexcept;
// From now on the terminal leaves the fault signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) to the fatal error report, which calls RestoreTerminalAfterSignal first.
void LeaveFaultsToFatalReport() noexcept;

}  // namespace qm
