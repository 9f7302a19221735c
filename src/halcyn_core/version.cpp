/*
 * Turns a packed version into readable text, with a suffix chosen by the release tag.
 */
#include "halcyn_core/version.h"

#include <fmt/format.h>

namespace halcyn::version {

std::string text_of(const Packed& packed) {
    const char* suffix = "";
    // The shift drops the low four bits, so 0x12 and 0x10 both select tag 1.
    switch (packed[0] >> 4) {
        case 1:
            suffix = "-dev";
            break;
        case 2:
            suffix = "-alpha";
            break;
        case 3:
            suffix = "-beta";
            break;
        case 4:
            suffix = "-rc";
            break;
        case 6:
            suffix = "-deprecated";
            break;
        case 7:
            suffix = "-legacy";
            break;
        // Releases (tag 5) and unknown tags get no suffix.
        default:
            break;
    }
    return fmt::format("{}.{}.{}{}", packed[1], packed[2], packed[3], suffix);
}

std::string api_version_text() {
    return text_of(packed_api_version());
}

}  // namespace halcyn::version
