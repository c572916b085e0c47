#pragma once
// The network user chooser: a list window of the users in a server's bindery, sorted by
// name, in which typing moves the bar to the first name that begins with what was typed.
// Before it lists the users it rebuilds the list of the server's connections.
#include <array>
#include <cstdint>
#include <list>
#include <string_view>

#include "netware/netwareservices.h"
#include "toolkit/boxes.h"
#include "toolkit/reportlist.h"
#include "wire/ptext.h"

namespace qm {

struct ConnectionEntry {
    std::uint8_t connection = 0;
    PText<16> userName;  // "NOT-LOGGED-IN" when nobody is logged in there
    std::array<std::uint8_t, 4> network{};
    std::array<std::uint8_t, 6> node{};
    std::array<std::uint8_t, 2> socket{};
};

struct UserChooserTexts {
    ShortText headingSource = "User name        Network  Address";
    ShortText chooseLabel = " Choose  ";
    ShortText exitLabel = " Exit  ";
};

using UserName = PText<48>;

// The list kind: its items are the users' names, its data the names kept by it.
class UserChooser final : public ReportList {
public:
    UserChooser(const ScreenToolkit& ui, NetWareServices& netware, const UserChooserTexts& texts)
        : ReportList(ui), netware_(netware), texts_(texts) {}

    bool Load() override;
    void HandleKey() override;
    bool Compare(void* dataA, void* dataB) override;
    bool Matches(void* data) override;
    // Enter with the choose text and Esc with the exit text on the list's hot-key bar.
    bool SetUpHotKeys();

    Text searchText;
    bool firstKey = true;

private:
    NetWareServices& netware_;
    const UserChooserTexts& texts_;
    std::list<UserName> names_;
};

class NetworkUsers {
public:
    NetworkUsers(const ScreenToolkit& ui, NetWareServices& netware, Boxes& boxes)
        : ui_(ui), netware_(netware), boxes_(boxes) {}

    // The language texts of a language letter (part of the NetWare services' start-up).
    void ChooseLanguageTexts(char languageCode);
    void ListConnections();
    // Lets the user pick a user of the bindery; name stays as it was when none is chosen.
    bool ChooseUser(Text& name, std::string_view server);

    std::list<ConnectionEntry> Connections;
    UserChooserTexts Texts;

private:
    const ScreenToolkit& ui_;
    NetWareServices& netware_;
    Boxes& boxes_;
};

}  // namespace qm
