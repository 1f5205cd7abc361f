#!/usr/bin/env bash
# Installs every Debian and npm package Pellory needs to build, run and test. Safe to run again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

debs=(
  g++ cmake ninja-build pkg-config ccache make git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libsqlitecpp-dev sqlite3
  libssl-dev libspdlog-dev libfmt-dev zlib1g-dev libcurl4-openssl-dev libarchive-dev
  libxlsxwriter-dev libzip-dev libpugixml-dev libreoffice-calc-nogui python3
  chromium fonts-wqy-microhei poppler-utils wrk curl ca-certificates
)

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing Debian packages: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "Node.js 20 or later with npm is required for the front end, and was not found on PATH." >&2
  echo "Install Node.js 20+ (with npm), then run this again." >&2
  exit 1
fi
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "Node.js 20.19 or later is required for the front end build; found $(node --version)." >&2
  exit 1
fi

for dir in frontend tests/browser; do
  if [ -f "$root/$dir/package-lock.json" ]; then
    stamp="$root/$dir/node_modules/.lock-stamp"
    if ! cmp -s "$root/$dir/package-lock.json" "$stamp" 2>/dev/null; then
      (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
      cp "$root/$dir/package-lock.json" "$stamp"
    fi
  fi
done
