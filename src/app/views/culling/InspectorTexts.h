#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/CatalogImage.h"
#include "catalog/Face.h"
#include "catalog/PhotoAnalysis.h"
#include "raw/RawMeta.h"

// What the photo inspector writes about the current photo, one function per row. Plain
// functions of plain values, so every text can be checked without a window.
namespace InspectorTexts {

// "Foto" for none or one selected photo, else "3 seleccionadas".
QString headerTitle(size_t selected);

// One decimal, comma for the point, a trailing ",0" dropped: 1 → "ƒ/1", 2.8 → "ƒ/2,8".
QString fNumber(double f);

// "Cámara": the model and the last four characters of the body serial; "Sin datos de cámara"
// for a file that names neither.
QString camera(const ZunCore::RawMeta& meta);
// The parts of what a photo was taken with, those known, in order: "ISO 100", "1/250 s",
// "ƒ/2,8", "50 mm". A value of 0 (or below, or not a number) is a camera's "unknown", not a
// setting, and is left out like a missing one.
QStringList shotParts(const ZunCore::RawMeta& meta);
// "Toma": the parts above joined with " · ".
QString shot(const ZunCore::RawMeta& meta);
// "Hora": the capture time moved by its camera's clock offset, the sub-seconds after a comma,
// followed by " · hora del archivo" when it is only the file's modification time.
QString time(const ZunCore::CatalogImage& image, const std::map<std::string, double>& offsets);
// "Tamaño": "6000 × 4000", with " · C-RAW" for a compressed raw; an unknown size is left out.
QString size(const ZunCore::RawMeta& meta);
// "Personas": sure names, possible names with "?", then how many faces have no name yet.
QString people(const std::vector<ZunCore::Face>& faces, const std::vector<ZunCore::Person>& people);
// Whether a photo's capture time is only its file's modification time: a rendered file that
// recorded none gets that time in its place, to the second.
bool isFileTime(const ZunCore::CatalogImage& image);
// "Caras": the face count and closed eyes of the analysis, then the sharpness of the widest
// face the face engine found (not rejected), as its naming pop-up shows it; "ninguna" without
// faces.
QString faces(const ZunCore::PhotoAnalysis& analysis, const std::vector<ZunCore::Face>& found);
// "Ráfaga": the size of the burst stack the photo at `current` belongs to; absent when it is
// in none.
std::optional<QString> burst(std::optional<int> current, const std::map<int, int>& stackOf,
                             const std::map<int, int>& stackSize);
// "AF": how many AF points are in focus ("1 punto en foco"), or how many there are when none
// is.
QString af(const ZunCore::AFInfo& info);

// The clock block's first line: which photo the other cameras are set against.
QString reference(const std::optional<ZunCore::CatalogImage>& reference);
// Whether the current photo can take the reference's time: there is a reference and it comes
// from another camera body.
bool canSyncToReference(const std::optional<ZunCore::CatalogImage>& reference,
                        const ZunCore::CatalogImage& current);

// The keyword field: the words it shows for a photo, and the words a typed text stands for
// (split at commas, spaces and tabs trimmed, empty words dropped).
QString keywordsText(const std::vector<std::string>& keywords);
std::vector<std::string> parseKeywords(const QString& text);

}  // namespace InspectorTexts
