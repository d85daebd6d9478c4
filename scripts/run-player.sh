#!/usr/bin/env bash
# Builds Tavrin TV (Release, in build/; the player alone, without the tests and the benchmark)
# and starts it on this desktop.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-packages.sh Build Run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF
cmake --build build -j"$(nproc)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run-player: no desktop to show the player on (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
  exit 1
fi
exec build/tavrin-tv "$@"
