/*
 * Gives typed access to a record that is nothing but one byte array: getters and setters work in
 * place at fixed offsets, through Word and SetWord for numbers and Field and SetField for texts.
 * Setters store values without judging them and leave the stored checksum alone. After a change to
 * the bytes it covers, ComputeChecksum must run and its result go to SetChecksum, as the last
 * step.
 */
#pragma once
// The job record: the 1053 bytes of one scan job, the same in the job list file, in the
// console's memory and on the wire to the NLM. Numbers are little-endian; texts are
// length-prefixed at full capacity. Nothing copies field by field, so reserved and
// unknown bytes travel unchanged.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/ptext.h"

namespace qm {

struct JobRecord {
    // The fields follow each other without gaps, from offset 0 to the reserved bytes, which end at
    // 1048 + 5 = 1053. Moving or resizing one shifts the rest.
    static constexpr std::size_t kSize = 1053;

    // Offsets of the fields.
    static constexpr std::size_t kDescription = 0;         // text 24
    // A text of capacity N takes N + 1 bytes, the length byte first: the description fills 0..24,
    // this one 25..73, and the volume starts at 74.
    static constexpr std::size_t kServerName = 25;         // text 48
    static constexpr std::size_t kVolume = 74;             // text 24
    static constexpr std::size_t kStartPath = 99;          // text 24
    static constexpr std::size_t kLogFile = 124;           // text 24
    static constexpr std::size_t kAppendLog = 149;
    static constexpr std::size_t kExtraFlag = 150;
    static constexpr std::size_t kSendMessage = 151;
    // Eight slots of 33 bytes take 264, so the next field is at 152 + 264 = 416.
    static constexpr std::size_t kRecipients = 152;        // 8 x text 32
    static constexpr std::size_t kAction = 416;
    static constexpr std::size_t kMovePath = 417;          // text 24
    static constexpr std::size_t kRestoreAccessDate = 442;
    static constexpr std::size_t kQuickScan = 443;
    static constexpr std::size_t kWarnCompressed = 444;
    static constexpr std::size_t kDirMode = 445;
    static constexpr std::size_t kDirectories = 446;       // 8 x text 59
    static constexpr std::size_t kFileMode = 926;
    static constexpr std::size_t kFileMasks = 927;         // 8 x text 12
    static constexpr std::size_t kFrequency = 1031;
    // Names the start of the group, hence the same offset as the year.
    static constexpr std::size_t kSchedule = 1032;         // six 16-bit words
    static constexpr std::size_t kScheduleYear = 1032;
    static constexpr std::size_t kScheduleMonth = 1034;
    static constexpr std::size_t kScheduleDay = 1036;
    static constexpr std::size_t kScheduleHour = 1038;
    static constexpr std::size_t kScheduleMinute = 1040;
    static constexpr std::size_t kScheduleWeekday = 1042;
    static constexpr std::size_t kOperation = 1044;
    static constexpr std::size_t kChecksum = 1045;
    // Lies behind the checksummed bytes, so changing it does not make the checksum stale.
    static constexpr std::size_t kSubmitted = 1047;
    static constexpr std::size_t kReserved = 1048;         // 5 bytes
    // The checksum covers the bytes before it.
    static constexpr std::size_t kChecksummedBytes = 1045;

    static constexpr int kSlots = 8;
    // A stride is the slot's text capacity plus its length byte: 32 + 1 here, 59 + 1 and 12 + 1
    // below.
    static constexpr std::size_t kRecipientStride = 33;
    static constexpr std::size_t kDirectoryStride = 60;
    static constexpr std::size_t kFileMaskStride = 13;

    // Frequency values.
    enum : std::uint8_t { kNoSchedule = 0, kOnce = 1, kHourly = 2, kDaily = 3, kWeekly = 4, kMonthly = 5, kNow = 6 };
    // Action values.
    enum : std::uint8_t { kRemoveVirus = 1, kEraseFile = 2, kMoveFile = 3, kScanOnly = 4 };
    // Operation values.
    enum : std::uint8_t { kScanPrograms = 1, kDeleteIntegrity = 2, kCheckIntegrity = 3, kMarkIntegrity = 4 };

    static constexpr std::string_view kAccessMonitoringDescription = "FILE ACCESS MONITORING";

    // Starts as zeros: the texts have length 0 and the frequency is kNoSchedule, but action and
    // operation hold 0, which is none of their named values.
    std::array<std::uint8_t, kSize> bytes{};

    // Texts.
    PText<24> Description() const { return Field<24>(kDescription); }
    void SetDescription(std::string_view s) { SetField<24>(kDescription, s); }
    PText<48> ServerName() const { return Field<48>(kServerName); }
    void SetServerName(std::string_view s) { SetField<48>(kServerName, s); }
    PText<24> Volume() const { return Field<24>(kVolume); }
    void SetVolume(std::string_view s) { SetField<24>(kVolume, s); }
    PText<24> StartPath() const { return Field<24>(kStartPath); }
    void SetStartPath(std::string_view s) { SetField<24>(kStartPath, s); }
    PText<24> LogFile() const { return Field<24>(kLogFile); }
    void SetLogFile(std::string_view s) { SetField<24>(kLogFile, s); }
    PText<24> MovePath() const { return Field<24>(kMovePath); }
    void SetMovePath(std::string_view s) { SetField<24>(kMovePath, s); }
    // Slots are 1..8.
    PText<32> Recipient(int slot) const { return Field<32>(kRecipients + kRecipientStride * (slot - 1)); }
    // Slot 1 is at 152 and slot 8 at 383. The slot is not checked, so the caller must keep to the
    // range: slot 0 would land at 119, inside the start path.
    void SetRecipient(int slot, std::string_view s) { SetField<32>(kRecipients + kRecipientStride * (slot - 1), s); }
    PText<59> Directory(int slot) const { return Field<59>(kDirectories + kDirectoryStride * (slot - 1)); }
    // Slot 8 starts at 446 + 60 x 7 = 866 and ends at 925, just before the file mode.
    void SetDirectory(int slot, std::string_view s) { SetField<59>(kDirectories + kDirectoryStride * (slot - 1), s); }
    PText<12> FileMask(int slot) const { return Field<12>(kFileMasks + kFileMaskStride * (slot - 1)); }
    // Slot 8 starts at 927 + 13 x 7 = 1018 and ends at 1030, just before the frequency.
    void SetFileMask(int slot, std::string_view s) { SetField<12>(kFileMasks + kFileMaskStride * (slot - 1), s); }

    // Bytes and flags.
    std::uint8_t AppendLog() const { return bytes[kAppendLog]; }
    void SetAppendLog(std::uint8_t v) { bytes[kAppendLog] = v; }
    std::uint8_t ExtraFlag() const { return bytes[kExtraFlag]; }
    void SetExtraFlag(std::uint8_t v) { bytes[kExtraFlag] = v; }
    std::uint8_t SendMessage() const { return bytes[kSendMessage]; }
    void SetSendMessage(std::uint8_t v) { bytes[kSendMessage] = v; }
    std::uint8_t Action() const { return bytes[kAction]; }
    void SetAction(std::uint8_t v) { bytes[kAction] = v; }
    std::uint8_t RestoreAccessDate() const { return bytes[kRestoreAccessDate]; }
    void SetRestoreAccessDate(std::uint8_t v) { bytes[kRestoreAccessDate] = v; }
    std::uint8_t QuickScan() const { return bytes[kQuickScan]; }
    void SetQuickScan(std::uint8_t v) { bytes[kQuickScan] = v; }
    std::uint8_t WarnCompressed() const { return bytes[kWarnCompressed]; }
    void SetWarnCompressed(std::uint8_t v) { bytes[kWarnCompressed] = v; }
    std::uint8_t DirMode() const { return bytes[kDirMode]; }
    void SetDirMode(std::uint8_t v) { bytes[kDirMode] = v; }
    std::uint8_t FileMode() const { return bytes[kFileMode]; }
    void SetFileMode(std::uint8_t v) { bytes[kFileMode] = v; }
    std::uint8_t Frequency() const { return bytes[kFrequency]; }
    void SetFrequency(std::uint8_t v) { bytes[kFrequency] = v; }
    std::uint8_t Operation() const { return bytes[kOperation]; }
    void SetOperation(std::uint8_t v) { bytes[kOperation] = v; }
    std::uint8_t Submitted() const { return bytes[kSubmitted]; }
    void SetSubmitted(std::uint8_t v) { bytes[kSubmitted] = v; }

    // Schedule words.
    std::uint16_t ScheduleYear() const { return Word(kScheduleYear); }
    void SetScheduleYear(std::uint16_t v) { SetWord(kScheduleYear, v); }
    std::uint16_t ScheduleMonth() const { return Word(kScheduleMonth); }
    void SetScheduleMonth(std::uint16_t v) { SetWord(kScheduleMonth, v); }
    std::uint16_t ScheduleDay() const { return Word(kScheduleDay); }
    void SetScheduleDay(std::uint16_t v) { SetWord(kScheduleDay, v); }
    std::uint16_t ScheduleHour() const { return Word(kScheduleHour); }
    void SetScheduleHour(std::uint16_t v) { SetWord(kScheduleHour, v); }
    std::uint16_t ScheduleMinute() const { return Word(kScheduleMinute); }
    void SetScheduleMinute(std::uint16_t v) { SetWord(kScheduleMinute, v); }
    std::uint16_t ScheduleWeekday() const { return Word(kScheduleWeekday); }
    void SetScheduleWeekday(std::uint16_t v) { SetWord(kScheduleWeekday, v); }
    std::uint16_t Checksum() const { return Word(kChecksum); }
    // Stores the value as given. The checksum's own bytes are outside the sum, so storing it does
    // not change what ComputeChecksum returns.
    void SetChecksum(std::uint16_t v) { SetWord(kChecksum, v); }

    // Goes by the description text alone; no flag or operation byte is looked at, so editing the
    // description changes the answer.
    bool IsAccessMonitoringJob() const { return Description() == kAccessMonitoringDescription; }

    // The sum of bytes 0..1044 modulo 65536.
    std::uint16_t ComputeChecksum() const;

    // Joins two bytes, low one first: E8h 07h gives 07E8h, which is 2024. Working byte by byte
    // keeps it independent of the host's byte order and of alignment, which matters for the
    // checksum at odd offset 1045. The offset may be at most kSize - 2.
    std::uint16_t Word(std::size_t offset) const {
        return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    }
    // The reverse of Word, with the same limit on the offset: 2024 is stored as E8h 07h.
    void SetWord(std::size_t offset, std::uint16_t v) {
        bytes[offset] = static_cast<std::uint8_t>(v & 0xFF);
        bytes[offset + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    // The offset is that of the length byte, and N must be the capacity of the field there;
    // nothing ties the two together, so a getter and its setter have to name the same pair.
    template <std::size_t N>
    PText<N> Field(std::size_t offset) const {
        return PText<N>::FromBytes(bytes.data() + offset);
    }
    // Stores the text's characters and length; the bytes behind the new length stay.
    template <std::size_t N>
    void SetField(std::size_t offset, std::string_view s) {
        // A longer text is cut without notice: 30 characters for a capacity of 24 store the first
        // 24. The cut keeps the write from running into the next field.
        std::size_t n = s.size() < N ? s.size() : N;
        bytes[offset] = static_cast<std::uint8_t>(n);
        // Characters start one byte behind the length. Old ones left past the new end still count
        // in the checksum, so two records that show the same texts can have different sums. An
        // empty text changes the length byte alone.
        for (std::size_t i = 0; i < n; ++i) bytes[offset + 1 + i] = static_cast<std::uint8_t>(s[i]);
    }
};

// The record must be exactly its bytes, with no padding, to be handled as a raw 1053-byte block;
// another data member would stop the build here.
static_assert(sizeof(JobRecord) == JobRecord::kSize);

}  // namespace qm
