"""The main job, shown without hardware: versions and a configuration round trip."""
import json
import os
import tempfile

import halcyn_api


def main() -> None:
    halcyn_api.init_halcyn_logging()
    print(f"halcyn_api {halcyn_api.api_version()} "
          f"(interface contract {halcyn_api.interface_contract_version()})")
    if hasattr(halcyn_api, "TarselConfig"):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "config.json")
            with open(path, "w") as f:
                json.dump({"receiver": {"batch_size": 64},
                           "bounds": {"range_max": 120.0},
                           "stream_transport": "multicast"}, f)
            config = halcyn_api.TarselConfig.from_json(path)
            print("Loaded configuration:")
            print(repr(config))


if __name__ == "__main__":
    main()
