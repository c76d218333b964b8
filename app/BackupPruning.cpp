/*
 * Decides which listed backups a prune removes, and supplies what that decision needs: an
 * enclosure key built from chip class, USB ids and a hash of the enclosure's own settings, and a
 * strict parser of sidecar times. BackupsToPrune walks the list newest first and counts per key,
 * so list position alone decides the keep-newest part, while the parsed time decides the
 * keep-young part.
 */
#include "app/BackupPruning.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <map>

#include "app/EnclosureCheck.h"
#include "device/ChipTable.h"
#include "os/Sha256.h"

namespace kxt::app {
namespace {

// A time that fails to parse counts as young, so that backup is kept.
bool Young(const ListedBackup& backup, const PruneRule& rule,
           std::chrono::system_clock::time_point now) {
    const auto time = BackupTime(backup.record.time);
    return !time || now - *time < rule.keepYoungerThan;
}

// Four lowercase hex digits each: vendor 0x1A2B and product 0xC3 give "1a2b:00c3".
std::string IdsText(const BackupRecord& record) {
    if (!record.usbVendor || !record.usbProduct) {
        return "noid";
    }
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04x:%04x", *record.usbVendor, *record.usbProduct);
    return text.data();
}

}  // namespace

std::string DescribeRule(const PruneRule& rule) {
    return "keep the newest " + std::to_string(rule.keepNewest) +
           " backup(s) of each enclosure and every backup younger than " +
           std::to_string(rule.keepYoungerThan.count()) + " day(s)";
}

std::vector<const ListedBackup*> BackupsToPrune(std::span<const EnclosureBackup> backups,
                                                const PruneRule& rule,
                                                std::chrono::system_clock::time_point now) {
    // The newest of an enclosure is kept whatever the rule says.
    const std::size_t keep = std::max<std::size_t>(rule.keepNewest, 1);
    // The count before the increment is how many newer backups of the same enclosure came earlier
    // in the list. Example with keep 1: the first "A" has 0 newer and stays; the second has 1 and
    // is removed unless young.
    std::map<std::string, std::size_t> seen;
    std::vector<const ListedBackup*> pruned;
    for (const EnclosureBackup& entry : backups) {
        const std::size_t newer = seen[entry.enclosure]++;
        if (newer < keep || Young(*entry.backup, rule, now)) {
            continue;
        }
        pruned.push_back(entry.backup);
    }
    return pruned;
}

// Example key: class 3, ids 1a2b:00c3 and settings hash h give "3 1a2b:00c3 h"; without readable
// settings the last part is "no-settings".
std::string EnclosureOf(const BackupRecord& record, std::span<const std::uint8_t> flash) {
    std::string key = std::to_string(static_cast<unsigned>(device::ClassOf(record.chip))) + " " +
                      IdsText(record);
    const auto own = EnclosureOwnSettings(EnclosureSettingsOf(record.chip), flash);
    return key + " " + (own ? os::Sha256Hex(*own) : std::string("no-settings"));
}

std::optional<std::chrono::system_clock::time_point> BackupTime(const std::string& text) {
    std::tm parts{};
    char zone = 0;
    int consumed = 0;
    // %n stores how many characters were consumed, so any text after the Z is refused; %n is not
    // counted in sscanf's return, hence the 7.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone,
                    &consumed) != 7 ||
        zone != 'Z' || static_cast<std::size_t>(consumed) != text.size()) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::tm given = parts;
    // Example: "2026-02-30" normalises to March 2, so the month and day differ from the given ones
    // and the text is refused; a seconds field of 60 rolls into the next minute and is refused the
    // same way.
    const std::time_t seconds = ::timegm(&parts);
    // timegm moves a day or month that does not exist on; such a time is no backup's.
    if (seconds == -1 || parts.tm_mday != given.tm_mday || parts.tm_mon != given.tm_mon ||
        parts.tm_hour != given.tm_hour || parts.tm_min != given.tm_min ||
        parts.tm_sec != given.tm_sec) {
        return std::nullopt;
    }
    return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace kxt::app
