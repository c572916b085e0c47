#include "app/consolemain.h"

#include "platform/programexit.h"

namespace qm {

int RunConsole(Platform& platform, Country& country, const ConsoleSetup& setup) {
    Console console(platform, country, setup);
    int code = 0;
    try {
        console.Run();
    } catch (const ProgramExit& exit) {
        code = exit.code;
    }
    // At every end the cursor is made visible again.
    console.input.ShowCursor();
    return code;
}

}  // namespace qm
