// What the real kxtfw-helper keeps of root's powers while it serves requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "helper/Confinement.h"
#include "os/linux/HelperClient.h"

namespace kxt::helper {
namespace {

namespace protocol = os::linux_impl::helper_protocol;

// The capability sets and no-new-privileges flag of a process, from its status.
std::map<std::string, std::string> Powers(const std::string& pid) {
    std::map<std::string, std::string> powers;
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        const std::size_t colon = line.find(':');
        const std::string key = line.substr(0, colon);
        if (key.starts_with("Cap") || key == "NoNewPrivs") {
            powers[key] = line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    }
    return powers;
}

std::uint64_t Mask(const std::string& hex) {
    return std::stoull(hex, nullptr, 16);
}

std::uint64_t KeptMask() {
    std::uint64_t mask = 0;
    for (int capability : kKeptCapabilities) {
        mask |= std::uint64_t{1} << capability;
    }
    return mask;
}

// READ(10): refused by the helper's command check, so the reply proves that the
// helper reached its request loop without touching a device.
protocol::Request ForeignRead() {
    protocol::Request request;
    request.node = "/dev/sg1";
    request.commandBlock = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    request.dataInLength = 512;
    return request;
}

TEST(HelperConfinement, ServesWithNoNewPrivilegesAndOnlyTheCapabilitiesItNeeds) {
    const std::filesystem::path pidFile =
        std::filesystem::temp_directory_path() / ("kxtfw-helper-pid-" + std::to_string(::getpid()));
    os::linux_impl::HelperClient client(
        {"/bin/sh", "-c",
         "echo $$ > '" + pidFile.string() + "'; exec " KXT_HELPER_BINARY " --update"});
    ASSERT_EQ(client.Send(ForeignRead()).completion.errorCode, EINVAL);
    std::string pid;
    std::ifstream(pidFile) >> pid;
    std::filesystem::remove(pidFile);
    ASSERT_FALSE(pid.empty());

    const auto mine = Powers("self");
    const auto helpers = Powers(pid);
    ASSERT_TRUE(helpers.contains("CapEff")) << "no status for the helper, pid " << pid;
    const std::uint64_t expected = Mask(mine.at("CapPrm")) & KeptMask();
    EXPECT_EQ(Mask(helpers.at("CapEff")), expected);
    EXPECT_EQ(Mask(helpers.at("CapPrm")), expected);
    EXPECT_EQ(Mask(helpers.at("CapInh")), 0U);
    EXPECT_EQ(Mask(helpers.at("CapAmb")), 0U);
    EXPECT_EQ(helpers.at("NoNewPrivs"), "1");
    // Only a process that may change its bounding set (root here) narrows it.
    if ((Mask(mine.at("CapEff")) >> CAP_SETPCAP & 1U) != 0) {
        EXPECT_EQ(Mask(helpers.at("CapBnd")), Mask(mine.at("CapBnd")) & KeptMask());
    }
}

}  // namespace
}  // namespace kxt::helper
