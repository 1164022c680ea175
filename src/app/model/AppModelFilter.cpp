// The filter, the time order and the burst stacks; the camera and lens lists.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "catalog/Analyzer.h"
#include "model/AppModel.h"
#include "support/Collation.h"
#include "theme/ZV.h"

using namespace ZunCore;

namespace {

// Frames of one body closer than this to the frame before them belong to one burst.
constexpr double kBurstGap = 1.5;
// Feature prints this far apart are different pictures, however close in time.
constexpr float kBurstDistance = 12.0f;

// Per photo: its capture time corrected by its body's clock offset, or `missing`.
std::vector<double> correctedTimes(const std::vector<CatalogImage>& images,
                                   const std::map<std::string, double>& offsets, double missing) {
  // The result runs parallel to `images`, so callers index it by photo index.
  std::vector<double> times;
  times.reserve(images.size());
  for (const CatalogImage& image : images) {
    times.push_back(image.correctedTimestamp(offsets).value_or(missing));
  }
  return times;
}

}  // namespace

// Every active condition must hold, and an unset optional one lets all photos through. The index
// is used unchecked, so it must lie within `images_`.
bool AppModel::visiblePassed(int index) const {
  const CatalogImage& image = images_[size_t(index)];
  const Filter& f = filter_;
  if (image.rating < f.minStars) return false;
  if (f.picksOnly && image.pick != "pick") return false;
  if (f.hideRejected && image.pick == "reject") return false;
  if (f.serial && image.meta.bodySerial != *f.serial) return false;
  if (f.lens && image.lens != *f.lens) return false;
  if (f.label && image.label != f.label) return false;
  // Only the followers of a stack are keys of `stackOf_`. Its first frame never is, so that one
  // stays to stand for the burst.
  if (collapseStacks_ && stackOf_.contains(index)) return false;
  if (f.person) {
    // Without the faces room nobody can be found in a photo.
    if (!hooks_.photoHasPerson) return false;
    if (!hooks_.photoHasPerson(image.path, *f.person, f.includePossible)) return false;
  }
  return true;
}

// Rebuilds the visible list, then moves the current photo and the selection onto what is still
// shown. The old list and current photo are copied first, because the replacement is looked up in
// the order that was on screen.
void AppModel::applyFilter() {
  const std::vector<int> before = visible_;
  const std::optional<int> was = current_;

  std::vector<int> list;
  for (int i = 0; i < int(images_.size()); ++i) {
    if (visiblePassed(i)) list.push_back(i);
  }
  // Without the time order the list keeps the order of `images_`.
  if (sortByTime_) {
    // Undated photos count as 1970, so they lead, ordered by name.
    const std::vector<double> times = correctedTimes(images_, cameraOffsets_, 0);
    std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
      const double ta = times[size_t(a)], tb = times[size_t(b)];
      if (ta != tb) return ta < tb;
      return Collation::finderCompare(images_[size_t(a)].name, images_[size_t(b)].name) < 0;
    });
  }

  // One flag per photo makes each lookup below constant time. The range check in `isShown` treats
  // an index outside `images_` as hidden.
  std::vector<char> shown(images_.size(), 0);
  for (int i : list) shown[size_t(i)] = 1;
  const auto isShown = [&](int i) {
    return i >= 0 && size_t(i) < shown.size() && shown[size_t(i)];
  };

  // The current photo stays when it can; else the next photo still shown after it in the
  // list the user was looking at, else the nearest one before it.
  std::optional<int> now = was;
  // With 2, 5, 7, 9 on screen and 5 current, a new list of 2, 9 moves to 9, while a new list of
  // just 2 falls back to 2. With no current photo before, none is chosen here.
  if (was && !isShown(*was)) {
    now = std::nullopt;
    const auto at = std::find(before.begin(), before.end(), *was);
    if (at != before.end()) {
      const auto after = std::find_if(at + 1, before.end(), isShown);
      if (after != before.end()) {
        now = *after;
      } else {
        // A reverse iterator made from `at` starts at the element just before it, so the search
        // runs from the nearest earlier photo towards the front.
        const auto earlier = std::find_if(std::make_reverse_iterator(at), before.rend(), isShown);
        if (earlier != before.rend()) now = *earlier;
      }
    }
    // Reached when the current photo was not in the old list, or when nothing from that list is
    // still shown. An empty new list leaves no current photo.
    if (!now && !list.empty()) now = list.front();
  }

  std::set<int> kept;
  for (int i : selection_) {
    if (isShown(i)) kept.insert(i);
  }

  setVisible(std::move(list));
  setCurrent(now);
  setSelection(std::move(kept));

  if (now != was) {
    setZoom11(false);
    if (hooks_.prefetch) hooks_.prefetch();
    if (mode_ == Mode::develop && now) developFollowsCurrent();
  }
}

// Leaves develop for the grid when there is no current photo, and re-enters develop only when the
// open path differs from the current one. Without the `developPath` hook the open path counts as
// empty.
void AppModel::developShowsCurrent() {
  if (mode_ != Mode::develop) return;
  const CatalogImage* image = currentImage();
  if (!image) {
    setMode(Mode::grid);
    return;
  }
  const std::string open = hooks_.developPath ? hooks_.developPath() : std::string();
  if (image->path != open) developFollowsCurrent();
}

// The open path is read before `enterDevelop` runs, while it still names the photo being left.
void AppModel::developFollowsCurrent() {
  if (hooks_.developPath) {
    const std::string open = hooks_.developPath();
    // A photo left with its settings at their defaults is no source for "same as previous".
    if (!open.empty() && hooks_.developEditIsDefault && !hooks_.developEditIsDefault()) {
      lastEditedPath_ = open;
    }
  }
  if (hooks_.enterDevelop) hooks_.enterDevelop();
}

// Puts the photos in time order and links each frame to the one before it when `sameBurst` accepts
// the pair. The gap is measured between neighbours, not from the first frame, so shots at 0, 1 and
// 2 seconds can form one stack although its ends are 2 seconds apart.
void AppModel::computeStacks() {
  // Undated photos sort first; they never join a stack anyway.
  const std::vector<double> times =
      correctedTimes(images_, cameraOffsets_, -std::numeric_limits<double>::infinity());
  std::vector<int> order(images_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return times[size_t(a)] < times[size_t(b)]; });

  // The pointer refers into `analysis_`, so it holds only while that map is left alone. Null means
  // no print is known.
  const auto print = [&](const CatalogImage& image) -> const std::vector<uint8_t>* {
    const auto it = analysis_.find(image.path);
    if (it == analysis_.end() || !it->second.featurePrint) return nullptr;
    return &*it->second.featurePrint;
  };
  const auto sameBurst = [&](int ia, int ib) {
    const CatalogImage& a = images_[size_t(ia)];
    const CatalogImage& b = images_[size_t(ib)];
    if (a.meta.bodySerial != b.meta.bodySerial) return false;
    const double ta = times[size_t(ia)], tb = times[size_t(ib)];
    // Ruled out before subtracting, since the difference of two infinite times is not a number.
    if (!std::isfinite(ta) || !std::isfinite(tb)) return false;
    if (!(tb - ta < kBurstGap)) return false;
    // Only two prints that both read can tell that the pictures differ.
    const auto* pa = print(a);
    const auto* pb = print(b);
    if (pa && pb) {
      // When no distance comes back, body and time alone decide.
      if (const auto d = Analyzer::distance(*pa, *pb); d && *d >= kBurstDistance) return false;
    }
    return true;
  };

  std::map<int, int> stackOf;
  std::map<int, int> stackSize;
  // `head` is a position in `order`, not a photo index; `order[head]` gives the photo.
  for (size_t k = 1, head = 0; k < order.size(); ++k) {
    const int a = order[k - 1], b = order[k];
    if (sameBurst(a, b)) {
      const int h = order[head];
      stackOf[b] = h;
      // The count starts at 1 for the head itself, so the first follower makes it 2. A photo that
      // stands alone enters neither map.
      auto [it, fresh] = stackSize.try_emplace(h, 1);
      ++it->second;
    } else {
      head = k;
    }
  }
  setStacks(std::move(stackOf), std::move(stackSize));
  // `visiblePassed` consults the stacks only while they are collapsed, so otherwise the list
  // cannot have changed.
  if (collapseStacks_) applyFilter();
}

// Joins the active conditions into one line, such as "3 estrellas o más · elegidas". With no
// condition set the text is empty.
QString AppModel::filterSummary() const {
  const Filter& f = filter_;
  QStringList parts;
  if (f.minStars >= 1) {
    if (f.minStars == 5) {
      parts << "5 estrellas";
    } else {
      parts << QString("%1 estrella%2 o más").arg(f.minStars).arg(f.minStars == 1 ? "" : "s");
    }
  }
  if (f.picksOnly) parts << "elegidas";
  if (f.hideRejected) parts << "sin rechazadas";
  if (f.label) {
    const auto& names = ZV::labelNames();
    const auto it = names.find(*f.label);
    // A label without a known name is shown by its raw value.
    const QString name = it != names.end() ? it->second : QString::fromStdString(*f.label);
    parts << "etiqueta " + name.toLower();
  }
  if (f.person) {
    std::optional<std::string> name;
    if (hooks_.personName) name = hooks_.personName(*f.person);
    parts << (name && !name->empty() ? QString::fromStdString(*name) : QString("una persona"));
  }
  if (f.serial) parts << "una cámara";
  if (f.lens) parts << QString::fromStdString(*f.lens);
  return parts.join(" · ");
}

std::vector<AppModel::CameraCount> AppModel::cameras() const {
  std::vector<CameraCount> list;
  std::map<std::string, size_t> at;
  for (const CatalogImage& image : images_) {
    const std::string& serial = image.meta.bodySerial;
    if (serial.empty()) continue;
    // `list.size()` is the slot a new serial is about to take, so `at` leads straight to its
    // entry. The model shown is that of the first photo with the serial.
    auto [it, fresh] = at.try_emplace(serial, list.size());
    if (fresh) list.push_back({serial, image.meta.model, 0});
    ++list[it->second].count;
  }
  // The stable sort keeps bodies with equal counts in the order they first appear.
  std::stable_sort(list.begin(), list.end(),
                   [](const CameraCount& a, const CameraCount& b) { return a.count > b.count; });
  return list;
}

std::vector<AppModel::LensCount> AppModel::lenses() const {
  std::vector<LensCount> list;
  std::map<std::string, size_t> at;
  for (const CatalogImage& image : images_) {
    // Unlike the camera list, nothing is skipped: photos with an empty lens name are counted
    // together as an entry of their own.
    auto [it, fresh] = at.try_emplace(image.lens, list.size());
    if (fresh) list.push_back({image.lens, 0});
    ++list[it->second].count;
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const LensCount& a, const LensCount& b) { return a.count > b.count; });
  return list;
}
