// A small screen on the real terminal for the end-to-end test: a frame, the keys typed,
// and 'q' to end. What it prints before its first screen must stay readable afterwards.
#include <cstdio>
#include <string>

#include "platform/programexit.h"
#include "platform/realplatform.h"

namespace {

void Write(qm::TextPage& page, int column, int row, const std::string& text, std::uint8_t attr) {
    for (std::size_t i = 0; i < text.size(); ++i)
        page.Set(column + static_cast<int>(i), row, static_cast<std::uint8_t>(text[i]), attr);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        qm::RealPlatform real(argc, argv);
        qm::Platform& p = real.platform();
        p.out.Write("ordinary output before the screen\n");
        if (argc > 1) real.terminal().SetLanguage(argv[1][0]);
        qm::TextPage& page = p.page;
        page.Clear(0x1F);
        page.Set(1, 1, 0xC9, 0x1E);
        for (int c = 2; c < 80; ++c) page.Set(c, 1, 0xCD, 0x1E);
        page.Set(80, 1, 0xBB, 0x1E);
        Write(page, 3, 2, "demo screen", 0x1F);
        page.Set(3, 3, 0x80, 0x1F);
        page.cursorColumn = 81;
        std::string typed;
        for (;;) {
            Write(page, 3, 4, "keys:" + typed, 0x1F);
            p.display.Present(page);
            p.keyboard.WaitForKey(1000);
            while (p.keyboard.KeyWaiting()) {
                int key = p.keyboard.ReadKey();
                if (key == 'q') return 0;
                if (key == 0) {
                    typed.append(" x").append(std::to_string(p.keyboard.ReadKey()));
                } else {
                    typed.append(" ").append(std::to_string(key));
                }
            }
        }
    } catch (const qm::ProgramExit& e) {
        return e.code;
    }
}
