// The develop model's picking tools: colour ranges and colour-range layers picked on the
// photo, the white-balance eyedropper, normalize across photos, and the search that balances
// white from the skin.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "develop/DevelopModel.h"
#include "develop/DevelopText.h"
#include "edit/ColorNames.h"
#include "edit/DCPProfile.h"
#include "masks/Skin.h"
#include "support/Fmt.h"

using namespace ZunCore;

namespace {

// A camera sample measures a colour only between these, in the sensor's range. At the top a
// channel is clipped. At the bottom, a channel under 1 % is a few dozen steps above black on a
// RAW and half a step of an 8-bit file: noise, the black level's own error and rounding
// outweigh the colour, and a near-black click would set some 11 000 K.
constexpr float kSampleDarkest = 0.01f;
constexpr float kSampleClipped = 0.98f;

// "%.Nf" with a comma for the decimal point.
std::string commaText(double value, int decimals, bool sign = false) {
  // The sign flag asks for a plus on positive values, as the exposure in the Normalize message
  // has.
  std::string text = fixedText(value, decimals, sign);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

// A whole number with its sign, "%+.0f" as printf writes it, except that what rounds to zero
// reads "+0" rather than "-0".
std::string signedWhole(double value) {
  // Adding 0.0 turns a negative zero into a positive one: -0.3 rounds to -0.0, and -0.0 + 0.0 is
  // 0.0.
  return fixedText(std::round(value) + 0.0, 0, true);
}

// A count as Fmt::count writes it; a value that is not a number shows as 0.
std::string kelvinText(double kelvin) {
  // The clamp keeps the conversion to int64_t defined, since a double beyond that type's range has
  // no valid result.
  return Fmt::count(std::isfinite(kelvin) ? int64_t(std::clamp(kelvin, -1e15, 1e15)) : 0);
}

// Circular distance in degrees between a hue and the target.
double hueError(double hue, double target) {
  // Taking off the nearest whole number of turns leaves the short way round: 350 against 10 gives
  // d = 340, less 360 is -20, so the distance is 20.
  const double d = hue - target;
  return std::abs(d - 360 * std::round(d / 360));
}

}  // namespace

// --- The pick tools ---

// A pick tool armed takes the next click on the photo: the other picks end, and so do the
// tools whose overlays would take that click instead (erasing, crop, guides).
void DevelopModel::armPick(Pick keep) {
  // Each setter is called here with its off value, and for those it does not call armPick again,
  // so arming one tool cannot loop.
  if (keep != Pick::white) setEyedropper(false);
  if (keep != Pick::normalize) setNormalizeMode(0);
  if (keep != Pick::colour) setColorPick(0);
  setRetouchMode(false);
  setCropMode(false);
  setUprightMode(false);
}

// Ends the three picks alone; erasing, crop and guides stay as they are, unlike in armPick.
void DevelopModel::endPicks() {
  setEyedropper(false);
  setNormalizeMode(0);
  setColorPick(0);
}

bool DevelopModel::pickArmed() const {
  return colorPick_ != 0 || normalizeMode_ != 0 || eyedropper_;
}

void DevelopModel::setEyedropper(bool on) {
  // True only when the tool goes from off to on. Switching it off therefore keeps the readout,
  // which pickWhite needs: it writes its result and then switches the tool off.
  const bool armed = assign(eyedropper_, on, &DevelopModel::eyedropperChanged) && on;
  // A refusal belongs to the click it answered: the tool armed again starts without it.
  if (armed && readout_ == eyedropperRefusal()) setReadout({});
  if (on) armPick(Pick::white);
}

// Mode 0 is off, 1 waits for the click that takes the reference, and 2 applies that reference to
// the photo clicked.
void DevelopModel::setNormalizeMode(int mode) {
  assign(normalizeMode_, mode, &DevelopModel::normalizeModeChanged);
  if (mode != 0) armPick(Pick::normalize);
}

// --- Colour pick ---

void DevelopModel::setColorPick(int mode) {
  // Mode 0 is off, 2 puts the picked hue into the active colour layer, and any other value adds a
  // colour range.
  assign(colorPick_, mode, &DevelopModel::colorPickChanged);
  if (mode == 0) return;
  armPick(Pick::colour);
  // Asked for after armPick, because toolInstruction looks at the erasing tool first and would
  // still describe that one.
  setStatus(toolInstruction());
}

QString DevelopModel::toolInstruction() const {
  if (retouchMode_) {
    return "Borrar: pintá sobre lo que querés quitar; al soltar se rellena. A 100 % la vista se "
           "mueve con dos dedos o la rueda. Esc para salir";
  }
  if (colorPick_ == 1) return "Color Editor: tocá en la foto el color que querés ajustar";
  if (colorPick_ != 0) return "Rango de color: tocá en la foto el color de la capa";
  if (normalizeMode_ == 1) {
    return "Normalize: tocá el punto de referencia (piel, un gris, un color de la escena)";
  }
  if (normalizeMode_ != 0) return "Normalize: tocá el mismo punto en esta foto; Esc para salir";
  return {};
}

void DevelopModel::setSelectedRange(const std::optional<UUID>& id) {
  assign(selectedRange_, id, &DevelopModel::selectedRangeChanged);
  // The selection is kept as an id and the engine wants a position, so it is looked up anew.
  syncRange();
  scheduleRender(false);
}

void DevelopModel::setShowRange(bool on) {
  assign(showRange_, on, &DevelopModel::showRangeChanged);
  syncRange();
  scheduleRender(false);
}

// Must run after any change of edit_.colorRanges that can shift positions. The index stays -1, no
// range shown, when the view is off, nothing is selected or the id is no longer in the list.
void DevelopModel::syncRange() {
  if (!engine_) return;
  int index = -1;
  if (showRange_ && selectedRange_) {
    for (size_t i = 0; i < edit_.colorRanges.size(); ++i) {
      if (edit_.colorRanges[i].id == *selectedRange_) {
        index = int(i);
        break;
      }
    }
  }
  engine_->showColorRange = index;
}

std::optional<std::array<int, 3>> DevelopModel::pixelRGB(double u, double v) const {
  // Written as a negation so that NaN coordinates are refused as well.
  if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) return std::nullopt;
  if (texture_ && !isPlaceholder_ && engine_) {
    const auto c = RenderEngine::readPixel(texture_, int64_t(u * double(texture_->width())),
                                           int64_t(v * double(texture_->height())));
    return std::array<int, 3>{c[0], c[1], c[2]};
  }
  if (!image_.isNull()) {
    // u = 1 is a valid click on the edge: in an image 100 wide it gives 100, which the minimum
    // brings back to the last column, 99.
    const int x = std::min(int(u * image_.width()), image_.width() - 1);
    const int y = std::min(int(v * image_.height()), image_.height() - 1);
    const QColor c = image_.pixelColor(x, y).toRgb();
    return std::array<int, 3>{c.red(), c.green(), c.blue()};
  }
  return std::nullopt;
}

// Asks the engine's flags, which the sync methods and setIsolateSkin write, and not the model's
// own switches: a mask view switched on with no layer selected draws nothing over the photo.
bool DevelopModel::shownWithOverlay() const {
  if (!texture_ || isPlaceholder_ || !engine_) return false;
  return engine_->showMaskIndex.load() >= 0 || engine_->isolateSkin.load() ||
         engine_->showColorRange.load() >= 0;
}

void DevelopModel::colorPickClick(double u, double v) {
  // With nothing drawn over it, the pixel on screen is already the photo's colour and is read at
  // once.
  if (!shownWithOverlay()) {
    if (const auto c = pixelRGB(u, v)) pickColour(*c);
    return;
  }
  if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1) || !loaded_) return;
  // The red of the mask, or the grey around the skin or the range, is not the photo's colour:
  // the same picture is rendered again without them, on the render queue, and read there.
  const int64_t w = texture_->width(), h = texture_->height();
  const int64_t x = std::min(w - 1, int64_t(u * double(w)));
  const int64_t y = std::min(h - 1, int64_t(v * double(h)));
  // The click is answered from the picture being shown: in the before view that is the before
  // photo, if there is one, with default settings.
  const LoadedPtr source = showBefore_ && beforeLoaded_ ? beforeLoaded_ : loaded_;
  Edit settings = showBefore_ ? Edit() : edit_;
  // During crop and guides the frame is rendered whole, so a stored crop must not shift the point
  // clicked.
  if (cropMode_ || uprightMode_) {
    settings.cropX = settings.cropY = 0;
    settings.cropW = settings.cropH = 1;
  }
  QPointer<DevelopModel> weak(this);
  // The plan, the size and the pixel are those of the picture at the moment of the click, so x and
  // y fall on the same spot in the new render even if the view moves meanwhile.
  renderQueue_.async([weak, engine = engine_, source, settings, plan = shownPlan_, w, h, x, y,
                      mode = colorPick_, path = path_, busy = renderBusy_] {
    const RenderBusy running(busy);
    std::optional<std::array<int, 3>> rgb;
    if (const auto image = engine->render(*source, settings, w, h, plan.window, plan.fullRes)) {
      const std::vector<uint8_t> bytes = RenderEngine::bytes(*image);
      // Rows follow one another at four bytes a pixel: at w = 100, the pixel x = 5, y = 2 starts
      // at (200 + 5) * 4 = 820.
      const uint8_t* p = bytes.data() + size_t(y * w + x) * 4;
      rgb = std::array<int, 3>{p[0], p[1], p[2]};
    }
    QMetaObject::invokeMethod(
        qApp,
        [weak, rgb, mode, path] {
          // A pick ended or changed, or another photo, while it rendered: the click is spent.
          if (!weak || weak->path_ != path || weak->colorPick_ != mode || !rgb) return;
          weak->pickColour(*rgb);
        },
        Qt::QueuedConnection);
  });
}

void DevelopModel::pickColour(const std::array<int, 3>& rgb) {
  const ColorNames::LCh ok = ColorNames::oklch(rgb[0], rgb[1], rgb[2]);
  // Near grey the hue is mostly noise. The negated test also turns away a chroma that is not a
  // number. The pick stays armed, so another spot can be tried.
  if (!(ok.C >= 0.02)) {
    setStatus("Ese punto casi no tiene color (es gris): tocá una zona con color");
    return;
  }
  // Rounded once, so that the name, the label and the stored hue agree.
  const double hue = std::round(ok.h);
  const QString label =
      QString::fromStdString(ColorNames::name(hue) + " " + fixedText(hue, 0) + "°");
  if (colorPick_ == 2) {
    // The hue goes only into a colour layer or part; if the active mask is of another kind nothing
    // is changed, yet the pick still ends below.
    auto mask = activeMask();
    if (mask && mask->kind == Layer::Kind::color) {
      mask->hue = hue;
      setActiveMask(*mask);
      setStatus("Capa: " + label);
    }
  } else if (edit_.colorRanges.size() >= size_t(RenderEngine::maxColorRangesPublic)) {
    setStatus("Máximo de rangos alcanzado");
  } else {
    ColorRange range(hue);
    Edit changed = edit_;
    changed.colorRanges.push_back(range);
    // The range has to be in edit_ before it is selected, since syncRange looks its id up there.
    setEdit(changed);
    setSelectedRange(range.id);
    syncRange();
    scheduleRender(false);
    setStatus("Rango nuevo: " + label);
  }
  // Mode 0 returns before setColorPick writes a status, so the message set above stays on screen.
  setColorPick(0);
}

void DevelopModel::removeRange(const UUID& id) {
  Edit changed = edit_;
  std::erase_if(changed.colorRanges, [&](const ColorRange& r) { return r.id == id; });
  setEdit(changed);
  if (selectedRange_ == id) {
    setSelectedRange(std::nullopt);
  } else {
    // The selected range may have moved: selected at position 2, it is at 1 once the range at 0
    // has gone.
    syncRange();
  }
}

// Replaces the selected part, or else the whole layer with its parts. The argument must therefore
// be a full copy taken from activeMask() with a few fields changed, not a Layer built from
// scratch.
void DevelopModel::setActiveMask(const Layer& mask) {
  const auto index = selectedLayerIndex();
  if (!index) return;
  Edit changed = edit_;
  Layer& layer = changed.layers[*index];
  if (selectedPart_) {
    for (Layer& part : layer.parts) {
      if (part.id == *selectedPart_) {
        part = mask;
        setEdit(changed);
        return;
      }
    }
  }
  layer = mask;
  setEdit(changed);
}

// --- White balance from a point ---

std::pair<double, double> DevelopModel::sensorFraction(int64_t orientation, double u, double v) {
  // Takes a point of the upright photo back to the sensor's frame, following the EXIF orientation
  // values. With 6, the top right corner shown, (1, 0), is the sensor's (0, 0), and (0.25, 0.1)
  // becomes (0.1, 0.75). Other values pass the point through unchanged.
  switch (orientation) {
    case 3:
      return {1 - u, 1 - v};
    case 6:
      return {v, 1 - u};
    case 8:
      return {1 - v, u};
    default:
      return {u, v};
  }
}

std::optional<std::array<float, 3>> DevelopModel::cameraSample(double u, double v) const {
  if (!loaded_ || !loaded_->raw || !sizes_) return std::nullopt;
  if (!(u >= 0 && u <= 1 && v >= 0 && v <= 1)) return std::nullopt;
  // The file's orientation and the user's own turns make one orientation, so the click is undone
  // in a single step.
  const int64_t o = Edit::orientation(sizes_->rawOrientation, sizes_->turns);
  const auto [su, sv] = sensorFraction(o, u, v);
  // The mosaic never changes once loaded: it is read here without the Loaded's lock.
  const std::array<float, 3> c = loaded_->raw->cameraRGB(su, sv, 3);
  for (float x : c) {
    // One channel out of range refuses the whole sample, and so does NaN. Callers rely on the
    // floor: pickWhite divides by green and normalizeClick by all three channels without testing
    // for zero.
    if (!(x >= kSampleDarkest && x < kSampleClipped)) return std::nullopt;
  }
  return c;
}

DevelopModel::PhotoBalance DevelopModel::photoBalance() const {
  // From the copies taken on the render queue: a click never waits for a render.
  const LoadedFacts& f = *loadedFacts_;
  return {f.profile, f.asShotTint,
          RenderEngine::whiteBalance(f.profile, f.asShotKelvin, f.asShotTint, loaded_->wbAsShot,
                                     edit_)};
}

// Kept in one place because setEyedropper recognises a leftover refusal by comparing the readout
// with this very text.
QString DevelopModel::eyedropperRefusal() {
  return QStringLiteral("Gotero: ese punto está recortado o es demasiado oscuro");
}

void DevelopModel::pickWhite(double u, double v) {
  if (!loaded_ || !loadedFacts_) return;
  const auto c = cameraSample(u, v);
  if (!c) {
    setReadout(eyedropperRefusal());
    return;
  }
  const auto [r, g, b] = *c;
  const PhotoBalance photo = photoBalance();
  // Dividing by green takes the brightness out and leaves the colour: 0.2, 0.4, 0.3 becomes 0.5,
  // 1, 0.75.
  const auto [kelvin, tint] = photo.profile.kelvinTint({r / g, 1, b / g});
  if (!std::isfinite(kelvin) || !std::isfinite(tint)) return;  // the tool stays on
  const double k = std::round(kelvin);
  const double t = std::round(tint);
  {
    const OneRender once(*this);
    Edit changed = edit_;
    changed.temperature = k;
    setEdit(changed);
    // Starts again from edit_ and not from the first copy, so whatever setEdit left there is kept.
    changed = edit_;
    // The settings hold the tint as an offset from the as-shot one: measured 12 with 5 as shot
    // stores 7, while the readout tells the 12.
    changed.tint = std::round(tint - photo.asShotTint);
    setEdit(changed);
  }
  setReadout(QString::fromStdString("Gotero: cámara " + commaText(r, 3) + " " + commaText(g, 3) +
                                    " " + commaText(b, 3) + " → " + kelvinText(k) + " K, matiz " +
                                    signedWhole(t)));
  setEyedropper(false);
}

// --- Normalize ---

DevelopModel::NormalizeValues DevelopModel::normalizeLimits(double kelvin, double tintOffset,
                                                            double ev) {
  NormalizeValues n;
  // 1500 K becomes 2000 and 60000 becomes 50000; between the limits it is rounded to a whole
  // kelvin.
  n.temperature = kelvin < 2000 ? 2000 : std::round(std::min(kelvin, 50000.0));
  n.tint = std::clamp(std::round(tintOffset), -150.0, 150.0);
  // Held to five stops either way, then rounded to steps of 0.05: 0.73 * 20 = 14.6 rounds to 15,
  // which gives 0.75.
  n.exposure = ev < -5 ? -5 : std::round(std::min(ev, 5.0) * 20) / 20;
  return n;
}

void DevelopModel::normalizeToggle() {
  if (normalizeMode_ != 0) {
    setNormalizeMode(0);
    setStatus({});
    return;
  }
  // A reference taken earlier is used again, so the tool goes straight to applying it.
  setNormalizeMode(normalizeRef_ ? 2 : 1);
  setStatus(toolInstruction());
}

void DevelopModel::normalizeClear() {
  setNormalizeRef(std::nullopt);
  setNormalizeMode(0);
  setStatus("Normalize: referencia borrada");
}

void DevelopModel::normalizeClick(double u, double v) {
  const auto c = loaded_ && engine_ && loadedFacts_ ? cameraSample(u, v) : std::nullopt;
  if (!c) {
    setStatus("Normalize: ese punto está recortado o es demasiado oscuro");
    return;
  }
  const Mat3& m = loaded_->camToRGB;
  const PhotoBalance photo = photoBalance();
  if (normalizeMode_ == 1) {
    // The reference is the colour after white balance, camera matrix and exposure, so it holds
    // what this photo's settings make of the point. An exposure of +1 doubles all three values.
    const float gain = float(std::exp2(edit_.exposure));
    const Vec3 balanced{photo.multipliers[0] * (*c)[0], photo.multipliers[1] * (*c)[1],
                        photo.multipliers[2] * (*c)[2]};
    const Vec3 rgb = m * balanced;
    setNormalizeRef(std::array<float, 3>{rgb[0] * gain, rgb[1] * gain, rgb[2] * gain});
    setNormalizeMode(2);
    setStatus(
        "Normalize: referencia tomada. Pasá a otra foto y tocá el mismo punto (Esc para salir)");
    return;
  }
  // With no reference to apply, this click only sends the tool back to taking one.
  if (!normalizeRef_) {
    setNormalizeMode(1);
    return;
  }
  // Runs the reference back through this photo's matrix, giving the balanced camera values the
  // clicked point would need to match it.
  const Vec3 t = m.inverse() * Vec3{(*normalizeRef_)[0], (*normalizeRef_)[1], (*normalizeRef_)[2]};
  // A channel at zero or below has no gain or logarithm that makes sense; the negated test stops
  // NaN too.
  if (!(t[0] > 0 && t[1] > 0 && t[2] > 0)) {
    setStatus("Normalize: la referencia no es aplicable acá");
    return;
  }
  const double gr = double(t[0]) / (*c)[0], gg = double(t[1]) / (*c)[1],
               gb = double(t[2]) / (*c)[2];
  // Green carries the exposure, and red and blue count relative to it. A green gain of 2 is one
  // stop.
  const double ev = std::log2(gg);
  // The neutral is the inverse of the gains relative to green: if red needs twice green's gain, a
  // grey reads 0.5 in red. The floor of 0.0001 keeps the division from blowing up.
  const Vec3 neutral{float(1 / std::max(gr / gg, 0.0001)), 1, float(1 / std::max(gb / gg, 0.0001))};
  const auto [kelvin, tint] = photo.profile.kelvinTint(neutral);
  if (!std::isfinite(kelvin) || !std::isfinite(tint) || !std::isfinite(ev)) {
    setStatus("Normalize: la referencia no es aplicable acá");
    return;
  }
  const double offset = double(tint) - photo.asShotTint;
  const NormalizeValues n = normalizeLimits(kelvin, offset, ev);
  {
    const OneRender once(*this);
    Edit changed = edit_;
    changed.temperature = n.temperature;
    setEdit(changed);
    changed = edit_;
    changed.tint = n.tint;
    setEdit(changed);
    changed = edit_;
    changed.exposure = n.exposure;
    setEdit(changed);
  }
  // Kelvin and tint are told as computed, before normalizeLimits; the exposure is the one stored.
  setStatus(QString::fromStdString("Normalize: " + kelvinText(std::round(kelvin)) + " K, matiz " +
                                   signedWhole(offset) + ", exposición " +
                                   commaText(n.exposure, 2, true)));
}

// --- Skin ---

void DevelopModel::setIsolateSkin(bool on) {
  assign(isolateSkin_, on, &DevelopModel::isolateSkinChanged);
  // The flag reaches renders directly, and shownWithOverlay reads it to know that the grey is on
  // screen.
  if (engine_) engine_->isolateSkin = on;
  scheduleRender(false);
}

void DevelopModel::balanceFromSkin() {
  if (skinBusy_) return;
  // The negated comparison also stops on a coverage that is not a number.
  if (!loaded_ || !engine_ || !sizes_ || !(skin_.coverage > 0.002)) {
    setStatus("No hay piel detectada en la foto");
    return;
  }
  // Set before the task is queued and cleared in skinSearchDone, which keeps a second search from
  // starting meanwhile.
  assign(skinBusy_, true, &DevelopModel::skinBusyChanged);
  const auto [ow, oh] = sizes_->oriented();
  const int64_t w = 480;
  // Small renders in the photo's proportions are enough to measure a hue: 3000 by 2000 gives 480
  // by 320. The limits of 1 keep out a zero divisor and an empty image.
  const int64_t h = std::max<int64_t>(1, oh * 480 / std::max<int64_t>(1, ow));
  const Edit base = edit_;
  const double t0 = base.tint;
  QPointer<DevelopModel> weak(this);
  renderQueue_.async(
      [weak, engine = engine_, loaded = loaded_, base, t0, w, h, path = path_, busy = renderBusy_] {
        const RenderBusy running(busy);
        // The search renders copies of the settings and measures them under a copy of the mask:
        // the photo's own state is neither read nor written while it runs.
        std::optional<MaskRaster> mask;
        double k0 = base.temperature;
        {
          std::lock_guard lock(loaded->mutex());
          mask = loaded->skinMask;
          // A temperature that is not positive gives the search no starting point, so it begins at
          // the as-shot value.
          if (!(k0 > 0)) k0 = loaded->asShotKelvin;
        }
        SkinSearch outcome;
        if (!mask) {
          outcome.noSkin = true;
        } else {
          const auto measure = [&](double kelvin, double tint) -> std::optional<double> {
            Edit e = base;
            e.temperature = kelvin;
            e.tint = tint;
            e.skinAmount = 0;  // the skin tool would move what is measured
            const auto image = engine->render(*loaded, e, w, h, std::nullopt, false);
            // A failed render or too little skin gives no reading, which the search takes as a try
            // to skip, not as an error.
            if (!image) return std::nullopt;
            const auto reading = Skin::measure(RenderEngine::bytes(*image), w, h, *mask);
            if (!(reading.coverage > 0.002)) return std::nullopt;
            return reading.hue;
          };
          outcome.result = skinSearch(measure, k0, t0, base.skinTarget);
        }
        QMetaObject::invokeMethod(
            qApp,
            [weak, path, outcome] {
              if (weak) weak->skinSearchDone(path, outcome);
            },
            Qt::QueuedConnection);
      });
}

std::optional<DevelopModel::SkinPoint> DevelopModel::skinSearch(
    const std::function<std::optional<double>(double kelvin, double tint)>& measure, double k0,
    double t0, double target) {
  // Without a reading at the starting point there is nothing to improve on, and the search ends
  // with no result.
  const auto first = measure(k0, t0);
  if (!first) return std::nullopt;
  SkinPoint at{k0, t0, *first};
  double error = hueError(at.hue, target);
  double dK = 300, dT = 20;
  // Each pass tries one step up and down in kelvin, then in tint, so with the first reading there
  // are at most 1 + 12 * 4 = 49 renders.
  for (int pass = 0; pass < 12; ++pass) {
    bool moved = false;
    for (int i = 0; i < 4; ++i) {
      // Taken from the best point so far, which an earlier try in the same pass may already have
      // moved.
      const double kelvin = std::clamp(at.kelvin + (i == 0   ? dK
                                                    : i == 1 ? -dK
                                                             : 0),
                                       2000.0, 50000.0);
      const double tint = std::clamp(at.tint + (i == 2 ? dT : i == 3 ? -dT : 0), -150.0, 150.0);
      const auto hue = measure(kelvin, tint);
      if (!hue) continue;
      const double e = hueError(*hue, target);
      // Strictly less, so a try that the limits clamp back onto the same point does not count as a
      // move and the steps can still shrink.
      if (e < error) {
        at = {kelvin, tint, *hue};
        error = e;
        moved = true;
      }
    }
    // No direction helped, so the steps are halved. From 300 K, five such passes give 150, 75,
    // 37.5, 18.75 and 9.375, and the last is under 10 and ends the search.
    if (!moved) {
      dK /= 2;
      dT /= 2;
    }
    if (error < 0.5 || dK < 10) break;
  }
  return at;
}

void DevelopModel::skinSearchDone(const std::string& path, const SkinSearch& outcome) {
  // Cleared before the photo is compared: a result for a photo already left must still free the
  // button for the next search.
  assign(skinBusy_, false, &DevelopModel::skinBusyChanged);
  if (path != path_) return;
  if (outcome.noSkin) {
    setStatus("No hay piel detectada en la foto");
    return;
  }
  // The search had no first reading, so the settings stay as they were.
  if (!outcome.result) return;
  const SkinPoint& at = *outcome.result;
  {
    const OneRender once(*this);
    Edit changed = edit_;
    changed.temperature = std::round(at.kelvin);
    setEdit(changed);
    changed = edit_;
    // Stored without taking off the as-shot tint, unlike in pickWhite: the search started from
    // base.tint and so already moves on the scale of the settings.
    changed.tint = std::round(at.tint);
    setEdit(changed);
  }
  setStatus(QString::fromStdString("Balance desde piel: " + Fmt::count(int64_t(at.kelvin)) +
                                   " K, matiz " + signedWhole(at.tint) + " → matiz de piel " +
                                   fixedText(at.hue, 0) + "° (objetivo " +
                                   fixedText(edit_.skinTarget, 0) + "°)"));
}
