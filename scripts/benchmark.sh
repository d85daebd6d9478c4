#!/usr/bin/env bash
# Builds the player and the start-up benchmark (Release, in build-bench/) and runs the
# benchmark: the player against WebKitGTK's MiniBrowser, each on private X displays, first
# starting up, then playing a 30 s H.264 stream through Media Source.
# Arguments go to the benchmark (--runs N, --idle-seconds S, --minibrowser PATH).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-packages.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
cmake --build build-bench -j"$(nproc)" --target tavrin_start_benchmark
# The playback stream, 1280 x 720 at 25 fps for 30 s, made once: it is too large to commit.
stream_dir=build-bench/bench/playback
if [[ ! -s "$stream_dir/clip-frag.mp4" ]]; then
  bash tests/fixtures/media/make_playback_media.sh "$stream_dir" 30 1280x720 busy
fi
# A session bus of its own, ended with the run: without one, GIO autolaunches a bus for every
# program started, and those buses outlive the runs.
exec dbus-run-session -- build-bench/bench/tavrin_start_benchmark "$@"
