#include "platform/realplatform.h"

#include <clocale>

namespace qm {

RealPlatform::LocaleFromEnvironment::LocaleFromEnvironment() { std::setlocale(LC_ALL, ""); }

RealPlatform::RealPlatform(int argc, char** argv, const WorkstationDescription& workstation)
    : environment_(argc, argv),
      terminal_(clock_, environment_),
      speaker_([this] { terminal_.RingBell(); }),
      country_(environment_),
      workstation_(workstation),
      files_(workstation_),
      platform_{clock_, page_, terminal_, terminal_, terminal_, speaker_, allocator_, out_, environment_, files_} {}

}  // namespace qm
