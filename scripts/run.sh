#!/usr/bin/env bash
# Installs what is missing, builds, and starts Dirkeep with the arguments
# given (for example a folder, or --analyze FOLDER).
# The working directory holds the settings file, the cache files and
# translations/; set DIRKEEP_WORKDIR to choose another one.
# Everything but the program's own output goes to standard error, so the
# summary of --analyze is alone on standard output.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" >&2
bash "$root/scripts/build.sh" release >&2
workdir="${DIRKEEP_WORKDIR:-$HOME/.local/share/Dirkeep}"
bash "$root/scripts/prepare-workdir.sh" "$workdir" >&2
echo "Dirkeep working directory: $workdir" >&2
# A relative folder means the one the script was started from.
args=()
for arg in "$@"; do
  if [[ "$arg" != -* && "$arg" != /* && -e "$arg" ]]; then
    arg="$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")"
  fi
  args+=("$arg")
done
cd "$workdir"
exec "$root/build/release/main/Dirkeep" "${args[@]}"
