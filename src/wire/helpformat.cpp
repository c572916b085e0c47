/*
 * Turns a UTF-8 help source into a binary help file and looks topics up in its index.
 * CompileHelpSource parses the source into topics with code page 437 lines, then has WriteHelpFile
 * check them against the limits and lay them out: an index of 16-bit little-endian words by topic
 * number, then the texts, each starting on a 16-byte paragraph. An index word holds the paragraph
 * number of its topic's text, and 0 means no text. Problems are collected as located messages, and
 * CompileHelpSource delivers a file only when there are none.
 */
#include "wire/helpformat.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

namespace qm {
namespace {

// The characters that code page 437 shows for its bytes; 0 where a byte has none that a
// help text may hold (00h ends a text, 0Dh ends a line).
constexpr std::array<char32_t, 256> kCp437 = {
    0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0,      0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// CompileHelpSource reads the line number back out of this text to sort the messages, so the name,
// a colon and the number must stay in front.
std::string Located(std::string_view fileName, int line, const std::string& message) {
    return std::string(fileName) + ":" + std::to_string(line) + ": error: " + message;
}

std::string Hex(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// Decodes one UTF-8 sequence at `at`; nullopt for a malformed one (overlong forms,
// surrogates and values above U+10FFFF included).
std::optional<char32_t> DecodeUtf8(std::string_view s, std::size_t& at) {
    // The cast keeps bytes from 80h up from turning negative where char is signed.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    std::size_t extra;
    char32_t value;
    // The smallest value that needs this many bytes; a lower result means an overlong form, such
    // as C0 80 for 0.
    char32_t least;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, value = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    // The last continuation byte sits at at + extra, so that index must lie inside the line. On
    // failure `at` is left unchanged.
    if (at + extra >= s.size()) return std::nullopt;
    for (std::size_t i = 1; i <= extra; ++i) {
        unsigned char b = byte(at + i);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 29h gives E9h.
        value = (value << 6) | (b & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    at += extra + 1;
    return value;
}

// A source line as code page 437 bytes, or the reason it cannot be one.
std::optional<std::string> ToCp437(std::string_view line, std::string& why) {
    std::string out;
    std::size_t at = 0;
    while (at < line.size()) {
        auto c = DecodeUtf8(line, at);
        if (!c) {
            why = "the line is not valid UTF-8";
            return std::nullopt;
        }
        // Refused before the table lookup, so a tab inside a line is an error, while a symbol such
        // as U+263A may still become a byte below 20h.
        if (*c < 0x20 || *c == 0x7F) {
            why = "control character " + Hex(*c) + " in the text";
            return std::nullopt;
        }
        auto b = Cp437ByteFor(*c);
        if (!b) {
            why = "character " + Hex(*c) + " has no code page 437 byte";
            return std::nullopt;
        }
        out.push_back(static_cast<char>(*b));
    }
    return out;
}

std::string_view WithoutTrailingBlanks(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "@topic N" with N in 0..65535; nullopt for anything else.
std::optional<std::uint16_t> HeadingNumber(std::string_view line) {
    constexpr std::string_view kHeading = "@topic";
    if (line.substr(0, kHeading.size()) != kHeading) return std::nullopt;
    std::string_view rest = line.substr(kHeading.size());
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // Five digits at most keep the sum below 100000, so it cannot overflow; the range check after
    // the loop then refuses 65536 to 99999. Leading zeros count as digits.
    if (rest.empty() || rest.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Removes empty lines at both ends of a topic and keeps those in between. lines and lineNumbers
// run in parallel, so each removal is made in both; a topic of blank lines only ends up with no
// lines.
void DropBlankEdges(HelpSourceTopic& topic) {
    auto blank = [](const std::string& s) { return s.empty(); };
    while (!topic.lines.empty() && blank(topic.lines.back())) {
        topic.lines.pop_back();
        topic.lineNumbers.pop_back();
    }
    auto first = std::find_if_not(topic.lines.begin(), topic.lines.end(), blank);
    // Taken before the erase, which invalidates `first`.
    auto count = first - topic.lines.begin();
    topic.lines.erase(topic.lines.begin(), first);
    topic.lineNumbers.erase(topic.lineNumbers.begin(), topic.lineNumbers.begin() + count);
}

// The unpadded size of the text as WriteHelpFile stores it: lines "AB" and "C" take 3 characters,
// one CR and the closing 00h, 5 bytes.
std::size_t TextBytes(const HelpSourceTopic& topic) {
    std::size_t n = 1;  // the closing 00h
    for (const auto& line : topic.lines) n += line.size();
    if (!topic.lines.empty()) n += topic.lines.size() - 1;  // the CRs between the lines
    return n;
}

// Rounds up to a multiple of 16: 17 becomes 32, while 16 stays 16.
constexpr std::size_t ParagraphAligned(std::size_t n) { return (n + 15) / 16 * 16; }

}  // namespace

std::optional<std::uint8_t> Cp437ByteFor(char32_t character) {
    if (character == 0) return std::nullopt;
    if (character >= 0x20 && character < 0x7F) return static_cast<std::uint8_t>(character);
    // The search starts at 1, and the 0 entry for 0Dh matches nothing because character 0 has
    // already been turned away. No source character can therefore produce a byte that ends a line
    // or a text.
    for (std::size_t b = 1; b < kCp437.size(); ++b)
        if (kCp437[b] == character) return static_cast<std::uint8_t>(b);
    return std::nullopt;
}

// Errors do not stop the parse, so one run reports as many as it can. A line that fails is left
// out of its topic; after a bad heading, the lines that follow go to the topic before it, if there
// is one.
HelpParseResult ParseHelpSource(std::string_view source, std::string_view fileName) {
    HelpParseResult result;
    if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);  // a byte order mark
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        std::string_view line = source.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = WithoutTrailingBlanks(line);

        // This test and the "@@" test must come before the heading test, which takes any other
        // line starting with "@" as a heading.
        if (line.substr(0, 2) == "@#") continue;
        if (line.substr(0, 2) == "@@") {
            // Drops one "@" and falls through to the text handling, so "@@home" is stored as
            // "@home".
            line.remove_prefix(1);
        } else if (!line.empty() && line.front() == '@') {
            auto number = HeadingNumber(line);
            if (!number) {
                result.errors.push_back(Located(fileName, lineNumber,
                    "expected a heading \"@topic N\" with N from 0 to 65535, a comment \"@#\" or \"@@\""));
                continue;
            }
            HelpSourceTopic topic;
            topic.number = *number;
            topic.headingLine = lineNumber;
            result.topics.push_back(std::move(topic));
            continue;
        }

        if (result.topics.empty()) {
            if (!line.empty())
                result.errors.push_back(Located(fileName, lineNumber, "text before the first \"@topic\" heading"));
            continue;
        }
        std::string why;
        auto bytes = ToCp437(line, why);
        if (!bytes) {
            result.errors.push_back(Located(fileName, lineNumber, why));
            continue;
        }
        result.topics.back().lines.push_back(std::move(*bytes));
        result.topics.back().lineNumbers.push_back(lineNumber);
    }
    for (auto& topic : result.topics) DropBlankEdges(topic);
    return result;
}

HelpCompileResult WriteHelpFile(const std::vector<HelpSourceTopic>& topics, std::string_view fileName) {
    HelpCompileResult result;
    // Sorted by number, which puts the texts in topic order and the highest number last. The
    // pointers refer into `topics`, and the first definition of a number is the one kept.
    std::map<std::uint16_t, const HelpSourceTopic*> byNumber;
    for (const auto& topic : topics) {
        auto [it, added] = byNumber.emplace(topic.number, &topic);
        if (!added) {
            result.errors.push_back(Located(fileName, topic.headingLine,
                "topic " + std::to_string(topic.number) + " is already defined at line " +
                    std::to_string(it->second->headingLine)));
            continue;
        }
        if (topic.lines.size() > kHelpTopicMaxLines)
            result.errors.push_back(Located(fileName, topic.lineNumbers[kHelpTopicMaxLines],
                "topic " + std::to_string(topic.number) + " has more than " +
                    std::to_string(kHelpTopicMaxLines) + " lines"));
        for (std::size_t i = 0; i < topic.lines.size(); ++i)
            if (topic.lines[i].size() > kHelpLineMaxChars)
                result.errors.push_back(Located(fileName, topic.lineNumbers[i],
                    "line of " + std::to_string(topic.lines[i].size()) + " characters, more than the " +
                        std::to_string(kHelpLineMaxChars) + " the help window shows"));
        if (TextBytes(topic) > kHelpTextMaxBytes)
            result.errors.push_back(Located(fileName, topic.headingLine,
                "the text of topic " + std::to_string(topic.number) + " takes more than " +
                    std::to_string(kHelpTextMaxBytes) + " bytes"));
    }
    if (!result.Ok() || byNumber.empty()) {
        if (byNumber.empty() && result.Ok()) result.errors.push_back(Located(fileName, 1, "no \"@topic\" heading"));
        return result;
    }

    // The index runs up to the highest number, gaps included. With 20 as the highest topic it
    // takes 42 bytes, padded to 48, so the first text starts at paragraph 3. Since the index fills
    // at least one paragraph, no text can start at paragraph 0.
    const std::size_t indexBytes = 2 * (static_cast<std::size_t>(byNumber.rbegin()->first) + 1);
    std::vector<std::uint8_t> file(ParagraphAligned(indexBytes), 0);
    for (const auto& [number, topic] : byNumber) {
        if (topic->lines.empty()) continue;  // an empty topic has no text: its word stays 0
        // Exact, because the file is padded to a full paragraph before each text.
        const std::size_t paragraph = file.size() / 16;
        if (paragraph > 0xFFFF) {
            result.errors.push_back(Located(fileName, topic->headingLine,
                "the help file grows too large: topic " + std::to_string(number) +
                    " would start beyond paragraph 65535"));
            break;
        }
        file[2 * number] = static_cast<std::uint8_t>(paragraph & 0xFF);
        file[2 * number + 1] = static_cast<std::uint8_t>(paragraph >> 8);
        for (std::size_t i = 0; i < topic->lines.size(); ++i) {
            if (i > 0) file.push_back(kHelpLineEnd);
            file.insert(file.end(), topic->lines[i].begin(), topic->lines[i].end());
        }
        file.push_back(kHelpTextEnd);
        file.resize(ParagraphAligned(file.size()), 0);
    }
    if (result.Ok()) result.file = std::move(file);
    return result;
}

HelpCompileResult CompileHelpSource(std::string_view source, std::string_view fileName) {
    HelpParseResult parsed = ParseHelpSource(source, fileName);
    // Runs even after parse errors, so that limit and duplicate errors in the topics that were
    // read are reported in the same run.
    HelpCompileResult result = WriteHelpFile(parsed.topics, fileName);
    if (!parsed.errors.empty()) {
        parsed.errors.insert(parsed.errors.end(), result.errors.begin(), result.errors.end());
        result.errors = std::move(parsed.errors);
        result.file.clear();
        // In the order of the source, whichever step found them.
        auto lineOf = [&](const std::string& error) {
            // Skips the name and its colon; stol then stops at the colon after the number.
            return std::stol(error.substr(fileName.size() + 1));
        };
        std::stable_sort(result.errors.begin(), result.errors.end(),
                         [&](const std::string& a, const std::string& b) { return lineOf(a) < lineOf(b); });
    }
    return result;
}

// The reader holds a reference to `file`, so the vector must outlive it. A read that crosses the
// end returns the shorter count, and one that starts at or past the end returns 0.
HelpFileRead HelpBytesReader(const std::vector<std::uint8_t>& file) {
    return [&file](std::uint32_t offset, std::uint8_t* into, std::size_t count) -> std::size_t {
        if (offset >= file.size()) return 0;
        std::size_t n = std::min<std::size_t>(count, file.size() - offset);
        std::copy_n(file.begin() + offset, n, into);
        return n;
    };
}

std::uint16_t ReadHelpIndexWord(const HelpFileRead& read, std::uint16_t topic) {
    // Zero-filled, so words that a short read does not reach count as topics without text.
    std::vector<std::uint8_t> index(2 * (static_cast<std::size_t>(topic) + 1), 0);
    read(0, index.data(), index.size());
    auto word = [&](std::size_t t) {
        return static_cast<std::uint16_t>(index[2 * t] | (index[2 * t + 1] << 8));
    };
    // The file does not store the length of its index, so the lowest text start among the smaller
    // topic numbers serves as its bound. Past the index, text bytes may be taken for words here,
    // but they can only lower the bound.
    std::uint32_t firstText = 0xFFFFFFFF;
    for (std::size_t t = 0; t < topic; ++t)
        if (word(t) != 0) firstText = std::min<std::uint32_t>(firstText, 16u * word(t));
    // With the first text at byte 48, topic 24 would have its word at bytes 48 and 49; 50 is more
    // than 48, so the answer is 0 instead of text bytes.
    if (2u * topic + 2 > firstText) return 0;
    return word(topic);
}

}  // namespace qm
