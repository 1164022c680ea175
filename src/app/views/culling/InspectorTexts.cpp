#include "views/culling/InspectorTexts.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "raw/RawFile.h"
#include "support/Fmt.h"
#include "views/kit/PanelText.h"

using namespace ZunCore;

namespace InspectorTexts {

namespace {

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Spaces and tabs, the Unicode spaces among them; a line break is not trimmed.
bool isBlank(QChar c) {
  return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString& s) {
  qsizetype start = 0;
  qsizetype end = s.size();
  while (start < end && isBlank(s[start])) ++start;
  while (end > start && isBlank(s[end - 1])) --end;
  return s.mid(start, end - start);
}

}  // namespace

QString headerTitle(size_t selected) {
  return selected < 2 ? QStringLiteral("Foto") : QString::number(selected) + " seleccionadas";
}

QString fNumber(double f) {
  // QString::number writes the C locale's point whatever locale the process runs in.
  QString text = QString::number(f, 'f', 1).replace('.', ',').remove(",0");
  return QStringLiteral("ƒ/") + text;
}

QString camera(const RawMeta& meta) {
  const QString serial = q(meta.bodySerial);
  // A file no camera described (a screenshot, an exported picture) says so rather than
  // showing a separator between two blanks.
  if (meta.model.empty() && serial.isEmpty()) return QStringLiteral("Sin datos de cámara");
  // A body that keeps no serial (most compacts) has no separator left dangling after it.
  QStringList parts;
  if (!meta.model.empty()) parts << q(meta.model);
  if (!serial.isEmpty()) parts << serial.right(4);
  return parts.join(" · ");
}

QStringList shotParts(const RawMeta& meta) {
  // Cameras write 0 into a field they have no value for (the aperture behind a lens without
  // contacts, for one), so 0 reads as unknown, not as a setting.
  QStringList parts;
  if (meta.iso && *meta.iso > 0) parts << "ISO " + QString::number(*meta.iso);
  parts << q(meta.exposureText());
  if (meta.fNumber && *meta.fNumber > 0 && std::isfinite(*meta.fNumber)) {
    parts << fNumber(*meta.fNumber);
  }
  parts << q(Fmt::focal(meta.focalLength));
  parts.removeAll(QString());
  return parts;
}

QString shot(const RawMeta& meta) {
  return shotParts(meta).join(" · ");
}

bool isFileTime(const CatalogImage& image) {
  if (!RawFile::isRendered(image.path) || !image.meta.subSec.empty()) return false;
  const std::optional<double> t = image.meta.timestamp();
  return t && image.mtime > 0 && std::floor(image.mtime) == *t;
}

QString time(const CatalogImage& image, const std::map<std::string, double>& offsets) {
  QString text = q(Fmt::date(image.correctedTimestamp(offsets)));
  if (!image.meta.subSec.empty()) text += "," + q(image.meta.subSec);
  if (isFileTime(image)) text += QStringLiteral(" · hora del archivo");
  return text;
}

QString size(const RawMeta& meta) {
  QStringList parts;
  if (meta.width > 0 && meta.height > 0) {
    parts << QString::number(meta.width) + " × " + QString::number(meta.height);
  }
  if (meta.cRaw) parts << "C-RAW";
  return parts.join(" · ");
}

QString people(const std::vector<Face>& faces, const std::vector<Person>& people) {
  const auto nameOf = [&people](const Face& face) -> std::optional<std::string> {
    if (!face.personId) return std::nullopt;
    for (const Person& p : people) {
      if (p.id == *face.personId) return p.name;
    }
    return std::nullopt;
  };
  QStringList sure;
  QStringList possible;
  int unnamed = 0;
  for (const Face& face : faces) {
    const std::optional<std::string> name = nameOf(face);
    if (Face::isSure(face.state)) {
      if (name) sure << q(*name);
    } else if (face.state == "posible") {
      if (name) possible << q(*name) + "?";
    }
    if (!face.personId && face.state != "rechazada") ++unnamed;
  }
  QStringList all = sure + possible;
  if (unnamed > 0) all << QString::number(unnamed) + " sin nombre";
  return all.join(" · ");
}

const Face* widestFace(const std::vector<Face>& faces) {
  const Face* widest = nullptr;
  const auto width = [](const Face& f) { return f.bbox[2] - f.bbox[0]; };
  for (const Face& face : faces) {
    // A rejected face is no face; one without a whole box was never measured either.
    if (face.state == "rechazada" || face.bbox.size() < 4) continue;
    if (!widest || width(face) > width(*widest)) widest = &face;
  }
  return widest;
}

QString faces(const PhotoAnalysis& analysis, const std::vector<Face>& found) {
  if (analysis.faces == 0) return QStringLiteral("ninguna");
  QString text = QString::number(analysis.faces);
  if (analysis.eyesClosed >= 1) {
    text += " · " + QString::number(analysis.eyesClosed) + " con ojos cerrados";
  }
  // The face's sharpness as the naming pop-up shows it, on the one scale faces are judged by;
  // the analysis's own measure is on another and only feeds the badge's warning.
  if (const Face* face = widestFace(found)) text += formatValue(" · nitidez %.0f", face->nitidez);
  return text;
}

std::optional<QString> burst(std::optional<int> current, const std::map<int, int>& stackOf,
                             const std::map<int, int>& stackSize) {
  if (!current) return std::nullopt;
  std::optional<int> head;
  if (auto it = stackOf.find(*current); it != stackOf.end()) {
    head = it->second;
  } else if (stackSize.count(*current)) {
    head = *current;
  }
  if (!head) return std::nullopt;
  const auto size = stackSize.find(*head);
  if (size == stackSize.end()) return std::nullopt;
  return QString::number(size->second) + " fotos";
}

QString af(const AFInfo& info) {
  const size_t n = info.points.size();
  if (n == 0) return QStringLiteral("sin punto");
  // With any in focus, those are the ones counted: nine points with one in focus is one.
  const auto focused = size_t(std::count_if(info.points.begin(), info.points.end(),
                                            [](const AFPoint& p) { return p.inFocus; }));
  const size_t count = focused > 0 ? focused : n;
  return QString::number(count) + " punto" + (count == 1 ? "" : "s") +
         (focused > 0 ? " en foco" : "");
}

QString reference(const std::optional<CatalogImage>& reference) {
  if (!reference) return QStringLiteral("Sin referencia");
  return "Referencia: " + q(reference->name) + " · " +
         q(reference->meta.model).remove(QStringLiteral("Canon EOS "));
}

bool canSyncToReference(const std::optional<CatalogImage>& reference, const CatalogImage& current) {
  return reference && reference->meta.bodySerial != current.meta.bodySerial;
}

QString keywordsText(const std::vector<std::string>& keywords) {
  QStringList words;
  for (const std::string& w : keywords) words << q(w);
  return words.join(", ");
}

std::vector<std::string> parseKeywords(const QString& text) {
  std::vector<std::string> words;
  for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
    const QString word = trimBlanks(part);
    if (!word.isEmpty()) words.push_back(word.toStdString());
  }
  return words;
}

}  // namespace InspectorTexts
