/*
 * Finds the signature databases behind the given sources, opens and checks them, and offers them
 * to the engine through a private directory of links. Prepare makes that directory and has
 * AddSource give each source a numbered subdirectory, where Link places a link to the open
 * descriptor of each accepted file. LoadPaths then gives the paths to load, Restore puts the
 * public names back into a text, and DatabaseStamp identifies one file by its header or content.
 * StampOf works apart from these, from file metadata alone.
 */
#include "server/scan/signaturedatabases.h"

#include <clamav.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "server/scan/directorylist.h"
#include "server/scan/scratchdirectory.h"
#include "server/base/sha256.h"
#include "wire/uppercase.h"

namespace qm::server {
namespace {

// The kinds of database file the engine loads from a directory.
constexpr const char* kDatabaseExtensions[] = {
    ".cvd", ".cld", ".cud", ".db",  ".hdb", ".hdu", ".hsb", ".hsu", ".mdb", ".mdu", ".msb", ".msu", ".fp",
    ".sfp", ".ndb", ".ndu", ".ldb", ".ldu", ".sdb", ".zmd", ".rmd", ".pdb", ".gdb", ".gdu", ".wdb", ".cbc",
    ".ftm", ".cfg", ".cdb", ".cat", ".crb", ".idb", ".ioc", ".yar", ".yara", ".pwdb", ".ign", ".ign2", ".imp"};

// Goes by what follows the last dot, in either case: "daily.CVD" passes, "main.cvd.tmp" does not.
// A leading dot rules a name out, even ".cvd" itself.
bool IsDatabaseName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = LowerAscii(name.substr(dot));
    return std::find_if(std::begin(kDatabaseExtensions), std::end(kDatabaseExtensions),
                        [&](const char* e) { return extension == e; }) != std::end(kDatabaseExtensions);
}

}  // namespace

// A source that is no directory is returned as it stands, whatever its extension; one that is
// missing or can't be opened gives an empty list, not an error. A link named as the source is
// followed, links inside a directory are left out.
std::vector<std::string> DatabaseFiles(const std::string& source) {
    std::vector<std::string> files;
    struct stat st {};
    if (stat(source.c_str(), &st) != 0) return files;
    if (!S_ISDIR(st.st_mode)) return {source};
    const host::UniqueFd dir(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!dir.Valid()) return files;
    for (const DirectoryEntry& entry : ListDirectory(dir.Get()).value_or(std::vector<DirectoryEntry>{})) {
        if (IsDatabaseName(entry.name) && fstatat(dir.Get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            files.push_back(source + "/" + entry.name);
    }
    return files;
}

std::vector<std::string> StampOf(const std::vector<std::string>& sources) {
    std::vector<std::string> stamp;
    for (const auto& source : sources) {
        // Written even when no file is found, so a source that is empty or missing still shows in
        // the stamp.
        stamp.push_back("source " + source);
        for (const auto& file : DatabaseFiles(source)) {
            struct stat st {};
            if (lstat(file.c_str(), &st) != 0) continue;
            // The inode number tells apart a file put in place of another with the same size and
            // time.
            stamp.push_back(file + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino));
        }
    }
    return stamp;
}

CheckedDatabases::~CheckedDatabases() {
    // Empty when Prepare made no directory. Otherwise the links in it are removed, not the
    // databases they point to.
    if (directory_.empty()) return;
    std::string ignored;
    const host::UniqueFd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Valid()) EmptyDirectory(dir.Get(), ignored);
    ::rmdir(directory_.c_str());
}

bool CheckedDatabases::Prepare(const std::vector<std::string>& sources, const std::string& base, const Log& log, std::string& error) {
    std::error_code ec;
    std::string pattern = base.empty() ? std::filesystem::temp_directory_path(ec).string() : base;
    if (pattern.empty()) pattern = "/tmp";
    pattern += "/signatures.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "no directory for the databases can be made: " + pattern + ": " + std::strerror(errno);
        return false;
    }
    // Set before the sources are added, so that the destructor also clears up when one of them
    // fails.
    directory_ = pattern;
    for (const std::string& source : sources) {
        // Numbered by position (0, 1, 2), so files of the same name from two sources don't meet in
        // one directory. This relies on AddSource adding exactly one entry to sources_ when it
        // succeeds.
        const std::string place = directory_ + "/" + std::to_string(sources_.size());
        if (!AddSource(source, place, log, error)) return false;
    }
    return true;
}

std::vector<std::string> CheckedDatabases::LoadPaths() const {
    std::vector<std::string> paths;
    for (const Source& s : sources_) paths.push_back(s.loadPath);
    return paths;
}

std::string CheckedDatabases::Restore(std::string text) const {
    for (const Source& s : sources_) {
        // The search goes on behind the inserted name, so a public name that contains the private
        // one can't be replaced again without end. For a source /srv/db at place P/0,
        // "P/0/daily.cvd" becomes "/srv/db/daily.cvd".
        for (std::size_t at = text.find(s.privateName); at != std::string::npos;
             at = text.find(s.privateName, at + s.publicName.size()))
            text.replace(at, s.privateName.size(), s.publicName);
    }
    return text;
}

bool CheckedDatabases::AddSource(const std::string& source, const std::string& place, const Log& log, std::string& error) {
    // The description names the source: a link there is the administrator's.
    host::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // O_NONBLOCK above keeps the open of a FIFO without a writer from hanging before its type can
    // be checked.
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        error = source + ": " + std::strerror(errno);
        return false;
    }
    if (::mkdir(place.c_str(), 0700) != 0) {
        error = place + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        const std::string name = std::filesystem::path(source).filename().string();
        sources_.push_back({place + "/" + name, place + "/" + name, source});
        return Link(std::move(fd), place, name, source, error);
    }
    if (!S_ISDIR(st.st_mode)) {
        error = source + ": not a directory or a regular file";
        return false;
    }
    const std::string shown = !source.empty() && source.back() == '/' ? source : source + "/";
    // The private name ends in a slash so that Restore does not find "P/1" inside "P/10/x"; the
    // public name gets one too, to keep the path whole.
    sources_.push_back({place, place + "/", shown});
    const auto listed = ListDirectory(fd.Get());
    if (!listed) {
        error = source + ": " + std::strerror(errno);
        return false;
    }
    for (const DirectoryEntry& listedEntry : *listed) {
        const std::string& name = listedEntry.name;
        if (!IsDatabaseName(name)) continue;
        struct stat entry {};
        if (::fstatat(fd.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        host::UniqueFd file;
        // Anything but a regular file is not even opened: file stays invalid and the entry is
        // logged as skipped below.
        if (S_ISREG(entry.st_mode))
            file = host::UniqueFd(::openat(fd.Get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        // Checked again on the descriptor: another file may have taken the name meanwhile.
        if (!file.Valid() || ::fstat(file.Get(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
            log("signatures: " + shown + name + " skipped: not a regular file");
            continue;
        }
        if (!Link(std::move(file), place, name, shown + name, error)) return false;
    }
    return true;
}

bool CheckedDatabases::Link(host::UniqueFd file, const std::string& place, const std::string& name,
                            const std::string& publicName, std::string& error) {
    // Counts the files of all sources together; each holds a descriptor open for the life of this
    // object.
    if (files_.size() >= kMaxDatabases) {
        error = "more than " + std::to_string(kMaxDatabases) + " databases";
        return false;
    }
    // The link leads to the opened descriptor, not to the name, so the engine reads the very file
    // that was checked even if the name is replaced meanwhile. /proc/self is the process that
    // follows the link: the load must run in this one, while files_ still holds the descriptor.
    const std::string target = "/proc/self/fd/" + std::to_string(file.Get());
    if (::symlink(target.c_str(), (place + "/" + name).c_str()) != 0) {
        error = place + "/" + name + ": " + std::strerror(errno);
        return false;
    }
    files_.push_back(std::move(file));
    // The bare descriptor number stays right when files_ grows, since moving a UniqueFd does not
    // reopen the file; it ends with this object.
    loaded_.push_back({publicName, place + "/" + name, files_.back().Get()});
    return true;
}

// A container file is known by the version, signature count and time in its header, which spares
// reading it whole. Other kinds, and a container whose header can't be read, are hashed. A read
// error gives an "unreadable" stamp in place of a digest.
std::string DatabaseStamp(const CheckedDatabases::Loaded& file) {
    const std::string extension = LowerAscii(std::filesystem::path(file.name).extension().string());
    if (extension == ".cvd" || extension == ".cld" || extension == ".cud") {
        if (cl_cvd* head = cl_cvdhead(file.link.c_str())) {
            std::string stamp = "version " + std::to_string(head->version) + " signatures " +
                                std::to_string(head->sigs) + " time " + std::to_string(head->stime);
            cl_cvdfree(head);
            return stamp;
        }
    }
    Sha256 digest;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (off_t at = 0;;) {
        // pread takes its own offset and leaves the descriptor's alone, so every call hashes from
        // the first byte. A file of 2.5 MiB takes three reads with data and a fourth that returns
        // 0.
        const ssize_t n = ::pread(file.fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("unreadable ") + std::strerror(errno);
        if (n == 0) break;
        digest.Update(buffer.data(), static_cast<std::size_t>(n));
        at += n;
    }
    return "sha256 " + Sha256::Hex(digest.Final());
}

}  // namespace qm::server
