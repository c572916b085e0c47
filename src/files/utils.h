#pragma once
// The start-up of UTILS, the first of the program's own modules: it keeps the first
// command-line argument, switches the start-up trace on or off, and seeds the random
// numbers from the time of day.
#include "files/random.h"
#include "files/startuptrace.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "wire/ptext.h"

namespace qm {

class Utils {
public:
    Utils(Environment& environment, Clock& clock, StartupTrace& trace, Random& random)
        : environment_(environment), clock_(clock), trace_(trace), random_(random) {}

    void Startup();

    // The first command-line argument as given ("/PROGRAM", "/NOMOUSE"), cut to 255.
    Text FirstArgument;

private:
    Environment& environment_;
    Clock& clock_;
    StartupTrace& trace_;
    Random& random_;
};

}  // namespace qm
