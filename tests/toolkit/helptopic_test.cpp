/*
 * Checks how one topic is cut out of a help file's bytes and made into lines of equal width. The
 * file begins with an index of 16-bit words, where a topic's word gives its text's offset in units
 * of 16 bytes. HelpTopicLines follows that word, splits the text at carriage returns up to a zero
 * byte, and returns no lines when the word or the text cannot be used.
 */
#include "toolkit/helptopic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// A help file with the given index words and, at paragraph 2, the given text bytes.
std::vector<std::uint8_t> FileWithText(std::vector<std::uint16_t> words, const std::string& text) {
    // The index takes 32 bytes, so words may hold at most 16 entries; the text then starts at
    // offset 32, which is paragraph 2.
    std::vector<std::uint8_t> file(32, 0);
    for (std::size_t t = 0; t < words.size(); ++t) {
        file[2 * t] = static_cast<std::uint8_t>(words[t] & 0xFF);
        file[2 * t + 1] = static_cast<std::uint8_t>(words[t] >> 8);
    }
    file.insert(file.end(), text.begin(), text.end());
    return file;
}

std::vector<std::string> Strings(const std::vector<ShortText>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.Str());
    return out;
}

TEST(HelpTopic, SplitsAtCrAndPadsToTheLongestLine) {
    // The longest line has 11 characters, and with the leading blank every line becomes 12 wide,
    // the empty one too.
    auto file = FileWithText({0, 2}, std::string("Heading\rlonger text\r\rend") + '\0');
    EXPECT_EQ(Strings(HelpTopicLines(file, 1)),
              (std::vector<std::string>{" Heading    ", " longer text", "            ", " end        "}));
}

TEST(HelpTopic, ATopicOf25LinesShowsItsFirst19) {
    std::string text;
    for (int i = 1; i <= 25; ++i) text += "line " + std::to_string(i) + (i < 25 ? "\r" : "");
    auto lines = HelpTopicLines(FileWithText({2}, text + '\0'), 0);
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines.back().Str(), " line 19");
}

TEST(HelpTopic, ALineOfMoreThan80CharactersIsCutAt80) {
    std::string longLine(100, 'a');
    auto lines = HelpTopicLines(FileWithText({2}, longLine + "\rnext" + '\0'), 0);
    ASSERT_EQ(lines.size(), 2u);
    // The limit of 80 includes the leading blank, which leaves room for 79 characters.
    EXPECT_EQ(lines[0].Str(), " " + std::string(79, 'a'));
    EXPECT_EQ(lines[1].View().substr(0, 5), " next") << "the rest of the long line is skipped";
}

TEST(HelpTopic, ShowsNothingWithoutText) {
    // The file is 37 bytes long. Word 5 points to offset 80, and topic 40 would have its word at
    // offset 80 as well.
    auto file = FileWithText({2, 0, 5}, std::string("text") + '\0');
    EXPECT_TRUE(HelpTopicLines(file, 1).empty()) << "index word 0";
    EXPECT_TRUE(HelpTopicLines(file, 2).empty()) << "a text beyond the end of the file";
    EXPECT_TRUE(HelpTopicLines(file, 40).empty()) << "a topic past the end of the file";
    EXPECT_TRUE(HelpTopicLines(FileWithText({2}, std::string(1, '\0')), 0).empty()) << "an empty text";
}

TEST(HelpTopic, ATopicPastTheIndexReadsAsNothing) {
    // Topic 16 would read its word from the text at offset 32, which is not index.
    auto file = FileWithText({2}, std::string("\x02\x00text", 6) + '\0');
    // The bytes at offset 32 form the word 2, which would lead back to this same text if it were
    // followed.
    EXPECT_TRUE(HelpTopicLines(file, 16).empty());
}

TEST(HelpTopic, ATextWithoutItsEndStopsAt2048Bytes) {
    // Lines of 301 bytes: the seventh is the last that starts within the 2048 bytes read.
    std::string text;
    // The seventh line starts at 6 * 301 = 1806, the eighth at 2107.
    for (int i = 0; i < 10; ++i) text += std::string(300, 'x') + "\r";
    EXPECT_EQ(HelpTopicLines(FileWithText({2}, text), 0).size(), 7u);
}

TEST(HelpTopic, ReadsWhatTheCompilerWrote) {
    auto compiled = CompileHelpSource("@topic 0\nJob List\n@topic 7\nOperation\n\xE2\x88\x9A done\n", "h.txt");
    ASSERT_TRUE(compiled.Ok());
    // The three-byte UTF-8 character becomes the single byte 0xFB, so that line has 6 characters
    // and needs 3 blanks to match "Operation".
    EXPECT_EQ(Strings(HelpTopicLines(compiled.file, 7)),
              (std::vector<std::string>{" Operation", " \xFB done   "}));
    EXPECT_EQ(Strings(HelpTopicLines(compiled.file, 0)), (std::vector<std::string>{" Job List"}));
}

}  // namespace
}  // namespace qm
