#!/usr/bin/env bash
# Installs the Debian packages Halvenor builds, tests and runs with, and the browser test's
# locked npm packages. Skips what is already present. Runs apt-get when root; otherwise prints
# the command to run.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libzip-dev libisal-dev libfast-float-dev libeigen3-dev
  libcairo2-dev libfreetype-dev zlib1g-dev fonts-dejavu-core fonts-droid-fallback libssl-dev
  libcpp-httplib-dev libkainjow-mustache-dev libspdlog-dev libcli11-dev
  python3 python3-numpy python3-pandas python3-sklearn python3-scipy python3-openpyxl python3-lxml python3-bs4 python3-html5lib
  poppler-utils qpdf
  libwebkit2gtk-4.1-dev xvfb x11-utils
  chromium
)
# The browser test runs on node; a node already on PATH (with its npm) is kept.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Halvenor needs these Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

# The browser test's packages, exactly as locked; skipped while node_modules matches the lock.
e2e="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e"
if [ -f "$e2e/package-lock.json" ] && ! cmp -s "$e2e/package-lock.json" "$e2e/node_modules/.installed-lock"; then
  (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$e2e/package-lock.json" "$e2e/node_modules/.installed-lock"
fi
