/*
 * Creates a uniquely named directory on construction, keeps its path as the only state, and
 * removes the whole tree on destruction. The other methods take names relative to that directory
 * and turn them into host paths through operator/.
 */
#pragma once
// A temporary host directory for a test, removed with everything in it afterwards.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qm::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the six X characters, so it needs a buffer it may
        // change; path_ stays empty when it fails.
        std::string pattern = (std::filesystem::temp_directory_path() / "qmtest.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    std::string MakeDir(const std::string& relative) const {
        std::filesystem::create_directories(*this / relative);
        return *this / relative;
    }
    void Write(const std::string& relative, const std::string& bytes) const {
        std::ofstream out(*this / relative, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // A file only its owner may read, as a description that holds keys must be.
    void WritePrivate(const std::string& relative, const std::string& bytes) const {
        Write(relative, bytes);
        ::chmod((*this / relative).c_str(), 0600);
    }
    std::string Read(const std::string& relative) const {
        // A missing file reads as an empty string, just as an empty file does.
        std::ifstream in(*this / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(*this / relative); }
    int EntryCount(const std::string& relative) const {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(*this / relative)) ++n;
        return n;
    }

private:
    std::string path_;
};

}  // namespace qm::testing
