/*
 * Builds the host's devices in dependency order and binds them into one Platform, which waits_
 * then wraps.
 */
#include "platform/realplatform.h"

#include <clocale>

namespace qm {

// Without this call the C locale stays, and the terminal's codeset check would not find UTF-8.
RealPlatform::LocaleFromEnvironment::LocaleFromEnvironment() { std::setlocale(LC_ALL, ""); }

// Members initialise in their declared order, so each reference passed on is to a member already
// built; terminal_ appears three times as display, keyboard and mouse.
RealPlatform::RealPlatform(int argc, char** argv, const WorkstationDescription& workstation)
    : workstation_(workstation),
      environment_(argc, argv),
      terminal_(clock_, environment_),
      speaker_([this] { terminal_.RingBell(); }),
      country_(environment_),
      files_(workstation_),
      netware_(clock_, workstation_, seal_),
      ipx_(clock_, workstation_, seal_),
      child_(&terminal_, files_, workstation_.shell),
      machine_{clock_, page_,    terminal_, terminal_, terminal_, speaker_, allocator_,
               out_,   environment_, printer_, files_, netware_, ipx_, child_},
      waits_(machine_) {
    UseWorkstation(workstation_);
}

// Only the printer changes: workstation_ keeps the description given at construction.
void RealPlatform::UseWorkstation(const WorkstationDescription& workstation) {
    printer_.SetTarget(PrinterTarget{workstation.printerFile, workstation.printerCommand});
}

}  // namespace qm
