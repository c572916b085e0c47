/*
 * Compiles help sources held in strings and checks either the bytes of the finished file or the
 * exact error messages. The file begins with an index of 16-bit words, one per topic number,
 * giving the 16-byte paragraph where that topic's text starts, or 0 for none. Texts follow, with
 * lines joined by a carriage return, a zero at the end and padding up to the next paragraph. A
 * source with errors yields an empty file and messages with file name and line. CompileHelpSource
 * takes the whole way from source to bytes; WriteHelpFile is called on its own once, for a size
 * the parser wouldn't let through.
 */
#include "wire/helpformat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qm {
namespace {

// Adds no terminating zero, so the tests push it themselves where a text ends.
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Every line ends in a line feed, so Lines(19, 75) is 19 full source lines that can follow
// directly after a heading.
std::string Lines(int count, std::size_t width) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::string(width, 'x') + "\n";
    return s;
}

TEST(HelpFormat, WritesIndexWordsAndTextsAtParagraphs) {
    auto result = CompileHelpSource("@topic 0\nAB\nC\n@topic 2\nXYZ\n", "h.txt");
    ASSERT_TRUE(result.Ok()) << result.errors.front();
    // Three index words take 6 bytes and are padded to 16, so the first text starts at paragraph
    // 1. "AB", carriage return, "C" and the zero are 5 bytes, padded to 32, which puts topic 2 at
    // paragraph 2. Words are stored low byte first, and bytes 2 and 3 stay 0 for topic 1.
    std::vector<std::uint8_t> want(16, 0);            // index of topics 0..2, padded
    want[0] = 1;                                       // topic 0 at paragraph 1
    want[4] = 2;                                       // topic 2 at paragraph 2, topic 1 none
    auto text0 = Bytes("AB\rC");
    want.insert(want.end(), text0.begin(), text0.end());
    want.push_back(0);
    want.resize(32, 0);
    auto text2 = Bytes("XYZ");
    want.insert(want.end(), text2.begin(), text2.end());
    want.push_back(0);
    want.resize(48, 0);
    EXPECT_EQ(result.file, want);
}

TEST(HelpFormat, MapsUtf8ToCodePage437Bytes) {
    auto result = CompileHelpSource("@topic 0\n\xE2\x88\x9A caf\xC3\xA9 \xE2\x94\x80\xE2\x98\xBA\n", "h.txt");
    // One topic needs one paragraph of index, so its text starts at byte 16. Seventeen bytes of
    // UTF-8 or fewer shrink to nine here, one per character, and the smiling face becomes 01h.
    ASSERT_TRUE(result.Ok()) << result.errors.front();
    EXPECT_EQ(std::vector<std::uint8_t>(result.file.begin() + 16, result.file.begin() + 25),
              (std::vector<std::uint8_t>{0xFB, ' ', 'c', 'a', 'f', 0x82, ' ', 0xC4, 0x01}));
}

TEST(HelpFormat, DropsCommentsBlankEdgesAndTrailingBlanks) {
    auto result = CompileHelpSource(
        "@# a comment before the first topic\r\n\r\n@topic 0\r\n\r\nHead  \r\n@# inside\r\n\r\n@@at\r\n\r\n\r\n@topic 1\n",
        "h.txt");
    ASSERT_TRUE(result.Ok()) << result.errors.front();
    // The blank line before "Head", the two after "@at" and the blanks behind "Head" are gone. The
    // comment line vanishes whole, while the blank line inside the text stays as an empty line
    // between two carriage returns. A doubled "@" at the start of a line stands for one.
    auto text = Bytes("Head\r\r@at");
    text.push_back(0);
    EXPECT_EQ(std::vector<std::uint8_t>(result.file.begin() + 16, result.file.begin() + 16 + 10), text);
    // Topic 1 has a heading but no lines, so its index word, low byte first at bytes 2 and 3, is 0
    // like that of a topic never defined.
    EXPECT_EQ(result.file[2] | result.file[3] << 8, 0) << "an empty topic has no text";
}

TEST(HelpFormat, RefusesWhatItCannotRepresentWithFileAndLine) {
    struct Case { std::string source; std::string want; };
    for (const auto& c : std::vector<Case>{
             {"@topic 3\n" + Lines(19, 75) + "twenty\n", "h.txt:21: error: topic 3 has more than 19 lines"},
             {"@topic 0\nok\n" + std::string(75, 'x') + "\n" + std::string(76, 'x') + "\n",
              "h.txt:4: error: line of 76 characters, more than the 75 the help window shows"},
             {"@topic 5\na\n@topic 6\nb\n@topic 5\nc\n", "h.txt:5: error: topic 5 is already defined at line 1"},
             {"@topic 65536\na\n", "h.txt:1: error: expected a heading"},
             {"@topic 1x\na\n", "h.txt:1: error: expected a heading"},
             {"@topc 1\na\n", "h.txt:1: error: expected a heading"},
             {"text\n@topic 1\na\n", "h.txt:1: error: text before the first \"@topic\" heading"},
             {"@topic 0\n\n\xE2\x82\xAC\n", "h.txt:3: error: character U+20AC has no code page 437 byte"},
             {"@topic 0\n\xE2\x99\xAA\n", "h.txt:2: error: character U+266A has no code page 437 byte"},
             {"@topic 0\na\tb\n", "h.txt:2: error: control character U+0009 in the text"},
             {"@topic 0\nab\xFF\n", "h.txt:2: error: the line is not valid UTF-8"},
             {"@topic 0\nab\xC3\n", "h.txt:2: error: the line is not valid UTF-8"},
             {"@topic 0\n\xC0\x80\n", "h.txt:2: error: the line is not valid UTF-8"},
             {"@# nothing\n", "h.txt:1: error: no \"@topic\" heading"},
         }) {
        auto result = CompileHelpSource(c.source, "h.txt");
        EXPECT_TRUE(result.file.empty()) << c.want;
        // Must be an ASSERT, because front() on an empty list is undefined.
        ASSERT_FALSE(result.errors.empty()) << c.want;
        // Compares just the beginning, so a case may leave out the tail of a long message. The
        // first error decides; later ones are not looked at.
        EXPECT_EQ(result.errors.front().substr(0, c.want.size()), c.want);
    }
}

TEST(HelpFormat, ReportsEveryFaultInTheOrderOfTheSource) {
    auto result = CompileHelpSource("@topic 1\nok\n@topic 1\n\tx\n@bad\n", "h.txt");
    EXPECT_EQ(result.errors, (std::vector<std::string>{
                                 "h.txt:3: error: topic 1 is already defined at line 1",
                                 "h.txt:4: error: control character U+0009 in the text",
                                 "h.txt:5: error: expected a heading \"@topic N\" with N from 0 to 65535, a comment "
                                 "\"@#\" or \"@@\"",
                             }));
}

TEST(HelpFormat, RefusesATextOver2048BytesAtItsHeading) {
    // The parser's limits keep a source below 2048 bytes a topic; the writer still
    // checks the size on its own for topics handed to it directly.
    HelpSourceTopic topic;
    topic.number = 4;
    topic.headingLine = 10;
    for (int i = 0; i < 30; ++i) {
        topic.lines.push_back(std::string(75, 'x'));
        topic.lineNumbers.push_back(11 + i);
    }
    auto result = WriteHelpFile({topic}, "h.txt");
    EXPECT_TRUE(result.file.empty());
    // Searches the whole list, so other complaints about the same topic may stand beside this one.
    // The size is reported at the heading, since no single line is to blame.
    EXPECT_NE(std::find(result.errors.begin(), result.errors.end(),
                        "h.txt:10: error: the text of topic 4 takes more than 2048 bytes"),
              result.errors.end());
}

TEST(HelpFormat, RefusesAFileBeyondTheParagraphIndex) {
    // The index of 800 topics takes 100 paragraphs and each full topic 1444 bytes (91
    // paragraphs), so topic 720 would start at paragraph 65620.
    std::string source;
    // Topic t starts at paragraph 100 + 91 * t. Topic 719 gives 65529 and still fits in a 16-bit
    // index word; 720 gives 65620 and doesn't.
    for (int t = 0; t < 800; ++t) source += "@topic " + std::to_string(t) + "\n" + Lines(19, 75);
    auto result = CompileHelpSource(source, "big.txt");
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors.front(),
              "big.txt:" + std::to_string(720 * 20 + 1) +
                  ": error: the help file grows too large: topic 720 would start beyond paragraph 65535");
    EXPECT_TRUE(result.file.empty());
}

TEST(HelpFormat, TheConsolesHelpSourceHasEveryTopicItAsksFor) {
    // Reads the real help source, so an edit there can fail this test. The build has to define
    // QM_SOURCE_DIR, and binary mode passes the line ends on unchanged.
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/help/veraz.txt", std::ios::binary);
    ASSERT_TRUE(in);
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto result = CompileHelpSource(source, "veraz.txt");
    ASSERT_TRUE(result.Ok()) << result.errors.front();
    auto read = HelpBytesReader(result.file);
    // The numbers have gaps, such as 15 to 17, 19 and 21, which are not demanded here. A topic
    // with a heading but no text would fail, because its index word is 0.
    for (int topic : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 18, 20, 22, 23, 24, 25, 26, 27, 28})
        EXPECT_NE(ReadHelpIndexWord(read, static_cast<std::uint16_t>(topic)), 0) << "topic " << topic;
}

}  // namespace
}  // namespace qm
