#include "console/serverconnection.h"

#include <algorithm>
#include <vector>

#include "files/textutils.h"
#include "platform/keycodes.h"
#include "wire/uppercase.h"

namespace qm {
namespace {

constexpr std::uint8_t kShade = 176;
constexpr std::string_view kHeader =
    " Job Description             Scheduled Time                        Submit   ";

}  // namespace

void WipeBytes(void* bytes, std::size_t count) {
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i) p[i] = 0;
}

bool PasswordsMatch(const PText<8>& typed, const PText<8>& expected) {
    std::array<std::uint8_t, 8> a{}, b{};
    for (std::size_t i = 0; i < typed.Length(); ++i) a[i] = typed.Byte(i);
    for (std::size_t i = 0; i < expected.Length(); ++i) b[i] = expected.Byte(i);
    unsigned difference = static_cast<unsigned>(typed.Length() ^ expected.Length());
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned>(a[i] ^ b[i]);
    WipeBytes(a.data(), a.size());
    WipeBytes(b.data(), b.size());
    return difference == 0;
}

Text ServerConnection::ChooseServer() {
    if (drives_.ServerCount == 0) return Text();
    if (drives_.ServerCount == 1) return Text(drives_.ServerNames.front().View());

    BottomLine bar{};
    hotKeys_.SaveBottomLine(bar);
    hotKeys_.ShowHotKeys("<Esc>...");
    PickList list;
    const int count = std::min<int>(drives_.ServerCount, PickList::kMaxItems);
    Choice::InitPickList(static_cast<std::uint8_t>(count), 1, 1, " Select Server ", 20, 13, Chars("\r"), list);
    for (int i = 0; i < count; ++i) {
        ShortText item("      ");
        item.Append(drives_.ServerNames[static_cast<std::size_t>(i)].View());
        item.Append("      ");
        list.items[static_cast<std::size_t>(i)] = item;
    }
    const std::int8_t frameStyle = windows_.ListWindow.frameStyle;
    windows_.ListWindow.frameStyle = 1;
    choice_.ChoosePick(list);
    windows_.ListWindow.frameStyle = frameStyle;
    hotKeys_.RestoreBottomLine(bar);
    return Trim(list.items[static_cast<std::size_t>(list.current - 1)]);
}

bool ServerConnection::ConnectNlm() {
    for (;;) {
        if (drives_.NetworkDriveCount > 1) {
            CurrentServer.name = ChooseServer();
            if (shared_.CancelFlag) return false;
        }
        // The bindery that is asked for the NLM is the preferred server's.
        netware_.SelectServer(CurrentServer.name);
        BoxLines lines{};
        lines[0] = ShortText("Please wait...");
        boxes_.ShowTextBox(windows_.QuestionWindow, lines, 1);
        const bool answered = requests_.RequestConnect(CurrentServer.name);
        windows_.CloseWindow(windows_.QuestionWindow);
        if (answered) return true;

        // Retry and Continue: Continue takes the last button's place.
        boxes_.SwapButtonCaptions(2, 9);
        boxes_.MessageBox("Can't communicate with Quillmar.NLM", 1);
        boxes_.SwapButtonCaptions(2, 9);
        if (shared_.CancelFlag) {
            shared_.CancelFlag = false;
            return true;
        }
    }
}

void ServerConnection::ShowJobListBar(bool withShow) {
    std::string bar = "\x01" "1\x02Help \x01" "2\x02Log \x01" "3\x02Submit ";
    if (drives_.NetworkDriveCount > 1) bar += "\x01" "4\x02Server ";
    if (withShow) bar += "\x01" "5\x02Show ";
    bar += "\x01" "6\x02" "Deactive \x01Ins\x02" "Add \x01" "Del\x02" "Delete \x01" "Enter\x02Modify \x01" "Esc\x02" "Exit ";
    hotKeys_.ShowHotKeys(bar);
}

bool ServerConnection::ConnectServer(bool first) {
    if (first) {
        CurrentServer.drive = drives_.AttachedDrives.empty() ? 0 : drives_.AttachedDrives.front().drive;
        PathText server, volumePath;
        netware_.GetDriveServerPath(CurrentServer.drive, server, volumePath);
        CurrentServer.name = Text(server.View());
        CurrentServer.volumePath = Text("SYS:");
        shared_.CancelFlag = false;
        const bool connected = ConnectNlm();
        SavedServer = CurrentServer;
        return connected;
    }

    if (drives_.NetworkDriveCount <= 1) return true;
    if (jobs_.JobCount() > 0)
        listFile_.SaveJobListFile(CurrentServer.name, true);
    else
        listFile_.EraseJobListFile(CurrentServer.name);
    jobs_.DiscardJobList();
    windows_.SelectWindow(windows_.MainWindow);
    windows_.CloseWindow(windows_.MainWindow);

    shared_.CancelFlag = false;
    if (!ConnectNlm()) {
        shared_.CancelFlag = false;
        if (boxes_.AskYesNo("Exit ?", 1)) exitPath_.ExitConsole(false);
        shared_.CancelFlag = false;
        CurrentServer = SavedServer;
    }
    SavedServer = CurrentServer;
    OpenJobListWindow();
    ShowJobListBar(false);
    listFile_.LoadJobListFile(CurrentServer.name);
    if (shared_.IoError == 8) exitPath_.ExitConsole(true);
    return true;
}

void ServerConnection::OpenJobListWindow() {
    const ConnectReply* reply = requests_.LastConnectReply();
    const PText<8> password = reply ? PText<8>(NlmRequests::ExtractNlmPassword(*reply).View()) : PText<8>();
    requests_.NlmPassword = password;
    if (!AskNlmPassword(password)) exitPath_.ExitConsole(false);

    TextWindow& win = windows_.MainWindow;
    windows_.SetWindowRect(3, 6, 78, 22, win);
    const std::uint8_t fg = colors_.Color(color::MainTextFg), bg = colors_.Color(color::MainTextBg);
    windows_.SetWindowColors(fg, bg, fg, bg, win);
    win.shadow = false;
    win.sound = switches_.SoundSwitch;
    windows_.OpenWindow(win);
    Text title(" ");
    title.Append(CurrentServer.name).Append(' ');
    windows_.SetWindowTitle(title, win);

    windows_.WriteAt(1, 1, kHeader, MakeAttr(colors_.Color(color::ValueFg), win.textBg));
    // The separator joins both side frames, so it is written in screen cells.
    std::string separator(1, '\xC7');
    separator.append(74, '\xC4');
    separator.push_back('\xB6');
    separator.push_back('\0');
    windows_.WriteAt(win.left, win.top + 2, separator, MakeAttr(win.textFg, win.textBg));
}

bool ServerConnection::ReadPassword(PText<8>& typed) {
    windows_.WriteAt(1, 1, "Password: ________", kPromptAttr);
    input_.ShowCursor();
    windows_.GotoXY(11, 1);
    WipeBytes(&typed, sizeof typed);
    typed.Clear();
    int p = 1;
    for (;;) {
        input_.GetKey();
        const std::uint8_t key = shared_.LastKey;
        const bool extended = shared_.LastKeyExtended;
        if (!extended && (key == key::Enter || key == key::Esc)) return key == key::Enter;
        if (!extended && key == key::Backspace) {
            if (p > 1) {
                windows_.GotoXY(windows_.WhereX() - 1, windows_.WhereY());
                windows_.Write("_");
                windows_.GotoXY(windows_.WhereX() - 1, windows_.WhereY());
                typed.SetLength(typed.Length() - 1);
                --p;
            }
            continue;
        }
        if (p > 8) continue;
        windows_.Write("*");
        typed.Append(UpperAscii(static_cast<char>(key)));
        ++p;
    }
}

bool ServerConnection::AskNlmPassword(const PText<8>& password) {
    bool result = true;
    if (!password.Empty()) {
        Text prompt(" Enter passord to access QM.NLM on server ");
        prompt.Append(CurrentServer.name).Append(' ');
        windows_.WriteAt(17, 7, prompt, kPromptAttr);

        TextWindow& win = windows_.MainWindow;
        windows_.SetWindowRect(30, 10, 50, 13, win);
        tones_.FallingSweep();
        windows_.OpenWindow(win);
        windows_.SelectWindow(win);
        result = false;
        PText<8> typed;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            if (!ReadPassword(typed)) {
                shared_.LastKey = 1;
                tones_.RisingSweep();
                break;
            }
            const bool match = PasswordsMatch(typed, password);
            WipeBytes(&typed, sizeof typed);
            if (match) {
                result = true;
                break;
            }
            tones_.Beep();
        }
        WipeBytes(&typed, sizeof typed);
        windows_.CloseWindow(win);
    }

    const bool plain = colors_.MonochromeDisplay || colors_.BlackAndWhite;
    const std::uint8_t attr =
        plain ? 15 : MakeAttr(colors_.Color(color::MainTextFg), colors_.Color(color::MainTextBg));
    const char shade[1] = {static_cast<char>(kShade)};
    for (int column = 17; column <= 79; ++column) windows_.WriteAt(column, 7, std::string_view(shade, 1), attr);
    return result;
}

}  // namespace qm
