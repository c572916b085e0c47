#pragma once
// What the fuzz targets share: the input as text, a scratch host directory of the process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <stdlib.h>

#include <filesystem>

namespace qm::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A property that must hold for every input; a failure is a finding like a crash.
inline void Require(bool holds) {
    if (!holds) std::abort();
}

// One host directory for the whole run, removed when the process ends. It lies in memory
// where the host has /dev/shm, so the stores' fsync costs nothing.
class ScratchDir {
public:
    ScratchDir() {
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "qmfuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
    std::string MakeDir(const std::string& relative) const {
        std::filesystem::create_directories(*this / relative);
        return *this / relative;
    }

private:
    std::string path_;
};

inline const ScratchDir& ScratchDirectory() {
    static const ScratchDir directory;
    return directory;
}

}  // namespace qm::fuzz
