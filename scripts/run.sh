#!/usr/bin/env bash
# Installs what is missing, builds, and starts Dirkeep.
# The working directory holds the settings file, the cache files and
# translations/; set DIRKEEP_WORKDIR to choose another one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
workdir="${DIRKEEP_WORKDIR:-$HOME/.local/share/Dirkeep}"
bash "$root/scripts/prepare-workdir.sh" "$workdir"
echo "Dirkeep working directory: $workdir"
cd "$workdir"
exec "$root/build/release/main/Dirkeep" "$@"
