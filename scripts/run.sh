#!/usr/bin/env bash
# Installs what is missing, builds, and starts Dirkeep with the arguments
# given (for example a folder, or --analyze FOLDER).
# The working directory holds the settings file, the cache files and
# translations/; set DIRKEEP_WORKDIR to choose another one.
# Everything but the program's own output goes to standard error, so the
# summary of --analyze is alone on standard output.
set -euo pipefail
root="$(cd -- "$(dirname -- "$0")/.." && pwd)"
# Checked before anything is installed or built. An empty or relative
# folder would be the caller's ("-" even the folder the shell was in before).
if [[ -n "${DIRKEEP_WORKDIR+set}" ]]; then
  workdir="$DIRKEEP_WORKDIR"
elif [[ "${HOME:-}" == /* ]]; then
  workdir="$HOME/.local/share/Dirkeep"
else
  echo "run.sh: DIRKEEP_WORKDIR が設定されておらず、HOME も絶対パスではないため、作業フォルダが決まりません" >&2
  exit 2
fi
if [[ "$workdir" != /* ]]; then
  echo "run.sh: DIRKEEP_WORKDIR は絶対パスで指定してください: '$workdir'" >&2
  exit 2
fi
bash "$root/scripts/setup.sh" >&2
# The program alone (build/app): the test suites and benchmarks are built by
# scripts/test.sh (build/release), so a first start does not wait for them.
bash "$root/scripts/build.sh" app >&2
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
cd -- "$workdir"
exec "$root/build/app/main/Dirkeep" "${args[@]}"
