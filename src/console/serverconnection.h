#pragma once
// The server the console works with and the way to its NLM: the first connection at
// start-up, the change of server (F4), the retry loop while the NLM does not answer,
// the password prompt and the opening of the job list window.
#include <cstdint>

#include "console/exitpath.h"
#include "console/joblist.h"
#include "console/joblistfile.h"
#include "console/switches.h"
#include "files/drives.h"
#include "files/tones.h"
#include "netware/netwareservices.h"
#include "nlmlink/requests.h"
#include "toolkit/boxes.h"
#include "toolkit/picklist.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/ptext.h"

namespace qm {

struct ServerRecord {
    Text name;
    Text volumePath;  // "SYS:" once connected
    char drive = 0;   // the first network drive; 0 before the first connection
};

class ServerConnection {
public:
    ServerConnection(const ScreenToolkit& ui, Boxes& boxes, Choice& choice, Tones& tones, Drives& drives,
                     NetWareServices& netware, NlmRequests& requests, JobList& jobs, JobListFile& listFile,
                     const ConsoleSwitches& switches, ExitPath& exitPath)
        : ui_(ui), boxes_(boxes), choice_(choice), tones_(tones), drives_(drives),
          netware_(netware), requests_(requests), jobs_(jobs), listFile_(listFile), switches_(switches),
          exitPath_(exitPath) {}

    // first: at start-up; else F4, which does something only with several network
    // drives. True unless the user gave up in the server list.
    bool ConnectServer(bool first);
    // The server to connect to: a pick list with several servers, else the only one.
    Text ChooseServer();
    // Reaches the NLM of CurrentServer, offering Retry while it does not answer; false
    // when the user left the server list with Esc.
    bool ConnectNlm();
    // The password, then the job list window with its header.
    void OpenJobListWindow();
    bool AskNlmPassword(const PText<8>& password);
    // The job list bar, with "4 Server" when there are several network drives.
    void ShowJobListBar(bool withShow);

    ServerRecord CurrentServer;
    ServerRecord SavedServer;

    static constexpr std::uint8_t kPromptAttr = 0x1B;

private:
    // One try at the prompt; false when the user pressed Esc.
    bool ReadPassword(PText<8>& typed);

    const ScreenToolkit& ui_;
    Boxes& boxes_;
    Choice& choice_;
    Tones& tones_;
    Drives& drives_;
    NetWareServices& netware_;
    NlmRequests& requests_;
    JobList& jobs_;
    JobListFile& listFile_;
    const ConsoleSwitches& switches_;
    ExitPath& exitPath_;
};

// Compares every byte of both texts in fixed 8-byte buffers, so the time taken tells
// neither the length nor where they differ, and wipes the buffers afterwards.
bool PasswordsMatch(const PText<8>& typed, const PText<8>& expected);
// Overwrites memory in a way the compiler may not drop.
void WipeBytes(void* bytes, std::size_t count);

}  // namespace qm
