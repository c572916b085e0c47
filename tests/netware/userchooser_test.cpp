/*
 * Drives the window that picks a user of a server, with typed keys and a screen the tests read
 * back, and checks the list of connections and the language texts that go with it. Keys must be
 * queued before ChooseUser is called, since it reads them until Enter or Esc ends the choice.
 */
#include "netware/userchooser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/toolkitfixture.h"
#include "support/testkeys.h"

namespace qm::testing {
namespace {

using testing::Cp437;

// Users stand out of order so that sorting shows, and JGROUP starts with J so that a group taken
// for a user would show too. Port 0 lets the system choose a free one.
server::ServerDescription ServerWithUsers() {
    std::string error;
    auto d = server::ParseServerDescription(
        "server FS1\nlisten 127.0.0.1:0\nnetwork 00000001\nuser MARY\nuser JOHN\nuser ADMIN\nuser JOE\n"
        "user JACK\ngroup JGROUP\nconnection 3 ADMIN 127.0.0.1:4003" QM_TEST_KEY "\nconnection 4 - 127.0.0.1:4004" QM_TEST_KEY "\n",
        "test", error);
    if (!d) throw std::runtime_error(error);
    return *d;
}

struct ChooserTest : ::testing::Test {
    ChooserTest() { k.Start(); }
    // Members are built in this order: the workstation needs the server's port, and users needs
    // the workstation and the toolkit.
    RunningServer server{ServerWithUsers()};
    Workstation ws{{{"FS1", server->NcpPort()}}};
    Toolkit k;
    NetworkUsers users{k.toolkit,
                       *ws.services, k.boxes};
};

TEST_F(ChooserTest, TypedLettersMoveTheBarAndBackspaceSearchesAgain) {
    struct Case {
        std::string keys;
        const char* chosen;
    };
    // The search runs over ADMIN, JACK, JOE, JOHN, MARY and stops at the first name with the typed
    // start: JO gives JOE, and the backspace leaves J, which gives JACK.
    for (const auto& c : std::vector<Case>{{"J\r", "JACK"}, {"jo\r", "JOE"}, {"JO\b\r", "JACK"}, {"JOH\r", "JOHN"},
                                           {"\r", "ADMIN"}}) {
        Text name;
        k.t.keyboard.After(1).Type(c.keys);
        EXPECT_TRUE(users.ChooseUser(name, "FS1")) << c.keys;
        EXPECT_EQ(name, c.chosen) << c.keys;
    }
}

TEST_F(ChooserTest, TheListShowsTheUsersSortedWithTheSearchTextAsFooter) {
    Text name;
    // Without Enter the script runs out inside the call, and the exception leaves the window on
    // the screen to be read.
    k.t.keyboard.After(1).Type("JO");
    EXPECT_THROW(users.ChooseUser(name, "FS1"), KeyScriptEnded);
    const TextWindow& w = k.windows.HelpWindow;
    EXPECT_EQ(k.Row(w.top, w.left, w.left + 8), Cp437("┌────────"));
    EXPECT_EQ(k.Row(w.top + 1, w.left + 1, w.left + 11), " User name ");
    std::vector<std::string> shown;
    // The frame is at top and the heading at top + 1, so ten rows run from top + 2 to top + 11 and
    // the bottom frame is at top + 12.
    for (int r = w.top + 2; r <= w.top + 6; ++r) shown.push_back(Trim(k.Row(r, w.left + 1, w.right - 1)).Str());
    EXPECT_EQ(shown, (std::vector<std::string>{"ADMIN", "JACK", "JOE", "JOHN", "MARY"}));
    EXPECT_EQ(k.t.page.Attr(w.left + 2, w.top + 4), 0x70);  // the bar on JOE
    EXPECT_NE(k.Row(w.bottom, w.left, w.right).find("JO"), std::string::npos);
    // Ten rows kept for five users.
    EXPECT_EQ(w.bottom - w.top, 12);
}

TEST_F(ChooserTest, TheNamePassedInPlacesTheBarAndEscKeepsIt) {
    Text name("MA");
    k.t.keyboard.After(1).Type("\r");
    EXPECT_TRUE(users.ChooseUser(name, "FS1"));
    EXPECT_EQ(name, "MARY");
    name = "JO";
    k.t.keyboard.After(1).Type("\x1b");
    EXPECT_FALSE(users.ChooseUser(name, "FS1"));
    EXPECT_EQ(name, "JO");
}

TEST_F(ChooserTest, ConnectionsWithoutAUserAreNotLoggedIn) {
    users.ListConnections();
    ASSERT_EQ(users.Connections.size(), 2u);
    EXPECT_EQ(users.Connections.front().connection, 3);
    EXPECT_EQ(users.Connections.front().userName, "ADMIN");
    EXPECT_EQ(users.Connections.back().userName, "NOT-LOGGED-IN");
    // The node's last byte is the low byte of the port: 4004 is 0x0FA4, so 0xA4.
    EXPECT_EQ(users.Connections.back().node[5], 4004 & 0xFF);
}

TEST(UserChooserTexts, LanguagesWithTextsOfTheirOwn) {
    Toolkit k;
    Workstation ws{{}};
    NetworkUsers users{k.toolkit,
                       *ws.services, k.boxes};
    users.ChooseLanguageTexts('R');
    EXPECT_EQ(users.Texts.exitLabel, " \x82\xeb\xe5\xae\xa4 ");
    users.ChooseLanguageTexts('U');
    EXPECT_EQ(users.Texts.chooseLabel, " V\xa0laszt\xa0s");
    users.ChooseLanguageTexts('G');
    EXPECT_EQ(users.Texts.headingSource, "User name        Network  Address");
}

}  // namespace
}  // namespace qm::testing
