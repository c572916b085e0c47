#pragma once
// The binary help file VERAZ.HLP and its text source.
//
// The file: an index of 16-bit little-endian words, topic t at offset 2 x t (topic 0
// included); each word is the topic text's position in 16-byte paragraphs, 0 = no text.
// The texts stand at paragraph boundaries behind the index: code page 437 bytes, lines
// separated by a single CR (0Dh), each text ended by 00h.
//
// The source (help/veraz.txt) is UTF-8 text, one section a topic:
//   @topic N      starts topic N (decimal, 0..65535); the lines up to the next heading
//                 are its text, blank lines at its start and end dropped
//   @# ...        a comment, anywhere
//   @@...         a text line that starts with "@" (the first "@" is dropped)
// Every character must be one that code page 437 shows (box lines, accented letters,
// the symbols of bytes 01h..1Fh); it is stored as that byte. Trailing blanks are dropped,
// a CR before the line end is ignored, and control characters are refused.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr std::size_t kHelpTopicMaxLines = 19;
// The help window shows 75 characters a line: within 80 columns its frame, a margin and
// the blank the viewer puts before each line take the rest.
inline constexpr std::size_t kHelpLineMaxChars = 75;
inline constexpr std::size_t kHelpTextMaxBytes = 2048; // CRs and the closing 00h included
inline constexpr std::uint8_t kHelpLineEnd = 0x0D;
inline constexpr std::uint8_t kHelpTextEnd = 0x00;

// One topic of the source, already in code page 437 bytes.
struct HelpSourceTopic {
    std::uint16_t number = 0;
    int headingLine = 0;               // source line of its "@topic" heading
    std::vector<std::string> lines;
    std::vector<int> lineNumbers;      // source line of each text line
};

struct HelpCompileResult {
    std::vector<std::uint8_t> file;    // empty when there are errors
    std::vector<std::string> errors;   // "FILE:LINE: error: ..."
    bool Ok() const { return errors.empty(); }
};

struct HelpParseResult {
    std::vector<HelpSourceTopic> topics;
    std::vector<std::string> errors;
};

// The code page 437 byte that shows a Unicode character (01h..FFh), if there is one.
std::optional<std::uint8_t> Cp437ByteFor(char32_t character);

// Reads the source: headings, comments, text lines mapped to code page 437.
HelpParseResult ParseHelpSource(std::string_view source, std::string_view fileName);

// Lays the topics out as a help file; refuses what the format or the viewer cannot hold:
// more than 19 lines, a line longer than the help window shows (75 characters), a text over 2048 bytes, a topic number
// twice, a text beyond what a 16-bit paragraph number addresses.
HelpCompileResult WriteHelpFile(const std::vector<HelpSourceTopic>& topics, std::string_view fileName);

// ParseHelpSource then WriteHelpFile.
HelpCompileResult CompileHelpSource(std::string_view source, std::string_view fileName);

// Reading: a reader fills `into` with up to `count` bytes from `offset` of the help file
// and returns how many it read (fewer at the end of the file).
using HelpFileRead = std::function<std::size_t(std::uint32_t offset, std::uint8_t* into, std::size_t count)>;

// A reader over the bytes of a whole file held in memory; the bytes must outlive it.
HelpFileRead HelpBytesReader(const std::vector<std::uint8_t>& file);

// The index word of a topic, 0 when the topic has no text. A word read short (past the end
// of the file) counts as 0, and so does a word that would lie in the texts: the index ends
// where the first text begins.
std::uint16_t ReadHelpIndexWord(const HelpFileRead& read, std::uint16_t topic);

}  // namespace qm
