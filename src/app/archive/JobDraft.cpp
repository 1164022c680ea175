/*
 * Derives from a draft's fields what the sheet shows: the disks chosen, whether the path is
 * usable, whether the job can start and what stands in the way. Nothing is cached: canStart(),
 * blocker() and startTitle() call chosen() afresh, so they follow the sheet's edits at once.
 */
#include "archive/JobDraft.h"

#include <algorithm>

#include "archive/SizeText.h"
#include "platform/Beneath.h"

std::vector<JobDraft::Disk> JobDraft::chosen() const {
  std::vector<Disk> out;
  for (const Disk& d : disks) {
    if (d.on) out.push_back(d);
  }
  return out;
}

bool JobDraft::pathBlank() const {
  return std::all_of(relPath.begin(), relPath.end(), [](char c) { return c == ' ' || c == '\t'; });
}

bool JobDraft::pathInside() const {
  return ZunCore::Beneath::isSafe(relPath);
}

QString JobDraft::pathWarning() const {
  return pathBlank() || pathInside() ? QString() : QString(kPathOutside);
}

bool JobDraft::canStart() const {
  const std::vector<Disk> on = chosen();
  if (!refusal.isEmpty() || !placeTaken.isEmpty() || placeChecking) return false;
  if (on.empty() || pathBlank() || !pathInside()) return false;
  return std::all_of(on.begin(), on.end(), [](const Disk& d) { return fits(d) && d.held.isEmpty(); });
}

// Reports one obstacle, the first found: the folder's refusal, a taken place, no disk chosen, a
// blank path, then the chosen disks in list order.
QString JobDraft::blocker() const {
  const std::vector<Disk> on = chosen();
  if (!refusal.isEmpty()) return refusal;
  if (!placeTaken.isEmpty()) return placeTaken;
  if (disks.empty() || (!pathBlank() && !pathInside())) return {};
  if (on.empty()) return "Elegí al menos un disco.";
  if (pathBlank()) return "Escribí en qué carpeta de los discos va.";
  for (const Disk& d : on) {
    if (!d.held.isEmpty()) return d.held;
    if (fits(d)) continue;
    // With 1,000,000,000 bytes pending and 1,100,000,000 free, it asks for 1,2 GB, 200 MB of it
    // margin, and says 1,1 GB are left.
    return "No entra en " + QString::fromStdString(d.name) + ": hacen falta " +
           SizeText::text(d.pending + kMargin) + " (con " + SizeText::text(kMargin) +
           " de margen) y quedan " + SizeText::text(d.free) + ".";
  }
  return {};
}

QString JobDraft::startTitle() const {
  return chosen().size() == 2 ? "Archivar en los dos" : "Archivar";
}
