#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/BackupRecord.h"
#include "app/FlashRestore.h"

// Which backups `kxtfw backups --prune` lets go. Backups of one enclosure are kept
// newest first up to a number, and every backup younger than a number of days is
// kept whatever the number: the newest backup of an enclosure, which a rollback
// needs, is never removed.
namespace kxt::app {

struct PruneRule {
    std::size_t keepNewest = 3;  // of each enclosure; at least 1
    std::chrono::days keepYoungerThan{30};
};

// The rule in words, as the command states it before what it removes.
std::string DescribeRule(const PruneRule& rule);

// A listed backup with the enclosure it was taken from.
struct EnclosureBackup {
    const ListedBackup* backup = nullptr;
    std::string enclosure;  // the same text for the backups of one enclosure
};

// The backups the rule removes, in the order given. `backups` come newest first, as
// ListBackups lists them. A backup whose time cannot be read counts as young.
std::vector<const ListedBackup*> BackupsToPrune(std::span<const EnclosureBackup> backups,
                                                const PruneRule& rule,
                                                std::chrono::system_clock::time_point now);

// Which enclosure a backup is of, as far as it tells: its chip class, the USB ids of
// its identity record, and the enclosure's own settings its flash holds (as restore
// compares them). Backups alike in all three are taken to be of one enclosure.
std::string EnclosureOf(const BackupRecord& record, std::span<const std::uint8_t> flash);

// A sidecar's time ("2026-12-12T17:04:05Z"); nothing for any other form.
std::optional<std::chrono::system_clock::time_point> BackupTime(const std::string& text);

}  // namespace kxt::app
