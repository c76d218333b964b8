// Fuzz target: the judging of a finished SG_IO call (os/linux/SgIoRequest.cpp).
// The input is what the kernel and a driver can leave in the header: the ioctl's
// return value and errno, the SCSI, host and driver statuses, the residual count,
// the sense bytes and how many of them were written, for a request built the way
// the pass-through builds it (any direction, data length and sense buffer).
//
// Besides crashes and sanitizer reports, a finding is a completion that says two
// things at once: completed with an error code (or failed without one), more bytes
// transferred than the request's data phase holds, a completion for a failed ioctl
// or despite a transport error, or sense data read from bytes the kernel did not
// write.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "os/linux/SgIoRequest.h"

namespace {

using kxt::os::DataDirection;
using kxt::os::ScsiCommand;
using kxt::os::ScsiCompletion;
using kxt::os::linux_impl::BuildSgIoHeader;
using kxt::os::linux_impl::InterpretSgIoResult;

// The longest data phase of the bridge's commands, with room beyond it.
constexpr std::size_t kLongestData = 70000;
constexpr unsigned kDriverErrorBits = 0x07;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

void CheckCompletion(const ScsiCompletion& completion, const sg_io_hdr_t& header, int ioctlResult,
                     std::span<const std::uint8_t> written) {
    if (completion.completed != (completion.errorCode == 0)) {
        Finding("a completion with an error code, or a failure without one");
    }
    if (ioctlResult != 0 && completion.completed) {
        Finding("a failed ioctl judged completed");
    }
    if (ioctlResult == 0 && completion.completed !=
                                (header.host_status == 0 &&
                                 (header.driver_status & kDriverErrorBits) == 0)) {
        Finding("a transport error judged completed, or a clean transfer judged failed");
    }
    if (completion.transferred < 0 ||
        static_cast<std::uint64_t>(completion.transferred) > header.dxfer_len) {
        Finding("more bytes transferred than the data phase holds");
    }
    if (written.empty() && completion.sense) {
        Finding("sense data judged from bytes the kernel did not write");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);

    // The request as the pass-through builds it.
    std::array<std::uint8_t, 12> cdb{};
    std::vector<std::uint8_t> buffer(input.ConsumeIntegralInRange<std::size_t>(0, kLongestData));
    std::vector<unsigned char> sense(input.ConsumeIntegralInRange<std::size_t>(0, 255));
    ScsiCommand command;
    command.cdb = cdb;
    command.direction = input.ConsumeBool() ? DataDirection::In : DataDirection::Out;
    if (command.direction == DataDirection::In) {
        command.dataIn = buffer;
    } else {
        command.dataOut = buffer;
    }
    command.timeoutSeconds = input.ConsumeIntegral<std::uint32_t>();
    sg_io_hdr_t header = BuildSgIoHeader(command, sense);

    // What came back.
    const int ioctlResult = input.ConsumeBool() ? 0 : input.ConsumeIntegral<int>();
    const int ioctlErrno = input.ConsumeIntegral<int>();
    header.status = input.ConsumeIntegral<unsigned char>();
    header.masked_status = input.ConsumeIntegral<unsigned char>();
    header.msg_status = input.ConsumeIntegral<unsigned char>();
    header.host_status = input.ConsumeIntegral<unsigned short>();
    header.driver_status = input.ConsumeIntegral<unsigned short>();
    header.resid = input.ConsumeIntegral<int>();
    header.duration = input.ConsumeIntegral<unsigned int>();
    header.info = input.ConsumeIntegral<unsigned int>();
    header.sb_len_wr = input.ConsumeIntegral<unsigned char>();
    const std::vector<std::uint8_t> senseBytes = input.ConsumeBytes<std::uint8_t>(sense.size());
    std::ranges::copy(senseBytes, sense.begin());

    const ScsiCompletion completion = InterpretSgIoResult(ioctlResult, ioctlErrno, header);
    const std::size_t written = std::min<std::size_t>(header.sb_len_wr, sense.size());
    CheckCompletion(completion, header, ioctlResult,
                    std::span<const std::uint8_t>(sense.data(), written));
    return 0;
}
