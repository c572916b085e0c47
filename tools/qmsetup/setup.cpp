/*
 * Parses the command line of the settings tool and writes the console's settings as one block of
 * fixed size. RunSetup begins with a full set of defaults, lets each option change its part, and
 * fills and writes an InstallBlock only once the whole line has been accepted. Help, version and
 * new key leave early and write no block. The result is the exit status: 0 for success, 1 when a
 * key or the file cannot be made, 2 for a wrong command line.
 */
#include "tools/qmsetup/setup.h"

#include <getopt.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <system_error>

#include "host/datagramseal.h"
#include "wire/uppercase.h"

namespace qm {

// The position in this table is the colour's place in the block and in a --colors list. The
// defaults below are matched to it by position alone, so both tables must change together.
// TitleBg, for example, is at index 5, and so is its default 3.
const std::array<std::string_view, InstallBlock::kColorCount> kSetupColorNames = {
    "MainFrameFg",   "MainFrameBg",   "SpareColor3",    "SpareColor4",     "TitleFg",        "TitleBg",
    "MainTextBg",    "SpareColor8",   "MainTextFg",     "ValueFg",         "EditFg",         "EditBg",
    "ListFrameFg",   "ListFrameBg",   "ListTextBg",     "ListTextFg",      "ErrorFrameFg",   "HelpHeadingFg",
    "ErrorBg",       "QuestionFrameFg", "QuestionTextFg", "QuestionBg",    "HelpFrameFg",    "HelpBg",
    "HelpTextFg",    "AccentFg",      "BarBg"};

const std::array<std::uint8_t, InstallBlock::kColorCount> kSetupDefaultColors = {
    15, 1, 14, 2, 15, 3, 1, 14, 15, 11, 15, 3, 11, 5, 5, 14, 14, 14, 4, 14, 15, 6, 0, 2, 15, 14, 1};

namespace {

constexpr std::string_view kVersion = "qmsetup 7.01\n";

// The text ends with a heading because RunSetup prints the names and defaults after it from the
// tables. The count 27 and the language letters are written out by hand here and do not follow the
// code.
constexpr std::string_view kHelp =
    "Usage: qmsetup [OPTION]...\n"
    "Write the settings block of the console (QMCONSOL.SET): colours, language letter,\n"
    "default switches, option bits and fast delays.\n"
    "\n"
    "  -o, --output=FILE          write to FILE (default: QMCONSOL.SET in the program\n"
    "                             directory)\n"
    "  -c, --color=NAME=VALUE     set one colour of the table (0..255); may be repeated\n"
    "      --colors=LIST          set all 27 colours, in table order, separated by\n"
    "                             commas or blanks\n"
    "  -l, --language=LETTER      language letter: A, E, F, G, H, I, P, R, S or U\n"
    "                             (default E)\n"
    "      --black-and-white      start in black and white, as with /W\n"
    "      --no-window-sound      start without window sounds, as with /S\n"
    "      --allow-quiet-sharing  let /L0 keep sharing errors quiet\n"
    "      --fast-delays          make every pause a quarter as long\n"
    "      --new-key              print a fresh key for a connection (64 hexadecimal\n"
    "                             digits from the kernel's random source) and exit;\n"
    "                             it goes at the end of the server description's\n"
    "                             connection line and of the workstation description's\n"
    "                             server line, as key HEX\n"
    "  -h, --help                 show this help and exit\n"
    "  -V, --version              show the version and exit\n"
    "\n"
    "Colours not given get the colour set's defaults. The colour names are:\n";

bool EqualNoCase(std::string_view a, std::string_view b) {
    // Equal lengths are settled first, so one index serves both strings.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower is undefined for a negative char, which a byte above 127 can
        // be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A colour value: decimal, or hexadecimal with 0x.
std::optional<std::uint8_t> ParseColor(std::string_view text) {
    int base = 10;
    // A bare "0x" is too short for this branch. It is read as decimal, stops at the x and is
    // refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The number must use up the whole text, so "12a" is refused, and so are signs and blanks,
    // which from_chars does not take for an unsigned value. A number too large for unsigned comes
    // back as an error, and 256 fails the last test.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// The index counts from 0, as the colour array in RunSetup does, while InstallBlock::Color counts
// from 1.
std::optional<std::size_t> ColorIndex(std::string_view name) {
    for (std::size_t i = 0; i < kSetupColorNames.size(); ++i) {
        if (EqualNoCase(name, kSetupColorNames[i])) return i;
    }
    return std::nullopt;
}

bool WriteBlock(const std::filesystem::path& path, const InstallBlock& block, std::ostream& err) {
    // The new block goes to a file beside the old one and replaces it whole.
    std::filesystem::path temporary = path;
    // += extends the file name, giving QMCONSOL.SET.new in the same directory; a / would make a
    // path below it. Staying in one directory keeps the rename within one file system.
    temporary += ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(block.bytes.data()), InstallBlock::kSize);
        // Closing before the test matters, because buffered bytes may only reach the disk here and
        // a full disk shows up only then. A failed open leaves the stream in error too, so the one
        // test covers open, write and close.
        file.close();
        if (!file) {
            err << "qmsetup: cannot write " << temporary.string() << "\n";
            // The error_code form does not throw, and its result is dropped: the failed write is
            // what gets reported.
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        // The message must be taken before the remove, which overwrites error.
        err << "qmsetup: cannot write " << path.string() << ": " << error.message() << "\n";
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace

int RunSetup(const std::vector<std::string>& arguments, const std::string& programDirectory, std::ostream& out,
             std::ostream& err) {
    // Options without a short letter start at 256, above any character, so they cannot clash with
    // 'o' or 'c' in the switch.
    enum { kColorsOption = 256, kBlackAndWhite, kNoWindowSound, kAllowQuietSharing, kFastDelays, kNewKey };
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"color", required_argument, nullptr, 'c'},
        {"colors", required_argument, nullptr, kColorsOption},
        {"language", required_argument, nullptr, 'l'},
        {"black-and-white", no_argument, nullptr, kBlackAndWhite},
        {"no-window-sound", no_argument, nullptr, kNoWindowSound},
        {"allow-quiet-sharing", no_argument, nullptr, kAllowQuietSharing},
        {"fast-delays", no_argument, nullptr, kFastDelays},
        {"new-key", no_argument, nullptr, kNewKey},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};

    std::vector<std::string> storage;
    // getopt_long wants writable char pointers and a program name in front, so the arguments are
    // copied. The pointers are taken only once storage is complete, since a string that moves when
    // the vector grows would leave them dangling.
    storage.reserve(arguments.size() + 1);
    storage.push_back("qmsetup");
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    // The closing null matches what main receives and is left out of the count, hence argv.size()
    // - 1 below.
    argv.push_back(nullptr);

    std::filesystem::path output = std::filesystem::path(programDirectory) / "QMCONSOL.SET";
    // A copy of the defaults that the options change in the order given: --colors after --color
    // replaces everything, while --color after --colors changes one entry of the list.
    std::array<std::uint8_t, InstallBlock::kColorCount> colors = kSetupDefaultColors;
    char language = 'E';
    std::uint8_t switches = 0;
    std::uint32_t optionBits = 0;
    bool fastDelays = false;
    // Gives the reason and returns 2, so that a caller can report and leave in one statement.
    auto usage = [&err](const std::string& why) {
        err << "qmsetup: " << why << "\nTry 'qmsetup --help' for more information.\n";
        return 2;
    };

    optind = 0;  // getopt starts afresh on every run
    // Silences getopt's own messages on the standard error stream; wrong options are reported
    // through err instead.
    opterr = 0;
    int c;
    // The leading + stops parsing at the first argument that is no option. It stays at optind and
    // is refused after the loop.
    while ((c = getopt_long(static_cast<int>(argv.size() - 1), argv.data(), "+o:c:l:hV", kOptions, nullptr)) != -1) {
        // optarg is null for options that take no value, and a string must not be built from null.
        std::string value = optarg ? optarg : "";
        switch (c) {
            case 'o':
                output = value;
                break;
            case 'c': {
                // Splits at the first equals sign: MainFrameFg=0x0c gives index 0 and the value
                // 12. An empty value is refused by ParseColor.
                auto equals = value.find('=');
                if (equals == std::string::npos) return usage("--color wants NAME=VALUE, not '" + value + "'");
                auto index = ColorIndex(std::string_view(value).substr(0, equals));
                if (!index) return usage("no colour is called '" + value.substr(0, equals) + "'");
                auto color = ParseColor(std::string_view(value).substr(equals + 1));
                if (!color) return usage("a colour is a number from 0 to 255, not '" + value.substr(equals + 1) + "'");
                colors[*index] = *color;
                break;
            }
            case kColorsOption: {
                std::vector<std::uint8_t> list;
                std::string_view rest = value;
                // Each round skips a run of separators and takes the text up to the next one. From
                // "7, 8" it takes 7, then skips the comma and the blank together and takes 8.
                // Separators at the end leave nothing and end the loop.
                while (!rest.empty()) {
                    std::size_t start = rest.find_first_not_of(", \t");
                    if (start == std::string_view::npos) break;
                    rest.remove_prefix(start);
                    std::size_t end = rest.find_first_of(", \t");
                    std::string_view item = rest.substr(0, end);
                    auto color = ParseColor(item);
                    if (!color) return usage("a colour is a number from 0 to 255, not '" + std::string(item) + "'");
                    list.push_back(*color);
                    // For the last item end is npos, and removing more than the view holds would
                    // be undefined, so the rest is removed instead.
                    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
                }
                // The count must be checked before the copy, which writes as many entries as the
                // list has into an array of exactly 27.
                if (list.size() != InstallBlock::kColorCount)
                    return usage("--colors wants 27 numbers, got " + std::to_string(list.size()));
                std::copy(list.begin(), list.end(), colors.begin());
                break;
            }
            case 'l': {
                // Anything but a single character becomes 0, which is refused as a letter, so "EE"
                // fails like "X". Small letters are accepted and stored as capitals.
                char letter = value.size() == 1 ? UpperAscii(value[0]) : 0;
                if (!InstallBlock::IsLanguageLetter(letter))
                    return usage("the language letter must be one of A, E, F, G, H, I, P, R, S, U, not '" + value +
                                 "'");
                language = letter;
                break;
            }
            case kBlackAndWhite: switches |= InstallBlock::kBlackAndWhite; break;
            case kNoWindowSound: switches |= InstallBlock::kNoWindowSound; break;
            case kAllowQuietSharing: optionBits |= InstallBlock::kAllowQuietSharing; break;
            case kFastDelays: fastDelays = true; break;
            // Ends the run at once: options before it have no effect on any file, and those after
            // it are not even parsed. A wrong option before it still ends with 2.
            case kNewKey: {
                // Only this, on stdout: a script takes the line as it is.
                const std::string key = host::NewSealKeyText();
                if (key.empty()) {
                    err << "qmsetup: the kernel's random source gave no key\n";
                    return 1;
                }
                out << key << '\n';
                return 0;
            }
            // The tables supply the names and defaults, so this list follows a change to them.
            case 'h':
                out << kHelp;
                for (std::size_t i = 0; i < kSetupColorNames.size(); ++i)
                    out << "  " << kSetupColorNames[i] << " (" << int(kSetupDefaultColors[i]) << ")\n";
                return 0;
            case 'V':
                out << kVersion;
                return 0;
            default: {
                std::string bad = argv[static_cast<std::size_t>(optind) - 1];
                // getopt returns '?' both for an unknown option and for a missing value. For
                // --output without a file, optopt is 'o', which the table marks as needing a
                // value, so the message can say so.
                if (optopt != 0 && c == '?') {
                    bool needsValue = false;
                    for (const option& o : kOptions)
                        if (o.name && o.val == optopt && o.has_arg == required_argument) needsValue = true;
                    return usage(needsValue ? "option '" + bad + "' needs a value" : "unknown option '" + bad + "'");
                }
                return usage("unknown option '" + bad + "'");
            }
        }
    }
    // optind is now the first argument left over, such as "stray". It is refused rather than
    // ignored, so a mistyped line writes nothing.
    if (optind < static_cast<int>(argv.size() - 1)) return usage("unexpected argument '" + std::string(argv[optind]) + "'");

    // Reached only when every option was accepted, so a wrong command line leaves an existing
    // settings file untouched.
    InstallBlock block;
    block.SetColors(colors);
    block.SetLanguage(language);
    block.SetOptionBits(optionBits);
    block.SetDefaultSwitches(switches);
    block.SetFastDelays(fastDelays);
    if (!WriteBlock(output, block, err)) return 1;
    return 0;
}

}  // namespace qm
