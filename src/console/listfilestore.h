#pragma once
// What the connection and the job list screen ask of the job list file: read a
// server's list, write it back, or erase the file of a server whose list is empty.
#include "wire/ptext.h"

namespace qm {

class ListFileStore {
public:
    virtual ~ListFileStore() = default;
    virtual void LoadJobListFile(const Text& serverName) = 0;
    virtual void SaveJobListFile(const Text& serverName, bool closeBox) = 0;
    virtual void EraseJobListFile(const Text& serverName) = 0;
};

}  // namespace qm
