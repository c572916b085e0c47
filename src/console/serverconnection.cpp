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
    // Stores through a volatile pointer must be carried out, while plain stores to a buffer about
    // to go out of scope could be optimised away.
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i) p[i] = 0;
}

bool PasswordsMatch(const PText<8>& typed, const PText<8>& expected) {
    std::array<std::uint8_t, 8> a{}, b{};
    for (std::size_t i = 0; i < typed.Length(); ++i) a[i] = typed.Byte(i);
    for (std::size_t i = 0; i < expected.Length(); ++i) b[i] = expected.Byte(i);
    // Both buffers are padded with zeros, so the lengths have to count as well: "AB" and "AB" plus
    // a zero byte fill them alike, but 2 ^ 3 = 1 marks them as different.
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
    ui_.hotKeys.SaveBottomLine(bar);
    ui_.hotKeys.ShowHotKeys("<Esc>...");
    PickList list;
    const int count = std::min<int>(drives_.ServerCount, PickList::kMaxItems);
    Choice::InitPickList(static_cast<std::uint8_t>(count), 1, 1, " Select Server ", 20, 13, Chars("\r"), list);
    for (int i = 0; i < count; ++i) {
        ShortText item("      ");
        item.Append(drives_.ServerNames[static_cast<std::size_t>(i)].View());
        item.Append("      ");
        list.items[static_cast<std::size_t>(i)] = item;
    }
    const std::int8_t frameStyle = ui_.windows.ListWindow.frameStyle;
    ui_.windows.ListWindow.frameStyle = 1;
    choice_.ChoosePick(list);
    ui_.windows.ListWindow.frameStyle = frameStyle;
    ui_.hotKeys.RestoreBottomLine(bar);
    return Trim(list.items[static_cast<std::size_t>(list.current - 1)]);
}

bool ServerConnection::ConnectNlm() {
    for (;;) {
        if (drives_.NetworkDriveCount > 1) {
            CurrentServer.name = ChooseServer();
            if (ui_.shared.CancelFlag) return false;
        }
        // The bindery that is asked for the NLM is the preferred server's.
        netware_.SelectServer(CurrentServer.name);
        BoxLines lines{};
        lines[0] = ShortText("Please wait...");
        boxes_.ShowTextBox(ui_.windows.QuestionWindow, lines, 1);
        const bool answered = requests_.RequestConnect(CurrentServer.name);
        ui_.windows.CloseWindow(ui_.windows.QuestionWindow);
        if (answered) return true;

        // Retry and Continue: Continue takes the last button's place.
        boxes_.SwapButtonCaptions(2, 9);
        boxes_.MessageBox("Can't communicate with Quillmar.NLM", 1);
        boxes_.SwapButtonCaptions(2, 9);
        if (ui_.shared.CancelFlag) {
            ui_.shared.CancelFlag = false;
            return true;
        }
    }
}

void ServerConnection::ShowJobListBar(bool withShow) {
    std::string bar = "\x01" "1\x02Help \x01" "2\x02Log \x01" "3\x02Submit ";
    if (drives_.NetworkDriveCount > 1) bar += "\x01" "4\x02Server ";
    if (withShow) bar += "\x01" "5\x02Show ";
    bar += "\x01" "6\x02" "Deactive \x01Ins\x02" "Add \x01" "Del\x02" "Delete \x01" "Enter\x02Modify \x01" "Esc\x02" "Exit ";
    ui_.hotKeys.ShowHotKeys(bar);
}

bool ServerConnection::ConnectServer(bool first) {
    if (first) {
        CurrentServer.drive = drives_.AttachedDrives.empty() ? 0 : drives_.AttachedDrives.front().drive;
        PathText server, volumePath;
        netware_.GetDriveServerPath(CurrentServer.drive, server, volumePath);
        CurrentServer.name = Text(server.View());
        CurrentServer.volumePath = Text("SYS:");
        ui_.shared.CancelFlag = false;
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
    ui_.windows.SelectWindow(ui_.windows.MainWindow);
    ui_.windows.CloseWindow(ui_.windows.MainWindow);

    ui_.shared.CancelFlag = false;
    if (!ConnectNlm()) {
        ui_.shared.CancelFlag = false;
        if (boxes_.AskYesNo("Exit ?", 1)) exitPath_.ExitConsole(false);
        ui_.shared.CancelFlag = false;
        CurrentServer = SavedServer;
    }
    SavedServer = CurrentServer;
    OpenJobListWindow();
    ShowJobListBar(false);
    listFile_.LoadJobListFile(CurrentServer.name);
    if (ui_.shared.IoError == 8) exitPath_.ExitConsole(true);
    return true;
}

void ServerConnection::OpenJobListWindow() {
    const ConnectReply* reply = requests_.LastConnectReply();
    const PText<8> password = reply ? PText<8>(NlmRequests::ExtractNlmPassword(*reply).View()) : PText<8>();
    requests_.NlmPassword = password;
    if (!AskNlmPassword(password)) exitPath_.ExitConsole(false);

    TextWindow& win = ui_.windows.MainWindow;
    ui_.windows.SetWindowRect(3, 6, 78, 22, win);
    const std::uint8_t fg = ui_.colors.Color(color::MainTextFg), bg = ui_.colors.Color(color::MainTextBg);
    ui_.windows.SetWindowColors(fg, bg, fg, bg, win);
    win.shadow = false;
    win.sound = switches_.SoundSwitch;
    ui_.windows.OpenWindow(win);
    Text title(" ");
    title.Append(CurrentServer.name).Append(' ');
    ui_.windows.SetWindowTitle(title, win);

    ui_.windows.WriteAt(1, 1, kHeader, MakeAttr(ui_.colors.Color(color::ValueFg), win.textBg));
    // The separator joins both side frames, so it is written in screen cells.
    std::string separator(1, '\xC7');
    separator.append(74, '\xC4');
    separator.push_back('\xB6');
    separator.push_back('\0');
    ui_.windows.WriteAt(win.left, win.top + 2, separator, MakeAttr(win.textFg, win.textBg));
}

bool ServerConnection::ReadPassword(PText<8>& typed) {
    ui_.windows.WriteAt(1, 1, "Password: ________", kPromptAttr);
    ui_.input.ShowCursor();
    ui_.windows.GotoXY(11, 1);
    WipeBytes(&typed, sizeof typed);
    typed.Clear();
    int p = 1;
    for (;;) {
        ui_.input.GetKey();
        const std::uint8_t key = ui_.shared.LastKey;
        const bool extended = ui_.shared.LastKeyExtended;
        if (!extended && (key == key::Enter || key == key::Esc)) return key == key::Enter;
        if (!extended && key == key::Backspace) {
            if (p > 1) {
                ui_.windows.GotoXY(ui_.windows.WhereX() - 1, ui_.windows.WhereY());
                ui_.windows.Write("_");
                ui_.windows.GotoXY(ui_.windows.WhereX() - 1, ui_.windows.WhereY());
                typed.SetLength(typed.Length() - 1);
                --p;
            }
            continue;
        }
        if (p > 8) continue;
        ui_.windows.Write("*");
        typed.Append(UpperAscii(static_cast<char>(key)));
        ++p;
    }
}

bool ServerConnection::AskNlmPassword(const PText<8>& password) {
    bool result = true;
    if (!password.Empty()) {
        Text prompt(" Enter passord to access QM.NLM on server ");
        prompt.Append(CurrentServer.name).Append(' ');
        ui_.windows.WriteAt(17, 7, prompt, kPromptAttr);

        TextWindow& win = ui_.windows.MainWindow;
        ui_.windows.SetWindowRect(30, 10, 50, 13, win);
        tones_.FallingSweep();
        ui_.windows.OpenWindow(win);
        ui_.windows.SelectWindow(win);
        result = false;
        PText<8> typed;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            if (!ReadPassword(typed)) {
                ui_.shared.LastKey = 1;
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
        ui_.windows.CloseWindow(win);
    }

    const bool plain = ui_.colors.MonochromeDisplay || ui_.colors.BlackAndWhite;
    const std::uint8_t attr =
        plain ? 15 : MakeAttr(ui_.colors.Color(color::MainTextFg), ui_.colors.Color(color::MainTextBg));
    const char shade[1] = {static_cast<char>(kShade)};
    for (int column = 17; column <= 79; ++column) ui_.windows.WriteAt(column, 7, std::string_view(shade, 1), attr);
    return result;
}

}  // namespace qm
