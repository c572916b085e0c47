/*
 * Assembles the file layers from the bottom up, each built on those before it: the host directory,
 * a wrapper that can inject faults, the drive table, the drives, file access, text files and at
 * last the recipients module. A test derives from the struct or makes one as a local, then reaches
 * the disk through tmp and the screen, keys and memory through k.
 */
#pragma once
// The recipients modules on a real host drive C: (the current directory C:\ holds the
// exchange file, C:\QM the working file), with the toolkit's boxes on the test seams.
#include <memory>
#include <string>

#include "files/drives.h"
#include "files/drivetable.h"
#include "files/iofile.h"
#include "platform/hostdosfiles.h"
#include "platform/testing/faultydosfiles.h"
#include "recipients/recipientfiles.h"
#include "support/tempdir.h"
#include "toolkit/errorreport.h"
#include "toolkit/textfiles.h"
#include "toolkit/toolkitfixture.h"

namespace qm::testing {

struct RecipientsBase {
    // The directories and the description come first because the host files are built from them.
    // The drive table, the drives and file access are each started before the next layer is made
    // on top.
    RecipientsBase() {
        tmp.MakeDir("c/qm");
        description.drives.push_back({'C', tmp / "c", ""});
        description.home = "C:\\QM";
        description.current = "C:\\";
        k.Start();
        host = std::make_unique<HostDosFiles>(description);
        dos = std::make_unique<FaultyDosFiles>(*host);
        table = std::make_unique<DriveTable>(*dos, k.t.allocator, [] {});
        table->Startup();
        shell = std::make_unique<MappedDriveServerPaths>(description);
        drives = std::make_unique<Drives>(k.shared, *dos, *table, *shell, report, k.t.allocator, [] {});
        drives->Startup(k.trace);
        files = std::make_unique<FileAccess>(k.shared, *dos, *drives, report, k.t.clock, [](int) { return 0; });
        files->Startup(k.trace);
        textFiles = std::make_unique<TextFiles>(k.shared, *dos, *files, report, k.trace);
        recipients = std::make_unique<RecipientFiles>(k.shared, *files, *textFiles, k.boxes, k.t.allocator,
                                                      PathText("QMMSG.USR"), PathText("C:\\QM\\QMMSG.TMP"));
    }
    std::string Exchange() const { return tmp.Read("c/QMMSG.USR"); }
    std::string Working() const { return tmp.Read("c/qm/QMMSG.TMP"); }
    // One working record: a length byte, then 48 bytes of name padded with zeros, so BOB is 3, B,
    // O, B and 45 zeros. The name must not exceed 48 characters, or the record grows past its 49
    // bytes.
    static std::string Record(const std::string& name) {
        std::string r(49, '\0');
        r[0] = static_cast<char>(name.size());
        r.replace(1, name.size(), name);
        return r;
    }

    // Members are destroyed in reverse order, so the modules go first and the temporary directory
    // last, after whatever used files in it.
    TempDir tmp;
    WorkstationDescription description;
    Toolkit k;
    // Takes parts of k, so it has to stay declared after it.
    ErrorReport report{k.shared, k.boxes};
    std::unique_ptr<HostDosFiles> host;
    std::unique_ptr<FaultyDosFiles> dos;
    std::unique_ptr<DriveTable> table;
    std::unique_ptr<MappedDriveServerPaths> shell;
    std::unique_ptr<Drives> drives;
    std::unique_ptr<FileAccess> files;
    std::unique_ptr<TextFiles> textFiles;
    std::unique_ptr<RecipientFiles> recipients;
};

}  // namespace qm::testing
