/*
 * Resolve takes names from a queue and keeps a stack of the host directories reached; a link's
 * target goes back on the front of the queue. Each step reopens the stack from the root through
 * Open, and FindEntry supplies the host's spelling of the next name. The caller then hands the
 * result's Relative() to Open. Resolve reports failure as a plain errno value, Open as a negative
 * one. Once the kernel is found to lack openat2, the resolver object remembers it for later opens.
 */
#include "host/confinedpath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>

#include "host/uniquefd.h"
#include "wire/uppercase.h"

namespace qm::host {
namespace {

// Counted over a whole Resolve call: two links that point at each other would otherwise refill the
// queue forever. The 41st link ends the walk.
constexpr int kMaxLinks = 40;

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

std::vector<std::string> SplitAtSlashes(std::string_view text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(std::move(part));
            // A moved-from string has no promised content, so it is cleared before the next part
            // is collected.
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

// No parts give an empty string, which Open takes as the root itself.
std::string JoinWithSlashes(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) {
        if (!s.empty()) s.push_back('/');
        s += p;
    }
    return s;
}

}  // namespace

bool HasControlCharacter(std::string_view text) {
    for (char c : text) {
        // Without the cast, bytes from 80h up could be negative and count as control characters,
        // which would refuse UTF-8 names.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           !HasControlCharacter(name);
}

std::optional<std::string> FindEntry(int dirFd, std::string_view name) {
    // Resolve passes an O_PATH descriptor, which can't be read from, so the directory is opened
    // again for listing.
    int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return std::nullopt;
    // On success the stream owns listFd and closedir closes it; only on failure must it be closed
    // by hand.
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return std::nullopt;
    }
    std::optional<std::string> exact, folded;
    while (dirent* e = ::readdir(dir)) {
        std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (entry == name) {
            exact = std::string(entry);
            break;
        }
        // The search goes on after this match because the exact name may still come. Among several
        // names that differ only in case, the host's listing order decides.
        if (!folded && SameIgnoringCase(entry, name)) folded = std::string(entry);
    }
    ::closedir(dir);
    return exact ? exact : folded;
}

std::string ConfinedPath::Relative() const {
    std::vector<std::string> all = parent;
    if (!name.empty()) all.push_back(name);
    return JoinWithSlashes(all);
}

int ConfinedResolver::Resolve(int rootFd, const std::vector<std::string>& names, ConfinedPath& path,
                              bool makeDirectories, unsigned directoryMode) {
    // Clears what an earlier call left, so a failed walk does not show an old entry as existing.
    path = ConfinedPath{};
    // All names are checked before the walk starts, so a bad one at the end leaves no directories
    // made for those before it.
    for (const std::string& name : names)
        if (!IsPlainName(name)) return EINVAL;
    if (names.empty()) {
        // With AT_EMPTY_PATH the empty name means the descriptor itself, here the root.
        path.exists = ::fstatat(rootFd, "", &path.status, AT_EMPTY_PATH) == 0;
        return 0;
    }

    struct Name {
        std::string text;
        bool fromLink;
    };
    std::deque<Name> work;
    for (const auto& n : names) work.push_back({n, false});
    std::vector<std::string> stack;  // host names of the directories reached
    int links = 0;
    while (!work.empty()) {
        Name name = work.front();
        work.pop_front();
        // Only a link's target brings "." and ".." here; the caller's names are plain.
        if (name.text == "." || name.text == "..") {
            if (name.text == "..") {
                if (stack.empty()) return EXDEV;  // the link leads out of the root
                stack.pop_back();
            }
            if (!work.empty()) continue;
            // The path ended on a directory already on the stack, so its top becomes the entry. If
            // A/B holds a link to "..", following it leaves only A: the parent is empty and the
            // name is "A". An empty stack is the root, with no name.
            path.parent = stack;
            if (!stack.empty()) {
                path.name = stack.back();
                path.parent.pop_back();
            }
            UniqueFd fd(Open(rootFd, path.Relative(), O_PATH));
            path.exists = fd.Valid() && ::fstat(fd.Get(), &path.status) == 0;
            return 0;
        }
        // The parts of a link's target have not been checked before this point.
        if (!IsPlainName(name.text)) return EINVAL;
        const bool last = work.empty();
        const int dirFdValue = Open(rootFd, JoinWithSlashes(stack), O_PATH | O_DIRECTORY);
        if (dirFdValue < 0) return -dirFdValue;
        UniqueFd dirFd(dirFdValue);
        std::optional<std::string> match = FindEntry(dirFd.Get(), name.text);
        if (!match && makeDirectories) {
            const std::string made = UpperAscii(name.text);
            // EEXIST is no failure: someone else may have made the entry since the search.
            // Whatever stands there is examined below like any other entry, so a link is still
            // caught.
            if (::mkdirat(dirFd.Get(), made.c_str(), directoryMode) != 0 && errno != EEXIST) return errno;
            match = made;
        }
        if (!match) {
            // A missing last name is a success with exists false, so that the caller can create
            // it.
            if (!last) return ENOENT;
            path.parent = stack;
            // A name from the caller is created in upper case, one from a link's target as the
            // link spells it: "new.txt" becomes "NEW.TXT" only in the first case.
            path.name = name.fromLink ? name.text : UpperAscii(name.text);
            return 0;
        }
        struct stat status {};
        // Looks at a link itself, not at its target; otherwise the link rule below would never
        // apply.
        if (::fstatat(dirFd.Get(), match->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (S_ISLNK(status.st_mode)) {
            if (links_ == LinkRule::kRefuseEvery || ++links > kMaxLinks) return ELOOP;
            char target[4096];
            // The call adds no zero byte at the end, so the text's length must come from n.
            const ssize_t n = ::readlinkat(dirFd.Get(), match->c_str(), target, sizeof target - 1);
            if (n < 0) return errno;
            const std::string_view text(target, static_cast<std::size_t>(n));
            if (!text.empty() && text[0] == '/') return EXDEV;  // outside the root
            const std::vector<std::string> parts = SplitAtSlashes(text);
            // Pushed in reverse, the parts come out in order before the names still waiting:
            // target "x/y" with "z" waiting gives x, y, z. The stack still ends at the link's own
            // directory, from which a relative target counts.
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) work.push_front({*it, true});
            continue;
        }
        if (last) {
            path.parent = stack;
            path.name = *match;
            path.exists = true;
            path.status = status;
            return 0;
        }
        if (!S_ISDIR(status.st_mode)) return ENOTDIR;
        stack.push_back(*match);
    }
    return 0;
}

int ConfinedResolver::Open(int rootFd, const std::string& relative, int flags, unsigned mode) {
    flags |= O_CLOEXEC | O_NOFOLLOW;
    if (relative.empty()) {
        const int fd = ::openat(rootFd, ".", flags & ~O_NOFOLLOW, mode);
        return fd >= 0 ? fd : -errno;
    }
    // The names were found by the walk; a zero byte or another control character would
    // make the name the call sees differ from the name that was checked.
    if (HasControlCharacter(relative)) return -EINVAL;
    if (!openat2Missing_) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        // Every link was decided by the walk, so a link here is one swapped in since.
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // Any other error is the answer to this open; only a missing call leads to the walk below.
        if (errno != ENOSYS) return -errno;
        openat2Missing_ = true;
    }
    // The checked walk: every directory on the way is opened without following a link.
    std::vector<std::string> parts;
    // Empty parts are skipped. For "A/B" the position goes 0, 2, 4 and the loop ends.
    for (std::size_t at = 0; at <= relative.size();) {
        const std::size_t slash = std::min(relative.find('/', at), relative.size());
        if (slash > at) parts.push_back(relative.substr(at, slash - at));
        at = slash + 1;
    }
    if (parts.empty()) return -EINVAL;
    // Opens the root anew, because dir owns its descriptor and rootFd stays the caller's.
    UniqueFd dir(::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) return -errno;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // O_NOFOLLOW does not stop "..", which is no link, so it is refused here. The test stands
        // before the break so that it covers the last part too.
        if (parts[i] == "." || parts[i] == "..") return -EXDEV;
        if (i + 1 == parts.size()) break;
        UniqueFd next(::openat(dir.Get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) return -errno;
        dir = std::move(next);
    }
    const int fd = ::openat(dir.Get(), parts.back().c_str(), flags, mode);
    return fd >= 0 ? fd : -errno;
}

}  // namespace qm::host
