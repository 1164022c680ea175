#!/usr/bin/env bash
# ./run.sh [FOLDER]: installs what is missing, builds optimised and starts Zunvera.
set -euo pipefail
cd "$(dirname "$0")"
source cmake/install-deps.sh
zun_install_missing "${ZUN_BUILD_PACKAGES[@]}" "${ZUN_TEST_PACKAGES[@]}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUN_TESTS=OFF >/dev/null
cmake --build build/release --target zunvera

# Without a display the window cannot open; Qt would stop with a long message of its own.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Zunvera: no hay pantalla (DISPLAY y WAYLAND_DISPLAY están vacías); para arrancar sin ventana visible: QT_QPA_PLATFORM=offscreen ./run.sh" >&2
  exit 1
fi
exec build/release/src/app/zunvera "$@"
