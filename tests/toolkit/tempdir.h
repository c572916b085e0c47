#pragma once
// A fresh host directory for a test, removed with everything in it afterwards.
#include <filesystem>
#include <random>
#include <string>

namespace qm {

struct TempDir {
    explicit TempDir(const std::string& name) {
        std::random_device random;
        path = (std::filesystem::temp_directory_path() /
                ("qm-" + name + "-" + std::to_string(random()) + std::to_string(random())))
                   .string();
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

}  // namespace qm
