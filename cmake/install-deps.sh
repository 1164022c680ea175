#!/usr/bin/env bash
# Installs the Debian packages that are missing; a machine that has them all installs nothing.
# Sourced by run.sh and test.sh with the package list as arguments.

# How long apt may be busy with another program (on a fresh Debian the automatic updates run
# for minutes after the first boot) before the installation gives up, in seconds.
ZUN_APT_WAIT=${ZUN_APT_WAIT:-1200}
# The locks apt and dpkg take: the package database, the frontend, the package lists and the
# downloaded archives. Overridden only by the installer's own test.
ZUN_APT_LOCKS=${ZUN_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}

# The process holding one of the locks, as "name (proceso pid)"; nothing when all are free.
# apt and dpkg take POSIX locks, which the kernel lists in /proc/locks as major:minor:inode of
# the locked file, major and minor in hexadecimal.
zun_apt_holder() {
  local lock file pid
  for lock in $ZUN_APT_LOCKS; do
    file=$(stat -L -c '%Hd %Ld %i' "$lock" 2>/dev/null) || continue
    # shellcheck disable=SC2086 # three numbers
    file=$(printf '%02x:%02x:%s' $file)
    pid=$(awk -v file="$file" '$2 != "->" && $6 == file { print $5; exit }' /proc/locks 2>/dev/null)
    if [ -n "$pid" ] && [ "$pid" != "$$" ]; then
      if [ -r "/proc/$pid/comm" ]; then
        echo "$(cat "/proc/$pid/comm") (proceso $pid)"
      else
        echo "otro proceso"
      fi
      return 0
    fi
  done
  return 0
}

# A wait of $1 seconds as the photographer reads it: "1 minuto", "20 minutos", "45 segundos"
# (whole minutes from a minute on, rounded to the nearest).
zun_wait_text() {
  local seconds=$1
  if [ "$seconds" -lt 60 ]; then
    [ "$seconds" -eq 1 ] && echo "1 segundo" || echo "$seconds segundos"
    return 0
  fi
  local minutes=$(((seconds + 30) / 60))
  [ "$minutes" -eq 1 ] && echo "1 minuto" || echo "$minutes minutos"
}

# Waits while another program holds apt's locks, saying so once; false when it still holds
# them after ZUN_APT_WAIT seconds.
zun_wait_for_apt() {
  local holder said=""
  while holder=$(zun_apt_holder) && [ -n "$holder" ]; do
    if [ -z "$said" ]; then
      echo "Otro programa está usando apt: $holder. Espero a que termine (hasta $(zun_wait_text "$ZUN_APT_WAIT"))…"
      said=1
    fi
    if [ "$SECONDS" -ge "$zun_apt_deadline" ]; then
      echo "apt sigue ocupado por $holder después de $(zun_wait_text "$ZUN_APT_WAIT"); probá de nuevo cuando termine." >&2
      return 1
    fi
    sleep 2
  done
  [ -n "$said" ] && echo "apt quedó libre; sigo con la instalación."
  return 0
}

# Runs one apt-get command once apt is free. apt-get itself waits for the dpkg lock
# (DPkg::Lock::Timeout), but not for the lock of the package lists that "update" takes: a
# command that failed while another program took a lock meanwhile is tried again.
zun_apt_get() {
  while :; do
    zun_wait_for_apt || return 1
    $zun_sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$ZUN_APT_WAIT" "$@" && return 0
    local status=$?
    [ -n "$(zun_apt_holder)" ] && [ "$SECONDS" -lt "$zun_apt_deadline" ] || return $status
  done
}

zun_install_missing() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Instalando paquetes que faltan: ${missing[*]}"
  zun_sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "Hace falta ser root (o sudo) para instalar: ${missing[*]}" >&2; return 1; }
    zun_sudo="sudo"
  fi
  zun_apt_deadline=$((SECONDS + ZUN_APT_WAIT))
  zun_apt_get update -q || return 1
  zun_apt_get install -y -q "${missing[@]}"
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
