/*
 * Waits for a device that stopped answering to answer again, and says where. AwaitComeback asks
 * INQUIRY at the old path each round; given an expected identity, it also looks for one newly
 * attached interface that answers as that identity. It sleeps between rounds until the deadline.
 * Callers take the ListedInterfaces snapshot before the interruption and pass it as `known`.
 */
#include "device/Comeback.h"

#include <algorithm>
#include <string>

#include "device/VendorCommands.h"

namespace kxt::device {
namespace {

std::optional<EnclosureIdentity> AskIdentity(os::Platform& p, const os::DevicePath& path) {
    EnclosureIdentity identity;
    // An INQUIRY that does not succeed counts as no answer, whatever the reason.
    if (!Inquiry(p, path, identity.inquiry)) {
        return std::nullopt;
    }
    return identity;
}

bool Answers(os::Platform& p, const os::DevicePath& path, const EnclosureIdentity& expected) {
    const auto answered = AskIdentity(p, path);
    return answered && *answered == expected;
}

// The one interface that appeared since `known` was listed and answers as
// `identity`; nothing when none does, or when two do and neither can be told to be
// the device.
std::optional<os::DevicePath> ReattachedAs(os::Platform& p, const EnclosureIdentity& identity,
                                           std::span<const os::DevicePath> known) {
    std::optional<os::DevicePath> found;
    for (const os::DevicePath& listed : ListedInterfaces(p)) {
        // Interfaces listed before the wait are skipped unasked, so only a node that appeared
        // since can be taken for the moved device.
        if (std::ranges::find(known, listed) != known.end() || !Answers(p, listed, identity)) {
            continue;
        }
        // A second new interface answering alike leaves it unclear which is the device, so none is
        // chosen.
        if (found) {
            return std::nullopt;
        }
        found = listed;
    }
    return found;
}

}  // namespace

bool operator==(const EnclosureIdentity& a, const EnclosureIdentity& b) {
    // Compares the half-open byte range [from, to) of both INQUIRY buffers.
    const auto same = [&](std::size_t from, std::size_t to) {
        return std::equal(a.inquiry.begin() + static_cast<std::ptrdiff_t>(from),
                          a.inquiry.begin() + static_cast<std::ptrdiff_t>(to),
                          b.inquiry.begin() + static_cast<std::ptrdiff_t>(from));
    };
    // Bytes 8..31 and 36..39 must match; bytes 0..7 and the revision text 32..35 are not compared.
    return same(EnclosureIdentity::kVendorOffset, EnclosureIdentity::kRevisionOffset) &&
           same(EnclosureIdentity::kChipCodeOffset, EnclosureIdentity::kInquiryLength);
}

std::vector<os::DevicePath> ListedInterfaces(os::Platform& p) {
    std::vector<os::DevicePath> listed = p.Interfaces().List(os::InterfaceKind::Disk);
    std::ranges::copy(p.Interfaces().List(os::InterfaceKind::Cdrom), std::back_inserter(listed));
    return listed;
}

Comeback AwaitComeback(os::Platform& p, const os::DevicePath& path,
                       const std::optional<EnclosureIdentity>& identity,
                       std::span<const os::DevicePath> known) {
    // The deadline is fixed once and checked only after both asks. With 15 s and 500 ms polls that
    // gives about 31 rounds, fewer when the asks themselves take time.
    const auto deadline = p.Clock().Now() + kComebackLimit;
    while (true) {
        if (const auto answered = AskIdentity(p, path);
            answered && (!identity || *answered == *identity)) {
            return {os::Result::Success(), path, *answered};
        }
        if (identity) {
            if (const auto moved = ReattachedAs(p, *identity, known)) {
                return {os::Result::Success(), *moved, *identity};
            }
        }
        if (p.Clock().Now() >= deadline) {
            // The failure carries the expected identity, or an all-zero one when none was given.
            return {os::Result::Failure(os::FailureKind::DeviceGone,
                                        "the device did not answer again within " +
                                            std::to_string(kComebackLimit.count()) + " s"),
                    path, identity.value_or(EnclosureIdentity{})};
        }
        p.Clock().Sleep(kComebackPoll);
    }
}

}  // namespace kxt::device
