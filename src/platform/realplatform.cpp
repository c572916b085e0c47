#include "platform/realplatform.h"

#include <clocale>

namespace qm {

RealPlatform::LocaleFromEnvironment::LocaleFromEnvironment() { std::setlocale(LC_ALL, ""); }

RealPlatform::RealPlatform(int argc, char** argv)
    : environment_(argc, argv),
      terminal_(clock_, environment_),
      speaker_([this] { terminal_.RingBell(); }),
      country_(environment_),
      platform_{clock_, page_, terminal_, terminal_, terminal_, speaker_, allocator_, out_, environment_, printer_} {}

void RealPlatform::UseWorkstation(const WorkstationDescription& workstation) {
    printer_.SetTarget(PrinterTarget{workstation.printerFile, workstation.printerCommand});
}

}  // namespace qm
