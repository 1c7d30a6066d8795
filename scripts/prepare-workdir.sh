#!/usr/bin/env bash
# Makes a working directory for Dirkeep: Qt's Japanese catalogues under
# translations/ (qt_ja.qm only points to qtbase_ja.qm and its siblings, so
# all of them are copied) and the development style sheet main/src/style.qss.
set -euo pipefail
root="$(cd -- "$(dirname -- "$0")/.." && pwd)"
workdir="${1:-}"
# A relative folder would land wherever the caller happens to be.
if [[ "$workdir" != /* ]]; then
  echo "prepare-workdir.sh: 作業フォルダは絶対パスで指定してください: '$workdir'" >&2
  exit 2
fi
mkdir -p -- "$workdir/translations" "$workdir/main/src"
for qm in /usr/share/qt5/translations/qt*_ja.qm; do
  [ -e "$qm" ] && cp -f -- "$qm" "$workdir/translations/"
done
cp -f -- "$root/main/src/style.qss" "$workdir/main/src/style.qss"
