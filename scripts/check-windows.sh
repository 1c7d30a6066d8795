#!/usr/bin/env bash
# The Windows shell source cannot run here, but it must compile: check it
# with the MinGW-w64 cross compiler against the Qt 5 headers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
qt=/usr/include/x86_64-linux-gnu/qt5
for src in "$root"/main/src/support/*_win.cpp; do
  [ -e "$src" ] || continue
  x86_64-w64-mingw32-g++-posix -std=c++17 -fsyntax-only -Wall -Wextra -Wno-attributes \
    -DUNICODE -D_UNICODE -DQT_NO_FOREACH -DQT_NO_URL_CAST_FROM_STRING \
    -I"$root/main/src" -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtWidgets" \
    "$src"
  echo "windows syntax check: $(basename "$src") ok"
done
