/*
 * Feeds raw terminal bytes to the decoder and checks the two queues it fills, keys and mouse. Feed
 * turns complete sequences into entries at once, while an unfinished one stays pending until
 * Expire settles it as typed keys. An extended key takes two entries, 0 and then its scan code; an
 * ordinary character takes one, its byte in the selected code page.
 */
#include "platform/keydecoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

std::vector<int> Decode(const std::string& bytes, int codePage = 437) {
    KeyDecoder d;
    d.SetCodePage(codePage);
    d.Feed(bytes);
    // Without this a trailing Esc would stay pending and be missing from the result.
    d.Expire();
    return {d.keys.begin(), d.keys.end()};
}

TEST(KeyDecoder, TranslatesTerminalKeysToScanCodes) {
    struct Case { std::string bytes; std::vector<int> keys; };
    // Terminals spell one key differently: ESC O P, ESC [11~ and ESC [[A all give 0, 59. The
    // leading 0 matters, since a typed semicolon is a bare 59. Focus reports, device answers and a
    // NUL byte give no key.
    for (const auto& c : std::initializer_list<Case>{
             {"\x1bOP", {0, 59}},      {"\x1b[11~", {0, 59}},   {"\x1b[[A", {0, 59}},    {"\x1bOS", {0, 62}},
             {"\x1b[15~", {0, 63}},    {"\x1b[21~", {0, 68}},   {"\x1b[1;2P", {0, 84}},  {"\x1b[15;2~", {0, 88}},
             {"\x1b[21;2~", {0, 93}},  {"\x1b[34~", {0, 93}},   {"\x1bO2Q", {0, 85}},    {"\x1b[A", {0, 72}},
             {"\x1bOB", {0, 80}},      {"\x1b[D", {0, 75}},     {"\x1b[C", {0, 77}},     {"\x1b[H", {0, 71}},
             {"\x1b[F", {0, 79}},      {"\x1b[1~", {0, 71}},    {"\x1b[4~", {0, 79}},    {"\x1b[5~", {0, 73}},
             {"\x1b[6~", {0, 81}},     {"\x1b[2~", {0, 82}},    {"\x1b[3~", {0, 83}},    {"\t", {9}},
             {"\x7f", {8}},            {"\b", {8}},             {"\r", {13}},            {"\n", {13}},
             {";", {59}},              {"a b", {'a', ' ', 'b'}}, {"\x1b", {27}},         {"\x1b\x1b[B", {27, 0, 80}},
             {"\x1bx", {27, 'x'}},     {"\x1b[I", {}},          {"\x1b[?1;2c", {}},      {std::string("\0", 1), {}}}) {
        EXPECT_EQ(Decode(c.bytes), c.keys) << testing::PrintToString(c.bytes);
    }
}

TEST(KeyDecoder, LoneEscWaitsForSilence) {
    KeyDecoder d;
    d.Feed("\x1b");
    EXPECT_TRUE(d.keys.empty());
    // Esc may be a key or the start of a sequence, so nothing is queued until more bytes or Expire
    // decide.
    EXPECT_TRUE(d.Pending());
    d.Expire();
    EXPECT_EQ(std::vector<int>(d.keys.begin(), d.keys.end()), (std::vector<int>{27}));
    EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoder, SequenceCutByTimeoutBecomesEscAndText) {
    // A sequence started but never finished: Esc, then what followed it as typed.
    EXPECT_EQ(Decode("\x1b["), (std::vector<int>{27, '['}));
}

TEST(KeyDecoder, MapsTypedLettersBackThroughTheCodePage) {
    EXPECT_EQ(Decode("\xd0\x90", 866), (std::vector<int>{0x80}));  // Cyrillic A
    EXPECT_EQ(Decode("\xc3\xbc", 437), (std::vector<int>{0x81}));  // u with diaeresis
    EXPECT_EQ(Decode("\xd7\x90", 862), (std::vector<int>{0x80}));  // alef
    // The x shows that only the unmappable character is lost, not the input after it.
    EXPECT_EQ(Decode("\xd0\x90x", 437), (std::vector<int>{'x'}));  // not in 437: dropped
}

TEST(KeyDecoder, ReadsSgrAndX10MouseReports) {
    KeyDecoder d;
    // SGR positions count from 1 and the queue from 0, so 11;6 becomes column 10, row 5. Adding 32
    // to the button marks motion, a final m marks release, and the wheel report, 64, yields no
    // entry.
    d.Feed("\x1b[<0;11;6M\x1b[<32;12;9M\x1b[<0;12;9m\x1b[<2;1;1M\x1b[<64;1;1M");
    // X10 packs button, column and row into single bytes offset by 32, with positions again from
    // 1: 33 + 3 is column 3. Button value 3 is a release that doesn't say which button, hence -1.
    d.Feed(std::string("\x1b[M") + char(32 + 1) + char(33 + 3) + char(33 + 4) + "\x1b[M" + char(32 + 3) +
           char(33) + char(33));
    // Five SGR and two X10 reports leave six entries; the loop below indexes them, so a wrong
    // count must stop the test.
    ASSERT_EQ(d.mouse.size(), 6u);
    EXPECT_TRUE(d.keys.empty());
    struct Want { MouseReport::Kind kind; int button, column, row; };
    std::vector<Want> want{{MouseReport::kPress, 0, 10, 5},   {MouseReport::kMotion, 0, 11, 8},
                           {MouseReport::kRelease, 0, 11, 8}, {MouseReport::kPress, 2, 0, 0},
                           {MouseReport::kPress, 1, 3, 4},    {MouseReport::kRelease, -1, 0, 0}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(d.mouse[i].kind, want[i].kind) << i;
        EXPECT_EQ(d.mouse[i].button, want[i].button) << i;
        EXPECT_EQ(d.mouse[i].column, want[i].column) << i;
        EXPECT_EQ(d.mouse[i].row, want[i].row) << i;
    }
}

}  // namespace
}  // namespace qm
