#!/usr/bin/env bash
# Builds the player (Release, in build/, without the tests) and its Debian package
# build/tavrin-tv_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-packages.sh Build Run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF
cmake --build build -j"$(nproc)"
(cd build && cpack -G DEB)
