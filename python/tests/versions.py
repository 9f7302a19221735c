"""The versions this build defines, read from their one definition in the C++ sources."""
import pathlib
import re

_ROOT = pathlib.Path(__file__).resolve().parents[2]


def _version(header, *names):
    text = (_ROOT / header).read_text()
    numbers = [re.search(rf"\b{name} = (\d+);", text).group(1) for name in names]
    return ".".join(numbers)


API_VERSION = _version("src/halcyn_core/include/halcyn_core/version.h",
                       "kMajor", "kMinor", "kPatch")
CONTRACT_VERSION = _version(
    "src/tarsel_interface_contract/include/tarsel_interface_contract/contract_version.h",
    "kContractMajor", "kContractMinor", "kContractPatch")
