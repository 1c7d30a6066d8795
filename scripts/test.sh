#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with CTest.
# An optional argument picks a sanitizer build: asan or tsan.
# Run as root, it then runs the analysis tests once more as an unprivileged
# user, where a folder without permissions really cannot be read.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-release}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$kind"
bash "$root/scripts/check-windows.sh"
cd "$root/build/$kind"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j 2

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  scratch="$(mktemp -d)"
  chmod 0777 "$scratch"
  trap 'rm -rf "$scratch"' EXIT
  # The sanitizers' suppressions as CTest gives them, copied for the same reason.
  install -m 0644 "$root/tests/tsan.supp" "$root/tests/lsan.supp" "$scratch/"
  for test in tst_folderscanner tst_filedb tst_unreadablefolders; do
    echo "as user nobody: $test"
    # A copy in the scratch folder: the clone may lie below a folder that
    # user nobody cannot enter.
    install -m 0755 "$root/build/$kind/tests/$test" "$scratch/$test"
    (cd "$scratch" && setpriv --reuid=65534 --regid=65534 --clear-groups \
      env HOME="$scratch" TMPDIR="$scratch" XDG_RUNTIME_DIR="$scratch" QT_QPA_PLATFORM=offscreen \
      LC_ALL=C.UTF-8 LANG=ja_JP.UTF-8 \
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$scratch/tsan.supp" \
      ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$scratch/lsan.supp print_suppressions=0" \
      UBSAN_OPTIONS=print_stacktrace=1 "$scratch/$test")
  done
fi
