#include "files/utils.h"

namespace qm {

void Utils::Startup() {
    const std::vector<std::string>& arguments = environment_.Arguments();
    FirstArgument = arguments.empty() ? Text() : Text(arguments.front());
    trace_.Configure(arguments);
    trace_.Begin("UTILS");
    // A failed allocation already gives null (platform/allocator.h): nothing to set here.
    random_.SeedFromTimeOfDay(clock_);
    trace_.Done();
}

}  // namespace qm
