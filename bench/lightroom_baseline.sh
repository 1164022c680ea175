#!/bin/sh
# lightroom_baseline.sh CATALOG [ROW_BYTES]
#
# What the Lightroom import is measured against: the sqlite3 shell running the catalog
# reader's image query with its rows sent to /dev/null, plus the same shell inserting as many
# rows into a new WAL database of the reference library's schema, each carrying ROW_BYTES of
# settings text (by default the catalog's average develop text), one transaction as the
# import's batches are. Prints one JSON line with both times and their sum. CATALOG is opened
# read-only and immutable, so it must have no "-wal" or "-journal" beside it.
set -eu
export LC_ALL=C

catalog=$1
if [ -e "$catalog-wal" ] || [ -e "$catalog-journal" ]; then
  echo "lightroom_baseline.sh: $catalog has a log beside it" >&2
  exit 2
fi
# The shell takes URI file names; the path is only percent-encoded where a URI needs it.
uri="file:$(printf '%s' "$(realpath "$catalog")" | sed -e 's/%/%25/g' -e 's/?/%3F/g' -e 's/#/%23/g')?mode=ro&immutable=1"

query="select i.id_global,
  rf.absolutePath || f.pathFromRoot || fl.baseName || '.' || fl.extension,
  fl.baseName || '.' || fl.extension,
  coalesce(i.copyName, ''), coalesce(i.captureTime, ''), coalesce(cm.value, ''),
  coalesce(ln.value, ''), ex.isoSpeedRating, ex.focalLength, ex.aperture, ex.shutterSpeed,
  coalesce(i.rating, 0), coalesce(i.pick, 0), coalesce(i.fileFormat, ''),
  coalesce(ds.text, ''), coalesce(ds.hasDevelopAdjustmentsEx, 0), i.id_local, fl.id_global
from Adobe_images i
join AgLibraryFile fl on fl.id_local = i.rootFile
join AgLibraryFolder f on f.id_local = fl.folder
join AgLibraryRootFolder rf on rf.id_local = f.rootFolder
left join Adobe_imageDevelopSettings ds on ds.image = i.id_local
left join AgHarvestedExifMetadata ex on ex.image = i.id_local
left join AgInternedExifCameraModel cm on cm.id_local = ex.cameraModelRef
left join AgInternedExifLens ln on ln.id_local = ex.lensRef;"

rows=$(sqlite3 "$uri" "select count(*) from Adobe_images;")
bytes=${2:-$(sqlite3 "$uri" "select cast(coalesce(avg(length(text)), 0) as integer) from Adobe_imageDevelopSettings;")}

now() { date +%s.%N; }

t0=$(now)
sqlite3 "$uri" "$query" > /dev/null
t1=$(now)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sqlite3 "$scratch/referencias.sqlite" > /dev/null <<SQL
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
CREATE TABLE refs (
  id INTEGER PRIMARY KEY, source TEXT NOT NULL, uuid TEXT NOT NULL,
  path TEXT NOT NULL DEFAULT '', name TEXT NOT NULL DEFAULT '',
  captured TEXT NOT NULL DEFAULT '', camera TEXT NOT NULL DEFAULT '',
  lens TEXT NOT NULL DEFAULT '', iso REAL, focal REAL, aperture REAL, shutter REAL,
  rating INTEGER NOT NULL DEFAULT 0, profile TEXT NOT NULL DEFAULT '',
  look TEXT NOT NULL DEFAULT '', look_amount REAL NOT NULL DEFAULT 1,
  grayscale INTEGER NOT NULL DEFAULT 0, locals INTEGER NOT NULL DEFAULT 0,
  edit_json TEXT NOT NULL, fp BLOB, fp_rev INTEGER NOT NULL DEFAULT 0,
  imported_at REAL NOT NULL, UNIQUE(source, uuid));
CREATE INDEX refs_source ON refs(source);
SQL
t2=$(now)
sqlite3 "$scratch/referencias.sqlite" > /dev/null <<SQL
PRAGMA synchronous=NORMAL;
BEGIN;
WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < $rows)
INSERT INTO refs (source, uuid, path, name, captured, camera, lens, iso, focal, aperture,
  shutter, rating, profile, look, look_amount, grayscale, locals, edit_json, fp_rev,
  imported_at)
SELECT 'baseline', printf('%08X-51A7-4C0E-9D3B-%012X', k * 2654435761 % 4294967296, k),
  '/home/ana/Fotos de año/2024/Viaje a Córdoba/IMG_' || k || '.CR2', 'IMG_' || k || '.CR2',
  '2024-03-02T10:11:12', 'Canon EOS 30D', 'EF-S18-55mm f/3.5-5.6', 400, 50, 4.32, 6.64,
  k % 6, 'Adobe Standard', '', 1, 0, 0, printf('%.*c', $bytes, 'x'), 1, 1765800000.5
FROM n;
COMMIT;
SQL
t3=$(now)

awk -v rows="$rows" -v bytes="$bytes" -v q0="$t0" -v q1="$t1" -v i0="$t2" -v i1="$t3" 'BEGIN {
  q = q1 - q0; w = i1 - i0;
  printf "{\"rows\": %d, \"row_bytes\": %d, \"query_s\": %.3f, \"insert_s\": %.3f, \"total_s\": %.3f}\n", rows, bytes, q, w, q + w
}'
