#!/usr/bin/env bash
# The main job: installs what is needed, builds the release program and runs it
# with the arguments given.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
build=${VELMORA_BUILD_DIR:-$here/build-release}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
prog="$build/Velmora/velmora"
if [ ! -x "$prog" ]; then
  echo "run: the program velmora is not built yet; nothing to run" >&2
  exit 1
fi
# The preview filter is a plug-in the program finds through its registration.
"$build/velmora-regsvr" "$build/libvidpeek.so" >/dev/null
exec "$prog" "$@"
