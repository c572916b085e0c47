#include "files/textutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>

namespace qm {
namespace {

// Takes the bytes as numbers, so that expected texts can hold zeros and 0xFF without a cast at
// each use.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

TEST(TextShaping, ReplicateOutsideOneTo255GivesEmptyText) {
    // A count out of range is not clamped: 256 gives nothing, not 255 characters.
    EXPECT_EQ(Replicate('-', 256).View(), "");
    EXPECT_EQ(Replicate('-', 0).View(), "");
    EXPECT_EQ(Replicate('-', -1).View(), "");
    EXPECT_EQ(Replicate('-', 3).View(), "---");
    EXPECT_EQ(Replicate('-', 255).Length(), 255u);
}

TEST(TextShaping, PadTextKeepsFirstCharactersLeftAndLastRight) {
    struct Case { const char* s; int width; bool left; const char* want; };
    // The flag says which side the text sits on, and that side survives a cut: ABCDEF at width 4
    // gives ABCD on the left and CDEF on the right. Short texts get their spaces on the other
    // side.
    for (auto c : std::initializer_list<Case>{
             {"ABCDEF", 4, false, "CDEF"}, {"ABCDEF", 4, true, "ABCD"}, {"AB", 4, false, "  AB"},
             {"AB", 4, true, "AB  "}, {"AB", 0, true, ""}, {"", 3, false, "   "}}) {
        EXPECT_EQ(PadText(c.s, static_cast<std::uint8_t>(c.width), c.left).View(), c.want)
            << c.s << " " << c.width << " " << c.left;
    }
}

TEST(TextShaping, CenterTextGivesTheOddSpaceToTheRight) {
    // Five spaces are left over: 5 / 2 = 2 go in front and the other 3 behind.
    EXPECT_EQ(CenterText("ABC", 8).View(), "  ABC   ");
    EXPECT_EQ(CenterText("ABCDEF", 4).View(), "ABCD");
    EXPECT_EQ(CenterText("ABC", 0).View(), "");
    // A width of 255 is held to 80, and so is that of NumberText below.
    EXPECT_EQ(CenterText("AB", 255).Length(), 80u);
}

TEST(TextShaping, LeftAndRightPartClampTheCount) {
    EXPECT_EQ(LeftPart("ABCDE", 2).View(), "AB");
    EXPECT_EQ(LeftPart("ABCDE", 9).View(), "ABCDE");
    EXPECT_EQ(LeftPart("ABCDE", -3).View(), "");
    EXPECT_EQ(RightPart("ABCDE", 2).View(), "DE");
    EXPECT_EQ(RightPart("ABCDE", 9).View(), "ABCDE");
    EXPECT_EQ(RightPart("ABCDE", 0).View(), "");
}

TEST(TextShaping, TrimRemovesOnlySpaces) {
    // The tab is not a space, so trimming from the right takes one space and stops there.
    EXPECT_EQ(Trim("  A B \t ").View(), "A B \t");
    EXPECT_EQ(Trim("    ").View(), "");
    Text t("  X  ");
    TrimRight(t);
    EXPECT_EQ(t.View(), "  X");
    TrimLeft(t);
    EXPECT_EQ(t.View(), "X");
}

TEST(TextShaping, UpperCaseTouchesOnlyAsciiLetters) {
    // The brace comes right after z and the backquote right before a in ASCII, so a range that is
    // off by one would change them. Bytes above 127 must pass untouched.
    EXPECT_EQ(UpperCase("abz{`\x84\xA4 1").View(), "ABZ{`\x84\xA4 1");
}

TEST(TextShaping, RemoveCharsDeletesMembersAndKeepsOrder) {
    Text t("A,B;C,,D");
    RemoveChars(t, Chars(",;"));
    EXPECT_EQ(t.View(), "ABCD");
}

TEST(TextShaping, BufferTextsStopAtZero) {
    const char buffer[] = {'A', 'B', '\0', 'C'};
    EXPECT_EQ(AsciizToText(buffer, sizeof buffer).View(), "AB");
    const std::string unterminated(300, 'x');
    EXPECT_EQ(AsciizToText(unterminated.data(), unterminated.size()).Length(), 255u);
    EXPECT_EQ(AsciizToText(unterminated.data(), 7).Length(), 7u);
}

TEST(ShortenPath, DropsTheCutRemainderOfADirectoryName) {
    // The result is the six characters C:\... and the last width - 6 of the path. Width 20 leaves
    // 14, UBDIR\FILE.EXT, and the cut name before its backslash is dropped. At 28 the whole path
    // fits and is left alone.
    EXPECT_EQ(ShortenPath("C:\\DIRECTORY\\SUBDIR\\FILE.EXT", 20).View(), "C:\\...\\FILE.EXT");
    EXPECT_EQ(ShortenPath("C:\\DIRECTORY\\SUBDIR\\FILE.EXT", 28).View(), "C:\\DIRECTORY\\SUBDIR\\FILE.EXT");
    // The tail already starts at a backslash: nothing more is dropped.
    EXPECT_EQ(ShortenPath("C:\\DIRECTORY\\SUBDIR\\FILE.EXT", 22).View(), "C:\\...\\SUBDIR\\FILE.EXT");
    // No backslash in the tail: the cut name stays.
    EXPECT_EQ(ShortenPath("C:\\DIRECTORY\\SUBDIR\\LONGFILENAME", 12).View(), "C:\\...LENAME");
    // Width 5 leaves no room for a tail, and the prefix is not cut: six characters come back.
    EXPECT_EQ(ShortenPath("C:\\DIRECTORY\\X", 5).View(), "C:\\...");
}

TEST(NumberTexts, NumberTextAndZeroPad) {
    EXPECT_EQ(NumberText(-15, 0).View(), "-15");
    EXPECT_EQ(NumberText(42, 5).View(), "   42");
    // The width is a minimum; digits are not cut to meet it.
    EXPECT_EQ(NumberText(123456, 2).View(), "123456");
    EXPECT_EQ(NumberText(-2147483647 - 1, 0).View(), "-2147483648");
    EXPECT_EQ(NumberText(7, 200).Length(), 80u);
    EXPECT_EQ(NumberText(7, 200).Last(), '7');
    EXPECT_EQ(ZeroPadNumber(7, 3).View(), "007");
    EXPECT_EQ(ZeroPadNumber(1234, 2).View(), "1234");
    // The zeros go in front of the finished number text, so the minus sign ends up behind them.
    EXPECT_EQ(ZeroPadNumber(-5, 4).View(), "00-5");
}

TEST(PathTexts, SplittingAPath) {
    EXPECT_EQ(DirectoryOf("C:\\DIR\\FILE.TXT").View(), "C:\\DIR\\");
    EXPECT_EQ(DirectoryOf("A:FILE.TXT").View(), "A:");
    EXPECT_EQ(DirectoryOf("FILE.TXT").View(), "");
}

TEST(PathTexts, DirectoryEntryFormIsElevenCharacters) {
    // Eight places for the name and three for the extension, each filled or cut by itself and
    // without the dot. The last three letters of VOLUMELABEL are lost and do not move into the
    // extension.
    EXPECT_EQ(DirectoryEntryForm("DATA.1").View(), "DATA    1  ");
    EXPECT_EQ(DirectoryEntryForm("VOLUMELABEL").View(), "VOLUMELA   ");
    EXPECT_EQ(DirectoryEntryForm("AB.CDEF").View(), "AB      CDE");
}

TEST(CheckFileName, ClassifiesNames) {
    struct Case { const char* path; const char* ext; int want; };
    // 0 accepts the name, 1 means that its form is wrong and 2 that the extension is not the one
    // asked for; an empty one asks for none. Form is judged first, so A.B.C gives 1 and not 2.
    // Case does not matter and wildcards are allowed: A?.T* fails only for its extension. A path
    // that ends in a backslash or colon has no name and gives 1.
    for (auto c : std::initializer_list<Case>{
             {"REPORT", "", 0},
             {"REPORT.TXT", "", 2},
             {"report.qmn", ".QMN", 0},
             {"C:\\QM\\FS1.QMN", ".QMN", 0},
             {"FS1.QMX", ".QMN", 2},
             {"A.B.C", "", 1},
             {"LONGFILENAME.TXT", "", 1},
             {"ABCDEFGHI", "", 1},
             {"ABCDEFGHI.TX", "", 1},
             {"ABCDEFGH.TXTX", "", 1},
             {".TXT", "", 1},
             {"A+B.TXT", "", 1},
             {"A B.TXT", "", 1},
             {"A\x01.TXT", "", 1},
             {"A|B", "", 1},
             {"*.TXT", ".TXT", 0},
             {"A?.T*", "", 2},
             {"C:\\DIR\\", "", 1},
             {"C:", "", 1}}) {
        EXPECT_EQ(CheckFileName(c.path, c.ext), c.want) << c.path;
    }
}

TEST(PackRuns, PacksRunsOfFourAndTheMarkerByte) {
    struct Case { std::string in; std::string want; };
    // A run of four or more becomes 0xFF, the count and the byte; three would gain nothing and
    // stay as they are. A 0xFF in the text must not look like a marker, so one to three of them
    // become 0xFF and the count. A count below 4 thus tells the reader that no byte follows. With
    // 255 equal bytes the count itself is 0xFF.
    for (const auto& c : std::initializer_list<Case>{
             {"", ""},
             {"AAAA", Bytes({0xFF, 4, 'A'})},
             {"AAA", "AAA"},
             {Bytes({0xFF}), Bytes({0xFF, 1})},
             {Bytes({0xFF, 0xFF, 0xFF}), Bytes({0xFF, 3})},
             {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Bytes({0xFF, 5, 0xFF})},
             {std::string(255, 'c'), Bytes({0xFF, 0xFF, 'c'})},
             {"xAAAAAy", Bytes({'x', 0xFF, 5, 'A', 'y'})}}) {
        EXPECT_EQ(PackRuns(c.in).View(), c.want) << c.in;
    }
}

TEST(PackRuns, ARunLongerThan255IsSplit) {
    const std::string line(300, ' ');
    // The count is a single byte, so 300 is packed as 255 and 45.
    EXPECT_EQ(PackRuns(line).View(), Bytes({0xFF, 0xFF, ' ', 0xFF, 45, ' '}));
}

TEST(PackRuns, UnpackingGivesBackEveryTextWhosePackedFormFits) {
    std::mt19937 generator(12345);
    const char alphabet[] = {'A', 'B', ' ', '\xFF', '\0', '-'};
    for (int round = 0; round < 2000; ++round) {
        std::string s;
        const std::size_t length = generator() % 256;
        while (s.size() < length) {
            const char c = alphabet[generator() % sizeof alphabet];
            // One draw in four allows runs up to 255, the others up to 6, so lengths around the
            // limit of four come up often.
            const std::size_t run = 1 + generator() % (generator() % 4 == 0 ? 255 : 6);
            s.append(std::min(run, length - s.size()), c);
        }
        const Text packed = PackRuns(s);
        // A single 0xFF grows to two bytes, so packing can fill the text. A full one cannot be
        // told from a cut one and is left out.
        if (packed.Length() == Text::kCapacity) continue;  // may have been cut
        ASSERT_EQ(UnpackRuns(packed).View(), s) << "round " << round;
    }
}

// The packed form computed the plain way, one run at a time.
std::string PackedTheSlowWay(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const char c = in[i];
        std::size_t count = 1;
        while (i + count < in.size() && count < 255 && in[i + count] == c) ++count;
        i += count;
        // The length is tested first: four or more 0xFF take the three-byte form, and only shorter
        // groups of them reach the next branch.
        if (count >= 4) out += Bytes({0xFF, static_cast<int>(count), static_cast<unsigned char>(c)});
        else if (c == '\xFF') out += Bytes({0xFF, static_cast<int>(count)});
        else out.append(count, c);
    }
    return out;
}

TEST(PackRuns, IntoABufferGivesThePackedFormCutAtTheRoom) {
    std::mt19937 random(7);
    // Few different bytes make runs of every length at every offset, the escape byte among them.
    const char alphabet[] = {'-', ' ', 'a', '\xFF', '\0'};
    for (int n = 0; n < 4000; ++n) {
        std::string line(random() % 600, ' ');
        // Each n draws from the first n % 5 + 1 letters: one letter gives a single long run, five
        // give mostly short ones.
        for (char& c : line) c = alphabet[random() % (n % 5 + 1)];
        const std::string want = PackedTheSlowWay(line);
        // Odd rounds have room for the worst case, two bytes for each one. Even rounds take 0 up
        // to one more than the packed size, so the cut can fall inside a run's three bytes.
        const std::size_t room = n % 2 ? 2 * line.size() : random() % (want.size() + 2);
        // Eight question marks stand behind the room and must still be there afterwards.
        std::string out(room + 8, '?');
        const std::size_t written = PackRuns(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
                                             reinterpret_cast<std::uint8_t*>(out.data()), room);
        ASSERT_EQ(out.substr(0, written), want.substr(0, room)) << n;
        ASSERT_EQ(out.substr(room), std::string(8, '?')) << "wrote beyond the room " << n;
        // The form that returns a text can be compared only for lines a text can hold; its result
        // is cut at 255.
        if (line.size() <= 255) {
            ASSERT_EQ(PackRuns(line).View(), want.substr(0, 255)) << n;
        }
    }
}

TEST(PackRuns, UnpackingStopsInsideACutRun) {
    // A marker without its count, or a count of 9 without its byte, adds nothing, and what came
    // before is kept.
    EXPECT_EQ(UnpackRuns(Bytes({'A', 0xFF})).View(), "A");
    EXPECT_EQ(UnpackRuns(Bytes({'A', 0xFF, 9})).View(), "A");
    // Two runs of 255 would make 510 characters. The text is full after the first, so no y gets
    // in.
    EXPECT_EQ(UnpackRuns(Bytes({0xFF, 0xFF, 'x', 0xFF, 0xFF, 'y'})).View(), std::string(255, 'x'));
}

}  // namespace
}  // namespace qm
