// qmhelpc: compiles a help source into the console's binary help file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "wire/helpformat.h"

namespace {

// Printed after a wrong command line; kHelp carries its own copy of this line, so a change to the
// syntax must be made in both.
constexpr const char* kUsage = "Usage: qmhelpc SOURCE -o OUTPUT\n";

constexpr const char* kHelp =
    "Usage: qmhelpc SOURCE -o OUTPUT\n"
    "Compile the help texts in SOURCE into the console's help file OUTPUT (VERAZ.HLP).\n"
    "\n"
    "  -o, --output=FILE  write the help file to FILE\n"
    "      --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "The source is UTF-8 text, one section a topic:\n"
    "  @topic N   starts topic N (0 to 65535); the lines up to the next heading are its\n"
    "             text; blank lines at its start and end and trailing blanks are dropped\n"
    "  @# ...     a comment\n"
    "  @@...      a text line that starts with \"@\"\n"
    "The first line of a topic is its heading. A topic holds at most 19 lines of at most\n"
    "75 characters, as many as the help window shows. Every character must be one that\n"
    "code page 437 shows; it is stored as that byte. Control characters (tabs included)\n"
    "are refused.\n"
    "\n"
    "The help file is an index of 16-bit little-endian words, one per topic from 0, each\n"
    "the position of the topic's text in 16-byte paragraphs (0 = no text), then the texts\n"
    "at paragraph boundaries: lines separated by CR (0Dh), each text ended by 00h.\n"
    "\n"
    "Exit status: 0 when the file was written, 1 when the source cannot be compiled\n"
    "(each fault reported as FILE:LINE on standard error) or a file cannot be read or\n"
    "written, 2 for a wrong command line.\n";

// Returns the exit status 2, so main can print the message and leave in one return statement.
int UsageError(const std::string& message) {
    std::cerr << "qmhelpc: " << message << "\n" << kUsage << "Try 'qmhelpc --help' for more information.\n";
    return 2;
}

// Binary mode hands the source bytes over unchanged, line ends included. An empty file is not a
// failure here: it gives an empty text.
bool ReadFile(const std::string& name, std::string& into) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    into.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes beside the target and renames, so a failed run never leaves half a help file.
bool WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // The temporary name only gains a suffix, so it stays in the target's directory and the rename
    // does not have to cross file systems.
    const std::string temporary = name + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
        // Testing the stream before closing would miss that.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code failed;
    std::filesystem::rename(temporary, name, failed);
    if (failed) {
        std::remove(temporary.c_str());
        // Set after the removal, which may itself change errno; main turns this value into the
        // message, so it must be the reason the rename failed.
        errno = failed.value();
        return false;
    }
    return true;
}

}  // namespace

// Handles arguments from left to right: --help and --version end the run at once, while a wrong
// argument before them wins. When -o is repeated the last one counts.
int main(int argc, char** argv) {
    std::string source;
    std::string output;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--help") {
            std::cout << kHelp;
            return 0;
        } else if (!optionsEnded && arg == "--version") {
            std::cout << "qmhelpc " << QM_VERSION << "\n";
            return 0;
        } else if (!optionsEnded && (arg == "-o" || arg == "--output")) {
            // The next argument is taken as the file name whatever it looks like, even when it
            // starts with a dash.
            if (i + 1 >= argc) return UsageError("option '" + std::string(arg) + "' needs a file name");
            output = argv[++i];
        } else if (!optionsEnded && arg.substr(0, 9) == "--output=") {
            // The prefix "--output=" is 9 characters long. Nothing after it leaves output empty,
            // which is refused after the loop.
            output = std::string(arg.substr(9));
        } else if (!optionsEnded && arg.substr(0, 2) == "-o") {
            // The attached form, -oFILE. The exact "-o" must be tested before this branch, or it
            // would be read as an empty name.
            output = std::string(arg.substr(2));
        } else if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            // A lone "-" is too short for this test and counts as a source name; so does a name
            // with a leading dash after "--".
            return UsageError("unknown option '" + std::string(arg) + "'");
        } else if (source.empty()) {
            source = std::string(arg);
        } else {
            return UsageError("more than one source file");
        }
    }
    if (source.empty()) return UsageError("no source file");
    if (output.empty()) return UsageError("no output file (-o OUTPUT)");

    std::string text;
    if (!ReadFile(source, text)) {
        std::cerr << "qmhelpc: " << source << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // The source name goes along for the error texts, which are therefore printed below without
    // the program name in front. The output is not touched until the compile has succeeded, so a
    // faulty source leaves an existing help file as it was.
    qm::HelpCompileResult result = qm::CompileHelpSource(text, source);
    if (!result.Ok()) {
        for (const auto& error : result.errors) std::cerr << error << "\n";
        return 1;
    }
    if (!WriteFile(output, result.file)) {
        std::cerr << "qmhelpc: " << output << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    return 0;
}
