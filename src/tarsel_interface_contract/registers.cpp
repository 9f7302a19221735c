/*
 * Looks up descriptors by an exact, case-sensitive match on both block and name; a result points
 * into the compile-time table itself, so it stays valid for the program's life and the caller must
 * not free it.
 */
#include "tarsel_interface_contract/registers.h"

#include <algorithm>

namespace halcyn::contract {

const RegisterDescriptor* find_register(std::string_view block, std::string_view name) {
    const auto it = std::find_if(kRegisterTable.begin(), kRegisterTable.end(),
                                 [&](const auto& r) { return r.block == block && r.name == name; });
    return it == kRegisterTable.end() ? nullptr : &*it;
}

const RamDescriptor* find_ram(std::string_view block, std::string_view name) {
    const auto it = std::find_if(kWhiteningFilterWeights.begin(), kWhiteningFilterWeights.end(),
                                 [&](const auto& r) { return r.block == block && r.name == name; });
    return it == kWhiteningFilterWeights.end() ? nullptr : &*it;
}

}  // namespace halcyn::contract
