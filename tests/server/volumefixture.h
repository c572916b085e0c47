#pragma once
// A temporary volume tree for the NLM's tests: made with mkdtemp, removed afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "server/scanner.h"
#include "wire/jobrecord.h"

namespace qm::server::testing {

inline const std::string kEicar(Scanner::kTestString);

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qmnlm.XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (made != nullptr) root_ = made;
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Path(const std::string& relative) const { return root_ / relative; }

    void Write(const std::string& relative, const std::string& content) const {
        auto path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(Path(relative)); }

private:
    std::filesystem::path root_;
};

// A scan job on SYS: from the root, all directories, files *.COM *.EXE, scan only.
inline JobRecord ScanJob(const std::string& description = "Daily scan") {
    JobRecord job;
    job.SetDescription(description);
    job.SetServerName("FS1");
    job.SetVolume("SYS:");
    job.SetStartPath("\\");
    job.SetLogFile("QM000001.LOG");
    job.SetAction(JobRecord::kScanOnly);
    job.SetDirMode(1);
    job.SetFileMode(1);
    job.SetFileMask(1, "*.COM");
    job.SetFileMask(2, "*.EXE");
    job.SetOperation(JobRecord::kScanPrograms);
    job.SetFrequency(JobRecord::kDaily);
    return job;
}

}  // namespace qm::server::testing
