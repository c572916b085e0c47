#pragma once
// The recipients modules on a real host drive C: (the current directory C:\ holds the
// exchange file, C:\QM the working file), with the toolkit's boxes on the test seams.
#include <memory>
#include <string>

#include "recipients/recipientfiles.h"
#include "support/hostdrivefiles.h"
#include "support/tempdir.h"
#include "toolkit/errorreport.h"
#include "toolkit/textfiles.h"
#include "support/toolkitfixture.h"

namespace qm::testing {

struct RecipientsBase {
    RecipientsBase() {
        tmp.MakeDir("c/qm");
        tmp.MakeDir("sys");
        description.drives.push_back({'C', tmp / "c", ""});
        // F: is a network drive, for what differs there.
        description.servers.push_back({"FS1", "127.0.0.1", 5240, 3, 1, std::nullopt});
        description.volumes.push_back({"FS1", "SYS:", tmp / "sys"});
        description.maps.push_back({'F', "FS1", "SYS:", ""});
        description.home = "C:\\QM";
        description.current = "C:\\";
        k.Start();
        disk = std::make_unique<HostDriveFiles>(description, k.t, k.shared, report, [] {});
        disk->Startup(k.trace);
        textFiles = std::make_unique<TextFiles>(k.shared, disk->dos, disk->files, report, k.trace);
        recipients = std::make_unique<RecipientFiles>(k.shared, disk->files, *textFiles, k.boxes, k.t.allocator,
                                                      PathText("QMMSG.USR"), PathText("C:\\QM\\QMMSG.TMP"));
    }
    std::string Exchange() const { return tmp.Read("c/QMMSG.USR"); }
    std::string Working() const { return tmp.Read("c/qm/QMMSG.TMP"); }
    static std::string Record(const std::string& name) {
        std::string r(49, '\0');
        r[0] = static_cast<char>(name.size());
        r.replace(1, name.size(), name);
        return r;
    }

    TempDir tmp;
    WorkstationDescription description;
    Toolkit k;
    ErrorReport report{k.shared, k.boxes};
    std::unique_ptr<HostDriveFiles> disk;
    std::unique_ptr<TextFiles> textFiles;
    std::unique_ptr<RecipientFiles> recipients;
};

}  // namespace qm::testing
