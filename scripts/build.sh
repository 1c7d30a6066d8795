#!/usr/bin/env bash
# Configures and builds Dirkeep into build/<kind> (kind: release, asan, tsan,
# app). release, asan and tsan build everything: the program, the test suites
# and the benchmarks. app is the release build of the program alone (what
# scripts/run.sh starts), in a folder of its own, so neither build ever takes
# the other's options.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-release}"
# Given every time: CMake keeps options from the last configure, and a build
# folder configured by hand without the tests must get them back here.
all=(-DDIRKEEP_BUILD_TESTS=ON -DDIRKEEP_BUILD_BENCH=ON)
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "${all[@]}") ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DDIRKEEP_SANITIZE=address "${all[@]}") ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=Debug -DDIRKEEP_SANITIZE=thread "${all[@]}") ;;
  app)     args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIRKEEP_BUILD_TESTS=OFF -DDIRKEEP_BUILD_BENCH=OFF) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
build="$root/build/$kind"
cmake -S "$root" -B "$build" -G Ninja "${args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
