#pragma once
// The real machine: the host's clock, the terminal, the process's arguments and
// environment, the DOS drives, the printer, the NetWare shell, IPX and the shell that
// C:\COMMAND.COM starts of the workstation description. Making it takes nothing over;
// the terminal is taken at the first presentation, handed to a child program for its
// run, and given back when this is destroyed.
#include "platform/allocator.h"
#include "platform/hostchildprogram.h"
#include "platform/hostprinter.h"
#include "platform/hostdosfiles.h"
#include "platform/platform.h"
#include "platform/presentbeforewaits.h"
#include "platform/realclock.h"
#include "platform/realconsoleout.h"
#include "platform/realcountry.h"
#include "platform/realenvironment.h"
#include "platform/realspeaker.h"
#include "platform/terminal.h"
#include "platform/textpage.h"
#include "platform/udpipx.h"
#include "platform/udpnetwareshell.h"
#include "platform/workstation.h"

namespace qm {

class RealPlatform {
public:
    // Without a description the workstation has no network.
    RealPlatform(int argc, char** argv, const WorkstationDescription& workstation = {});
    RealPlatform(const RealPlatform&) = delete;
    RealPlatform& operator=(const RealPlatform&) = delete;

    Platform& platform() { return waits_.platform(); }
    Terminal& terminal() { return terminal_; }
    Country& country() { return country_; }
    // PRN becomes the description's printer (done at construction too).
    void UseWorkstation(const WorkstationDescription& workstation);
    HostDosFiles& files() { return files_; }
    const WorkstationDescription& workstation() const { return workstation_; }

private:
    // Set before anything reads the locale: the glyphs go out in its character set.
    struct LocaleFromEnvironment {
        LocaleFromEnvironment();
    };

    LocaleFromEnvironment locale_;
    WorkstationDescription workstation_;
    RealClock clock_;
    ProcessEnvironment environment_;
    Terminal terminal_;
    TextPage page_;
    RealSpeaker speaker_;
    HeapAllocator allocator_;
    StdConsoleOutput out_;
    RealCountry country_;
    HostPrinter printer_;
    HostDosFiles files_;
    // One session for every datagram the console sends, whichever socket sends it.
    host::DatagramSeal seal_;
    UdpNetWareShell netware_;
    UdpIpx ipx_;
    HostChildProgram child_;
    Platform machine_;
    PresentBeforeWaits waits_;
};

}  // namespace qm
