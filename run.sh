#!/usr/bin/env bash
# ./run.sh [FOLDER]: installs what is missing, builds optimised and starts Zunvera.
set -euo pipefail
cd "$(dirname "$0")"
source cmake/install-deps.sh
zun_install_missing "${ZUN_BUILD_PACKAGES[@]}" "${ZUN_TEST_PACKAGES[@]}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUN_TESTS=OFF >/dev/null
cmake --build build/release

if [ -x build/release/src/app/zunvera ]; then
  exec build/release/src/app/zunvera "$@"
fi
echo "Zunvera: la biblioteca está compilada; la ventana de la aplicación todavía no existe."
