/*
 * Turns a JSON scenario into emulated devices on an EmulatedBus. A Node wraps each JSON value with
 * its path, so that every type, range or unknown-key error is thrown as a ScenarioError naming the
 * source and the place. ReadDevice starts from a chip preset and lets each given key override it,
 * reading flash, faults and timing through helpers. One LayoutBudget caps the flash and region
 * bytes of a whole load. LoadScenarioText parses every device before it adds any, so a failing
 * file leaves the bus unchanged.
 */
#include "emulator/Scenario.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "emulator/ChipPresets.h"
#include "emulator/IdentityRecord.h"

namespace kxt::emulator {
namespace {

using nlohmann::json;

// Walks one JSON object, remembering where it is for messages and which keys
// were used, so that a misspelt key is an error rather than silently ignored.
class Node {
public:
    // Holds references to the JSON value and the source name, so both must outlive the Node and
    // every Child or Element made from it.
    Node(const json& value, std::string where, const std::string& source)
        : value_(value), where_(std::move(where)), source_(source) {}

    // Messages read "source: where: message", e.g. "s.json: (top).devices[0].flash.size: 20000000
    // is larger than 16777216".
    [[noreturn]] void Fail(const std::string& message) const {
        throw ScenarioError(source_ + ": " + where_ + ": " + message);
    }

    // Only rejects keys outside `allowed`; it does not require any of them, so callers check Has
    // before each Child.
    void RequireObject(const std::set<std::string>& allowed) const {
        if (!value_.is_object()) Fail("expected an object");
        for (const auto& [key, unused] : value_.items()) {
            if (!allowed.contains(key)) Fail("unknown key \"" + key + "\"");
        }
    }

    bool Has(const std::string& key) const { return value_.contains(key); }
    bool IsNull() const { return value_.is_null(); }
    const json& Raw() const { return value_; }
    // Throws from the JSON library when the key is absent, so every caller tests Has first; the
    // path grows as "(top).devices" and so on.
    Node Child(const std::string& key) const {
        return Node(value_.at(key), where_ + "." + key, source_);
    }
    Node Element(std::size_t index) const {
        return Node(value_.at(index), where_ + "[" + std::to_string(index) + "]", source_);
    }

    // A number given as JSON number or as text "0x..." / decimal.
    std::uint64_t Number(std::uint64_t max) const {
        // Only non-negative JSON integers pass here; a negative number or a fraction falls through
        // to the failure below.
        if (value_.is_number_unsigned()) {
            return CheckRange(value_.get<std::uint64_t>(), max);
        }
        if (value_.is_string()) {
            return NumberFromText(value_.get<std::string>(), max);
        }
        // Fail never returns, so no value is needed after it.
        Fail("expected a non-negative number");
    }
    // Base 0 lets stoull pick the base from the prefix: "0x1F" gives 31, "12" gives 12, and a
    // leading 0 means octal, so "010" gives 8.
    std::uint64_t NumberFromText(const std::string& text, std::uint64_t max) const {
        // std::stoull would also take blanks, a sign and a negative number, wrapped.
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
            // Requiring a leading digit refuses " 5", "+5" and "-5" before stoull sees them.
            Fail("\"" + text + "\" is not a number");
        }
        std::uint64_t number = 0;
        std::size_t used = 0;
        try {
            number = std::stoull(text, &used, 0);
        } catch (const std::exception&) {
            // stoull throws when the text has no digits it can use or the value exceeds 64 bits;
            // both become the same message.
            Fail("\"" + text + "\" is not a number");
        }
        // Trailing characters are refused: "12k" stops after two characters and fails here.
        if (used != text.size()) Fail("\"" + text + "\" is not a number");
        return CheckRange(number, max);
    }
    std::string Text() const {
        if (!value_.is_string()) Fail("expected a text");
        return value_.get<std::string>();
    }
    bool Flag() const {
        if (!value_.is_boolean()) Fail("expected true or false");
        return value_.get<bool>();
    }
    std::vector<std::uint8_t> Bytes() const {
        // A string is read as hex text; an array is read as numbers, each of which must fit in one
        // byte.
        if (value_.is_string()) return HexBytes();
        if (!value_.is_array()) Fail("expected an array of bytes or a hex text");
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < value_.size(); ++i) {
            bytes.push_back(static_cast<std::uint8_t>(Element(i).Number(0xFF)));
        }
        return bytes;
    }
    const std::string& Where() const { return where_; }

private:
    std::uint64_t CheckRange(std::uint64_t number, std::uint64_t max) const {
        if (number > max) Fail(std::to_string(number) + " is larger than " + std::to_string(max));
        return number;
    }

    // Spaces, colons and dashes separate digits and are skipped, so "4B:58", "4B 58" and "4b58"
    // all give {0x4B, 0x58}; "ABC" has three digits and fails.
    std::vector<std::uint8_t> HexBytes() const {
        std::vector<std::uint8_t> bytes;
        std::string digits;
        for (char c : value_.get<std::string>()) {
            if (c == ' ' || c == ':' || c == '-') continue;
            if (!std::isxdigit(static_cast<unsigned char>(c))) Fail("not a hex byte text");
            digits += c;
        }
        if (digits.size() % 2 != 0) Fail("hex text with an odd number of digits");
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }

    const json& value_;
    std::string where_;
    const std::string& source_;
};

// An emulated KXT850's firmware carries its version in the three bytes after the
// image's marker, where the carried images hold zero (so they carry none, and the
// chip reports its preset's version).
constexpr std::uint32_t kKXT850FlashVersion = 0xBFF8;

// A preset's personality together with the flash size to lay out; 0x10000 bytes unless a flash
// part or a "size" key sets another.
struct Device {
    Personality personality;
    std::size_t flashSize = 0x10000;
};

// "none" keeps the default Personality, "foreign" a disk without vendor commands; any other name
// goes to ApplyChipPreset, and an unknown one fails with the list of every name accepted.
Device Preset(const Node& node, const std::string& chip) {
    Device device;
    Personality& p = device.personality;
    if (chip == "kxt850") {
        p.product = "KXT850 SATA";
        p.inquiryChipCode = "k850";
        p.identity = IdentityRecord(0x4B58, 0x0850, {1, 2}, "850", '0', {67, 1, 0});
        p.flashVersionOffset = kKXT850FlashVersion;
        p.flashPart = *FindSpiFlashPart("MXIC");
        p.reportedFlashType = 5;
    } else if (chip == "kxt861") {
        p.product = "KXT861 SATA";
        p.inquiryChipCode = "k861";
        p.identity = IdentityRecord(0x4B58, 0x0861, {18, 2}, "861", '0', {18, 2, 0});
        p.flashPart = *FindSpiFlashPart("WINBOND");
        p.reportedFlashType = 6;
        p.xdata = {{0x505F, 0x00}, {0x5060, 0x01}};
    } else if (chip == "foreign") {
        p.vendor = "Generic";
        p.product = "Flash Disk";
        p.vendorCommands = false;
    } else if (chip != "none" && !ApplyChipPreset(chip, p)) {
        std::string known = "kxt850 kxt861 foreign none";
        for (const std::string& name : ChipPresetNames()) known += " " + name;
        node.Fail("unknown chip \"" + chip + "\"; known: " + known);
    }
    return device;
}

// A null identity removes the record, so the device has none to reply with.
void ReadIdentity(const Node& node, Personality& p) {
    if (node.IsNull()) {
        p.identity.reset();
        return;
    }
    node.RequireObject({"hex", "vendorId", "productId", "shortVersion", "model", "revision",
                        "longVersion", "length"});
    if (node.Has("length")) {
        // At most 16, the length of the record.
        p.identityLength = static_cast<std::int32_t>(node.Child("length").Number(16));
    }
    // With "hex" the record is taken whole and every other field except "length" is ignored.
    if (node.Has("hex")) {
        const auto bytes = node.Child("hex").Bytes();
        if (bytes.size() != 16) node.Fail("hex: an identity record has 16 bytes");
        std::array<std::uint8_t, 16> record{};
        std::copy(bytes.begin(), bytes.end(), record.begin());
        p.identity = record;
        return;
    }
    // Reads an optional two-byte field, using `fallback` when the key is absent.
    auto pair = [&node](const std::string& key, std::array<std::uint8_t, 2> fallback) {
        if (!node.Has(key)) return fallback;
        const auto bytes = node.Child(key).Bytes();
        if (bytes.size() != 2) node.Child(key).Fail("expected two numbers");
        return std::array<std::uint8_t, 2>{bytes[0], bytes[1]};
    };
    std::array<std::uint8_t, 3> longVersion{};
    if (node.Has("longVersion")) {
        const auto bytes = node.Child("longVersion").Bytes();
        if (bytes.size() != 3) node.Child("longVersion").Fail("expected three numbers");
        std::copy(bytes.begin(), bytes.end(), longVersion.begin());
    }
    // The defaults have the right lengths, so the size checks below fail, and reach Child, only
    // when the key is present.
    const std::string model = node.Has("model") ? node.Child("model").Text() : "000";
    if (model.size() != 3) node.Child("model").Fail("expected three characters");
    const std::string revision = node.Has("revision") ? node.Child("revision").Text() : "0";
    if (revision.size() != 1) node.Child("revision").Fail("expected one character");
    // Absent numbers become zero, so an identity of {} builds a record with ids 0, versions 0,
    // model "000" and revision '0'.
    p.identity = IdentityRecord(
        node.Has("vendorId") ? static_cast<std::uint16_t>(node.Child("vendorId").Number(0xFFFF)) : 0,
        node.Has("productId") ? static_cast<std::uint16_t>(node.Child("productId").Number(0xFFFF)) : 0,
        pair("shortVersion", {0, 0}), model, revision[0], longVersion);
}

// Replaces the whole part, replacing any preset part; an unknown name fails with the list of known
// part names.
void ReadFlashPart(const Node& node, Personality& p) {
    const std::string name = node.Text();
    auto part = FindSpiFlashPart(name);
    if (!part) {
        std::string known;
        for (const auto& candidate : SpiFlashPartNames()) known += " " + candidate;
        node.Fail("unknown flash part \"" + name + "\"; known:" + known);
    }
    p.flashPart = *part;
}

// Opcode -> reply bytes, overriding the part's own answers.
template <std::size_t N>
void ReadReplies(const Node& node, std::map<std::uint8_t, std::array<std::uint8_t, N>>& replies) {
    // Keys are opcodes as text, e.g. "0x9F": [1, 2, 3] for N = 3 sets the reply to opcode 0x9F;
    // each reply must have exactly N bytes.
    if (!node.Raw().is_object()) node.Fail("expected an object of opcode: reply bytes");
    for (const auto& [key, unused] : node.Raw().items()) {
        const Node entry = node.Child(key);
        const auto opcode = static_cast<std::uint8_t>(entry.NumberFromText(key, 0xFF));
        const auto bytes = entry.Bytes();
        if (bytes.size() != N) entry.Fail("expected " + std::to_string(N) + " bytes");
        // The entry made by operator[] is fully overwritten, and a reply already present for that
        // opcode is replaced.
        std::copy(bytes.begin(), bytes.end(), replies[opcode].begin());
    }
}

// What a scenario may lay out in all: its flash arrays and the regions laid over
// them. A file describes a few emulated bridges, not gigabytes of memory.
constexpr std::size_t kMaxLayoutBytes = 64U << 20;

// One budget is shared by every device of a load; each flash array and each file, fill or random
// region is charged against it.
class LayoutBudget {
public:
    void Charge(const Node& node, std::size_t bytes) {
        // E.g. four flashes of 16 MiB use all 64 MiB, and any further charge fails.
        if (bytes > left_) {
            node.Fail("the scenario lays out more than " + std::to_string(kMaxLayoutBytes >> 20) +
                      " MB of flash and regions");
        }
        left_ -= bytes;
    }

private:
    std::size_t left_ = kMaxLayoutBytes;
};

// Where the flash files a scenario names are read: through `reader`, relative to
// `directory`. A scenario given as text without a reader may name none.
struct FlashFiles {
    // Null when the scenario came as text without a reader; ReadFile then refuses any file.
    const os::FileReader* reader;
    std::filesystem::path directory;
};

// A regular file only, never longer than a whole scenario may lay out: a device or
// a pipe is refused at once instead of being read without end.
std::vector<std::uint8_t> ReadFile(const Node& node, const FlashFiles& files) {
    if (files.reader == nullptr) node.Fail("a scenario given as text names no flash files");
    const std::filesystem::path file = files.directory / node.Text();
    // The read is limited to the whole layout limit; whether the file fits its region is checked
    // by the caller.
    os::FileBytes read = files.reader->Read(file, kMaxLayoutBytes);
    if (!read.result) node.Fail("cannot read " + read.result.Reason());
    return std::move(read.bytes);
}

// The bytes of one region, which must fit the `room` left from its offset.
std::vector<std::uint8_t> RegionBytes(const Node& node, const FlashFiles& files,
                                      std::size_t room, LayoutBudget& budget) {
    // A region needs exactly one source; "length" is used only by "random" and "fill".
    node.RequireObject({"offset", "hex", "text", "file", "random", "fill", "length"});
    int sources = 0;
    for (const char* key : {"hex", "text", "file", "random", "fill"}) sources += node.Has(key);
    if (sources != 1) node.Fail("give exactly one of hex, text, file, random, fill");
    // Hex and text regions return without a room check here; ReadFlash checks their size after.
    if (node.Has("hex")) return node.Child("hex").Bytes();
    if (node.Has("text")) {
        const std::string text = node.Child("text").Text();
        return {text.begin(), text.end()};
    }
    if (node.Has("file")) {
        auto bytes = ReadFile(node.Child("file"), files);
        // The file size is checked against the room before it is charged, so an oversized file
        // fails as running past the end.
        if (bytes.size() > room) node.Fail("runs past the end of the flash");
        budget.Charge(node, bytes.size());
        return bytes;
    }
    if (!node.Has("length")) node.Fail("random and fill regions need a length");
    // Lengths up to 16 MiB; the room check comes before the charge and before any memory is
    // allocated.
    const auto length = static_cast<std::size_t>(node.Child("length").Number(1U << 24));
    if (length > room) node.Fail("runs past the end of the flash");
    budget.Charge(node, length);
    if (node.Has("fill")) {
        return std::vector<std::uint8_t>(length,
                                         static_cast<std::uint8_t>(node.Child("fill").Number(0xFF)));
    }
    // The "random" value seeds the generator, so the same seed always lays out the same bytes;
    // each byte is the low 8 bits of one output.
    std::mt19937 generator(static_cast<std::uint32_t>(node.Child("random").Number(0xFFFFFFFF)));
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

NorFlash ReadFlash(const Node& node, Device& device, const FlashFiles& files,
                   LayoutBudget& budget) {
    // The keys are applied in the order of the code below, not of the JSON object.
    node.RequireObject({"part", "reportedType", "size", "fill", "regions", "largeEraseBlock",
                        "smallEraseBlock", "sectorEraseUnit", "spiReplies", "signatureReplies"});
    Personality& p = device.personality;
    if (node.Has("part")) {
        ReadFlashPart(node.Child("part"), p);
        // A later "size" overrides the part's size.
        device.flashSize = p.flashPart.size;  // unless "size" says otherwise
    }
    // Read after "part", so these overrides land on the chosen part and not on the one it
    // replaces.
    if (node.Has("spiReplies")) ReadReplies(node.Child("spiReplies"), p.flashPart.opcodeReplies);
    if (node.Has("signatureReplies")) {
        ReadReplies(node.Child("signatureReplies"), p.flashPart.signatureReplies);
    }
    if (node.Has("reportedType")) {
        const Node type = node.Child("reportedType");
        // A null type clears the preset's value, so the command that reports the flash type fails.
        p.reportedFlashType = type.IsNull()
                                  ? std::nullopt
                                  : std::optional<std::uint8_t>(
                                        static_cast<std::uint8_t>(type.Number(0xFF)));
    }
    if (node.Has("largeEraseBlock"))
        p.flashPart.largeEraseBlock = static_cast<std::uint32_t>(node.Child("largeEraseBlock").Number(1U << 24));
    if (node.Has("smallEraseBlock"))
        p.flashPart.smallEraseBlock = static_cast<std::uint32_t>(node.Child("smallEraseBlock").Number(1U << 24));
    if (node.Has("sectorEraseUnit"))
        p.flashPart.sectorEraseUnit = static_cast<std::uint32_t>(node.Child("sectorEraseUnit").Number(1U << 24));
    if (node.Has("size")) {
        device.flashSize = static_cast<std::size_t>(node.Child("size").Number(1U << 24));
    }
    // Charged once for the whole array, before any region; ReadDevice charges the default array
    // when there is no "flash" key.
    budget.Charge(node, device.flashSize);
    const auto fill =
        node.Has("fill") ? static_cast<std::uint8_t>(node.Child("fill").Number(0xFF)) : 0xFF;
    NorFlash flash(device.flashSize, fill);
    if (!node.Has("regions")) return flash;
    const Node regions = node.Child("regions");
    if (!regions.Raw().is_array()) regions.Fail("expected an array");
    // Regions are copied in order, so a later region overwrites an earlier one where they overlap.
    for (std::size_t i = 0; i < regions.Raw().size(); ++i) {
        const Node region = regions.Element(i);
        const auto offset = region.Has("offset") ? region.Child("offset").Number(1U << 24) : 0;
        // An offset equal to the size is allowed; it leaves room 0, so only an empty region fits.
        // E.g. size 0x10000 and offset 0xFFF0 leave room 16.
        if (offset > flash.Size()) region.Fail("runs past the end of the flash");
        const std::size_t room = flash.Size() - offset;
        const auto bytes = RegionBytes(region, files, room, budget);
        // The second check catches hex and text regions, which RegionBytes returns unchecked.
        if (bytes.size() > room) region.Fail("runs past the end of the flash");
        std::copy(bytes.begin(), bytes.end(), flash.Bytes().begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return flash;
}

struct FaultKindName {
    const char* name;
    Fault::Kind kind;
};

// The scenario names of the fault kinds; the order here is the order listed in the error message.
constexpr std::array<FaultKindName, 9> kFaultKinds{{
    {"fail", Fault::Kind::FailCommand},
    {"corrupt-read", Fault::Kind::CorruptRead},
    {"disappear", Fault::Kind::Disappear},
    {"ignore", Fault::Kind::Ignore},
    {"short", Fault::Kind::Short},
    {"reject", Fault::Kind::Reject},
    {"hang", Fault::Kind::Hang},
    {"reset", Fault::Kind::Reset},
    {"deny", Fault::Kind::Deny},
}};

Fault::Kind ReadFaultKind(const Node& node) {
    const std::string name = node.Text();
    std::string known;
    // Builds the list of known names while searching, so on a miss it holds all nine,
    // comma-separated.
    for (const FaultKindName& entry : kFaultKinds) {
        if (name == entry.name) return entry.kind;
        known += (known.empty() ? "" : ", ") + std::string(entry.name);
    }
    node.Fail("unknown fault \"" + name + "\" (" + known + ")");
}

Fault ReadFault(const Node& node) {
    node.RequireObject({"kind", "command", "occurrence", "onwards", "offset", "bytes"});
    Fault fault;
    // A fault without "kind" is a FailCommand fault.
    fault.kind = node.Has("kind") ? ReadFaultKind(node.Child("kind")) : Fault::Kind::FailCommand;
    if (!node.Has("command")) node.Fail("a fault names its command");
    fault.command = node.Child("command").Text();
    bool known = false;
    // Tests the name against CommandName of each ChipCommand value from 0 up to ReadRom.
    for (int c = 0; c <= static_cast<int>(ChipCommand::ReadRom); ++c) {
        known = known || CommandName(static_cast<ChipCommand>(c)) == fault.command;
    }
    if (!known) node.Child("command").Fail("unknown command \"" + fault.command + "\"");
    // Up to 2^30; 0 stands for every occurrence, as Fault documents.
    if (node.Has("occurrence")) fault.occurrence = static_cast<int>(node.Child("occurrence").Number(1U << 30));
    if (node.Has("onwards")) fault.onwards = node.Child("onwards").Flag();
    // Accepted for any kind.
    if (node.Has("offset")) fault.offset = static_cast<std::uint32_t>(node.Child("offset").Number(1U << 24));
    const bool cutShort = fault.kind == Fault::Kind::Short;
    // "bytes" is required for a short fault and refused for every other kind.
    if (cutShort && !node.Has("bytes")) node.Fail("a short fault needs \"bytes\"");
    if (!cutShort && node.Has("bytes")) {
        node.Child("bytes").Fail("only a short fault takes \"bytes\"");
    }
    if (cutShort) fault.bytes = static_cast<std::uint32_t>(node.Child("bytes").Number(1U << 24));
    return fault;
}

TimingModel ReadTiming(const Node& node) {
    node.RequireObject({"commandLatencyUs", "bytesPerSecond", "smallBlockEraseUs",
                        "largeBlockEraseUs", "sectorEraseUs", "chipEraseUs", "pageProgramUs",
                        "pageSize"});
    constexpr std::uint64_t kMaxMicroseconds = 1'000'000'000;  // a thousand seconds
    // An absent duration is zero; a present one may be up to a thousand seconds.
    const auto micros = [&node](const std::string& key) {
        if (!node.Has(key)) return std::chrono::microseconds{0};
        return std::chrono::microseconds(node.Child(key).Number(kMaxMicroseconds));
    };
    TimingModel timing;
    timing.commandLatency = micros("commandLatencyUs");
    timing.smallBlockErase = micros("smallBlockEraseUs");
    timing.largeBlockErase = micros("largeBlockEraseUs");
    timing.sectorErase = micros("sectorEraseUs");
    timing.chipErase = micros("chipEraseUs");
    timing.pageProgram = micros("pageProgramUs");
    if (node.Has("bytesPerSecond")) {
        timing.bytesPerSecond = node.Child("bytesPerSecond").Number(1ULL << 40);
    }
    if (node.Has("pageSize")) {
        timing.pageSize = static_cast<std::uint32_t>(node.Child("pageSize").Number(1U << 24));
        // A page size of 0 is refused, so a pageSize must be at least one byte.
        if (timing.pageSize == 0) node.Child("pageSize").Fail("a page has at least one byte");
    }
    return timing;
}

// Maps the three words to EACCES, ENOENT and EBUSY; any other word fails and lists them.
int ReadOpenError(const Node& node) {
    const std::string text = node.Text();
    if (text == "permission") return EACCES;
    if (text == "absent") return ENOENT;
    if (text == "busy") return EBUSY;
    node.Fail("unknown open error \"" + text + "\" (permission, absent, busy)");
}

int ReadBusyCount(const Node& node) {
    // "always" gives -1, the value Personality treats as always busy; any other text goes on to
    // Number, so "5" gives 5.
    if (node.Raw().is_string() && node.Text() == "always") return -1;
    return static_cast<int>(node.Number(1U << 30));
}

// Holds one device fully read, until every device of the scenario has been read and they are added
// together.
struct ParsedDevice {
    std::string id;
    Personality personality;
    NorFlash flash;
    std::vector<Fault> faults;
    TimingModel timing;
};

ParsedDevice ReadDevice(const Node& node, std::size_t index, const FlashFiles& files,
                        std::set<std::string>& ids, LayoutBudget& budget) {
    node.RequireObject({"id", "chip", "interface", "vendor", "product", "productRevision",
                        "inquiryChipCode", "identity", "legacyChipId", "chipInfo", "xdata",
                        "vendorCommands", "unknownCommands", "flash", "busyStatusReads",
                        "romBusyReads", "parallelFlashPart", "needsRomSwitch", "openError",
                        "rawIoDenied", "reattachDelayMs", "faults", "timing"});
    // The preset comes first; every key read below overrides what it set.
    Device device = Preset(node, node.Has("chip") ? node.Child("chip").Text() : "none");
    Personality& p = device.personality;
    // Without an "id" the id is "dev" plus the device's index on the bus: with two devices already
    // on the bus, the third device of the file gets "dev4".
    std::string id = node.Has("id") ? node.Child("id").Text() : "dev" + std::to_string(index);
    for (char c : id) {
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '_')) {
            node.Child("id").Fail("use lower-case letters, digits, '-' and '_'");
        }
    }
    // `ids` already holds the bus's ids and those read earlier in this file, so an id is unique
    // across the whole bus.
    if (!ids.insert(id).second) node.Child("id").Fail("\"" + id + "\" is used twice");
    if (node.Has("interface")) {
        const std::string kind = node.Child("interface").Text();
        if (kind == "disk") p.interface = os::InterfaceKind::Disk;
        else if (kind == "cdrom") p.interface = os::InterfaceKind::Cdrom;
        else node.Child("interface").Fail("expected \"disk\" or \"cdrom\"");
    }
    if (node.Has("vendor")) p.vendor = node.Child("vendor").Text();
    if (node.Has("product")) p.product = node.Child("product").Text();
    if (node.Has("productRevision")) p.productRevision = node.Child("productRevision").Text();
    if (node.Has("inquiryChipCode")) p.inquiryChipCode = node.Child("inquiryChipCode").Text();
    if (node.Has("identity")) ReadIdentity(node.Child("identity"), p);
    if (node.Has("legacyChipId")) {
        const Node legacy = node.Child("legacyChipId");
        if (legacy.IsNull()) {
            p.legacyChipId.reset();
        } else {
            const auto bytes = legacy.Bytes();
            if (bytes.size() != 2) legacy.Fail("expected two bytes");
            p.legacyChipId = std::array<std::uint8_t, 2>{bytes[0], bytes[1]};
        }
    }
    if (node.Has("chipInfo")) {
        const Node info = node.Child("chipInfo");
        if (info.IsNull()) {
            p.chipInfo.reset();
        } else if (info.Raw().is_string()) {
            const std::string text = info.Text();
            p.chipInfo = std::vector<std::uint8_t>(text.begin(), text.end());
        } else {
            p.chipInfo = info.Bytes();
        }
    }
    // Entries are merged into the preset's xdata; an address given again overwrites only the bytes
    // it covers.
    if (node.Has("xdata")) {
        const Node xdata = node.Child("xdata");
        if (!xdata.Raw().is_object()) xdata.Fail("expected an object of address: bytes");
        for (const auto& [key, unused] : xdata.Raw().items()) {
            const Node entry = xdata.Child(key);
            const auto address = entry.NumberFromText(key, 0xFFFF);
            const auto bytes = entry.Bytes();
            // E.g. "0xFFFE": [1, 2, 3] fails, since 0xFFFE + 3 is 0x10001.
            if (address + bytes.size() > 0x10000) entry.Fail("runs past the end of the data memory");
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                p.xdata[static_cast<std::uint16_t>(address + i)] = bytes[i];
            }
        }
    }
    if (node.Has("vendorCommands")) p.vendorCommands = node.Child("vendorCommands").Flag();
    if (node.Has("unknownCommands")) {
        const std::string behaviour = node.Child("unknownCommands").Text();
        if (behaviour == "fail") p.unknownCommands = UnknownCommandBehaviour::Fail;
        else if (behaviour == "reject") p.unknownCommands = UnknownCommandBehaviour::Reject;
        else node.Child("unknownCommands").Fail("expected \"fail\" or \"reject\"");
    }
    if (node.Has("busyStatusReads")) p.busyStatusReads = ReadBusyCount(node.Child("busyStatusReads"));
    if (node.Has("romBusyReads")) p.romBusyReads = ReadBusyCount(node.Child("romBusyReads"));
    // Accepts only 0, 1 or 2.
    if (node.Has("parallelFlashPart")) p.parallelFlashPart = static_cast<int>(node.Child("parallelFlashPart").Number(2));
    if (node.Has("needsRomSwitch")) p.needsRomSwitch = node.Child("needsRomSwitch").Flag();
    if (node.Has("openError")) p.openError = ReadOpenError(node.Child("openError"));
    if (node.Has("rawIoDenied")) p.rawIoDenied = node.Child("rawIoDenied").Flag();
    if (node.Has("reattachDelayMs")) p.reattachDelayMs = static_cast<std::uint32_t>(node.Child("reattachDelayMs").Number(1U << 30));
    // ReadFlash charges its own array, so each device is charged once.
    if (!node.Has("flash")) budget.Charge(node, device.flashSize);
    NorFlash flash = node.Has("flash") ? ReadFlash(node.Child("flash"), device, files, budget)
                                       : NorFlash(device.flashSize);
    std::vector<Fault> faults;
    if (node.Has("faults")) {
        const Node list = node.Child("faults");
        if (!list.Raw().is_array()) list.Fail("expected an array");
        for (std::size_t i = 0; i < list.Raw().size(); ++i) faults.push_back(ReadFault(list.Element(i)));
    }
    const TimingModel timing =
        node.Has("timing") ? ReadTiming(node.Child("timing")) : TimingModel{};
    // The timing is copied; the rest is moved into the ParsedDevice.
    return {std::move(id), std::move(p), std::move(flash), std::move(faults), timing};
}

}  // namespace

void LoadScenarioText(const std::string& text, const std::string& source,
                      const std::filesystem::path& baseDirectory, EmulatedBus& bus,
                      const os::FileReader* flashFiles) {
    json document;
    try {
        // A JSON error is rethrown as a ScenarioError carrying the source name.
        document = json::parse(text);
    } catch (const json::exception& error) {  // also a number too large for a double
        throw ScenarioError(source + ": not valid JSON: " + error.what());
    }
    const Node root(document, "(top)", source);
    // "comment" is allowed at the top level and otherwise ignored.
    root.RequireObject({"devices", "comment"});
    if (!root.Has("devices") || !root.Child("devices").Raw().is_array()) {
        root.Fail("expected \"devices\": [ ... ]");
    }
    const Node devices = root.Child("devices");
    // Every device is read before any is added, so a bad file adds nothing. Ids are
    // unique on the whole bus, also across several scenarios.
    std::set<std::string> ids;
    for (const EmulatedDevice* device : bus.Devices()) {
        ids.insert(device->id);
    }
    // Default ids continue the bus's numbering, so a second scenario does not restart at dev0.
    const std::size_t firstIndex = bus.Devices().size();
    // One budget per load, shared by all devices of this scenario.
    LayoutBudget budget;
    std::vector<ParsedDevice> parsed;
    for (std::size_t i = 0; i < devices.Raw().size(); ++i) {
        parsed.push_back(ReadDevice(devices.Element(i), firstIndex + i,
                                    FlashFiles{flashFiles, baseDirectory}, ids, budget));
    }
    // Reached only when every device parsed; adding to the bus happens after all validation.
    for (ParsedDevice& device : parsed) {
        EmulatedDevice& added =
            bus.AddDevice(std::move(device.id), std::move(device.personality), std::move(device.flash));
        added.faults = std::move(device.faults);
        added.timing = device.timing;
    }
}

void LoadScenarioFile(const os::FileReader& reader, const std::filesystem::path& file,
                      EmulatedBus& bus) {
    // The text is read up to kLargestScenario bytes.
    const os::FileBytes read = reader.Read(file, kLargestScenario);
    if (!read.result) {
        throw ScenarioError(read.result.Reason() + " (the scenario cannot be read)");
    }
    // The file's path names it in messages, and its directory is the base for flash files, which
    // the same reader then reads.
    LoadScenarioText(std::string(read.bytes.begin(), read.bytes.end()), file.string(),
                     file.parent_path(), bus, &reader);
}

}  // namespace kxt::emulator
