/*
 * Decides from the leading bits of an address whether it falls in a listed range, with no lookup
 * and no state. IPv6 forms that carry an IPv4 address in their last four bytes are reduced to it
 * and judged by the IPv4 table. Other IPv6 addresses are compared with the IPv6 prefixes, and one
 * that matches nothing is not local.
 */
#include "data/network/local_addresses.h"

namespace vellumby::local_addresses {

namespace {

bool inRange(quint32 address, quint32 network, int prefixLength) {
    const quint32 mask = prefixLength == 0 ? 0 : ~quint32(0) << (32 - prefixLength);
    return (address & mask) == (network & mask);
}

bool isLocalIpv4(quint32 a) {
    return inRange(a, 0x00000000, 8) ||   // "this network", 0.0.0.0 included
           inRange(a, 0x0A000000, 8) ||   // 10/8
           inRange(a, 0x64400000, 10) ||  // 100.64/10
           inRange(a, 0x7F000000, 8) ||   // 127/8
           inRange(a, 0xA9FE0000, 16) ||  // 169.254/16
           inRange(a, 0xAC100000, 12) ||  // 172.16/12
           inRange(a, 0xC0A80000, 16) ||  // 192.168/16
           inRange(a, 0xE0000000, 4) ||   // multicast 224/4
           inRange(a, 0xF0000000, 4);     // reserved 240/4, broadcast included
}

quint32 lastFour(const std::array<quint8, 16>& bytes) {
    // The first byte is the highest: C0 A8 00 01 gives 0xC0A80001, as the IPv4 ranges are written.
    return quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 | quint32(bytes[14]) << 8 |
           quint32(bytes[15]);
}

bool startsWith(const std::array<quint8, 16>& bytes, std::initializer_list<quint8> prefix) {
    int i = 0;
    for (const quint8 byte : prefix)
        if (bytes[i++] != byte) return false;
    return true;
}

bool zerosUpTo(const std::array<quint8, 16>& bytes, int end) {
    for (int i = 0; i < end; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

bool isLocal(const IpAddress& address) {
    if (address.protocol == IpAddress::Protocol::ipv4) return isLocalIpv4(address.ipv4);
    const std::array<quint8, 16>& bytes = address.ipv6;
    // ::ffff:a.b.c.d, ::a.b.c.d (and :: and ::1, which are 0.0.0.0/8 there), 64:ff9b::a.b.c.d.
    if (zerosUpTo(bytes, 10) && bytes[10] == 0xFF && bytes[11] == 0xFF)
        return isLocalIpv4(lastFour(bytes));
    if (zerosUpTo(bytes, 12)) return isLocalIpv4(lastFour(bytes));
    if (startsWith(bytes, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0}))
        return isLocalIpv4(lastFour(bytes));
    // 0xFE drops the lowest bit, so fd00:: matches as well as fc00::.
    return (bytes[0] & 0xFE) == 0xFC ||                        // fc00::/7 unique local
           (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) ||  // fe80::/10 link-local
           (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0) ||  // fec0::/10 site-local
           bytes[0] == 0xFF;                                   // ff00::/8 multicast
}

}  // namespace vellumby::local_addresses
