// The recipients screen reached from the job form of the console, on a qmserver on
// loopback whose bindery has users to pick.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/consolefixture.h"

namespace qm {
namespace {

using testing::ConsoleHarness;

// Typed in lower case, stored upper case; a job keeps its first 32 characters.
constexpr const char* kLongName = "abcdefghijklmnopqrstuvwxyz0123456789abcd";
constexpr const char* kLongNameCut = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

// Keeps the form as the user sees it when the recipients screen has closed: the first
// page after that screen with the form's own keys on the bar.
class FormAfterRecipients final : public Display {
public:
    void Present(const TextPage& page) override {
        if (taken) return;
        const bool recipientsOpen = page.RowText(9).find(" Send Message to: ") != std::string::npos;
        if (recipientsOpen) recipientsSeen = true;
        else if (recipientsSeen && page.RowText(25).find("4List") != std::string::npos) {
            form = page;
            taken = true;
        }
    }
    bool recipientsSeen = false;
    bool taken = false;
    TextPage form;
};

// The server's bindery: ADMIN, and these.
constexpr const char* kUsers = "user JOE\nuser ANN\n";

// Ins on the job list, a description, Send Message set to Yes, F4: the recipients screen.
// Keys after a list has opened come a moment later, so that its sorting does not take them.
void OpenRecipientsOfANewJob(ScriptedKeyboard& keys) {
    keys.Extended(key::Ins).Type("MAILED\t\t\t\t\t ").Extended(key::F4);
    keys.After(1);
}

TEST(ConsoleRecipients, TypedAndPickedNamesReachThePreviewAndTheStoredJob) {
    ConsoleHarness h({{"FS1", "", kUsers}}, {{'F', "FS1", ""}});
    FormAfterRecipients seen;
    h.display = &seen;
    auto& keys = h.t.keyboard;
    OpenRecipientsOfANewJob(keys);
    keys.Extended(key::Ins).Type(kLongName).Type("\r");
    keys.After(1).Extended(key::Ins).Type("j").Extended(key::F2);  // the user chooser
    keys.After(1).Type("\r");                                        // its bar is on JOE
    keys.After(1).Type("\x1b\r");                                    // "Save data?" Yes
    keys.After(1).Extended(key::F10).Extended(key::F10).Type("n");  // schedule, "Submit Job?" No
    keys.Type("\x1by");                                               // "Exit ?" Yes
    EXPECT_EQ(h.Run(), 0);
    EXPECT_TRUE(keys.Finished());

    // The form's left box shows the first two names, the first cut to 32.
    ASSERT_TRUE(seen.taken);
    // The cursor is back on Send Message, its field marked active.
    EXPECT_EQ(seen.form.RowText(12, 5, 29), "Send Message.......\x10[Yes]");
    EXPECT_EQ(seen.form.RowText(14, 7, 39), std::string(kLongNameCut) + " ");
    EXPECT_EQ(seen.form.RowText(15, 7, 39), "JOE" + std::string(30, ' '));

    const std::string file = h.tmp.Read("c/qm/FS1.QMN");
    ASSERT_EQ(file.size(), JobRecord::kSize + 2);
    JobRecord job;
    std::copy(file.begin(), file.begin() + JobRecord::kSize, job.bytes.begin());
    EXPECT_EQ(job.Description(), "MAILED");
    EXPECT_EQ(job.SendMessage(), 1);
    EXPECT_EQ(job.Recipient(1).Str(), kLongNameCut);
    EXPECT_EQ(job.Recipient(2).Str(), "JOE");
    for (int slot = 3; slot <= JobRecord::kSlots; ++slot) EXPECT_TRUE(job.Recipient(slot).Empty()) << slot;
    // The recipients screen leaves no working file behind.
    EXPECT_FALSE(h.tmp.Exists("c/qm/QMMSG.TMP"));
}

TEST(ConsoleRecipients, F6RunsTheShellAndTheScreenIsIntactAfterIt) {
    ConsoleHarness h({{"FS1", "", kUsers}}, {{'F', "FS1", ""}});
    h.tmp.Write("c/qm/QMMSG.USR", "");
    auto& keys = h.t.keyboard;
    OpenRecipientsOfANewJob(keys);
    keys.Extended(key::Ins).Type("ann\r");
    std::optional<TextPage> before;
    h.t.child.during = [&](const ChildRequest&) { before = h.t.page; };
    keys.After(1).Extended(key::F6);
    keys.After(1);
    EXPECT_EQ(h.Run(), -1);

    ASSERT_EQ(h.t.child.requests.size(), 1u);
    EXPECT_EQ(h.t.child.requests[0].program, "c:\\command.com");
    EXPECT_TRUE(h.t.child.requests[0].arguments.empty());
    ASSERT_TRUE(before.has_value());
    // Rows 1 to 24, characters and colours: the hot-key line is put back when the ended
    // key script unwinds the screen.
    const auto& now = h.t.page.Bytes();
    const auto& then = before->Bytes();
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 24 * 160, then.begin()));
    EXPECT_NE(h.Row(9).find(" Send Message to: "), std::string::npos);
    EXPECT_EQ(h.Row(11, 7, 10), "ANN ");
    EXPECT_FALSE(h.t.page.CursorVisible());
}

TEST(ConsoleRecipients, TheListKeepsWorkingAfterTheShell) {
    ConsoleHarness h({{"FS1", "", kUsers}}, {{'F', "FS1", ""}});
    auto& keys = h.t.keyboard;
    OpenRecipientsOfANewJob(keys);
    keys.Extended(key::F6);
    keys.After(1).Extended(key::Ins).Type("ann\r");
    keys.After(1).Type("\x1b\r");  // "Save data?" Yes
    keys.After(1);
    EXPECT_EQ(h.Run(), -1);
    EXPECT_EQ(h.t.child.requests.size(), 1u);
    EXPECT_EQ(h.console->jobs.EditBuffer()->Recipient(1).Str(), "ANN");
}

}  // namespace
}  // namespace qm
