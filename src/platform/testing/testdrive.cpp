/*
 * Describes a workstation whose one drive is a uniquely named temporary directory, which lives as
 * long as the object.
 */
#include "platform/testing/testdrive.h"

#include <stdlib.h>

#include <filesystem>

namespace qm {

TestDrive::TestDrive() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmdrive.XXXXXX").string();
    // mkdtemp fills in the X's in place; if it fails, directory_ stays empty and the destructor
    // removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) directory_ = pattern;
    description.drives.push_back({'C', directory_, ""});
    description.home = "C:\\";
    description.current = "C:\\";
}

TestDrive::~TestDrive() {
    std::error_code ignored;
    // With the error_code argument a failed removal is not thrown out of the destructor.
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

}  // namespace qm
