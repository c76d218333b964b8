// The rule `kxtfw backups --prune` removes by: per enclosure the newest N stay,
// every backup younger than D days stays, the newest of an enclosure always stays;
// which backups count as one enclosure's; and the sidecar times it reads.
#include "app/BackupPruning.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "device/ChipClass.h"

namespace kxt::app {
namespace {

using namespace std::chrono_literals;
using std::chrono::days;
using std::chrono::system_clock;

// The fixed instant every case measures ages back from, read with the parser under test; it is
// also passed to BackupsToPrune as the present, so results never depend on the real clock.
const system_clock::time_point kNow = *BackupTime("2026-12-13T12:00:00Z");

// A backup of `enclosure` taken `age` before kNow; its file name says which it is.
struct Taken {
    // Only the file name comes back from BackupsToPrune, so it is what the expected lists are
    // written in.
    std::string name;
    // The key that groups backups; pruning counts the newest N within each key separately.
    std::string enclosure;
    // Hours rather than days, so a case can place a backup between whole days, as days(2) - 1h
    // does.
    std::chrono::hours age;
};

// Writes a time point as UTC in the same Z-suffixed form BackupTime reads; for example kNow -
// days(40) becomes "2026-11-03T12:00:00Z".
std::string TimeText(system_clock::time_point time) {
    const std::time_t seconds = system_clock::to_time_t(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    // The form is 20 characters plus the terminator, so 32 leaves room.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

struct PruneCase {
    std::string title;
    std::vector<Taken> backups;  // newest first
    PruneRule rule;
    // Compared with EXPECT_EQ on the whole vector, so order matters; each case lists the removed
    // ones in the order they appear in backups.
    std::vector<std::string> removed;
};

class PruneRuleTest : public ::testing::TestWithParam<PruneCase> {};

TEST_P(PruneRuleTest, RemovesWhatTheRuleLetsGo) {
    const PruneCase& c = GetParam();
    std::vector<ListedBackup> listed;
    for (const Taken& taken : c.backups) {
        ListedBackup backup;
        backup.file = taken.name;
        backup.record.time = TimeText(kNow - taken.age);
        listed.push_back(backup);
    }
    // The pointers into listed are taken only after it is complete; a push_back during the first
    // loop could reallocate and leave earlier pointers dangling.
    std::vector<EnclosureBackup> keyed;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // The enclosure comes from the case entry at the same index, since listed and c.backups
        // run in parallel.
        keyed.push_back({&listed[i], c.backups[i].enclosure});
    }
    std::vector<std::string> removed;
    // The result points into listed, so listed must outlive this loop.
    for (const ListedBackup* backup : BackupsToPrune(keyed, c.rule, kNow)) {
        removed.push_back(backup->file.string());
    }
    EXPECT_EQ(removed, c.removed);
}

// Traced: in the first case keepNewest 2 keeps a4 and a3, and a2 and a1 are past 30 days, so both
// go. In the second, a3 and a2 stay on age alone although the count keeps only a4. With
// keepYoungerThan of days(0) nothing stays for its age, so in the third case only a3 and b2
// survive, each the newest of its enclosure. The fifth shows a count of 0 still keeps a2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PruneRuleTest,
    ::testing::Values(
        PruneCase{"OldOnesBeyondTheNewestGo",
                  {{"a4", "A", days(40)}, {"a3", "A", days(50)}, {"a2", "A", days(60)}, {"a1", "A", days(70)}},
                  {.keepNewest = 2, .keepYoungerThan = days(30)},
                  {"a2", "a1"}},
        PruneCase{"YoungOnesStayBeyondTheNumber",
                  {{"a4", "A", days(1)}, {"a3", "A", days(2)}, {"a2", "A", days(29)}, {"a1", "A", days(31)}},
                  {.keepNewest = 1, .keepYoungerThan = days(30)},
                  {"a1"}},
        PruneCase{"EachEnclosureKeepsItsOwnNewest",
                  {{"a3", "A", days(40)}, {"b2", "B", days(45)}, {"a2", "A", days(50)}, {"b1", "B", days(400)}, {"a1", "A", days(60)}},
                  {.keepNewest = 1, .keepYoungerThan = days(0)},
                  {"a2", "b1", "a1"}},
        PruneCase{"TheOnlyBackupOfAnEnclosureStaysHoweverOld",
                  {{"a1", "A", days(900)}, {"b1", "B", days(1000)}},
                  {.keepNewest = 1, .keepYoungerThan = days(0)},
                  {}},
        PruneCase{"ANumberOfNoneStillKeepsTheNewest",
                  {{"a2", "A", days(900)}, {"a1", "A", days(901)}},
                  {.keepNewest = 0, .keepYoungerThan = days(0)},
                  {"a1"}},
        PruneCase{"NothingOldNothingGoes",
                  {{"a3", "A", days(3)}, {"a2", "A", days(2) - 1h}, {"a1", "A", days(1)}},
                  {.keepNewest = 1, .keepYoungerThan = days(30)},
                  {}}),
    [](const auto& testCase) { return testCase.param.title; });

// Both rules leave room here to remove the second backup: it is not the newest and days(0)
// protects nothing by age, so only its unreadable time keeps it.
TEST(PruneRule, ABackupWhoseTimeCannotBeReadStays) {
    std::vector<ListedBackup> listed(2);
    listed[0].file = "newest";
    listed[0].record.time = TimeText(kNow - days(100));
    listed[1].file = "unreadable-time";
    // Not in the sidecar form, so BackupTime cannot place it.
    listed[1].record.time = "yesterday";
    const std::vector<EnclosureBackup> keyed{{&listed[0], "A"}, {&listed[1], "A"}};
    EXPECT_TRUE(BackupsToPrune(keyed, {.keepNewest = 1, .keepYoungerThan = days(0)}, kNow).empty());
}

// BackupTime yields an empty result, not a guessed time, for anything but the exact
// "YYYY-MM-DDTHH:MM:SSZ" form.
TEST(BackupTime, ReadsOnlyTheSidecarsForm) {
    // Checked against a fixed seconds count rather than through TimeText, so the parser is not
    // tested against the test's own formatter.
    EXPECT_EQ(BackupTime("2026-12-12T17:04:05Z"),
              system_clock::from_time_t(1797095045));
    // Refused in turn: no Z, a space for the T, a day February never has, trailing text, month 13
    // and an empty string.
    for (const char* text : {"2026-12-12T17:04:05", "2026-12-12 17:04:05Z", "2026-02-30T00:00:00Z",
                             "2026-12-12T17:04:05Z trailing", "2026-13-01T00:00:00Z", ""}) {
        EXPECT_FALSE(BackupTime(text)) << text;
    }
}

// A KXT850 flash of 64 KB with a configuration block at 0xC000 ending in "KX".
std::vector<std::uint8_t> Kxt850Flash(std::uint8_t settingsByte, std::uint8_t firmwareByte) {
    // 0xFF everywhere stands for erased flash; only the block from 0xC000 is filled in.
    std::vector<std::uint8_t> flash(0x10000, 0xFF);
    // The block is zeroed up to the two marker bytes at 0xC0FE and 0xC0FF.
    std::fill(flash.begin() + 0xC000, flash.begin() + 0xC0FE, 0x00);
    flash[0xC000 + 20] = settingsByte;  // the enclosure's own (the merge table keeps it)
    flash[0xC000 + 4] = firmwareByte;   // taken from the new firmware by an update
    flash[0xC0FE] = 'K';
    flash[0xC0FF] = 'X';
    return flash;
}

// Only the chip and USB ids are set; the product id is the one field the tests vary.
BackupRecord Kxt850Record(std::uint16_t product) {
    BackupRecord record;
    record.chip = device::MakeChipIdentity(device::ChipClass::ChipKXT850, 0);
    record.usbVendor = 0x4B58;
    record.usbProduct = product;
    return record;
}

// The two flashes differ only at offset 4, which the key is expected to ignore.
TEST(EnclosureOf, TheSameSettingsAndIdsAreOneEnclosureWhateverTheFirmwareWrote) {
    EXPECT_EQ(EnclosureOf(Kxt850Record(0x0850), Kxt850Flash(7, 1)),
              EnclosureOf(Kxt850Record(0x0850), Kxt850Flash(7, 2)));
}

// Changing either the settings byte at offset 20 or the USB product must change the key.
TEST(EnclosureOf, OtherSettingsOrOtherIdsAreAnotherEnclosure) {
    const std::string one = EnclosureOf(Kxt850Record(0x0850), Kxt850Flash(7, 1));
    EXPECT_NE(one, EnclosureOf(Kxt850Record(0x0850), Kxt850Flash(8, 1)));
    EXPECT_NE(one, EnclosureOf(Kxt850Record(0x0851), Kxt850Flash(7, 1)));
}

// An all-0xFF and an all-0x00 flash key alike, so neither is read as settings, yet a marked block
// whose settings byte is 0xFF keys differently from erased flash.
TEST(EnclosureOf, ErasedSettingsAreNoneAndNotTakenForAnEnclosuresOwn) {
    std::vector<std::uint8_t> erased(0x10000, 0xFF);
    std::vector<std::uint8_t> blank(0x10000, 0x00);
    EXPECT_EQ(EnclosureOf(Kxt850Record(0x0850), erased), EnclosureOf(Kxt850Record(0x0850), blank));
    EXPECT_NE(EnclosureOf(Kxt850Record(0x0850), erased),
              EnclosureOf(Kxt850Record(0x0850), Kxt850Flash(0xFF, 0xFF)));
}

// Cut at 0xC080, the flash ends inside the block before its marker, and is expected to key exactly
// like an erased one.
TEST(EnclosureOf, AFlashTooShortForItsSettingsHoldsNone) {
    const std::vector<std::uint8_t> whole = Kxt850Flash(7, 1);
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + 0xC080);
    std::vector<std::uint8_t> erased(0x10000, 0xFF);
    EXPECT_EQ(EnclosureOf(Kxt850Record(0x0850), cut), EnclosureOf(Kxt850Record(0x0850), erased));
}

}  // namespace
}  // namespace kxt::app
