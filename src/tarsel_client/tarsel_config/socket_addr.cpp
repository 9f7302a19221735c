/*
 * Judges the text by parsing alone: it is split at a colon into host and port, the host goes to
 * inet_pton and the port to from_chars, and both must be accepted. A leading bracket selects the
 * IPv6 path, and anything else is tried as IPv4. No name is looked up.
 */
#include "socket_addr.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <string>

namespace halcyn::config {
namespace {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_port(std::string_view text) {
    if (!all_digits(text)) return false;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // 65536 overflows the 16-bit port, which from_chars reports through ec.
    return ec == std::errc() && end == text.data() + text.size();
}

// inet_pton accepts only the strict forms: four decimal octets without leading zeros for
// IPv4, and the textual IPv6 forms (including embedded IPv4) for IPv6.
bool is_address(int family, std::string_view text) {
    unsigned char buffer[16];
    // inet_pton needs a terminated string, which a view does not promise.
    const std::string copy(text);
    return inet_pton(family, copy.c_str(), buffer) == 1;
}

}  // namespace

bool is_ip_socket_address(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        // For "[::1]:80" close is 4, so the host is the 3 characters from index 1 and the port
        // starts at index 6.
        std::string_view host = text.substr(1, close - 1);
        if (const auto percent = host.find('%'); percent != std::string_view::npos) {
            std::string_view scope = host.substr(percent + 1);
            std::uint32_t scope_id = 0;
            auto [end, ec] = std::from_chars(scope.data(), scope.data() + scope.size(), scope_id);
            if (!all_digits(scope) || ec != std::errc() || end != scope.data() + scope.size())
                return false;
            host = host.substr(0, percent);
        }
        return is_address(AF_INET6, host) && is_port(text.substr(close + 2));
    }
    // An unbracketed "::1:80" splits at its last colon, and "::1" then fails as IPv4.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    return is_address(AF_INET, text.substr(0, colon)) && is_port(text.substr(colon + 1));
}

}  // namespace halcyn::config
