// Temporary stand-in so the application links before the assistant's own operations land;
// it follows their rules only loosely.
#include "harmony/Harmony.h"

#include <algorithm>
#include <cmath>

#include "edit/ColorNames.h"

namespace ZunCore::Harmony {

int64_t Swatch::id() const { return std::isfinite(hue) ? int64_t(std::lround(hue)) : 0; }
bool Swatch::isMajor() const { return share >= 0.12; }
std::string Swatch::name() const { return ColorNames::describe(hue, chroma, lightness); }

const std::vector<Scheme>& allSchemes() {
  static const std::vector<Scheme> all{Scheme::automatic,  Scheme::mono,  Scheme::complementary,
                                       Scheme::analogous, Scheme::triad, Scheme::split};
  return all;
}

std::string rawValue(Scheme s) {
  switch (s) {
    case Scheme::automatic: return "auto";
    case Scheme::mono: return "mono";
    case Scheme::complementary: return "complementary";
    case Scheme::analogous: return "analogous";
    case Scheme::triad: return "triad";
    case Scheme::split: return "split";
  }
  return "auto";
}

std::optional<Scheme> schemeNamed(const std::string& raw) {
  for (Scheme s : allSchemes()) {
    if (rawValue(s) == raw) return s;
  }
  return std::nullopt;
}

std::string label(Scheme s) {
  switch (s) {
    case Scheme::automatic: return "Automático";
    case Scheme::mono: return "Monocromo";
    case Scheme::complementary: return "Complementarios";
    case Scheme::analogous: return "Análogos";
    case Scheme::triad: return "Tríada";
    case Scheme::split: return "Análogos + complemento";
  }
  return "";
}

std::string explain(Scheme s) {
  switch (s) {
    case Scheme::automatic:
      return "La herramienta elige el esquema más simple que explica los colores de la foto.";
    case Scheme::mono: return "Un solo color, con sus claros y oscuros.";
    case Scheme::complementary: return "Dos colores opuestos en la rueda: el contraste más fuerte.";
    case Scheme::analogous: return "Colores vecinos en la rueda: suave, sin contraste de color.";
    case Scheme::triad: return "Tres colores repartidos en la rueda.";
    case Scheme::split: return "Una familia de colores vecinos y, enfrente, un acento.";
  }
  return "";
}

double hueDiff(double a, double b) {
  double e = std::fmod(a - b, 360.0);
  if (e <= -180) e += 360;
  if (e > 180) e -= 360;
  return e;
}

Analysis analyze(const std::vector<uint8_t>&, int64_t, int64_t, std::optional<double>) {
  return Analysis();
}

static double outside(double hue, const std::vector<std::vector<double>>& sectors) {
  double best = 0;
  bool first = true;
  for (const auto& s : sectors) {
    const double d = hueDiff(hue, s[0]);
    const double o = std::abs(d) <= s[1] ? 0 : (d > 0 ? d - s[1] : d + s[1]);
    if (first || std::abs(o) < std::abs(best)) best = -o;
    first = false;
  }
  return best;
}

Fit fit(const Analysis& analysis, Scheme scheme, const std::vector<double>&) {
  Fit f;
  if (analysis.swatches.empty()) return f;
  f.scheme = scheme == Scheme::automatic ? Scheme::mono : scheme;
  f.sectors = {{analysis.swatches.front().hue, 20}};
  if (f.scheme == Scheme::complementary) {
    f.sectors.push_back({std::fmod(analysis.swatches.front().hue + 180, 360), 20});
  }
  return f;
}

std::vector<Move> moves(const Analysis& analysis, const Fit& fit,
                        const std::vector<double>& locked) {
  std::vector<Move> out;
  for (const Swatch& s : analysis.swatches) {
    Move m{s, Action::of(Action::Kind::fits), s.hue};
    const double d = fit.sectors.empty() ? 0 : outside(s.hue, fit.sectors);
    const bool isLocked = std::any_of(locked.begin(), locked.end(),
                                      [&](double l) { return std::abs(hueDiff(l, s.hue)) <= 14; });
    if (s.isSkin) {
      m.action = Action::of(d == 0 ? Action::Kind::fits : Action::Kind::skin);
    } else if (isLocked) {
      m.action = Action::of(d == 0 ? Action::Kind::fits : Action::Kind::lockedOut);
    } else if (d == 0) {
    } else if (std::abs(d) <= 25) {
      const double t = d > 0 ? d + 4 : d - 4;
      m.action = Action::rotate(t);
      m.target = std::fmod(s.hue + t + 360, 360);
    } else {
      m.action = Action::of(s.share >= 0.2 ? Action::Kind::mainOut : Action::Kind::mute);
    }
    out.push_back(m);
  }
  return out;
}

std::vector<ColorRange> ranges(const std::vector<Move>& moves, double amount,
                               std::optional<double>) {
  const double a = std::isfinite(amount) ? std::clamp(amount / 100, 0.0, 1.0) : 0;
  std::vector<ColorRange> out;
  for (const Move& m : moves) {
    ColorRange r(double(std::lround(m.swatch.hue)));
    r.width = std::clamp(m.swatch.halfWidth, 10.0, 30.0);
    r.soft = 12;
    r.origin = "armonia";
    if (m.action.kind == Action::Kind::mute) {
      r.sat = double(std::lround(-65 * a));
      if (r.sat == 0) continue;
    } else if (m.action.kind == Action::Kind::rotate) {
      r.dHue = double(std::lround(a * m.action.degrees));
      r.uniformity = double(std::lround(25 * a));
      if (r.dHue == 0 && r.uniformity == 0) continue;
    } else {
      continue;
    }
    out.push_back(r);
  }
  return out;
}

Reading reading(const Analysis& analysis, const Fit& fit, const std::vector<Move>&) {
  if (analysis.swatches.empty()) {
    return {"Casi no hay color en esta foto",
            "El " + std::to_string(std::lround(analysis.neutralShare * 100)) +
                " % es neutro (grises, blancos, negros). No hay nada para armonizar."};
  }
  return {label(fit.scheme), ""};
}

}  // namespace ZunCore::Harmony
