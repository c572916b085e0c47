#pragma once
// The signature databases the engine compiles: which files of the description's sources
// it loads, what they look like now (so a change is seen and reloaded), and, for one
// compile, the files themselves, each opened once and checked before the engine gets them.
#include <functional>
#include <string>
#include <vector>

#include "host/uniquefd.h"

namespace qm::server {

// The database files of a source: a directory's regular files with a database's extension
// (no link is followed), sorted; a file stands for itself.
std::vector<std::string> DatabaseFiles(const std::string& source);
// What the databases look like now: a line for each source and each of its files, so any
// file added, removed, rewritten or replaced changes it.
std::vector<std::string> StampOf(const std::vector<std::string>& sources);

// The databases of a compile, each opened once (never waiting) and checked to be a regular
// file, and a private directory of links to those descriptors (/proc/self/fd/N) under the
// names they have, one subdirectory for each source. The engine loads that in its own
// order, and what it opens is what was checked: a FIFO, a device or a link among the
// databases is passed over, never opened nor followed by the engine.
class CheckedDatabases {
public:
    using Log = std::function<void(const std::string&)>;
    // More databases than this in one compile are refused: each is held open while it loads.
    static constexpr std::size_t kMaxDatabases = 256;

    CheckedDatabases() = default;
    CheckedDatabases(const CheckedDatabases&) = delete;
    CheckedDatabases& operator=(const CheckedDatabases&) = delete;
    ~CheckedDatabases();  // the private directory goes

    // Opens the sources and makes the links below base (the scratch directory, else
    // $TMPDIR); false with why.
    bool Prepare(const std::vector<std::string>& sources, const std::string& base, const Log& log, std::string& error);
    // What to give the engine's load for each source, in the order of the sources.
    std::vector<std::string> LoadPaths() const;
    // A text of the engine with the private places put back to the names of the sources.
    std::string Restore(std::string text) const;

    // Each database of the compile: its name, the private link the engine loads it by, and
    // the descriptor that was checked.
    struct Loaded {
        std::string name;
        std::string link;
        int fd;
    };
    const std::vector<Loaded>& Files() const { return loaded_; }

private:
    struct Source {
        std::string loadPath;
        std::string privateName;  // what the engine's texts say for a file of the source ...
        std::string publicName;   // ... and what it stands for
    };

    bool AddSource(const std::string& source, const std::string& place, const Log& log, std::string& error);
    bool Link(host::UniqueFd file, const std::string& place, const std::string& name, const std::string& publicName,
              std::string& error);

    std::string directory_;
    std::vector<Source> sources_;
    std::vector<host::UniqueFd> files_;
    std::vector<Loaded> loaded_;
};

// The version the engine reads in a signed database's header (.cvd, .cld, .cud), else a
// digest of the file's bytes taken here: what a database contributes to the generation.
std::string DatabaseStamp(const CheckedDatabases::Loaded& file);

}  // namespace qm::server
