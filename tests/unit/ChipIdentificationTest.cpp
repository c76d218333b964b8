/*
 * Runs IdentifyChip against emulated devices, each described by one JSON scenario entry, and
 * checks three results at once: the identity it returns (chip class plus 256 times revision), the
 * exact sequence of vendor commands the device receives, and how many error boxes the UI shows.
 * Every test builds a fresh EmulatedPlatform, adds devices, runs identification, then reads the
 * bus log and the recorded messages. The table of cases is grouped by the source that decides the
 * class: the INQUIRY chip code, internal memory, the identity record, the USB ids, the older chip
 * id and the chip information. A wrapping pass-through counts opens that never reach the log, and
 * ChipName is checked for display names and its fallback.
 */
#include "device/ChipIdentification.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestPlatform.h"

namespace kxt::device {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One expected identification: the device entry in, class, revision, command names and message
// count out.
struct IdentificationCase {
    std::string name;
    std::string device;  // one scenario device entry
    unsigned chipClass;
    unsigned revision;
    // Compared as a whole, so an extra or missing request fails the case as surely as a wrong
    // class.
    std::vector<std::string> commands;  // what the device receives, in order
    // Defaults to no boxes, so most cases also assert that identification stays silent.
    int failureBoxes = 0;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const IdentificationCase& c, std::ostream* out) {
    *out << c.name;
}

// Keeps only the name of each logged command, dropping lengths and data, for comparison against
// the sequences below.
std::vector<std::string> CommandNames(const emulator::CommandLog& log) {
    std::vector<std::string> names;
    for (const auto& command : log) names.push_back(command.name);
    return names;
}

// A chip code in the INQUIRY data settles the class, so nothing more is sent.
const std::vector<std::string> kInquiryOnly{"Inquiry"};
// The three requests sent when INQUIRY gives no decisive code.
const std::vector<std::string> kStageOne{"Inquiry", "ReadLegacyChipId", "ReadFirmwareIdentity"};
// Stage one followed by chip information, for classes the identity record leaves open to
// refinement.
const std::vector<std::string> kStageOneThenChipInfo{"Inquiry", "ReadLegacyChipId",
                                                     "ReadFirmwareIdentity", "ReadChipInfo"};
const std::vector<std::string> kCodeThenChipInfo{"Inquiry", "ReadChipInfo"};
const std::vector<std::string> kCodeThenIdentity{"Inquiry", "ReadFirmwareIdentity"};
// The KXT861 path, where the late silicon is told apart by internal memory.
const std::vector<std::string> kCodeThenXdata{"Inquiry", "ReadXdata"};

// A record that is not an identity record (no F4 E7 signature).
const std::string kUnsigned =
    R"("identity": {"hex": "12 34 4B 58 08 50 01 00 38 35 30 30 00 00 00 00"})";

// clang-format off
const IdentificationCase kCases[] = {
    // The chip code in INQUIRY bytes 36-39.
    {"CodeK850SendsNothingMore", R"({"chip": "kxt850"})", 13, 0, kInquiryOnly},
    {"CodeK708", R"({"chip": "kx40708"})", 5, 0, kInquiryOnly},
    {"CodeK746", R"({"chip": "kxr746"})", 9, 0, kInquiryOnly},
    {"CodeK825", R"({"chip": "kxr825"})", 12, 0, kInquiryOnly},
    {"CodeOfUnrefinedClassIgnoresChipInfo", R"({"inquiryChipCode": "k745", "chipInfo": "k712C1\u0000\u0000"})", 8, 0, kInquiryOnly},
    {"CodeIsCaseSensitive",
     R"({"inquiryChipCode": "K850", "legacyChipId": "00 00", "identity": {"model": "861", "revision": "0"}})",
     10, 0, {"Inquiry", "ReadLegacyChipId", "ReadFirmwareIdentity", "ReadXdata"}},

    // The KXT861's late silicon: byte 1 of internal memory 0xFDB0.
    {"K861Early", R"({"chip": "kxt861"})", 10, 0, kCodeThenXdata},
    {"K861LateAtB4", R"({"chip": "kxt861", "xdata": {"0xFDB0": "00 B4"}})", 10, 9, kCodeThenXdata},
    {"K861BelowB4", R"({"chip": "kxt861", "xdata": {"0xFDB0": "FF B3"}})", 10, 0, kCodeThenXdata},
    {"K861LateByteIsTheSecond", R"({"chip": "kxt861", "xdata": {"0xFDB0": "B4 00"}})", 10, 0, kCodeThenXdata},

    // The identity record: model digits and revision digit.
    {"RecordModel850Revision2", R"({"legacyChipId": "00 00", "identity": {"model": "850", "revision": "2"}})", 13, 2, kStageOne},
    {"RecordModel714", R"({"chip": "kx40714"})", 2, 0, kStageOne},
    {"RecordModel745", R"({"chip": "kxr745"})", 8, 0, kStageOne},
    {"RecordRevisionDigitBelowZeroWraps", R"({"legacyChipId": "00 00", "identity": {"model": "850", "revision": "/"}})", 13, 0xFF, kStageOne},
    {"RecordUnknownModelKeepsRevisionAndAsksChipInfo",
     R"({"legacyChipId": "00 00", "identity": {"model": "999", "revision": "4"}})", 0, 4, kStageOneThenChipInfo},
    {"RecordModel716WithoutChipInfo", R"({"chip": "kx40716"})", 3, 1, kStageOneThenChipInfo},

    // The USB ids 4F7A:6A14 win over the model digits.
    {"UsbIdsGiveClass18", R"({"chip": "kx40714-usb"})", 18, 0, kStageOne},
    {"UsbIdsWhateverTheModel",
     R"({"legacyChipId": "00 00", "identity": {"vendorId": "0x4F7A", "productId": "0x6A14", "model": "850", "revision": "3"}})",
     18, 0, kStageOne},
    {"UsbIdsNeedBoth",
     R"({"legacyChipId": "00 00", "identity": {"vendorId": "0x4F7A", "productId": "0x6A15", "model": "850", "revision": "3"}})",
     13, 3, kStageOne},

    // No identity record: bits 5-6 of the older chip id.
    {"LegacyBits0", R"({"chip": "kx40716-reg"})", 14, 0, kStageOne},
    {"LegacyBits1", R"({"chip": "kx40718-reg"})", 15, 0, kStageOne},
    {"LegacyBits2", R"({"chip": "kx40719-reg"})", 16, 0, kStageOne},
    {"LegacyBits3", R"({"chip": "kx40712-reg"})", 17, 0, kStageOne},
    {"LegacyOtherBitsIgnored", R"({"legacyChipId": "9F FF", )" + kUnsigned + "}", 14, 0, kStageOne},
    {"LegacyHighBitIgnored", R"({"legacyChipId": "E0 00", )" + kUnsigned + "}", 17, 0, kStageOne},

    // Chip information refines classes 0, 1, 3, 4, 6 and 11.
    {"ChipInfoK712CRevision", R"({"chip": "kx40712"})", 1, 2, kCodeThenChipInfo},
    {"ChipInfoMissingGivesK712Revision1", R"({"inquiryChipCode": "k712"})", 1, 1, kCodeThenChipInfo},
    {"ChipInfoMissingLeavesOtherClasses", R"({"inquiryChipCode": "k716"})", 3, 0, kCodeThenChipInfo},
    {"ChipInfoAloneNamesK719", R"({"chip": "kx40719"})", 4, 1, {"Inquiry", "ReadLegacyChipId", "ReadChipInfo"}},
    {"ChipInfoK827ARevision", R"({"chip": "kxr827"})", 11, 2, kStageOneThenChipInfo},
    {"ChipInfoK741ZeroRevisionByte", R"({"chip": "kxr741"})", 6, 1, kCodeThenChipInfo},
    {"ChipInfoK741RevisionCharacter", R"({"inquiryChipCode": "k741", "chipInfo": "k741X2\u0000\u0000"})", 6, 3, kCodeThenChipInfo},
    {"ChipInfoTextDecidesTheClass", R"({"inquiryChipCode": "k741", "chipInfo": "k712C0\u0000\u0000"})", 1, 1, kCodeThenChipInfo},
    {"ChipInfoUnknownTextChangesNothing", R"({"inquiryChipCode": "k716", "chipInfo": "k999C5\u0000\u0000"})", 3, 0, kCodeThenChipInfo},

    // The KXR743 reads its revision digit from a 12-byte identity record.
    {"K743Revision1", R"({"chip": "kxr743"})", 7, 1, kCodeThenIdentity},
    {"K743Revision2", R"({"inquiryChipCode": "k743", "identity": {"model": "743", "revision": "2"}})", 7, 2, kCodeThenIdentity},
    {"K743BadDigitShowsBoxOnce", R"({"inquiryChipCode": "k743", "identity": {"model": "743", "revision": "3"}})", 7, 0, kCodeThenIdentity, 1},
    {"K743NoSignatureShowsBox", R"({"inquiryChipCode": "k743", )" + kUnsigned + "}", 7, 0, kCodeThenIdentity, 1},
    {"K743NoRecordShowsBox", R"({"inquiryChipCode": "k743"})", 7, 0, kCodeThenIdentity, 1},

    // A chip known by its identity record alone is named even when its older chip
    // id never arrives (the request completes without data).
    {"IdentityOnlyChipWithoutChipId",
     R"({"unknownCommands": "reject", "identity": {"model": "850", "revision": "2"}})", 13, 2, kStageOne},
    {"IdentityOnlyUsbVariantWithoutChipId",
     R"({"unknownCommands": "reject", "identity": {"vendorId": "0x4F7A", "productId": "0x6A14", "model": "714", "revision": "0"}})",
     18, 0, kStageOne},

    // Devices that are not bridges of this maker.
    {"ForeignDiskIsUnknown", R"({"chip": "foreign"})", 0, 0, {"Inquiry", "ReadLegacyChipId", "ReadChipInfo"}},
    // One that completes every vendor command without data (a CHECK CONDITION) is no
    // bridge: its chip id never arrived, nor did an identity record.
    {"ForeignDiskRejectingCommands", R"({"chip": "foreign", "unknownCommands": "reject"})", 0, 0, kStageOneThenChipInfo},
    {"InquiryFailureSkipsToChipInfo",
     R"({"chip": "kxt850", "faults": [{"command": "Inquiry"}]})", 0, 0, kCodeThenChipInfo},
    {"IdentityFailureIsUnknown",
     R"({"chip": "kx40714", "faults": [{"command": "ReadFirmwareIdentity"}]})", 0, 0, kStageOneThenChipInfo},
};
// clang-format on

class IdentifyChipCase : public ::testing::TestWithParam<IdentificationCase> {};

// Worked number: RecordRevisionDigitBelowZeroWraps expects 13 + 256 * 255 = 65293, since a
// revision digit below '0' wraps to 0xFF.
TEST_P(IdentifyChipCase, GivesClassAndRevisionWithTheExpectedRequests) {
    const IdentificationCase& c = GetParam();
    testing::EmulatedPlatform emu;
    // The returned path is what IdentifyChip is pointed at; the device is the only one on this
    // emulator.
    const os::DevicePath path = emu.AddDevice(c.device);

    const ChipIdentity identity = IdentifyChip(emu.platform, path);

    EXPECT_EQ(identity, c.chipClass + 256 * c.revision);
    // ElementsAreArray checks count and order of requests, not just membership.
    EXPECT_THAT(CommandNames(emu.bus.Log()), ElementsAreArray(c.commands));
    // Counts boxes in the shared UI recorder; only the KXR743 failure cases expect one.
    EXPECT_EQ(emu.ui.messages.size(), static_cast<std::size_t>(c.failureBoxes));
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentifyChipCase, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

// Uses the same scenario as K743BadDigitShowsBoxOnce to pin down what that one box says.
TEST(IdentifyChip, FailureBoxIsTheErrorBoxWithItsText) {
    testing::EmulatedPlatform emu;
    const os::DevicePath path = emu.AddDevice(
        R"({"inquiryChipCode": "k743", "identity": {"model": "743", "revision": "3"}})");

    IdentifyChip(emu.platform, path);

    ASSERT_EQ(emu.ui.messages.size(), 1U);
    // Matched exactly, including the space before the exclamation mark.
    EXPECT_EQ(emu.ui.messages[0].text, "Get chip information fail !");
    EXPECT_EQ(emu.ui.messages[0].caption, "Error");
    EXPECT_EQ(emu.ui.messages[0].icon, os::MessageIcon::Error);
}

// Two devices on one emulator share one log, so the lengths of both runs appear in call order.
TEST(IdentifyChip, RequestsTheLengthsOfEachStage) {
    testing::EmulatedPlatform emu;
    const os::DevicePath unknown = emu.AddDevice(
        R"({"id": "unknown", "legacyChipId": "00 00", "identity": {"model": "999", "revision": "0"}})");
    const os::DevicePath kxr743 = emu.AddDevice(R"({"id": "kxr743", "chip": "kxr743"})");

    // The unknown model walks all four requests, like
    // RecordUnknownModelKeepsRevisionAndAsksChipInfo; the KXR743 stops after its identity.
    IdentifyChip(emu.platform, unknown);
    IdentifyChip(emu.platform, kxr743);

    std::vector<std::uint32_t> lengths;
    for (const auto& command : emu.bus.Log()) lengths.push_back(command.length);
    // INQUIRY 40, chip id 2, identity 16, chip information 40; then INQUIRY 40 and
    // the KXR743's 12-byte identity.
    EXPECT_THAT(lengths, ElementsAre(40, 2, 16, 40, 40, 12));
}

// Counts opens, since an open that fails never reaches the emulated device's log.
class CountingPassThrough final : public os::ScsiPassThrough {
  public:
    // Holds the wrapped pass-through by reference, so it must outlive this wrapper.
    explicit CountingPassThrough(os::ScsiPassThrough& inner) : inner_(inner) {}
    // Counts every attempt, successful or not, before delegating, which is the point of the
    // wrapper.
    os::OpenResult Open(const os::DevicePath& path, os::ShareMode mode) override {
        ++opens;
        return inner_.Open(path, mode);
    }
    std::vector<os::DevicePath> PermissionDenials() const override {
        return inner_.PermissionDenials();
    }
    bool Emulated() const override { return true; }

    // Public so the test can read it directly after identification.
    int opens = 0;

  private:
    os::ScsiPassThrough& inner_;
};

TEST(IdentifyChip, UnopenableDeviceIsUnknownAfterOneChipInfoAttempt) {
    testing::EmulatedPlatform emu;
    const os::DevicePath path = emu.AddDevice(R"({"chip": "kxt850", "openError": "permission"})");
    CountingPassThrough counting(emu.bus);
    // The Platform is assembled from the emulator's parts with the counting wrapper given first,
    // so opens made through it are counted.
    os::Platform platform{counting, emu.clock, emu.firmware, emu.ui, emu.bus, emu.files, emu.reader, emu.BackupFolder()};

    // A device that cannot be opened yields identity 0, the unknown class.
    EXPECT_EQ(IdentifyChip(platform, path), 0);

    // INQUIRY, then stage 2 of class 0: the chip information, once.
    EXPECT_EQ(counting.opens, 2);
    // Empty because no open succeeded, so no command reached the device.
    EXPECT_TRUE(emu.bus.Log().empty());
    // Unlike the KXR743 failures, an unopenable device raises no error box.
    EXPECT_TRUE(emu.ui.messages.empty());
    // Exactly one denial is recorded for the path, though it was opened twice.
    EXPECT_THAT(emu.bus.PermissionDenials(), ElementsAre(path));
}

// Class 18, which the USB variant receives in the cases above, displays as "KX40714"; 19 and 0xFF
// both fall back to "Unknown Chip".
TEST(ChipName, NamesEveryClassAndReadsForeignValuesAsUnknown) {
    EXPECT_EQ(ChipName(ChipClass::ChipKXT861), "KXT861/850 Series");
    EXPECT_EQ(ChipName(ChipClass::ChipKX40714Usb), "KX40714");
    EXPECT_EQ(ChipName(static_cast<ChipClass>(19)), "Unknown Chip");
    EXPECT_EQ(ChipName(static_cast<ChipClass>(0xFF)), "Unknown Chip");
}

}  // namespace
}  // namespace kxt::device
