/*
 * Shows the users a NetWare server reports in a searchable list and gives back the chosen name.
 * ChooseUser drives the whole: it refreshes Connections, then initialises, loads, runs and closes
 * a UserChooser. The list items point at names the chooser owns, so the choice must be copied out
 * while the chooser lives. Texts is handed to the chooser when it is built, so the language has to
 * be chosen beforehand.
 */
#include "netware/userchooser.h"

#include <new>

#include "files/textutils.h"
#include "platform/keycodes.h"
#include "wire/ipx.h"
#include "wire/ncplite.h"
#include "wire/uppercase.h"

namespace qm {

// ---- the list kind ----

bool UserChooser::Load() {
    std::uint32_t lastId = 0xFFFFFFFF;
    for (;;) {
        NetWareBuffer request{}, reply{};
        ncp::ScanRequest::Build(request, lastId, ncp::kTypeUser, "*");
        netware_.NetWareRequest(ncp::kFunction, request, reply);
        if (netware_.NetWareFailed) break;
        lastId = ReadBigEndian32(reply.data() + ncp::ScanReply::kObjectId);
        const UserName name(AsciizToText(reinterpret_cast<const char*>(reply.data() + ncp::ScanReply::kObjectName), 48));
        UserName* kept = nullptr;
        // The allocator is asked before the real allocation, and a refusal is handled just like
        // bad_alloc: kept stays null. The item keeps this pointer, so names already stored must
        // not move when more are added.
        if (ui_.platform.allocator.Grant(sizeof(UserName))) {
            try {
                kept = &names_.emplace_back(name);
            } catch (const std::bad_alloc&) {
            }
        }
        if (!kept) return false;
        Text item(" ");
        item.Append(PadText(name, 48, true));
        item.Append(' ');
        if (!Add(item, 0, kept)) return false;
    }
    heading = " ";
    // Only the first 10 characters head this list: the Hungarian text gives "Felh. név " without
    // its address caption.
    heading.Append(LeftPart(texts_.headingSource, 10));
    Sort();
    return true;
}

bool UserChooser::SetUpHotKeys() {
    HotKeyList* keys = ui_.hotKeys.CurrentHotKeyList();
    if (!keys) return false;
    Text choose(" \x01\x11\xC4\xD9\x02");
    choose.Append(texts_.chooseLabel);
    // The literal is split because a hexadecimal escape takes every hex digit that follows; in one
    // piece, the E of "Esc" would become part of \x01.
    Text quit(" \x01" "Esc\x02");
    quit.Append(texts_.exitLabel);
    auto enter = ui_.hotKeys.NewHotKeyItem(choose, key::Enter, false, true, nullptr);
    if (!enter) return false;
    ui_.hotKeys.AppendHotKeyItem(std::move(enter), *keys);
    auto esc = ui_.hotKeys.NewHotKeyItem(quit, key::Esc, false, true, nullptr);
    if (!esc) return false;
    ui_.hotKeys.AppendHotKeyItem(std::move(esc), *keys);
    return true;
}

void UserChooser::HandleKey() {
    // ChooseUser puts the current name into searchText. The first key clears it, so typing "a"
    // over "BOB" searches for "A" and not "BOBA".
    if (firstKey) {
        searchText.Clear();
        firstKey = false;
    }
    const std::uint8_t key = ui_.shared.LastKey;
    // An extended key drops the search text and starts no search.
    if (ui_.shared.LastKeyExtended) {
        searchText.Clear();
    } else {
        // Characters from '!' to 'z' are added in upper case. A space lies outside that range, so
        // it leaves the text as it is, and the search is simply repeated.
        if (key >= '!' && key <= 'z')
            searchText.Append(static_cast<char>(UpperAscii(key)));
        else if (key == key::Backspace && !searchText.Empty())
            searchText.SetLength(searchText.Length() - 1);
        Search(true);
    }
    ui_.windows.SetWindowFooter(searchText, *window);
}

bool UserChooser::Compare(void* dataA, void* dataB) {
    return *static_cast<const UserName*>(dataA) > *static_cast<const UserName*>(dataB);
}

bool UserChooser::Matches(void* data) {
    // An empty search text is found nowhere, as a position search finds it.
    if (!data || searchText.Empty()) return false;
    // Both sides are upper-cased and the name is trimmed, so "bo" matches "Bob". Only the
    // beginning of a name counts.
    const Text name = UpperCase(Trim(*static_cast<const UserName*>(data)));
    return name.View().starts_with(UpperCase(searchText).View());
}

// ---- the module ----

void NetworkUsers::ChooseLanguageTexts(char languageCode) {
    // The defaults come back first, so any letter not handled below gets them and nothing remains
    // of a language chosen before.
    Texts = UserChooserTexts{};
    if (languageCode == 'R') {
        Texts.headingSource = CodePageText(866, U"Имя пользов.     Сетевой адрес");
        Texts.chooseLabel = CodePageText(866, U" Выбор  ");
        Texts.exitLabel = CodePageText(866, U" Выход ");
    } else if (languageCode == 'U') {
        Texts.headingSource = CodePageText(852, U"Felh. név         Hálózati cím");
        Texts.chooseLabel = CodePageText(852, U" Választás");
        Texts.exitLabel = CodePageText(852, U" Kilépés  ");
    }
}

void NetworkUsers::ListConnections() {
    ui_.shared.IoError = 0;
    ui_.shared.CancelFlag = false;
    Connections.clear();
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    // A number is listed only if both requests for it succeed; otherwise it is skipped.
    for (int c = 0; c <= 255; ++c) {
        NetWareBuffer request{}, reply{};
        ncp::ConnectionRequest::Build(request, ncp::kGetConnectionInformation, static_cast<std::uint8_t>(c));
        netware_.NetWareRequest(ncp::kFunction, request, reply);
        if (netware_.NetWareFailed) continue;
        ConnectionEntry entry;
        entry.connection = static_cast<std::uint8_t>(c);
        entry.userName = AsciizToText(reinterpret_cast<const char*>(reply.data() + ncp::ConnectionInformationReply::kObjectName), 48);
        if (entry.userName.Empty()) entry.userName = "NOT-LOGGED-IN";
        reply = NetWareBuffer{};
        ncp::ConnectionRequest::Build(request, ncp::kGetInternetAddress, static_cast<std::uint8_t>(c));
        netware_.NetWareRequest(ncp::kFunction, request, reply);
        if (netware_.NetWareFailed) continue;
        const std::uint8_t* address = reply.data() + ncp::InternetAddressReply::kAddress;
        // The address is 12 bytes long: 4 of network, 6 of node and 2 of socket, copied in the
        // order received.
        std::copy(address, address + 4, entry.network.begin());
        std::copy(address + 4, address + 10, entry.node.begin());
        std::copy(address + 10, address + 12, entry.socket.begin());
        bool added = false;
        if (ui_.platform.allocator.Grant(sizeof(ConnectionEntry))) {
            try {
                Connections.push_back(entry);
                added = true;
            } catch (const std::bad_alloc&) {
            }
        }
        // Lack of memory ends the listing, but the entries gathered so far stay in Connections.
        if (!added) {
            boxes_.MessageBox("Not enough memory.", 0);
            return;
        }
    }
}

bool NetworkUsers::ChooseUser(Text& name, std::string_view server) {
    TextPage& page = ui_.platform.page;
    const int cursorColumn = page.cursorColumn, cursorRow = page.cursorRow;
    ListConnections();
    bool chosen = false;
    {
        UserChooser list(ui_, netware_, Texts);
        Text title(" ");
        title.Append(server);
        title.Append(' ');
        if (!list.Init(10, 0, 0, ui_.windows.HelpWindow, title,
                       listopt::SearchFirst | listopt::KeepSize | listopt::CursorBar))
            return false;
        list.searchText = name;
        if (list.Load() && list.SetUpHotKeys()) {
            list.Run();
            // Without a current item, as in an empty list, or after a cancel, name keeps its old
            // value.
            if (!ui_.shared.CancelFlag && list.CurrentData()) {
                name = *static_cast<const UserName*>(list.CurrentData());
                chosen = true;
            }
        }
        list.Done();
    }
    // Runs once the list is closed, whether or not a name was chosen; its answer does not affect
    // the result.
    netware_.SelectServer(server);
    page.cursorColumn = cursorColumn;
    page.cursorRow = cursorRow;
    return chosen;
}

}  // namespace qm
