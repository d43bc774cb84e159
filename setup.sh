#!/usr/bin/env bash
# Installs what is missing from Debian's packages, builds Varnok, then either
# starts it on the demo survey ("run") or runs every test ("test").
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6-dev libgl-dev qt6-multimedia-dev
  libpcre2-dev libgdal-dev libshp-dev libproj-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  geographiclib-tools gpsbabel gdal-bin gpsd-clients
  netbase
  locales
  python3-pyftpdlib
  poppler-utils
  xvfb libxcb1-dev openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A decimal-comma locale, so the tests can show that number text ignores it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

JOBS=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"

case "${1:-run}" in
  run)
    # The demo survey beside the program replays recorded data: no instruments needed.
    exec ./build/bin/varnok autostart
    ;;
  test)
    export QT_QPA_PLATFORM=offscreen
    XDG_CONFIG_HOME=$(mktemp -d)
    export XDG_CONFIG_HOME
    trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
    ctest --test-dir build --output-on-failure -j "$JOBS"
    ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
