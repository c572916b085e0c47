/*
 * Pins down how file masks and directory patterns match, ignoring case: masks against a single
 * file name, patterns against a path split into its components.
 */
#include "server/scan/wildcard.h"

#include <gtest/gtest.h>

namespace qm::server {
namespace {

TEST(MatchesFileMask, MatchesNameAndExtensionSeparately) {
    struct Case { const char* mask; const char* name; bool want; };
    // A trailing ? in either part may match no character, and a mask without a dot rejects names
    // with an extension.
    for (auto c : std::initializer_list<Case>{
             {"*.OV?", "A.OVL", true},   {"*.OV?", "A.OV", true},     {"*.OV?", "A.OVLX", false},
             {"*.COM", "virus.com", true}, {"*.COM", "A.EXE", false},  {"*.*", "README", true},
             {"*.COM", "A.COM.TXT", false}, {"A?.EXE", "A.EXE", true}, {"A?.EXE", "ABC.EXE", false},
             {"*", "NOEXT", true},        {"*", "A.COM", false},       {"T*X.C", "TEST.C", true}}) {
        EXPECT_EQ(MatchesFileMask(c.mask, c.name), c.want) << c.mask << " " << c.name;
    }
}

TEST(MatchDirPattern, NamesTheDirectoryItsSubtreeAndTheWayDown) {
    using V = std::vector<std::string>;
    EXPECT_EQ(MatchDirPattern("*.*", V{}), DirMatch::kNamed);
    // USERS is only on the way to BOB, so it leads into the pattern; TMP below BOB already counts
    // as named.
    EXPECT_EQ(MatchDirPattern("USERS\\BOB", V{"users"}), DirMatch::kLeadsInto);
    EXPECT_EQ(MatchDirPattern("USERS\\BOB", V{"USERS", "bob"}), DirMatch::kNamed);
    EXPECT_EQ(MatchDirPattern("USERS\\BOB", V{"USERS", "BOB", "TMP"}), DirMatch::kNamed);
    EXPECT_EQ(MatchDirPattern("USERS\\B*", V{"USERS", "ANN"}), DirMatch::kNo);
    EXPECT_EQ(MatchDirPattern("\\PUBLIC", V{"PUBLIC"}), DirMatch::kNamed);
    EXPECT_EQ(MatchDirPattern("PUBLIC", V{}), DirMatch::kLeadsInto);
}

}  // namespace
}  // namespace qm::server
