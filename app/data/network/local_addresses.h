#pragma once

#include "data/network/network_module.h"

namespace vellumby::local_addresses {

// Whether `address` reaches this computer or a network that is not the public internet: the
// unspecified and loopback addresses, private networks (10/8, 172.16/12, 192.168/16, the
// carrier-grade 100.64/10, IPv6 unique-local fc00::/7 and the old site-local fec0::/10),
// link-local addresses (169.254/16, fe80::/10, where cloud machines answer with their
// credentials), multicast, broadcast and reserved ranges (0/8, 240/4). An IPv4 address inside
// IPv6 (mapped ::ffff:0:0/96, compatible ::/96, translated 64:ff9b::/96) counts as itself.
bool isLocal(const IpAddress& address);

}  // namespace vellumby::local_addresses
