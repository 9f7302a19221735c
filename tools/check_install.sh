#!/usr/bin/env bash
# `pip install .` of a clean copy of the sources into a new virtual environment, then the
# installed module must import, report its version and carry its type stub.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src-copy"
(cd "$repo" && git ls-files -z | xargs -0 -I{} cp --parents {} "$work/src-copy")
python3 -m venv "$work/venv"
"$work/venv/bin/pip" install -q "$work/src-copy"
cd "$work"
version=$("$work/venv/bin/python" -c "import halcyn_api; print(halcyn_api.api_version())")
expected=$("$work/venv/bin/python" -c "import importlib.metadata as m; print(m.version('halcyn-api'))")
package_dir=$("$work/venv/bin/python" -c "import halcyn_api, os; print(os.path.dirname(halcyn_api.__file__))")
test -f "$package_dir/__init__.pyi" && test -f "$package_dir/py.typed"
if [ "$version" != "$expected" ]; then
    echo "installed module reports $version, package metadata says $expected" >&2
    exit 1
fi
# The command-line tools come with it, the simulator inside their package.
"$work/venv/bin/halcyn" --help >/dev/null
sim=$("$work/venv/bin/python" -c "import halcyn, os; print(os.path.join(os.path.dirname(halcyn.__file__), 'bin', 'halcyn-sim'))")
"$sim" --help >/dev/null
echo "pip install . OK: halcyn_api $version"
