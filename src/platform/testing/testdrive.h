#pragma once
// A workstation for tests whose drive C: is a fresh host directory, removed with
// everything in it when the test ends.
#include <string>

#include "platform/workstation.h"

namespace qm {

class TestDrive {
public:
    TestDrive();
    ~TestDrive();
    TestDrive(const TestDrive&) = delete;
    TestDrive& operator=(const TestDrive&) = delete;

    // The host directory of drive C:.
    const std::string& Directory() const { return directory_; }

    std::string directory_;
    WorkstationDescription description;
};

}  // namespace qm
