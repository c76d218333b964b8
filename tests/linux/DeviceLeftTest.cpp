// A failed request of a device that leaves says the device left the bus (ENODEV),
// whatever status the kernel gave it: against a mocked sysfs from which the
// device goes as the kernel takes an unplugged one away.
#include <fcntl.h>
#include <scsi/sg.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "os/linux/LinuxScsiPassThrough.h"
#include "tests/linux/MockSysfs.h"

namespace kxt::os::linux_impl {
namespace {

using std::chrono::milliseconds;

// A USB disk with an sg node: /dev/sg1 in front of sdb.
const testing::MockStorage kStorage{
    .usbDriver = "usb-storage", .host = 6, .block = "sdb", .blockMinor = 16, .sg = 1};

// Answers every SG_IO with a failure: the ioctl fails with `ioctlErrno`, or
// succeeds with `hostStatus`. `whileAnswering` runs first, on umockdev's worker
// thread while the request waits: the kernel removing the device meanwhile.
class FailingSgNode {
public:
    FailingSgNode(int ioctlErrno, unsigned hostStatus, std::function<void()> whileAnswering)
        : ioctlErrno_(ioctlErrno),
          hostStatus_(hostStatus),
          whileAnswering_(std::move(whileAnswering)),
          handler_(umockdev_ioctl_base_new()) {
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&FailingSgNode::HandleIoctl), this);
    }
    ~FailingSgNode() { g_object_unref(handler_); }
    FailingSgNode(const FailingSgNode&) = delete;
    FailingSgNode& operator=(const FailingSgNode&) = delete;

    UMockdevIoctlBase* Handler() const { return handler_; }

private:
    static gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        if (umockdev_ioctl_client_get_request(client) != SG_IO) {
            return FALSE;
        }
        return static_cast<FailingSgNode*>(self)->Answer(client) ? TRUE : FALSE;
    }

    bool Answer(UMockdevIoctlClient* client) {
        whileAnswering_();
        if (ioctlErrno_ != 0) {
            umockdev_ioctl_client_complete(client, -1, ioctlErrno_);
            return true;
        }
        UMockdevIoctlData* header = umockdev_ioctl_data_resolve(
            umockdev_ioctl_client_get_arg(client), 0, sizeof(sg_io_hdr_t), nullptr);
        if (header == nullptr) {
            return false;
        }
        sg_io_hdr_t answer;
        std::memcpy(&answer, header->data, sizeof answer);
        answer.status = 0;
        answer.host_status = static_cast<unsigned short>(hostStatus_);
        answer.driver_status = 0;
        answer.resid = static_cast<int>(answer.dxfer_len);
        std::memcpy(header->data, &answer, sizeof answer);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(header);
        return true;
    }

    int ioctlErrno_;
    unsigned hostStatus_;
    std::function<void()> whileAnswering_;
    UMockdevIoctlBase* handler_;
};

// How the device goes, if it does.
enum class Leaving {
    Stays,
    SgDeviceGoes,            // from sysfs, with its node
    SgDeviceGoesFromSysfs,   // its node still there
    NodeGoes,                // its device still in sysfs
    ScsiDeviceCancelled,     // its sysfs `state` is "cancel": being deleted
    SgDeviceGoesAfterwards,  // only after the request has come back
};

struct LeavingCase {
    const char* name;
    int ioctlErrno;       // 0: the ioctl succeeds, with the host status
    unsigned hostStatus;  // DID_ABORT 0x05, DID_ERROR 0x07, DID_TIME_OUT 0x03 ...
    Leaving leaving;
    int reported;  // the errno the request reports
};

class DeviceLeftTest : public ::testing::TestWithParam<LeavingCase> {
protected:
    void SetUp() override {
        if (!testing::PreloadActive()) {
            GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0 (run it through ctest)";
        }
        sysfs_ = std::make_unique<testing::MockSysfs>();
        sysfs_->Add(kStorage);
    }

    void Leave(Leaving leaving) {
        switch (leaving) {
            case Leaving::Stays:
                return;
            case Leaving::SgDeviceGoes:
            case Leaving::SgDeviceGoesAfterwards:
                sysfs_->Remove(testing::MockSysfs::SgDevicePath(kStorage));
                return;
            case Leaving::SgDeviceGoesFromSysfs:
                sysfs_->RemoveFromSysfs(testing::MockSysfs::SgDevicePath(kStorage));
                return;
            case Leaving::NodeGoes:
                sysfs_->RemoveNode("sg1");
                return;
            case Leaving::ScsiDeviceCancelled:
                sysfs_->SetAttribute(testing::MockSysfs::ScsiDevicePath(kStorage), "state",
                                     "cancel");
                return;
        }
    }

    // Lets /dev/sg1 fail every request as `FailingSgNode` does.
    void FailEveryRequest(int ioctlErrno, unsigned hostStatus,
                          std::function<void()> whileAnswering) {
        node_ = std::make_unique<FailingSgNode>(ioctlErrno, hostStatus, std::move(whileAnswering));
        sysfs_->Attach("sg1", node_->Handler());
    }

    // One INQUIRY through the pass-through, which records its pauses instead of
    // taking them; `onPause` runs at each.
    ScsiCompletion Inquire(const std::function<void()>& onPause) {
        LinuxScsiPassThrough scsi([](const char* path, int flags) { return ::open(path, flags); },
                                  [&](milliseconds pause) {
                                      pauses_.push_back(pause);
                                      onPause();
                                  });
        OpenResult opened = scsi.Open("/dev/sg1", ShareMode::Exclusive);
        EXPECT_NE(opened.handle, nullptr) << std::strerror(opened.errorCode);
        if (opened.handle == nullptr) {
            return {};
        }
        const std::array<std::uint8_t, 6> inquiry{0x12, 0, 0, 0, 36, 0};
        std::array<std::uint8_t, 36> reply{};
        ScsiCompletion completion = opened.handle->Submit(
            {.cdb = inquiry, .direction = DataDirection::In, .dataIn = reply, .timeoutSeconds = 5});
        return completion;  // the node is closed before the testbed goes
    }

    milliseconds Paused() const {
        milliseconds total{0};
        for (const milliseconds pause : pauses_) total += pause;
        return total;
    }

    std::vector<milliseconds> pauses_;
    // The handler outlives the testbed.
    std::unique_ptr<FailingSgNode> node_;
    std::unique_ptr<testing::MockSysfs> sysfs_;
};

TEST_P(DeviceLeftTest, ReportsTheDeviceLeftOnlyWhenItIsGone) {
    const LeavingCase& leaving = GetParam();
    const bool goesWhileAnswering =
        leaving.leaving != Leaving::SgDeviceGoesAfterwards && leaving.leaving != Leaving::Stays;
    FailEveryRequest(leaving.ioctlErrno, leaving.hostStatus, [this, goesWhileAnswering, &leaving] {
        if (goesWhileAnswering)
            Leave(leaving.leaving);
    });
    const ScsiCompletion completion = Inquire([&] {
        if (leaving.leaving == Leaving::SgDeviceGoesAfterwards && pauses_.size() == 1) {
            Leave(leaving.leaving);
        }
    });

    EXPECT_FALSE(completion.completed);
    EXPECT_EQ(completion.errorCode, leaving.reported)
        << std::strerror(completion.errorCode) << ", expected " << std::strerror(leaving.reported);
    if (goesWhileAnswering) {
        EXPECT_TRUE(pauses_.empty()) << "waited for a device that was gone already";
    }
    if (leaving.leaving == Leaving::SgDeviceGoesAfterwards) {
        EXPECT_EQ(pauses_.size(), 1U) << "looked on after the device had gone";
    }
    if (leaving.leaving == Leaving::Stays) {
        // It looks again for a while, and not for long.
        EXPECT_GT(Paused(), milliseconds(0));
        EXPECT_LE(Paused(), milliseconds(1000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    KernelStatuses, DeviceLeftTest,
    ::testing::Values(LeavingCase{"ErrorAsTheSgDeviceGoes", 0, 0x07, Leaving::SgDeviceGoes, ENODEV},
                      LeavingCase{"ErrorAsTheSgDeviceLeavesSysfs", 0, 0x07,
                                  Leaving::SgDeviceGoesFromSysfs, ENODEV},
                      LeavingCase{"AbortAsTheNodeGoes", 0, 0x05, Leaving::NodeGoes, ENODEV},
                      LeavingCase{"ErrorOfACancelledScsiDevice", 0, 0x07,
                                  Leaving::ScsiDeviceCancelled, ENODEV},
                      LeavingCase{"FailedIoctlBeforeTheDeviceGoes", EIO, 0,
                                  Leaving::SgDeviceGoesAfterwards, ENODEV},
                      LeavingCase{"ErrorOfADeviceThatStays", 0, 0x07, Leaving::Stays, EIO},
                      LeavingCase{"TimeoutOfADeviceThatStays", 0, 0x03, Leaving::Stays, ETIMEDOUT}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A request the device answered is its answer, whatever happens to the device
// afterwards: nothing is looked up, nothing waited for.
TEST_F(DeviceLeftTest, AnAnsweredRequestIsNeverJudgedByTheDevicesPresence) {
    FailEveryRequest(0, 0x00, [this] { Leave(Leaving::SgDeviceGoes); });
    const ScsiCompletion completion = Inquire([] {});

    EXPECT_TRUE(completion.completed);
    EXPECT_EQ(completion.errorCode, 0);
    EXPECT_TRUE(pauses_.empty());
}

}  // namespace
}  // namespace kxt::os::linux_impl
