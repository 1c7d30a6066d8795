#!/usr/bin/env bash
# Builds the Debian package dirkeep_<version>_<arch>.deb with CPack from an
# optimised build without tests or benchmarks (build/package) and leaves it
# in build/package. Install it with: apt-get install ./build/package/dirkeep_*.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build/package"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DDIRKEEP_BUILD_TESTS=OFF -DDIRKEEP_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/dirkeep_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/dirkeep_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
echo "package: $deb"
