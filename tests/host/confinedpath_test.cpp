/*
 * Checks that lists of names lead to paths below an open root directory and nowhere else. The
 * fixture builds a small tree and opens its root; each test makes a ConfinedResolver with a link
 * rule and passes it that descriptor. Resolve turns the names into a relative path or returns an
 * errno value, and Open takes such a relative path back. Two of the tests repeat their cases with
 * the component walk, which must give the same answers.
 */
#include "host/confinedpath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/uniquefd.h"
#include "support/tempdir.h"

namespace qm::host {
namespace {

using qm::testing::TempDir;
using namespace std::string_literals;

// A root with a directory, a file, links that stay inside and links that lead out, side
// by side with a directory the root must never reach.
class ConfinedResolverTest : public ::testing::Test {
protected:
    ConfinedResolverTest() {
        tmp.MakeDir("root/sub");
        tmp.MakeDir("outside");
        tmp.Write("root/sub/file.txt", "inside");
        tmp.Write("outside/secret.txt", "secret");
        ::symlink("../outside", (tmp / "root/up").c_str());
        ::symlink((tmp / "outside").c_str(), (tmp / "root/abs").c_str());
        ::symlink("sub", (tmp / "root/inner").c_str());
        ::symlink("../sub/file.txt", (tmp / "root/sub/back").c_str());
        ::symlink("loop", (tmp / "root/loop").c_str());
        root.Reset(::open((tmp / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    // Members are destroyed in reverse order, so the descriptor is closed before the tree goes.
    TempDir tmp;
    UniqueFd root;
};

TEST_F(ConfinedResolverTest, NamesResolveBelowTheRootOnlyAndLinksFollowTheRule) {
    constexpr LinkRule follow = LinkRule::kFollowInsideRoot, refuse = LinkRule::kRefuseEvery;
    struct Case {
        std::vector<std::string> names;
        LinkRule rule;
        int error;
        std::string relative;  // where it leads when it resolves
    };
    // Names match regardless of case, and a followed link is replaced by its target: INNER,
    // FILE.TXT gives sub/file.txt. A link that leaves the root gives EXDEV when links are
    // followed, but ELOOP when every link is refused, because then its target does not matter.
    // Dots, slashes, control characters and zero bytes inside a name give EINVAL under either
    // rule.
    const std::vector<Case> cases = {
        {{"SUB", "FILE.TXT"}, follow, 0, "sub/file.txt"},
        {{"SUB", "FILE.TXT"}, refuse, 0, "sub/file.txt"},
        {{"..", "OUTSIDE", "SECRET.TXT"}, follow, EINVAL, ""},
        {{"..", "OUTSIDE", "SECRET.TXT"}, refuse, EINVAL, ""},
        {{"."}, refuse, EINVAL, ""},
        {{"..\0"s, "..\0"s, "OUTSIDE"}, refuse, EINVAL, ""},  // the zero byte would cut it to ".."
        {{"SUB", "FILE.TXT\0X"s}, follow, EINVAL, ""},
        {{"SUB\x01"}, follow, EINVAL, ""},
        {{"SUB", "FILE\x7F.TXT"}, refuse, EINVAL, ""},
        {{"SUB/../.."}, refuse, EINVAL, ""},
        {{"UP", "SECRET.TXT"}, follow, EXDEV, ""},
        {{"ABS", "SECRET.TXT"}, follow, EXDEV, ""},
        {{"UP", "SECRET.TXT"}, refuse, ELOOP, ""},
        {{"INNER", "FILE.TXT"}, follow, 0, "sub/file.txt"},
        {{"SUB", "BACK"}, follow, 0, "sub/file.txt"},
        {{"INNER", "FILE.TXT"}, refuse, ELOOP, ""},
        {{"SUB", "BACK"}, refuse, ELOOP, ""},
        {{"LOOP"}, follow, ELOOP, ""},
        {{"MISSING", "X"}, follow, ENOENT, ""},
        {{"SUB", "FILE.TXT", "X"}, refuse, ENOTDIR, ""},
    };
    for (bool componentWalk : {false, true}) {
        for (const Case& c : cases) {
            ConfinedResolver resolver(c.rule);
            if (componentWalk) resolver.UseComponentWalk();
            ConfinedPath path;
            const std::string what = c.names.back() + (componentWalk ? " (walk)" : "");
            ASSERT_EQ(resolver.Resolve(root.Get(), c.names, path), c.error) << what;
            if (c.error != 0) continue;
            EXPECT_TRUE(path.exists) << what;
            EXPECT_EQ(path.Relative(), c.relative) << what;
            // Reading the file back shows that the relative path leads to the right file, not just
            // that its text looks right.
            UniqueFd fd(resolver.Open(root.Get(), path.Relative(), O_RDONLY));
            char bytes[16] = {};
            ASSERT_TRUE(fd.Valid()) << what;
            EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(::read(fd.Get(), bytes, sizeof bytes))), "inside");
        }
    }
}

// Even inner/file.txt is refused, though Resolve accepts that link under the same rule: Open
// expects the links to be resolved already. The zero bytes matter because a C string would end at
// them, leaving "sub" or "sub/file.txt", which both exist.
TEST_F(ConfinedResolverTest, TheOpenFollowsNoLinkAndNeverClimbsOut) {
    for (bool componentWalk : {false, true}) {
        ConfinedResolver resolver(LinkRule::kFollowInsideRoot);
        if (componentWalk) resolver.UseComponentWalk();
        for (const std::string& relative : {"inner/file.txt"s, "up/secret.txt"s, "../outside/secret.txt"s,
                                           "sub\0/../../outside/secret.txt"s, "sub/file.txt\0"s}) {
            const int fd = resolver.Open(root.Get(), relative, O_RDONLY);
            if (fd >= 0) ::close(fd);
            EXPECT_LT(fd, 0) << relative << componentWalk;
        }
    }
}

// The last argument asks for missing directories to be made, and they get upper-case names. The
// refused paths must leave nothing behind.
TEST_F(ConfinedResolverTest, MadeDirectoriesStayBelowTheRoot) {
    ConfinedResolver resolver(LinkRule::kRefuseEvery);
    ConfinedPath path;
    ASSERT_EQ(resolver.Resolve(root.Get(), {"New", "deep"}, path, true), 0);
    EXPECT_TRUE(tmp.Exists("root/NEW/DEEP"));
    EXPECT_EQ(path.Relative(), "NEW/DEEP");
    EXPECT_EQ(resolver.Resolve(root.Get(), {"..\0"s, "..\0"s, "MADE"}, path, true), EINVAL);
    EXPECT_EQ(resolver.Resolve(root.Get(), {"UP", "MADE"}, path, true), ELOOP);
    EXPECT_FALSE(tmp.Exists("MADE"));
    EXPECT_FALSE(tmp.Exists("outside/MADE"));
}

}  // namespace
}  // namespace qm::host
