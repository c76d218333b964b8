#include "app/BackupRecord.h"

#include <nlohmann/json.hpp>

namespace kxt::app {
namespace {

using nlohmann::json;

// Sidecar keys, one place each.
constexpr const char* kTime = "time";
constexpr const char* kDevice = "device";
constexpr const char* kUsbIds = "usbIds";
constexpr const char* kVendor = "vendor";
constexpr const char* kProduct = "product";
constexpr const char* kChip = "chip";
constexpr const char* kClass = "class";
constexpr const char* kName = "name";
constexpr const char* kRevision = "revision";
constexpr const char* kIdentity = "identity";
constexpr const char* kFlash = "flash";
constexpr const char* kKind = "kind";
constexpr const char* kType = "type";
constexpr const char* kLength = "length";
constexpr const char* kSha256 = "sha256";
constexpr const char* kProgram = "program";

json Nullable(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

std::string TextOrEmpty(const json& value) {
    return value.is_null() ? std::string() : value.get<std::string>();
}

}  // namespace

std::filesystem::path SidecarOf(const std::filesystem::path& flashFile) {
    std::filesystem::path sidecar = flashFile;
    return sidecar.replace_extension(".json");
}

std::string ToJson(const BackupRecord& record) {
    json usbIds = nullptr;
    if (record.usbVendor && record.usbProduct) {
        usbIds = {{kVendor, *record.usbVendor}, {kProduct, *record.usbProduct}};
    }
    const json document = {
        {kTime, record.time},
        {kDevice, record.device},
        {kUsbIds, usbIds},
        {kChip,
         {{kClass, static_cast<unsigned>(device::ClassOf(record.chip))},
          {kName, record.chipName},
          {kRevision, device::RevisionOf(record.chip)}}},
        {kIdentity, Nullable(record.identity)},
        {kFlash, {{kKind, record.flashKind}, {kType, Nullable(record.flashType)}}},
        {kLength, record.length},
        {kSha256, record.sha256},
        {kProgram, record.program},
    };
    return document.dump(2) + '\n';
}

std::optional<BackupRecord> RecordFromJson(const std::string& text, std::string& error) {
    try {
        const json document = json::parse(text);
        BackupRecord record;
        record.time = document.at(kTime).get<std::string>();
        record.device = document.at(kDevice).get<std::string>();
        if (const json& ids = document.at(kUsbIds); !ids.is_null()) {
            record.usbVendor = ids.at(kVendor).get<std::uint16_t>();
            record.usbProduct = ids.at(kProduct).get<std::uint16_t>();
        }
        const json& chip = document.at(kChip);
        record.chip = device::MakeChipIdentity(
            static_cast<device::ChipClass>(chip.at(kClass).get<std::uint8_t>()),
            chip.at(kRevision).get<std::uint8_t>());
        record.chipName = chip.at(kName).get<std::string>();
        record.identity = TextOrEmpty(document.at(kIdentity));
        record.flashKind = document.at(kFlash).at(kKind).get<std::string>();
        record.flashType = TextOrEmpty(document.at(kFlash).at(kType));
        record.length = document.at(kLength).get<std::size_t>();
        record.sha256 = document.at(kSha256).get<std::string>();
        record.program = document.at(kProgram).get<std::string>();
        return record;
    } catch (const json::exception& failure) {
        error = failure.what();
        return std::nullopt;
    }
}

}  // namespace kxt::app
