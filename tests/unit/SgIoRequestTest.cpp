/*
 * Checks the Linux SG_IO layer in two parts. The first is the pure functions BuildSgIoHeader and
 * InterpretSgIoResult, fed with hand-built commands and sg_io_hdr_t values. The second is
 * LinuxScsiPassThrough with an injected open function, so open flags, errno results and recorded
 * permission denials can be checked without a device. The header tests cover direction, buffer and
 * sense pointers, and the timeout conversion. The result tests map ioctl failures, host and driver
 * statuses, residue and sense data onto a ScsiCompletion.
 */
#include "os/linux/SgIoRequest.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "device/PassThrough.h"
#include "os/linux/LinuxScsiPassThrough.h"

namespace kxt::os::linux_impl {
namespace {

// 12 bytes with the last seven zero. The header must point at this very array and give a command
// length of 12.
constexpr std::array<std::uint8_t, 12> kCdb{0xDF, 0x10, 0x00, 0x10, 0x00};

struct HeaderCase {
    const char* name;
    DataDirection direction;
    std::size_t length;
    int expectedDirection;
};

class SgIoHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SgIoHeader, CarriesDirectionBufferLengthsAndTimeoutInMilliseconds) {
    std::array<std::uint8_t, 64> data{};
    std::array<unsigned char, 32> sense{};
    ScsiCommand command;
    command.cdb = kCdb;
    command.direction = GetParam().direction;
    // Only the span that matches the direction is set, so the header must take its buffer from
    // that one.
    if (command.direction == DataDirection::In) {
        command.dataIn = std::span(data).first(GetParam().length);
    } else {
        command.dataOut = std::span<const std::uint8_t>(data).first(GetParam().length);
    }
    command.timeoutSeconds = 20;

    const sg_io_hdr_t header = BuildSgIoHeader(command, sense);

    EXPECT_EQ(header.interface_id, 'S');
    EXPECT_EQ(header.dxfer_direction, GetParam().expectedDirection);
    EXPECT_EQ(header.cmdp, kCdb.data());
    EXPECT_EQ(header.cmd_len, 12);
    EXPECT_EQ(header.dxfer_len, GetParam().length);
    // A zero-length transfer must give a null data pointer and SG_DXFER_NONE, whichever direction
    // the command names.
    EXPECT_EQ(header.dxferp, GetParam().length == 0 ? nullptr : static_cast<void*>(data.data()));
    EXPECT_EQ(header.sbp, sense.data());
    EXPECT_EQ(header.mx_sb_len, 32);
    // 20 seconds becomes 20000 milliseconds.
    EXPECT_EQ(header.timeout, 20000U);
}

INSTANTIATE_TEST_SUITE_P(Directions, SgIoHeader,
                         ::testing::Values(HeaderCase{"In", DataDirection::In, 64, SG_DXFER_FROM_DEV},
                                           HeaderCase{"Out", DataDirection::Out, 64, SG_DXFER_TO_DEV},
                                           HeaderCase{"InNone", DataDirection::In, 0, SG_DXFER_NONE},
                                           HeaderCase{"OutNone", DataDirection::Out, 0, SG_DXFER_NONE}),
                         [](const auto& test) { return std::string(test.param.name); });

struct ResultCase {
    const char* name;
    int ioctlResult;
    int ioctlErrno;
    unsigned char status;
    unsigned short hostStatus;
    unsigned short driverStatus;
    int resid;
    bool completed;
    int errorCode;
    std::int32_t transferred;
};

class SgIoResult : public ::testing::TestWithParam<ResultCase> {};

// With dxfer_len 16, the transferred count is 16 minus resid, kept from going negative. A resid of
// 4 gives 12, and 40 gives 0. The count and status are checked only when the ioctl returned 0.
TEST_P(SgIoResult, CompletedUnlessTheIoctlOrTheTransportFailed) {
    sg_io_hdr_t header{};
    header.dxfer_len = 16;
    header.status = GetParam().status;
    header.host_status = GetParam().hostStatus;
    header.driver_status = GetParam().driverStatus;
    header.resid = GetParam().resid;
    const ScsiCompletion completion =
        InterpretSgIoResult(GetParam().ioctlResult, GetParam().ioctlErrno, header);
    EXPECT_EQ(completion.completed, GetParam().completed);
    EXPECT_EQ(completion.errorCode, GetParam().errorCode);
    if (GetParam().ioctlResult == 0) {
        EXPECT_EQ(completion.transferred, GetParam().transferred);
        EXPECT_EQ(completion.scsiStatus, GetParam().status);
    }
}

// An ioctl failure passes its errno through. A host status takes precedence over a driver status,
// and an unknown host code gives EIO. Driver status 8 with CHECK CONDITION still counts as
// completed, while 0x0E with CHECK CONDITION is expected to give ETIMEDOUT.
INSTANTIATE_TEST_SUITE_P(
    Results, SgIoResult,
    ::testing::Values(
        ResultCase{"Good", 0, 0, 0, 0, 0, 0, true, 0, 16},
        // A rejected vendor command: CHECK CONDITION with sense attached is still completed.
        ResultCase{"CheckConditionWithSense", 0, 0, 2, 0, 8, 16, true, 0, 0},
        ResultCase{"ShortTransfer", 0, 0, 0, 0, 0, 4, true, 0, 12},
        ResultCase{"ResidBeyondTheRequest", 0, 0, 0, 0, 0, 40, true, 0, 0},
        // The host adapter's and the driver's statuses, as errno values.
        ResultCase{"HostError", 0, 0, 0, 0x07, 0, 16, false, EIO, 0},
        ResultCase{"HostNoConnect", 0, 0, 0, 0x01, 0, 16, false, ENODEV, 0},
        ResultCase{"HostBusBusy", 0, 0, 0, 0x02, 0, 16, false, EBUSY, 0},
        ResultCase{"HostTimeOut", 0, 0, 0, 0x03, 0, 16, false, ETIMEDOUT, 0},
        ResultCase{"HostBadTarget", 0, 0, 0, 0x04, 0, 16, false, ENODEV, 0},
        ResultCase{"HostAbort", 0, 0, 0, 0x05, 0, 16, false, ECANCELED, 0},
        ResultCase{"HostTransportFailfast", 0, 0, 0, 0x0F, 0, 16, false, ENODEV, 0},
        ResultCase{"HostUnknownCode", 0, 0, 0, 0x7F, 0, 16, false, EIO, 0},
        ResultCase{"HostWinsOverDriver", 0, 0, 0, 0x03, 0x01, 16, false, ETIMEDOUT, 0},
        ResultCase{"DriverBusy", 0, 0, 0, 0, 0x01, 16, false, EBUSY, 0},
        ResultCase{"DriverError", 0, 0, 0, 0, 0x04, 16, false, EIO, 0},
        ResultCase{"DriverTimeout", 0, 0, 0, 0, 0x06, 16, false, ETIMEDOUT, 0},
        ResultCase{"DriverTimeoutWithSense", 0, 0, 2, 0, 0x0E, 16, false, ETIMEDOUT, 0},
        ResultCase{"IoctlRefusedWithoutRawIo", -1, EPERM, 0, 0, 0, 0, false, EPERM, 0},
        ResultCase{"IoctlFailed", -1, EIO, 0, 0, 0, 0, false, EIO, 0}),
    [](const auto& test) { return std::string(test.param.name); });

struct SenseCase {
    const char* name;
    std::vector<std::uint8_t> bytes;  // as the device wrote them
    std::optional<SenseCode> expected;
};

class SgIoSense : public ::testing::TestWithParam<SenseCase> {};

// The header mimics a CHECK CONDITION with the whole transfer left over, and sb_len_wr says how
// many sense bytes the device wrote.
TEST_P(SgIoSense, GivesKeyAscAndAscqOfEitherFormat) {
    std::array<unsigned char, 32> buffer{};
    std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), buffer.begin());
    sg_io_hdr_t header{};
    header.dxfer_len = 16;
    header.resid = 16;
    header.status = 2;
    header.driver_status = 8;
    header.sbp = buffer.data();
    header.mx_sb_len = static_cast<unsigned char>(buffer.size());
    header.sb_len_wr = static_cast<unsigned char>(GetParam().bytes.size());

    const ScsiCompletion completion = InterpretSgIoResult(0, 0, header);

    EXPECT_TRUE(completion.completed);
    EXPECT_EQ(completion.scsiStatus, kScsiStatusCheckCondition);
    EXPECT_EQ(completion.sense, GetParam().expected);
}

// The fixed format (0x70, 0x71, and 0xF1 with the valid bit) keeps the key in the low nibble of
// byte 2, so 0x23 gives 3. It keeps ASC and ASCQ at bytes 12 and 13, and those read as 0 when
// missing. The descriptor format (0x72, 0x73) keeps them at bytes 1 to 3 and needs all four bytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, SgIoSense,
    ::testing::Values(
        SenseCase{"FixedCurrent",
                  {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00},
                  SenseCode{5, 0x24, 0x00}},
        SenseCase{"FixedDeferredValidBit",
                  {0xF1, 0, 0x23, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0x01},
                  SenseCode{3, 0x3A, 0x01}},
        SenseCase{"FixedWithoutAdditionalBytes", {0x70, 0, 0x06}, SenseCode{6, 0, 0}},
        SenseCase{"DescriptorCurrent", {0x72, 0x05, 0x20, 0x00, 0, 0, 0, 0}, SenseCode{5, 0x20, 0x00}},
        SenseCase{"DescriptorDeferred", {0x73, 0x0B, 0x47, 0x03}, SenseCode{0x0B, 0x47, 0x03}},
        SenseCase{"DescriptorTooShort", {0x72, 0x05, 0x20}, std::nullopt},
        SenseCase{"VendorFormat", {0x7F, 0x05, 0x24, 0x00}, std::nullopt},
        SenseCase{"NoneWritten", {}, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LinuxScsiPassThrough, AnOpenRefusedForPermissionIsReportedAndTouchesNothing) {
    int seenFlags = 0;
    // The open function records the flags it was given and refuses with EACCES.
    LinuxScsiPassThrough scsi([&seenFlags](const char*, int flags) {
        seenFlags = flags;
        errno = EACCES;
        return -1;
    });
    std::array<std::uint8_t, 8> buffer{};
    // 0xEE marks the buffer, so any write after a failed open would show.
    buffer.fill(0xEE);
    const device::CommandBlock block{0x12};

    const device::Exchange in = device::PassThroughIn(scsi, "/dev/sg7", block, buffer, 20);
    EXPECT_FALSE(in.opened);
    EXPECT_EQ(device::Verdict(in).Kind(), FailureKind::PermissionDenied);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(seenFlags & O_EXCL, 0) << "data-in opens shared";
    // The refused path is recorded as a permission denial.
    EXPECT_EQ(scsi.PermissionDenials(), std::vector<DevicePath>{"/dev/sg7"});

    EXPECT_FALSE(device::PassThroughOut(scsi, "/dev/sg7", block, {}, 10).opened);
    EXPECT_NE(seenFlags & O_EXCL, 0) << "data-out opens exclusively";
}

// A CD-ROM's block node, or a write-protected disk's, refuses a read-write open
// with EROFS; the pass-through opens it read-only then, keeping the other flags,
// and the failure of that open is what counts.
TEST(LinuxScsiPassThrough, ABlockNodeThatRefusesWritingIsOpenedReadOnly) {
    struct Case {
        int readOnlyOpenError;  // 0: the read-only open succeeds
        bool opened;
        bool permissionDenied;
    };
    // Each case sets how the read-only retry turns out: success, a refusal for permission, or a
    // missing node.
    for (const Case& test : {Case{0, true, false}, Case{EACCES, false, true}, Case{ENOENT, false, false}}) {
        std::vector<int> seenFlags;
        LinuxScsiPassThrough scsi([&](const char*, int flags) {
            seenFlags.push_back(flags);
            // Any open that is not read-only fails with EROFS, which forces the read-only retry.
            if ((flags & O_ACCMODE) != O_RDONLY) {
                errno = EROFS;
                return -1;
            }
            if (test.readOnlyOpenError != 0) {
                errno = test.readOnlyOpenError;
                return -1;
            }
            return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        });
        const OpenResult result = scsi.Open("/dev/sr0", ShareMode::Exclusive);
        SCOPED_TRACE(test.readOnlyOpenError);
        EXPECT_EQ(result.handle != nullptr, test.opened);
        // The error reported is the retry's, so a successful retry gives 0, not EROFS.
        EXPECT_EQ(result.errorCode, test.readOnlyOpenError);
        ASSERT_EQ(seenFlags.size(), 2U);
        EXPECT_EQ(seenFlags[0] & O_ACCMODE, O_RDWR);
        EXPECT_EQ(seenFlags[1] & O_ACCMODE, O_RDONLY);
        // Only the access mode may change between the two opens.
        EXPECT_EQ(seenFlags[1] & ~O_ACCMODE, seenFlags[0] & ~O_ACCMODE) << "exclusive and non-blocking still";
        // Only an EACCES on the retry counts as a permission denial.
        EXPECT_EQ(scsi.PermissionDenials().size(), test.permissionDenied ? 1U : 0U);
    }
}

TEST(LinuxScsiPassThrough, AFileIsNoScsiNode) {
    // The kernel answers SG_IO on a file (or a node of another kind) with ENOTTY.
    LinuxScsiPassThrough scsi([](const char*, int) { return ::open("/proc/self/exe", O_RDONLY); });
    std::array<std::uint8_t, 40> buffer{};
    const Result verdict =
        device::Verdict(device::PassThroughIn(scsi, "/tmp/flash.bin", device::CommandBlock{0x12}, buffer, 20));
    EXPECT_NE(verdict.Reason().find("not a SCSI generic node"), std::string::npos) << verdict.Reason();
}

TEST(LinuxScsiPassThrough, AMissingDeviceIsNotAPermissionProblem) {
    LinuxScsiPassThrough scsi([](const char*, int) {
        errno = ENOENT;
        return -1;
    });
    // A missing node returns its errno and no handle, and is not recorded as a permission denial.
    const OpenResult result = scsi.Open("/dev/sg9", ShareMode::Shared);
    EXPECT_EQ(result.handle, nullptr);
    EXPECT_EQ(result.errorCode, ENOENT);
    EXPECT_TRUE(scsi.PermissionDenials().empty());
}

}  // namespace
}  // namespace kxt::os::linux_impl
