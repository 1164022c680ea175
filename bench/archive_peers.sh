#!/bin/bash
# One interleaved round of the archive's verified copy of a generated job against its peers, each
# after `echo 3 > /proc/sys/vm/drop_caches` (needs root), all pinned to the same CPUs:
#   cp -r to both mirrors, sync, caches dropped, `sha256sum -c` in both;
#   the same with `hashdeep -j4` (audit mode against a list made from the source);
#   bench_archive copy --job to both mirrors;
#   dd direct rates on the same file system, for the device floor 2/R + 4/W + 4/R.
# usage: bench/archive_peers.sh WORKDIR CPUS FILES BENCH_ARCHIVE...  (each binary runs once)
set -euo pipefail
work=$(realpath -m "$1"); cpus=$2; files=$3; shift 3
benches=(); for b in "$@"; do benches+=("$(realpath "$b")"); done
bench=${benches[0]}
mkdir -p "$work"
export ZUN_ARCHIVO=$work/archivo.sqlite ZUN_DISCOS=$work/discos
job=$work/job
pin() { taskset -c "$cpus" "$@"; }
drop() { sync; echo 3 > /proc/sys/vm/drop_caches; }
secs() { local t0=$(date +%s.%N); "$@" >/dev/null; echo "$(date +%s.%N) - $t0" | bc; }
clean() { rm -rf "$work/A" "$work/B" "$work/discos" "$work/archivo.sqlite"*; mkdir -p "$work/A" "$work/B"; }

# The job: generated once, the same bytes every round.
mkdir -p "$job"
"$bench" copy --job "$job" --files "$files" --to /nonexistent >/dev/null 2>&1 || true
bytes=$(du -sb "$job" | cut -f1)
[ -s "$work/job.hashdeep" ] || ( cd "$job" && sha256sum -- * > "$work/job.sha256" && hashdeep -c sha256 -l -r . > "$work/job.hashdeep" )

peer_sha() {
  pin cp -r "$job" "$work/A/job" && pin cp -r "$job" "$work/B/job" && sync && drop
  for m in A B; do (cd "$work/$m/job" && pin sha256sum --quiet -c "$work/job.sha256"); done
}
peer_hashdeep() {
  pin cp -r "$job" "$work/A/job" && pin cp -r "$job" "$work/B/job" && sync && drop
  for m in A B; do (cd "$work/$m/job" && pin hashdeep -j4 -c sha256 -a -l -r -k "$work/job.hashdeep" . ); done
}
ours() {
  mkdir -p "$work/discos/A" "$work/discos/B"
  pin "$1" copy "$job" --to "$work/discos/A" "$work/discos/B" --rel job >&2
}
dd_rates() {
  local f=$work/dd.bin size_mb=1024 t
  drop
  t=$(secs pin dd if=/dev/zero of="$f" bs=8M count=$((size_mb / 8)) oflag=direct conv=fdatasync status=none)
  W=$(echo "$size_mb * 1.048576 / $t" | bc -l)
  drop
  t=$(secs pin dd if="$f" of=/dev/null bs=8M iflag=direct status=none)
  R=$(echo "$size_mb * 1.048576 / $t" | bc -l)
  rm -f "$f"
}

clean; drop; t_sha=$(secs peer_sha)
clean; drop; t_hd=$(secs peer_hashdeep)
t_ours=()
for b in "${benches[@]}"; do clean; drop; t_ours+=("$(secs ours "$b")"); done
dd_rates
mb=$(echo "$bytes / 1000000" | bc -l)
floor=$(echo "$mb * (2 / $R + 4 / $W + 4 / $R)" | bc -l)
printf 'job %d files, %.0f MB, CPUs %s, load %s\n' "$files" "$mb" "$cpus" "$(cut -d' ' -f1 /proc/loadavg)"
printf 'cp+sha256sum -c %.1f s | cp+hashdeep -j4 %.1f s\n' "$t_sha" "$t_hd"
printf 'dd W %.0f MB/s R %.0f MB/s, floor %.1f s\n' "$W" "$R" "$floor"
for i in "${!benches[@]}"; do
  t=${t_ours[$i]}
  printf '%s: %.1f s; vs sha256sum %.2fx, vs hashdeep %.2fx, of floor %.2f\n' "${benches[$i]}" "$t" \
    "$(echo "$t_sha / $t" | bc -l)" "$(echo "$t_hd / $t" | bc -l)" "$(echo "$floor / $t" | bc -l)"
done
clean
