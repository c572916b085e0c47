/*
 * Checks the byte layout of a job record by calling its setters and looking at the raw bytes. Text
 * fields are a length byte followed by a fixed number of characters, words are stored low byte
 * first, and repeated fields count from 1. The checksum covers the bytes in front of it, so moving
 * a field breaks both the layout tests and records already stored.
 */
#include "wire/jobrecord.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

namespace qm {
namespace {

TEST(JobRecord, TextFieldsSitAtTheirOffsets) {
    struct Case { std::size_t offset; std::size_t capacity; std::function<void(JobRecord&, std::string_view)> set; };
    // Offset and capacity for each field; of the repeated ones the first and the eighth are tried,
    // which also proves the stride. Recipients are 33 bytes apart, so number 8 is at 152 + 33 * 7
    // = 383.
    for (const auto& c : std::initializer_list<Case>{
             {0, 24, &JobRecord::SetDescription},
             {25, 48, &JobRecord::SetServerName},
             {74, 24, &JobRecord::SetVolume},
             {99, 24, &JobRecord::SetStartPath},
             {124, 24, &JobRecord::SetLogFile},
             {152, 32, [](JobRecord& r, std::string_view s) { r.SetRecipient(1, s); }},
             {152 + 33 * 7, 32, [](JobRecord& r, std::string_view s) { r.SetRecipient(8, s); }},
             {417, 24, &JobRecord::SetMovePath},
             {446, 59, [](JobRecord& r, std::string_view s) { r.SetDirectory(1, s); }},
             {446 + 60 * 7, 59, [](JobRecord& r, std::string_view s) { r.SetDirectory(8, s); }},
             {927, 12, [](JobRecord& r, std::string_view s) { r.SetFileMask(1, s); }},
             {927 + 13 * 7, 12, [](JobRecord& r, std::string_view s) { r.SetFileMask(8, s); }}}) {
        // A text longer than the field is cut at its capacity and touches nothing behind it.
        JobRecord r;
        // EEh marks untouched bytes, and 300 characters exceed every capacity here, so a setter
        // that wrote too far would replace a mark behind its field.
        r.bytes.fill(0xEE);
        c.set(r, std::string(300, 'X'));
        EXPECT_EQ(r.bytes[c.offset], c.capacity) << c.offset;
        for (std::size_t k = 0; k < JobRecord::kSize; ++k) {
            const bool inside = k > c.offset && k <= c.offset + c.capacity;
            if (k == c.offset) continue;
            EXPECT_EQ(r.bytes[k], inside ? 'X' : 0xEE) << "field at " << c.offset << ", byte " << k;
        }
    }
}

TEST(JobRecord, ByteAndWordFieldsSitAtTheirOffsets) {
    JobRecord r;
    // The values differ from field to field, so two swapped setters show up. Month, day, hour and
    // minute get impossible values on purpose: 0C0Bh has two different nonzero bytes and proves
    // that a whole word is stored in the right order.
    r.SetAppendLog(1);
    r.SetExtraFlag(2);
    r.SetSendMessage(3);
    r.SetAction(4);
    r.SetRestoreAccessDate(5);
    r.SetQuickScan(6);
    r.SetWarnCompressed(7);
    r.SetDirMode(8);
    r.SetFileMode(9);
    r.SetFrequency(10);
    r.SetOperation(11);
    r.SetSubmitted(12);
    r.SetScheduleYear(0x07CF);
    r.SetScheduleMonth(0x0C0B);
    r.SetScheduleDay(0x1F1E);
    r.SetScheduleHour(0x1716);
    r.SetScheduleMinute(0x3B3A);
    r.SetScheduleWeekday(7);
    r.SetChecksum(0xABCD);
    JobRecord want;
    for (auto [offset, value] : std::initializer_list<std::pair<std::size_t, int>>{
             {149, 1}, {150, 2}, {151, 3}, {416, 4}, {442, 5}, {443, 6}, {444, 7}, {445, 8}, {926, 9},
             {1031, 10}, {1044, 11}, {1047, 12},
             {1032, 0xCF}, {1033, 0x07}, {1034, 0x0B}, {1035, 0x0C}, {1036, 0x1E}, {1037, 0x1F},
             {1038, 0x16}, {1039, 0x17}, {1040, 0x3A}, {1041, 0x3B}, {1042, 7}, {1043, 0},
             {1045, 0xCD}, {1046, 0xAB}}) {
        want.bytes[offset] = static_cast<std::uint8_t>(value);
    }
    // Compares the entire record, so a byte written outside the listed offsets fails as well.
    for (std::size_t k = 0; k < JobRecord::kSize; ++k) EXPECT_EQ(r.bytes[k], want.bytes[k]) << "byte " << k;
    EXPECT_EQ(r.ScheduleYear(), 1999);
    EXPECT_EQ(r.ScheduleWeekday(), 7);
}

TEST(JobRecord, ChecksumCoversBytesBeforeItOnly) {
    JobRecord r;
    EXPECT_EQ(r.ComputeChecksum(), 0);
    for (std::size_t k = 0; k < JobRecord::kChecksummedBytes; ++k) r.bytes[k] = 255;
    // The sum is kept to 16 bits: 1045 bytes of 255 make 266475, and less 4 * 65536 that leaves
    // 4331.
    EXPECT_EQ(r.ComputeChecksum(), 4331);
    // Checksum, Submitted and the reserved bytes do not count.
    for (std::size_t k = JobRecord::kChecksummedBytes; k < JobRecord::kSize; ++k) r.bytes[k] = 0x5A;
    EXPECT_EQ(r.ComputeChecksum(), 4331);
    // Byte 1044, the operation, is the last one covered; the checksum itself starts at 1045.
    r.bytes[1044] = 0;
    EXPECT_EQ(r.ComputeChecksum(), 4331 - 255);
}

TEST(JobRecord, ReadingATextCutsAnOversizedLengthByte) {
    JobRecord r;
    // A length of 200 in a field of 12 must not make the reader run on into the masks that follow.
    r.bytes[JobRecord::kFileMasks] = 200;
    EXPECT_EQ(r.FileMask(1).Length(), 12u);
}

}  // namespace
}  // namespace qm
