/*
 * Turns a Recording into an ordered JSON document and reads one back, checking every field as it
 * goes. Writing passes listings, requests, notices and the ending through small per-type
 * converters, with byte data in the ByteText forms. Reading parses the whole text and checks the
 * version. It then limits the total claimed size of all request data before unpacking any of it,
 * and only after that builds each listing, request and notice. The first field that is missing, of
 * the wrong type or out of range throws Unfit, naming a place such as "request 3" and the field.
 */
#include "recording/Recording.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "recording/ByteText.h"

namespace kxt::recording {
namespace {

using json = nlohmann::ordered_json;

// No single data phase of the program comes near this; a recording that claims more
// is refused rather than unpacked.
constexpr std::size_t kLargestData = 64U << 20U;

// Every reading failure is thrown as this type; callers catch it as std::runtime_error, as the
// header states.
struct Unfit : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Any kind other than Disk is written as "cdrom", and KindFromText reads back only these two
// words.
const char* KindName(os::InterfaceKind kind) {
    return kind == os::InterfaceKind::Disk ? "disk" : "cdrom";
}

// Writes the key, ASC and ASCQ in hex with slashes between them, ASC and ASCQ padded to two
// digits. Key 5, ASC 0x24 and ASCQ 0 give "5/24/00", which SenseFromText reads back.
std::string SenseText(const os::SenseCode& sense) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%X/%02X/%02X", sense.key, sense.asc, sense.ascq);
    return text.data();
}

json ListingToJson(const RecordedListing& listing) {
    json interfaces = json::array();
    for (const os::ListedInterface& interface : listing.interfaces) {
        interfaces.push_back({{"path", interface.path},
                              {"sysfsPath", interface.sysfsPath},
                              {"usbVendor", interface.usbVendor},
                              {"usbProduct", interface.usbProduct},
                              {"serial", interface.serial},
                              {"driver", interface.driver},
                              {"nodes", interface.nodes}});
    }
    return {{"kind", KindName(listing.kind)},
            {"afterRequests", listing.afterRequests},
            {"interfaces", std::move(interfaces)}};
}

// An open is written with its device under "open" and no command fields, and that key is what
// reading uses to tell the two kinds apart. A command's cdb is always written as hex, while
// dataOut and dataIn take whichever form BytesToText chooses. An absent sense becomes JSON null.
json RequestToJson(const RecordedRequest& request) {
    if (request.kind == RequestKind::Open) {
        return {{"open", request.device},
                {"mode", request.mode == os::ShareMode::Exclusive ? "exclusive" : "shared"},
                {"errno", request.completion.errorCode}};
    }
    const os::ScsiCompletion& completion = request.completion;
    return {{"device", request.device},
            {"name", request.name},
            {"cdb", HexText(request.cdb)},
            {"direction", request.direction == os::DataDirection::In ? "in" : "out"},
            {"length", request.length},
            {"timeoutSeconds", request.timeoutSeconds},
            {"dataOut", BytesToText(request.dataOut)},
            {"completed", completion.completed},
            {"errno", completion.errorCode},
            {"scsiStatus", completion.scsiStatus},
            {"sense", completion.sense ? json(SenseText(*completion.sense)) : json(nullptr)},
            {"transferred", completion.transferred},
            {"dataIn", BytesToText(request.dataIn)},
            {"milliseconds", request.milliseconds}};
}

// Reading: every field is checked for its type and range, so that a hand-edited or
// damaged file is refused with the field's name instead of replaying nonsense.
const json& Field(const json& object, std::string_view name, std::string_view where) {
    // The is_object test lets a list entry that is a number or text be refused by name rather than
    // looked into.
    if (!object.is_object() || !object.contains(name)) {
        throw Unfit(std::string(where) + ": \"" + std::string(name) + "\" is missing");
    }
    return object.at(std::string(name));
}

std::string Text(const json& object, std::string_view name, std::string_view where) {
    const json& value = Field(object, name, where);
    if (!value.is_string()) {
        throw Unfit(std::string(where) + ": \"" + std::string(name) + "\" is not a text");
    }
    return value.get<std::string>();
}

bool Flag(const json& object, std::string_view name, std::string_view where) {
    const json& value = Field(object, name, where);
    if (!value.is_boolean()) {
        throw Unfit(std::string(where) + ": \"" + std::string(name) + "\" is not true or false");
    }
    return value.get<bool>();
}

template <typename Number>
Number Whole(const json& object, std::string_view name, std::string_view where, Number lowest,
             Number highest) {
    const json& value = Field(object, name, where);
    // std::cmp_greater_equal and std::cmp_less_equal compare signed and unsigned values by their
    // true values, so -1 never passes as a huge unsigned number.
    const auto inRange = [&](auto number) {
        return std::cmp_greater_equal(number, lowest) && std::cmp_less_equal(number, highest);
    };
    // Unsigned JSON integers are tried first and signed ones second; a fraction, a boolean or text
    // fits neither branch. For example, afterRequests of -1 is signed, fails 0 ≤ -1, and throws
    // naming the range 0 to SIZE_MAX.
    if (value.is_number_unsigned() && inRange(value.get<std::uint64_t>())) {
        return static_cast<Number>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer() && !value.is_number_unsigned() &&
        inRange(value.get<std::int64_t>())) {
        return static_cast<Number>(value.get<std::int64_t>());
    }
    throw Unfit(std::string(where) + ": \"" + std::string(name) + "\" is not a whole number from " +
                std::to_string(lowest) + " to " + std::to_string(highest));
}

// Either byte-text form is accepted. A single field that unpacks to more than 64 MB is refused
// with the same message as malformed text.
std::vector<std::uint8_t> Bytes(const json& object, std::string_view name, std::string_view where) {
    const auto bytes = BytesFromText(Text(object, name, where), kLargestData);
    if (!bytes) {
        throw Unfit(std::string(where) + ": \"" + std::string(name) +
                    "\" is neither hex bytes nor packbits: data");
    }
    return *bytes;
}

const json& List(const json& object, std::string_view name, std::string_view where) {
    const json& value = Field(object, name, where);
    if (!value.is_array()) {
        throw Unfit(std::string(where) + ": \"" + std::string(name) + "\" is not a list");
    }
    return value;
}

os::SenseCode SenseFromText(const std::string& text, std::string_view where) {
    unsigned key = 0;
    unsigned asc = 0;
    unsigned ascq = 0;
    char end = 0;
    // A fourth match means something follows the third number, so only exactly three conversions
    // pass. The key must then fit one hex digit, and ASC and ASCQ one byte each.
    if (std::sscanf(text.c_str(), "%x/%x/%x%c", &key, &asc, &ascq, &end) != 3 || key > 0xF ||
        asc > 0xFF || ascq > 0xFF) {
        throw Unfit(std::string(where) + ": \"sense\" is not KEY/ASC/ASCQ in hex");
    }
    return {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(asc),
            static_cast<std::uint8_t>(ascq)};
}

os::InterfaceKind KindFromText(const std::string& text, std::string_view where) {
    if (text == "disk")
        return os::InterfaceKind::Disk;
    if (text == "cdrom")
        return os::InterfaceKind::Cdrom;
    throw Unfit(std::string(where) + ": \"kind\" is neither \"disk\" nor \"cdrom\"");
}

std::vector<std::string> Texts(const json& object, std::string_view name, std::string_view where) {
    std::vector<std::string> texts;
    for (const json& value : List(object, name, where)) {
        if (!value.is_string()) {
            throw Unfit(std::string(where) + ": \"" + std::string(name) + "\" holds a non-text");
        }
        texts.push_back(value.get<std::string>());
    }
    return texts;
}

// `where` names the listing, and the fields of each interface are reported as lying within it.
RecordedListing ListingFromJson(const json& object, const std::string& where) {
    RecordedListing listing;
    listing.kind = KindFromText(Text(object, "kind", where), where);
    listing.afterRequests = Whole<std::size_t>(object, "afterRequests", where, 0, SIZE_MAX);
    for (const json& entry : List(object, "interfaces", where)) {
        const std::string inner = where + ", an interface";
        os::ListedInterface interface;
        interface.path = Text(entry, "path", inner);
        interface.sysfsPath = Text(entry, "sysfsPath", inner);
        interface.usbVendor = Text(entry, "usbVendor", inner);
        interface.usbProduct = Text(entry, "usbProduct", inner);
        interface.serial = Text(entry, "serial", inner);
        interface.driver = Text(entry, "driver", inner);
        interface.nodes = Texts(entry, "nodes", inner);
        listing.interfaces.push_back(std::move(interface));
    }
    return listing;
}

RecordedRequest OpenFromJson(const json& object, const std::string& where) {
    RecordedRequest open;
    open.kind = RequestKind::Open;
    open.device = Text(object, "open", where);
    const std::string mode = Text(object, "mode", where);
    if (mode != "shared" && mode != "exclusive") {
        throw Unfit(where + ": \"mode\" is neither \"shared\" nor \"exclusive\"");
    }
    open.mode = mode == "exclusive" ? os::ShareMode::Exclusive : os::ShareMode::Shared;
    open.completion.errorCode = Whole<int>(object, "errno", where, 0, 4095);
    return open;
}

RecordedRequest CommandFromJson(const json& object, const std::string& where) {
    RecordedRequest command;
    command.device = Text(object, "device", where);
    command.name = Text(object, "name", where);
    command.cdb = Bytes(object, "cdb", where);
    const std::string direction = Text(object, "direction", where);
    if (direction != "in" && direction != "out") {
        throw Unfit(where + ": \"direction\" is neither \"in\" nor \"out\"");
    }
    command.direction = direction == "in" ? os::DataDirection::In : os::DataDirection::Out;
    // The length is bounded by the same 64 MB as any single data field.
    command.length = Whole<std::size_t>(object, "length", where, 0, kLargestData);
    command.timeoutSeconds = Whole<std::uint32_t>(object, "timeoutSeconds", where, 0, UINT32_MAX);
    command.dataOut = Bytes(object, "dataOut", where);
    os::ScsiCompletion& completion = command.completion;
    completion.completed = Flag(object, "completed", where);
    completion.errorCode = Whole<int>(object, "errno", where, 0, 4095);
    completion.scsiStatus = Whole<std::uint8_t>(object, "scsiStatus", where, 0, 0xFF);
    // JSON null means no sense was returned; any other value must be sense text.
    if (const json& sense = Field(object, "sense", where); !sense.is_null()) {
        completion.sense = SenseFromText(Text(object, "sense", where), where);
    }
    // The transferred count may be negative, so the full int32 range is allowed.
    completion.transferred =
        Whole<std::int32_t>(object, "transferred", where, INT32_MIN, INT32_MAX);
    command.dataIn = Bytes(object, "dataIn", where);
    command.milliseconds = Whole<std::int64_t>(object, "milliseconds", where, 0, INT32_MAX);
    // The buffer of the command's direction must hold exactly `length` bytes and the other buffer
    // must be empty, which matches how the pass-through records them. Direction "in" with length
    // 36 needs 36 bytes of dataIn and no dataOut.
    const bool dataFits = command.direction == os::DataDirection::In
                              ? command.dataIn.size() == command.length && command.dataOut.empty()
                              : command.dataOut.size() == command.length && command.dataIn.empty();
    if (!dataFits) {
        throw Unfit(where + ": its data does not fit its direction and length");
    }
    return command;
}

// The requests' data added up as they stand packed, before any is unpacked; data
// that is no byte text is left for the request's own reading to name.
void CheckDataBudget(const json& requests, std::size_t budget) {
    // The running total is checked after each field, so reading stops at the first field that
    // passes the budget. With the default 256 MB, two requests each claiming 200 MB of dataIn
    // reach 400 MB on the second request and throw, with none of that data unpacked.
    std::size_t total = 0;
    for (const json& request : requests) {
        if (!request.is_object()) {
            continue;
        }
        // Only text fields count. Their length comes from DecodedLength without unpacking, and
        // text in neither form adds nothing here.
        for (const char* field : {"cdb", "dataOut", "dataIn"}) {
            const auto found = request.find(field);
            if (found == request.end() || !found->is_string()) {
                continue;
            }
            const std::optional<std::size_t> length =
                DecodedLength(found->get_ref<const std::string&>());
            total += length.value_or(0);
            if (total > budget) {
                throw Unfit("the recording's data come to more than the " +
                            std::to_string(budget >> 20U) +
                            " MB a recording may hold (a few times the largest session); "
                            "it is not read");
            }
        }
    }
}

}  // namespace

std::string RecordingToText(const Recording& recording) {
    json listings = json::array();
    for (const RecordedListing& listing : recording.listings) {
        listings.push_back(ListingToJson(listing));
    }
    json requests = json::array();
    for (const RecordedRequest& request : recording.requests) {
        requests.push_back(RequestToJson(request));
    }
    json notices = json::array();
    for (const RecordedNotice& notice : recording.notices) {
        notices.push_back({{"afterRequests", notice.afterRequests}, {"code", notice.code}});
    }
    json ending = nullptr;
    if (recording.ending) {
        ending = {{"exitStatus", recording.ending->exitStatus},
                  {"standardOutput", recording.ending->standardOutput},
                  {"signal", recording.ending->signal}};
    }
    // ordered_json keeps the keys in the order written here, so the file reads from top to bottom:
    // the header fields, then listings, requests, notices and the ending.
    const json document = {
        {"kxtfwRecording", kRecordingVersion},  {"program", recording.program},
        {"versionText", recording.versionText}, {"standInImages", recording.standInImages},
        {"kernel", recording.kernel},           {"emulated", recording.emulated},
        {"serialsKept", recording.serialsKept}, {"command", recording.command},
        {"listings", std::move(listings)},      {"requests", std::move(requests)},
        {"notices", std::move(notices)},        {"ending", std::move(ending)}};
    // Replacement characters for bytes that are not UTF-8 in a serial or an output.
    return document.dump(1, ' ', false, json::error_handler_t::replace) + '\n';
}

Recording RecordingFromText(std::string_view text, std::size_t dataBudget) {
    // Parsing without exceptions yields a discarded value for bad JSON, which is turned into Unfit
    // so that every failure has one type.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        throw Unfit("not a JSON document");
    }
    const std::string top = "the recording";
    // The version is checked before any other field, so a document of another version is refused
    // with its version number rather than with whichever field changed.
    const int version = Whole<int>(document, "kxtfwRecording", top, 0, INT32_MAX);
    if (version != kRecordingVersion) {
        throw Unfit("a recording of version " + std::to_string(version) +
                    "; this program reads version " + std::to_string(kRecordingVersion));
    }
    Recording recording;
    recording.program = Text(document, "program", top);
    recording.versionText = Text(document, "versionText", top);
    recording.standInImages = Flag(document, "standInImages", top);
    recording.kernel = Text(document, "kernel", top);
    recording.emulated = Flag(document, "emulated", top);
    recording.serialsKept = Flag(document, "serialsKept", top);
    recording.command = Texts(document, "command", top);
    // The budget is checked on the raw request list before any listing or request is built, so no
    // data is unpacked from a recording that claims too much.
    CheckDataBudget(List(document, "requests", top), dataBudget);
    std::size_t index = 0;
    // Positions count from 1 in messages, as in "listing 1".
    for (const json& listing : List(document, "listings", top)) {
        recording.listings.push_back(
            ListingFromJson(listing, "listing " + std::to_string(++index)));
    }
    index = 0;
    for (const json& request : List(document, "requests", top)) {
        const std::string where = "request " + std::to_string(++index);
        // An object with an "open" key is read as an open. Anything else, including a non-object,
        // goes to CommandFromJson, whose first Field call refuses it by name.
        recording.requests.push_back(request.is_object() && request.contains("open")
                                         ? OpenFromJson(request, where)
                                         : CommandFromJson(request, where));
    }
    index = 0;
    for (const json& notice : List(document, "notices", top)) {
        const std::string where = "notice " + std::to_string(++index);
        recording.notices.push_back(
            {Whole<std::size_t>(notice, "afterRequests", where, 0, SIZE_MAX),
             Whole<std::uint32_t>(notice, "code", where, 0, UINT32_MAX)});
    }
    // A null ending leaves the optional empty. Otherwise all three of its fields are required, and
    // the exit status must be from 0 to 255.
    if (const json& ending = Field(document, "ending", top); !ending.is_null()) {
        recording.ending = RecordedEnding{Whole<int>(ending, "exitStatus", "the ending", 0, 255),
                                          Text(ending, "standardOutput", "the ending"),
                                          Text(ending, "signal", "the ending")};
    }
    return recording;
}

}  // namespace kxt::recording
