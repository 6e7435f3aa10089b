#!/usr/bin/env bash
# The test command: installs what is needed, configures the AddressSanitizer +
# UndefinedBehaviorSanitizer build, builds it and runs the whole suite.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
build=${VELMORA_TEST_BUILD_DIR:-$here/build-test}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# No test may reach the real logind or power anything off.
export VELMORA_POWER=fake
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$build/no-system-bus
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
