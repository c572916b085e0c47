// qmconsole: the console's entry point.
#include "platform/programexit.h"

int main() {
    try {
        return 0;
    } catch (const qm::ProgramExit& e) {
        return e.code;
    }
}
