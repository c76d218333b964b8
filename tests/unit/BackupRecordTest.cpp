// A backup's sidecar read back: every number read wide and refused, naming its
// field, when it is not a whole number in range; older sidecars stay readable.
#include "app/BackupRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kxt::app {
namespace {

using nlohmann::json;

// Fills every field with a value inside its range, so each test below can break exactly one field.
BackupRecord SoundRecord() {
    BackupRecord record;
    record.time = "2026-12-12T17:04:05Z";
    record.device = "/dev/sg1";
    record.usbVendor = 0x1234;
    record.usbProduct = 0x5678;
    record.chip = device::MakeChipIdentity(device::ChipClass::ChipKXT850, 2);
    record.chipName = "KXT850 Series";
    record.identity = "4B 58";
    record.flashKind = "block";
    record.flashType = "MXIC";
    // The part size agrees with length, a full 0x40000-byte read.
    record.part = PartSize{0x40000, PartSizeSource::Wrap};
    record.length = 0x40000;
    // 64 characters, the hex length of a SHA-256 digest.
    record.sha256 = std::string(64, 'a');
    record.program = "kxtfw 1.0";
    return record;
}

// The record as parsed JSON, so tests can overwrite or erase single members and dump it back to
// text.
json SoundDocument() {
    return json::parse(ToJson(SoundRecord()));
}

// Only the numeric fields and the part size are compared, since those are the ones read back
// through range checks.
TEST(BackupRecord, ReadsBackWhatItWrote) {
    std::string error;
    const auto record = RecordFromJson(ToJson(SoundRecord()), error);
    ASSERT_TRUE(record) << error;
    const BackupRecord sound = SoundRecord();
    EXPECT_EQ(record->chip, sound.chip);
    EXPECT_EQ(record->usbVendor, sound.usbVendor);
    EXPECT_EQ(record->usbProduct, sound.usbProduct);
    EXPECT_EQ(record->length, sound.length);
    ASSERT_TRUE(record->part);
    EXPECT_EQ(record->part->bytes, sound.part->bytes);
    EXPECT_EQ(record->part->source, sound.part->source);
}

// Both members must go together; the record then has no part size but keeps its length.
TEST(BackupRecord, AnEarlierSidecarWithoutThePartSizeIsRead) {
    json document = SoundDocument();
    document["flash"].erase("partSize");
    document["flash"].erase("partSizeFrom");
    std::string error;
    const auto record = RecordFromJson(document.dump(), error);
    ASSERT_TRUE(record) << error;
    EXPECT_FALSE(record->part);
    EXPECT_EQ(record->length, 0x40000U);
}

// Where the flash came from is kept; a sidecar of an earlier version, which says
// nothing of it, is a bridge's.
TEST(BackupRecord, KeepsWhatTheFlashWasReadFrom) {
    // Each origin must survive a write and read.
    for (const os::DeviceOrigin origin :
         {os::DeviceOrigin::Hardware, os::DeviceOrigin::Emulated, os::DeviceOrigin::Replayed}) {
        BackupRecord written = SoundRecord();
        written.origin = origin;
        std::string error;
        const auto record = RecordFromJson(ToJson(written), error);
        ASSERT_TRUE(record) << error;
        EXPECT_EQ(record->origin, origin) << OriginName(origin);
    }
    // SoundRecord leaves origin at its default, which is written as "device"; the kUnfit entry
    // OriginUnknown shows "hardware" is refused.
    EXPECT_EQ(SoundDocument()["origin"], "device");
    json earlier = SoundDocument();
    // A sidecar without origin is read as Hardware.
    earlier.erase("origin");
    std::string error;
    const auto record = RecordFromJson(earlier.dump(), error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->origin, os::DeviceOrigin::Hardware);
}

// One bad value: field is a JSON pointer into the sound document, value replaces what is there,
// and reason is a text the error must contain.
struct Unfit {
    const char* name;
    json::json_pointer field;
    json value;
    const char* reason;  // names the field
};

// Numbers are checked by value, not type: class and revision fit in 0..255, length and partSize in
// 1..0x1000000 (the edges accepted by SidecarEdge), and USB ids in 0..65535. Fractions, 1e30,
// UINT64_MAX, text, booleans and null are refused for length alike.
const std::vector<Unfit> kUnfit{
    {"ClassAboveAByte", json::json_pointer("/chip/class"), 269, R"("chip.class")"},
    {"ClassNegative", json::json_pointer("/chip/class"), -1, R"("chip.class")"},
    {"RevisionAboveAByte", json::json_pointer("/chip/revision"), 256, R"("chip.revision")"},
    {"LengthNegative", json::json_pointer("/length"), -1, R"("length")"},
    {"LengthZero", json::json_pointer("/length"), 0, R"("length")"},
    {"LengthBeyondTheLargestFlash", json::json_pointer("/length"), 0x1000001, R"("length")"},
    {"LengthLargestUnsigned", json::json_pointer("/length"), UINT64_MAX, R"("length")"},
    {"LengthFractional", json::json_pointer("/length"), 65536.5, R"("length")"},
    {"LengthHuge", json::json_pointer("/length"), 1e30, R"("length")"},
    {"LengthText", json::json_pointer("/length"), "65536", R"("length")"},
    {"LengthTrue", json::json_pointer("/length"), true, R"("length")"},
    {"LengthNull", json::json_pointer("/length"), nullptr, R"("length")"},
    {"VendorAboveSixteenBits", json::json_pointer("/usbIds/vendor"), 65536, R"("usbIds.vendor")"},
    {"ProductNegative", json::json_pointer("/usbIds/product"), -5, R"("usbIds.product")"},
    {"PartSizeZero", json::json_pointer("/flash/partSize"), 0, R"("flash.partSize")"},
    {"PartSizeBeyondTheAddressSpace", json::json_pointer("/flash/partSize"), 0x2000000,
     R"("flash.partSize")"},
    {"PartSizeFromUnknown", json::json_pointer("/flash/partSizeFrom"), "guess",
     R"("flash.partSizeFrom")"},
    {"PartSizeFromNumber", json::json_pointer("/flash/partSizeFrom"), 2, R"("flash.partSizeFrom")"},
    {"TimeNumber", json::json_pointer("/time"), 5, R"("time")"},
    {"ChipNotAnObject", json::json_pointer("/chip"), "KXT850", R"("chip")"},
    {"UsbIdsList", json::json_pointer("/usbIds"), json::array({1, 2}), R"("usbIds")"},
    {"OriginUnknown", json::json_pointer("/origin"), "hardware", R"("origin")"},
    {"OriginNumber", json::json_pointer("/origin"), 1, R"("origin")"},
};

class UnfitSidecar : public ::testing::TestWithParam<Unfit> {};

TEST_P(UnfitSidecar, IsRefusedNamingTheField) {
    json document = SoundDocument();
    // Assigning through a json_pointer replaces the member at that path, even with a value of
    // another type.
    document[GetParam().field] = GetParam().value;
    std::string error;
    EXPECT_FALSE(RecordFromJson(document.dump(), error));
    // The error must name the field in its quoted, dotted form such as "chip.class", not only
    // fail.
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Fields, UnfitSidecar, ::testing::ValuesIn(kUnfit),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(UnfitSidecar, AMissingFieldAndANonObjectAreNamed) {
    json document = SoundDocument();
    document["flash"].erase("kind");
    std::string error;
    EXPECT_FALSE(RecordFromJson(document.dump(), error));
    // A missing member has its own wording, distinct from an out-of-range one.
    EXPECT_NE(error.find(R"("flash.kind" is missing)"), std::string::npos) << error;
    // A document that parses but is not an object is refused before any field is read.
    EXPECT_FALSE(RecordFromJson("[1, 2]", error));
    EXPECT_NE(error.find("the sidecar must be an object"), std::string::npos) << error;
}

// The edges of every range are taken as they stand.
struct Edge {
    // A value at the very limit of its field's range, which must still be read.
    const char* name;
    json::json_pointer field;
    json value;
};

class SidecarEdge : public ::testing::TestWithParam<Edge> {};

TEST_P(SidecarEdge, IsTaken) {
    json document = SoundDocument();
    document[GetParam().field] = GetParam().value;
    std::string error;
    EXPECT_TRUE(RecordFromJson(document.dump(), error)) << error;
}

// Each limit matches a refusal in kUnfit one step beyond it; usbIds may be null, though a list in
// its place is refused.
INSTANTIATE_TEST_SUITE_P(
    Fields, SidecarEdge,
    ::testing::Values(Edge{"LargestLength", json::json_pointer("/length"), 0x1000000},
                      Edge{"SmallestLength", json::json_pointer("/length"), 1},
                      Edge{"LargestClass", json::json_pointer("/chip/class"), 255},
                      Edge{"LargestVendor", json::json_pointer("/usbIds/vendor"), 65535},
                      Edge{"LargestPart", json::json_pointer("/flash/partSize"), 0x1000000},
                      Edge{"NoUsbIds", json::json_pointer("/usbIds"), nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt::app
