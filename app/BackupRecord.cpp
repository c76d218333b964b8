/*
 * Converts a BackupRecord to and from its JSON sidecar with nlohmann::json. Writing builds one
 * document from the fixed key names and the two name tables. Reading goes through Fields, which
 * wraps one object and its dotted path, so a missing, mistyped or out-of-range field throws Unfit
 * naming that field. RecordFromJson turns either that or a parse error into a message. Both
 * directions share the same name tables, so the name written for an origin or a part-size source
 * is the one read back.
 */
#include "app/BackupRecord.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "device/WireLayout.h"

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
constexpr const char* kPartSize = "partSize";
constexpr const char* kPartSizeFrom = "partSizeFrom";
constexpr const char* kLength = "length";
constexpr const char* kSha256 = "sha256";
constexpr const char* kProgram = "program";
constexpr const char* kOrigin = "origin";

struct OriginText {
    os::DeviceOrigin origin;
    std::string_view name;
};
// OriginName and OriginNamed both search this table, so the written and read names cannot drift
// apart.
constexpr std::array<OriginText, 3> kOriginNames{{
    {os::DeviceOrigin::Hardware, "device"},
    {os::DeviceOrigin::Emulated, "emulated"},
    {os::DeviceOrigin::Replayed, "replayed"},
}};

struct SourceName {
    PartSizeSource source;
    std::string_view name;
};
constexpr std::array<SourceName, 4> kSourceNames{{
    {PartSizeSource::Kind, "kind"},
    {PartSizeSource::Identification, "jedec"},
    {PartSizeSource::Wrap, "wrap"},
    {PartSizeSource::AddressSpace, "address-space"},
}};

// The most a flash we handle holds: what a length or a part's size may be.
constexpr std::uint64_t kLargestFlash = device::wire::kFlashAddressSpace;
// The longest piece of an unfit value quoted back in a refusal.
constexpr std::size_t kQuotedValue = 40;

// A sidecar refused, the reason naming the field.
class Unfit : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Example: a 50-character string dumps as 52 characters with its quotes, is cut to 40 and gets
// "..." appended.
std::string Quoted(const json& value) {
    // Writing out an array or object recurses as deep as it is nested, and a
    // sidecar may nest thousands deep: such a value is named by its type.
    if (value.is_structured()) {
        return value.is_array() ? "an array" : "an object";
    }
    std::string text = value.dump();
    if (text.size() > kQuotedValue) {
        text.resize(kQuotedValue);
        text += "...";
    }
    return text;
}

// One object of the sidecar, read field by field; `where` is its path ("chip.").
class Fields {
public:
    // Holds a reference, so a Fields must not outlive the json it wraps; the check lets every
    // later lookup assume an object.
    Fields(const json& object, std::string where) : object_(object), where_(std::move(where)) {
        if (!object_.is_object()) {
            throw Unfit(Name("") + " must be an object, not " + Quoted(object_));
        }
    }

    // A key whose value is null still counts as present.
    bool Has(const char* key) const { return object_.contains(key); }

    // A missing key throws with its full path, e.g. "flash.kind" is missing.
    const json& At(const char* key) const {
        const auto found = object_.find(key);
        if (found == object_.end()) {
            throw Unfit(Name(key) + " is missing");
        }
        return *found;
    }

    // The child's path is this path, the key and a dot: "" becomes "chip.", so fields inside are
    // named like "chip.name".
    Fields Object(const char* key) const { return {At(key), where_ + key + "."}; }

    std::string Text(const char* key) const {
        const json& value = At(key);
        if (!value.is_string()) {
            throw Unfit(Name(key) + " must be text, not " + Quoted(value));
        }
        return value.get<std::string>();
    }

    // Null reads as empty, the form Nullable writes; a missing key still throws.
    std::string TextOrEmpty(const char* key) const {
        return At(key).is_null() ? std::string() : Text(key);
    }

    // A whole number from `least` to `most`, read wide so that nothing is cut off
    // on its way into a narrower type.
    std::uint64_t Number(const char* key, std::uint64_t least, std::uint64_t most) const {
        const json& value = At(key);
        // nlohmann stores non-negative parsed integers as unsigned, so the signed branch mostly
        // sees negatives; these are refused before the unsigned compare so that -1 cannot wrap to
        // a huge value. A float such as 3.0 is neither kind and is refused.
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number >= least && number <= most) {
                return number;
            }
        } else if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if (number >= 0 && static_cast<std::uint64_t>(number) >= least &&
                static_cast<std::uint64_t>(number) <= most) {
                return static_cast<std::uint64_t>(number);
            }
        }
        throw Unfit(Name(key) + " must be a whole number from " + std::to_string(least) + " to " +
                    std::to_string(most) + ", not " + Quoted(value));
    }

    // Dropping the trailing dot makes the path of an object itself, "chip.", read "chip"; the top
    // object, whose path is empty, is "the sidecar".
    std::string Name(const char* key) const {
        std::string name = where_ + key;
        if (!name.empty() && name.back() == '.') {
            name.pop_back();
        }
        return name.empty() ? "the sidecar" : "\"" + name + "\"";
    }

private:
    const json& object_;
    std::string where_;
};

// Empty text is written as null, which TextOrEmpty reads back as empty.
json Nullable(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

// An unknown name is refused rather than given a default source.
PartSizeSource SourceNamed(const Fields& flash) {
    const std::string name = flash.Text(kPartSizeFrom);
    const auto found = std::ranges::find(kSourceNames, name, &SourceName::name);
    if (found == kSourceNames.end()) {
        throw Unfit(flash.Name(kPartSizeFrom) + " names no known way: \"" + name + "\"");
    }
    return found->source;
}

// The part's size when the sidecar records it; earlier sidecars do not.
std::optional<PartSize> ReadPartSize(const Fields& flash) {
    // Only when both keys are absent is the size left unrecorded; if just one is present, reading
    // the other throws as missing.
    if (!flash.Has(kPartSize) && !flash.Has(kPartSizeFrom)) {
        return std::nullopt;
    }
    PartSize part;
    // The range check runs on the 64-bit value before the cast to size_t.
    part.bytes = static_cast<std::size_t>(flash.Number(kPartSize, 1, kLargestFlash));
    part.source = SourceNamed(flash);
    return part;
}

// An absent origin means Hardware; a present but unknown name is refused.
os::DeviceOrigin OriginNamed(const Fields& top) {
    if (!top.Has(kOrigin)) {
        return os::DeviceOrigin::Hardware;
    }
    const std::string name = top.Text(kOrigin);
    const auto found = std::ranges::find(kOriginNames, name, &OriginText::name);
    if (found == kOriginNames.end()) {
        throw Unfit(top.Name(kOrigin) + " names no known origin: \"" + name + "\"");
    }
    return found->origin;
}

// Fields are read in this order, so the first unfit one in this order is the one reported.
BackupRecord ReadRecord(const json& document) {
    const Fields top(document, "");
    BackupRecord record;
    record.time = top.Text(kTime);
    record.device = top.Text(kDevice);
    // A null usbIds means no ids; any other value must be an object holding both numbers.
    if (!top.At(kUsbIds).is_null()) {
        const Fields ids = top.Object(kUsbIds);
        record.usbVendor = static_cast<std::uint16_t>(ids.Number(kVendor, 0, 0xFFFF));
        record.usbProduct = static_cast<std::uint16_t>(ids.Number(kProduct, 0, 0xFFFF));
    }
    const Fields chip = top.Object(kChip);
    // Class and revision are checked to 0..255 before the narrowing casts.
    record.chip =
        device::MakeChipIdentity(static_cast<device::ChipClass>(chip.Number(kClass, 0, 0xFF)),
                                 static_cast<std::uint8_t>(chip.Number(kRevision, 0, 0xFF)));
    record.chipName = chip.Text(kName);
    record.identity = top.TextOrEmpty(kIdentity);
    const Fields flash = top.Object(kFlash);
    record.flashKind = flash.Text(kKind);
    record.flashType = flash.TextOrEmpty(kType);
    record.part = ReadPartSize(flash);
    record.length = static_cast<std::size_t>(top.Number(kLength, 1, kLargestFlash));
    record.sha256 = top.Text(kSha256);
    record.program = top.Text(kProgram);
    record.origin = OriginNamed(top);
    return record;
}

}  // namespace

// replace_extension swaps only the last extension, so "a.tar.bin" gives "a.tar.json", and a name
// without one gains ".json".
std::filesystem::path SidecarOf(const std::filesystem::path& flashFile) {
    std::filesystem::path sidecar = flashFile;
    return sidecar.replace_extension(".json");
}

// A source missing from the table yields an empty name, which SourceNamed would refuse when
// reading.
std::string_view PartSizeSourceName(PartSizeSource source) {
    const auto found = std::ranges::find(kSourceNames, source, &SourceName::source);
    return found != kSourceNames.end() ? found->name : std::string_view();
}

std::string_view OriginName(os::DeviceOrigin origin) {
    const auto found = std::ranges::find(kOriginNames, origin, &OriginText::origin);
    return found != kOriginNames.end() ? found->name : std::string_view();
}

std::string ToJson(const BackupRecord& record) {
    json usbIds = nullptr;
    // Ids are written only as a pair; if either is missing, usbIds is null.
    if (record.usbVendor && record.usbProduct) {
        usbIds = {{kVendor, *record.usbVendor}, {kProduct, *record.usbProduct}};
    }
    json flash = {{kKind, record.flashKind}, {kType, Nullable(record.flashType)}};
    // Without a part, both keys are left out, which is the case ReadPartSize reads as unrecorded.
    if (record.part) {
        flash[kPartSize] = record.part->bytes;
        flash[kPartSizeFrom] = PartSizeSourceName(record.part->source);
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
        {kFlash, flash},
        {kLength, record.length},
        {kSha256, record.sha256},
        {kProgram, record.program},
        {kOrigin, OriginName(record.origin)},
    };
    return document.dump(2) + '\n';
}

// Unfit is caught first, then nlohmann's parse and type errors; in both cases `error` is set and
// nothing is returned, while other exceptions pass on to the caller.
std::optional<BackupRecord> RecordFromJson(const std::string& text, std::string& error) {
    try {
        return ReadRecord(json::parse(text));
    } catch (const Unfit& unfit) {
        error = unfit.what();
    } catch (const json::exception& failure) {
        error = failure.what();
    }
    return std::nullopt;
}

}  // namespace kxt::app
