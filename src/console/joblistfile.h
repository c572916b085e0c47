#pragma once
// The job list file: the console's own copy of a server's job definitions, one file per
// server in the program directory. It holds the records in list order, then a random
// byte and a check byte that make the sum of all its bytes 0 modulo 256; its length is
// exactly 1053 x N + 2. There is no header, no version and no count.
#include <cstdint>
#include <string_view>

#include "console/exitpath.h"
#include "console/joblist.h"
#include "files/dospaths.h"
#include "files/iofile.h"
#include "files/random.h"
#include "toolkit/boxes.h"
#include "toolkit/screentoolkit.h"
#include "wire/ptext.h"

namespace qm {

// The first eight characters of the server name and ".QMN": ACCOUNTING gives ACCOUNTI.QMN.
FileNameText ListFileName(std::string_view serverName);

class JobListFile {
public:
    // accessMonitoringSupported is the NLM link's flag from the last connect reply: it
    // decides whether a server without a file starts with the file access monitoring job.
    JobListFile(const ScreenToolkit& ui, JobList& list, FileAccess& files, DosPaths& paths, Boxes& boxes,
                Random& random, const bool& accessMonitoringSupported, ExitPath& exit);

    // Builds the server's job list from its file. A missing file gives an empty list (or
    // the access monitoring job alone); a file that fails its sum or its length gives
    // "CRC error in config file." and, on Continue, an empty list; Quit ends the program.
    void LoadJobListFile(std::string_view serverName);
    // Writes the job list as a whole: until the file is closed the old one stays, so a
    // cancelled write error or a full disk leaves it as it was.
    void SaveJobListFile(std::string_view serverName, bool closeBox);
    // Deletes the server's file if there is one; used instead of saving an empty list.
    void EraseJobListFile(std::string_view serverName);
    // Neither saving nor erasing touches a file whose last load could not read it, or
    // read it only in part (a refused open or read, or no memory for all its records):
    // it is the only whole copy of that list. A file rejected as damaged is not kept.
    bool FileKept(std::string_view serverName);

    static constexpr std::int32_t kSumBlock = 8192;
    static constexpr std::uint32_t kTrailerSize = 2;

private:
    PathText ListFilePath(std::string_view serverName);
    void ShowPleaseWait();
    void ClosePleaseWait();
    // A message box with Continue and Quit; Quit or Esc ends the program.
    void ContinueOrQuit(std::string_view text);
    // The 8-bit sum of the whole file, read in blocks; false when a read failed.
    bool SumIsZero(DataFile& f);

    const ScreenToolkit& ui_;
    JobList& list_;
    FileAccess& files_;
    DosPaths& paths_;
    Boxes& boxes_;
    Random& random_;
    const bool& accessMonitoringSupported_;
    ExitPath& exit_;
    bool pleaseWaitOpen_ = false;
    PathText keptFile_;  // empty, or the file that the last load left unread
};

}  // namespace qm
