#!/usr/bin/env bash
# Installs, builds for release and starts Pellory on its defaults (port 8010, data/ beside the program).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build/release" --target pellory
exec "$root/build/release/pellory" "$@"
