#pragma once
// Host paths that never leave the directory they start from. A path is given as names
// (DOS names, matched against the host names without regard to case) below a root
// descriptor; the walk finds each name's host entry, decides on every symbolic link by
// the link rule, and the open at the end goes through openat2 with RESOLVE_IN_ROOT, so
// even a link swapped in after the walk can't lead out. The console's host drives and
// qmserver's volumes both resolve through this one resolver.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::host {

enum class LinkRule {
    kFollowInsideRoot,  // a link is followed while its target stays below the root
    kRefuseEvery,       // every link is refused
};

// A name part a caller may give: not empty, not "." or "..", no slash, no control
// character (bytes 0..31 and 127). So the name that reaches a system call is the name
// that was checked: a zero byte can't cut it short there.
bool IsPlainName(std::string_view name);
bool HasControlCharacter(std::string_view text);

// The host name of an entry of a directory that matches a name: the same name if there
// is one, else the first that differs only in the case of ASCII letters. "." and ".."
// never match.
std::optional<std::string> FindEntry(int dirFd, std::string_view name);

// Where a path leads below the root.
struct ConfinedPath {
    std::vector<std::string> parent;  // host names of the directories leading to the entry
    std::string name;                 // the entry's host name; when it is missing, the name
                                      // to create (upper case); empty for the root itself
    bool exists = false;
    struct stat status {};
    std::string Relative() const;     // parent and name joined by "/"
};

class ConfinedResolver {
public:
    explicit ConfinedResolver(LinkRule links) : links_(links) {}

    // Finds the names below the root. With makeDirectories every missing name is made a
    // directory (upper case) with directoryMode (less the umask). 0, or why not:
    //   EINVAL  a name is not a plain name (see IsPlainName)
    //   ENOENT  a directory on the way is missing
    //   ENOTDIR an entry on the way is not a directory
    //   EXDEV   a link leads out of the root
    //   ELOOP   a link is refused by the rule, or too many links
    //   other   what the host said
    int Resolve(int rootFd, const std::vector<std::string>& names, ConfinedPath& path, bool makeDirectories = false,
                unsigned directoryMode = 0755);

    // Opens host names found by Resolve (relative, "/" between them; empty for the root
    // itself) below the root, following no link: a descriptor, or minus errno.
    int Open(int rootFd, const std::string& relative, int flags, unsigned mode = 0);

    // Without the openat2 call (an old kernel) every open is walked one name at a time.
    void UseComponentWalk() { openat2Missing_ = true; }

private:
    LinkRule links_;
    bool openat2Missing_ = false;
};

}  // namespace qm::host
