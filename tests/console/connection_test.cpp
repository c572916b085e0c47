// The console against qmservers on loopback: the server list, the NLM's answer, the
// password prompt and the change of server.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/consolefixture.h"

namespace qm {
namespace {

using testing::Cp437;
using testing::ConsoleHarness;
using testing::NamedJob;


// Row takes the row first, then the first and last column, both 1-based and inclusive: 18 to 79
// gives 62 characters.
std::string PromptText(const ConsoleHarness& h) { return h.Row(8, 18, 79); }
// Row 8 right of the job list window: the prompt's end, shaded again.
bool PromptCleared(const ConsoleHarness& h) { return h.Row(8, 79, 80) == Cp437("░░") && h.Row(8, 18, 79).find("Enter") == std::string::npos; }
// Cut to 74 characters to equal Row(7, 4, 77), the inside of the job list window between its frame
// columns 3 and 78.
const std::string kHeader = std::string(" Job Description             Scheduled Time                        Submit   ").substr(0, 74);

// Run gives -1 when the typed keys are used up and the program still waits, and 0 when the program
// ended by itself. Without an Enter the prompt is therefore still on the page to be looked at.
TEST(Password, PromptAsksOverTheBackgroundAndShowsAsterisks) {
    ConsoleHarness h({{"FS1", "password SECRET"}}, {{'F', "FS1", ""}});
    h.t.keyboard.Type("ab");
    EXPECT_EQ(h.Run(), -1);
    const std::string prompt = " Enter passord to access QM.NLM on server FS1 ";
    EXPECT_EQ(PromptText(h).substr(0, prompt.size()), prompt);
    // Attr takes the column first and the row second, the other way round from Row.
    EXPECT_EQ(h.t.page.Attr(18, 8), 0x1B);
    EXPECT_EQ(h.Row(11, 31, 48), "Password: **______");
    // "Password: " fills columns 31 to 40 and the two asterisks 41 and 42, so the cursor stands on
    // 43.
    EXPECT_EQ(h.t.page.cursorColumn, 43);
}

TEST(Password, TypedInLowerCaseMatchesAndTheBackgroundIsRestored) {
    ConsoleHarness h({{"FS1", "password SECRET"}}, {{'F', "FS1", ""}});
    // Backspace on the empty prompt does nothing; a later one drops the last letter.
    h.t.keyboard.Type("\bsecretx\b\r");
    EXPECT_EQ(h.Run(), -1);
    EXPECT_TRUE(PromptCleared(h));
    EXPECT_NE(h.Row(6, 3, 78).find(" FS1 "), std::string::npos);
    EXPECT_EQ(h.Row(7, 4, 77), kHeader);
    // The prompt ran across this same row from column 18 on, so an unbroken rule shows that the
    // window beneath it came back.
    EXPECT_EQ(h.Row(8, 3, 78), Cp437("╟──────────────────────────────────────────────────────────────────────────╢"));
}

// Eight asterisks alone can't tell whether the ninth key was dropped or replaced the eighth
// letter. The second console settles it: with "i" in place of "h" the password would not match.
TEST(Password, NinthCharacterIsIgnored) {
    ConsoleHarness h({{"FS1", "password ABCDEFGH"}}, {{'F', "FS1", ""}});
    h.t.keyboard.Type("abcdefghi");
    EXPECT_EQ(h.Run(), -1);
    EXPECT_EQ(h.Row(11, 31, 48), "Password: ********");
    // Enter with the ninth key dropped: the eight letters match.
    ConsoleHarness again({{"FS1", "password ABCDEFGH"}}, {{'F', "FS1", ""}});
    again.t.keyboard.Type("abcdefghi\r");
    EXPECT_EQ(again.Run(), -1);
    EXPECT_EQ(again.Row(7, 4, 20), " Job Description ");
}

TEST(Password, TwoWrongTriesEndTheProgramWithABeepEach) {
    ConsoleHarness h({{"FS1", "password SECRET"}}, {{'F', "FS1", ""}});
    // The second try is the password without its last letter, so a comparison that accepted a
    // prefix would let it through.
    h.t.keyboard.Type("guess\rsecre\r");
    // Copied before Run, so the comparison at the end covers the whole page and shows that the
    // program leaves the screen as it found it.
    TextPage before = h.t.page;
    EXPECT_EQ(h.Run(), 0);
    int beeps = 0;
    for (const auto& e : h.t.speaker.events) beeps += e.hertz == 840;
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(h.t.page.Bytes(), before.Bytes());
}

TEST(Password, EscEndsTheProgramWithLastKey1) {
    ConsoleHarness h({{"FS1", "password SECRET"}}, {{'F', "FS1", ""}});
    h.t.keyboard.Type("se\x1b");
    EXPECT_EQ(h.Run(), 0);
    EXPECT_EQ(h.console->shared.LastKey, 1);
}

// No key is typed, so the job list can only appear if nothing asked for a password first.
TEST(Password, NoPromptWhenTheNlmHasNoPassword) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    EXPECT_EQ(h.Run(), -1);
    EXPECT_TRUE(PromptCleared(h));
    EXPECT_EQ(h.Row(7, 4, 20), " Job Description ");
}

// Covers a text one letter short, one letter too long and one that differs in its last place, the
// cases that a comparison over the shorter length or one that stops early would accept.
TEST(PasswordsMatch, ComparesWholeTextsOnly) {
    EXPECT_TRUE(PasswordsMatch("SECRET", "SECRET"));
    EXPECT_FALSE(PasswordsMatch("SECRE", "SECRET"));
    EXPECT_FALSE(PasswordsMatch("SECRETS", "SECRET"));
    EXPECT_FALSE(PasswordsMatch("SECRET", "SECRES"));
    EXPECT_TRUE(PasswordsMatch("", ""));
}

TEST(Servers, OneDriveNeedsNoListAndOffersNoServerKey) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    h.WriteListFile("FS1", {NamedJob("A")});
    h.t.keyboard.Extended(key::F4);
    EXPECT_EQ(h.Run(), -1);
    EXPECT_EQ(h.Bar().find("Server"), std::string::npos);
    // Shows that the job list's bar is really up, so that the missing "Server" above doesn't pass
    // merely because the bar is empty.
    EXPECT_NE(h.Bar().find("5Show"), std::string::npos);
    EXPECT_EQ(h.ListRow(1).substr(0, 1), "A");
    EXPECT_EQ(h.console->connection.CurrentServer.name.Str(), "FS1");
}

// What counts for the list is the number of different servers, while the F4 key already appears
// with a second drive.
TEST(Servers, TwoDrivesOnOneServerSkipTheListButOfferF4) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}, {'G', "FS1", "USERS"}});
    h.WriteListFile("FS1", {NamedJob("A")});
    h.t.keyboard.Extended(key::F4);
    EXPECT_EQ(h.Run(), -1);
    EXPECT_NE(h.Bar().find("3Submit 4Server 5Show"), std::string::npos);
    EXPECT_EQ(h.console->connection.CurrentServer.name.Str(), "FS1");
    // F4 wrote the list back and read it again.
    EXPECT_EQ(h.ListFileDescriptions("FS1"), "A");
    EXPECT_EQ(h.ListRow(1).substr(0, 1), "A");
}

TEST(Servers, TwoServersAreChosenFromTheListAtStartAndWithF4) {
    ConsoleHarness h({{"FS1", ""}, {"FS2", ""}}, {{'F', "FS1", ""}, {'G', "FS2", ""}});
    h.WriteListFile("FS1", {NamedJob("ONE")});
    h.WriteListFile("FS2", {NamedJob("TWO")});
    // FS1 is the first entry, so one Down and Enter take FS2.
    h.t.keyboard.Extended(key::Down).Type("\r");
    EXPECT_EQ(h.Run(), -1);
    // Waiting in the list: framed double, titled, the bar says Esc.
    ConsoleHarness look({{"FS1", ""}, {"FS2", ""}}, {{'F', "FS1", ""}, {'G', "FS2", ""}});
    // With no keys typed the run stops inside the server list, which leaves its window on the
    // page. The name is centred: 6 blanks, 3 letters and 6 blanks fill columns 21 to 35.
    EXPECT_EQ(look.Run(), -1);
    EXPECT_EQ(look.Row(13, 20, 20), Cp437("╔"));
    EXPECT_NE(look.Row(13).find(Cp437("Server ╠╗")), std::string::npos);
    EXPECT_EQ(look.Row(14, 21, 35), "      FS1      ");
    EXPECT_EQ(look.Bar(), "<Esc>...");

    // Back to the first console, whose run was over before the second one was made.
    EXPECT_EQ(h.console->connection.CurrentServer.name.Str(), "FS2");
    EXPECT_EQ(h.ListRow(1).substr(0, 3), "TWO");
}

TEST(Servers, F4SavesTheListAndSwitchesServer) {
    ConsoleHarness h({{"FS1", ""}, {"FS2", ""}}, {{'F', "FS1", ""}, {'G', "FS2", ""}});
    // Written as B, A on purpose: the file reads A, B at the end, so it must have been rewritten
    // from the console's sorted list and not just left alone.
    h.WriteListFile("FS1", {NamedJob("B"), NamedJob("A")});
    h.WriteListFile("FS2", {NamedJob("TWO")});
    // Enter takes FS1 at the start, F4 opens the list again, then Down and Enter take FS2.
    h.t.keyboard.Type("\r").Extended(key::F4).Extended(key::Down).Type("\r");
    EXPECT_EQ(h.Run(), -1);
    EXPECT_EQ(h.console->connection.CurrentServer.name.Str(), "FS2");
    EXPECT_EQ(h.console->connection.SavedServer.name.Str(), "FS2");
    EXPECT_NE(h.Row(6).find(" FS2 "), std::string::npos);
    EXPECT_EQ(h.ListRow(1).substr(0, 3), "TWO");
    // FS1's list went back to its file, in list order.
    EXPECT_EQ(h.ListFileDescriptions("FS1"), "A,B");
}

// Three consoles follow the same keys up to the question: the first leaves it unanswered, the
// second says no and the third yes.
TEST(Servers, EscInTheListAfterF4AsksExitAndNoReturnsToTheServer) {
    ConsoleHarness h({{"FS1", ""}, {"FS2", ""}}, {{'F', "FS1", ""}, {'G', "FS2", ""}});
    h.WriteListFile("FS1", {NamedJob("ONE")});
    h.t.keyboard.Type("\r").Extended(key::F4).Type("\x1b");
    EXPECT_EQ(h.Run(), -1);
    bool asked = false;
    // Searches every text row, so the test doesn't depend on where the box is placed.
    for (int row = 1; row <= 24; ++row) asked |= h.Row(row).find("Exit ?") != std::string::npos;
    EXPECT_TRUE(asked);

    ConsoleHarness no({{"FS1", ""}, {"FS2", ""}}, {{'F', "FS1", ""}, {'G', "FS2", ""}});
    no.WriteListFile("FS1", {NamedJob("ONE")});
    // The escape \x1b ends before "n" because that is no hexadecimal digit; a letter from a to f
    // would be read as part of it.
    no.t.keyboard.Type("\r").Extended(key::F4).Type("\x1bn");
    EXPECT_EQ(no.Run(), -1);
    EXPECT_EQ(no.console->connection.CurrentServer.name.Str(), "FS1");
    EXPECT_EQ(no.ListRow(1).substr(0, 3), "ONE");

    ConsoleHarness yes({{"FS1", ""}, {"FS2", ""}}, {{'F', "FS1", ""}, {'G', "FS2", ""}});
    yes.t.keyboard.Type("\r").Extended(key::F4).Type("\x1by");
    EXPECT_EQ(yes.Run(), 0);
}

// Unlike after F4, Esc alone is enough here: no answer is typed, and the run still returns 0.
TEST(Servers, EscInTheListAtStartEndsTheProgram) {
    ConsoleHarness h({{"FS1", ""}, {"FS2", ""}}, {{'F', "FS1", ""}, {'G', "FS2", ""}});
    h.t.keyboard.Type("\x1b");
    EXPECT_EQ(h.Run(), 0);
}

TEST(Nlm, SilentNlmOffersRetryAndContinueWorksOnWithoutPasswordOrActiveJobs) {
    ConsoleHarness h({{"FS1", "password SECRET silent"}}, {{'F', "FS1", ""}});
    JobRecord job = NamedJob("A");
    // The file says the job is submitted, which makes the blank mark at the end meaningful:
    // without an answer from the NLM the job isn't shown as active.
    job.SetSubmitted(1);
    h.WriteListFile("FS1", {job});
    // Set before Run, because the box is gone from the page by the time Run returns.
    h.Watch({"Can't communicate with Quillmar.NLM", "Retry", "Continue"});
    h.t.keyboard.Type("rc");
    EXPECT_EQ(h.Run(), -1);
    EXPECT_TRUE(h.Seen("Can't communicate with Quillmar.NLM"));
    EXPECT_TRUE(h.Seen("Retry"));
    EXPECT_TRUE(h.Seen("Continue"));
    // Both connect attempts reached the NLM, which stayed silent.
    EXPECT_EQ((*h.running[0])->NlmPackets(), 2u);
    EXPECT_TRUE(PromptCleared(h));
    EXPECT_EQ(h.ListRow(1).substr(0, 1), "A");
    EXPECT_EQ(h.Mark(1), ' ');
}

// Keeps the page as last presented, and notes at the start of every wait for an IPX reply
// whether that page, the one on the terminal while the program waits, shows the box.
class PageAtIpxWaits final : public Display, public Ipx {
public:
    // Holds only a reference, so the inner Ipx must outlive this object.
    explicit PageAtIpxWaits(Ipx& inner) : inner_(inner) {}
    // The Display side: the page is copied and goes no further. The Present without arguments
    // belongs to the Ipx side and is forwarded like the other calls there.
    void Present(const TextPage& page) override { presented_ = page; }
    bool Present() override { return inner_.Present(); }
    bool OpenSocket(std::uint16_t& socket) override { return inner_.OpenSocket(socket); }
    void CloseSocket(std::uint16_t socket) override { inner_.CloseSocket(socket); }
    void GetLocalTarget(std::span<const std::uint8_t, 12> destination, std::array<std::uint8_t, 6>& immediate) override {
        inner_.GetLocalTarget(destination, immediate);
    }
    void SendPacket(EventControlBlock& ecb) override { inner_.SendPacket(ecb); }
    void ListenForPacket(EventControlBlock& ecb) override { inner_.ListenForPacket(ecb); }
    // Looks at the page before forwarding, so it judges what was on the terminal when the wait
    // began and not what was presented during it.
    void Wait(std::uint32_t ms) override {
        ++waits;
        bool shown = false;
        for (int row = 1; row <= 25; ++row) shown = shown || presented_.RowText(row).find("Please wait...") != std::string::npos;
        if (shown) ++waitsShowingTheBox;
        inner_.Wait(ms);
    }
    int waits = 0;
    int waitsShowingTheBox = 0;

private:
    Ipx& inner_;
    TextPage presented_;
};

TEST(Nlm, PleaseWaitIsOnTheTerminalWhileTheConnectWaitsForTheNlm) {
    for (bool animated : {true, false}) {
        ConsoleHarness h({{"FS1", "password SECRET silent"}}, {{'F', "FS1", ""}},
                         animated ? std::vector<std::string>{} : std::vector<std::string>{"/XP"});
        PageAtIpxWaits spy(*h.ipx);
        // One object takes both places, so pages and waits reach it in the order the program makes
        // them. Both must be set before Run.
        h.display = &spy;
        h.ipxSeam = &spy;
        // Answers the box about the silent NLM with Continue, after a single connect attempt.
        h.t.keyboard.Type("c");
        EXPECT_EQ(h.Run(), -1);
        // Without this check the next one would also pass with no waits at all, as 0 equals 0.
        EXPECT_GT(spy.waits, 0) << animated;
        EXPECT_EQ(spy.waitsShowingTheBox, spy.waits) << (animated ? "animated" : "/XP");
    }
}

}  // namespace
}  // namespace qm
