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
# Without a display nobody can answer a window: it runs offscreen, and every
# question gets its logged safe answer. Values the caller set are kept.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
  export VELMORA_UNATTENDED="${VELMORA_UNATTENDED:-1}"
fi
# The program's exit status is the script's: 0 when the Build succeeded.
exec "$prog" "$@"
