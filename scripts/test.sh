#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with CTest.
# An optional argument picks a sanitizer build: asan or tsan.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-release}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$kind"
bash "$root/scripts/check-windows.sh"
cd "$root/build/$kind"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j 2
