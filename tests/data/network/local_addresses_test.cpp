#include "data/network/local_addresses.h"

#include <gtest/gtest.h>

#include "data/network/network_module.h"

using namespace vellumby;

TEST(LocalAddressesTest, ThisComputerAndPrivateNetworksAreLocalThePublicInternetIsNot) {
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"0.0.0.0", true},
        {"0.1.2.3", true},
        {"10.0.0.1", true},
        {"100.64.0.1", true},
        {"100.127.255.255", true},
        {"169.254.169.254", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.168.1.1", true},
        {"224.0.0.1", true},
        {"239.255.255.250", true},
        {"240.0.0.1", true},
        {"255.255.255.255", true},
        {"::", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.0.0.1", true},
        {"::127.0.0.1", true},
        {"64:ff9b::a9fe:a9fe", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"fec0::1", true},
        {"fc00::1", true},
        {"fd12:3456::1", true},
        {"ff02::1", true},
        {"8.8.8.8", false},
        {"1.1.1.1", false},
        {"100.63.255.255", false},
        {"100.128.0.0", false},
        {"172.15.255.255", false},
        {"172.32.0.0", false},
        {"169.253.0.1", false},
        {"192.167.1.1", false},
        {"11.0.0.1", false},
        {"223.255.255.255", false},
        {"2001:4860:4860::8888", false},
        {"2a00:1450::1", false},
        {"::ffff:8.8.8.8", false},
        {"64:ff9b::808:808", false},
        {"fbff::1", false},
    };
    for (const auto& each : cases) {
        const std::optional<IpAddress> address =
            networkModule().parseAddress(QString::fromLatin1(each.address));
        ASSERT_TRUE(address) << each.address;
        EXPECT_EQ(local_addresses::isLocal(*address), each.local) << each.address;
    }
}
