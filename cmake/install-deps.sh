#!/usr/bin/env bash
# Installs the Debian packages that are missing; a machine that has them all installs nothing.
# Sourced by run.sh and test.sh with the package list as arguments.
zun_install_missing() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Instalando paquetes que faltan: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "Hace falta ser root (o sudo) para instalar: ${missing[*]}" >&2; return 1; }
    sudo="sudo"
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# What building the library and the application needs.
ZUN_BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libturbojpeg0-dev libheif-dev liblcms2-dev libpcre2-dev nlohmann-json3-dev libraw-dev zlib1g-dev libsqlite3-dev libicu-dev
  libopencv-dev libopencv-contrib-dev opencv-data
  libhwy-dev
  python3-opencv python3-numpy
  libcurl4-openssl-dev libssl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libgif-dev libblkid-dev
  qt6-base-dev qt6-translations-l10n
)
# What the tests and benchmarks need on top.
ZUN_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libimage-exiftool-perl locales python3-onnx openssl python3
  e2fsprogs
)
