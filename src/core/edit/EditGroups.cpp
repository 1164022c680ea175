/*
 * Names sets of develop settings as bits of one integer and copies the chosen sets from one edit
 * to another. The same bits serve as keys for the Spanish labels, as the JSON form of a selection,
 * and as the switches that merging tests one by one. A new group therefore needs a free bit, a
 * place in the full mask, a label and a branch in the merge.
 */
#include "edit/EditGroups.h"

#include "edit/Edit.h"
#include "support/Json.h"

namespace ZunCore {

// Each single group is a distinct power of two, so a sum of them is a selection. JSON holds these
// numbers, so renumbering a group changes what already written selections mean.
const EditGroups EditGroups::profile{1};
const EditGroups EditGroups::whiteBalance{2};
const EditGroups EditGroups::tone{4};
const EditGroups EditGroups::presence{8};
const EditGroups EditGroups::curve{16};
const EditGroups EditGroups::lens{32};
const EditGroups EditGroups::noise{64};
const EditGroups EditGroups::skin{128};
const EditGroups EditGroups::layers{256};
const EditGroups EditGroups::crop{512};
const EditGroups EditGroups::upright{1024};
const EditGroups EditGroups::color{2048};
const EditGroups EditGroups::retouch{4096};
// 2303 is 255 + 2048: the eight groups from profile to skin, plus color. Layers (256), crop (512),
// upright (1024) and retouch (4096) are left out.
const EditGroups EditGroups::defaultGroups{2303};
// 8191 is 2^13 − 1, the thirteen bits above; a fourteenth group would need it raised to 16383.
const EditGroups EditGroups::all{8191};

const std::vector<std::pair<EditGroups, std::string>>& EditGroups::labels() {
  // The order differs from the bit order (color and retouch come before layers), so an index here
  // is not a bit position.
  static const std::vector<std::pair<EditGroups, std::string>> list = {
      {profile, "Perfil y perfil creativo"},
      {whiteBalance, "Balance de blancos"},
      {tone, "Exposición y tono"},
      {presence, "Presencia"},
      {curve, "Curva de tono"},
      {lens, "Corrección de lente"},
      {noise, "Reducción de ruido"},
      {skin, "Piel"},
      {color, "Color Editor y Color Balance"},
      {retouch, "Borrado de objetos"},
      {layers, "Capas"},
      {crop, "Recorte y enderezar"},
      {upright, "Upright"},
  };
  return list;
}

void to_json(json& j, const EditGroups& g) { j = g.rawValue; }

// Bits beyond the known groups are not masked off here.
bool fromJson(const json& v, EditGroups& out) { return fromJson(v, out.rawValue); }

// Lists are copied whole; schema, quarterTurns and uprightAutoCrop belong to no group and
// always stay the target's.
Edit Edit::merging(const Edit& s, const EditGroups& groups) const {
  // Starting from a copy of the target keeps every field whose group is not chosen. No field sits
  // in two groups, so the order of the branches does not matter.
  Edit r = *this;
  if (groups.contains(EditGroups::profile)) {
    r.look = s.look;
    r.lookAmount = s.lookAmount;
  }
  if (groups.contains(EditGroups::whiteBalance)) {
    r.temperature = s.temperature;
    r.tint = s.tint;
  }
  if (groups.contains(EditGroups::tone)) {
    r.exposure = s.exposure;
    r.contrast = s.contrast;
    r.highlights = s.highlights;
    r.shadows = s.shadows;
    r.whites = s.whites;
    r.blacks = s.blacks;
  }
  if (groups.contains(EditGroups::presence)) {
    r.saturation = s.saturation;
    r.vibrance = s.vibrance;
    r.clarity = s.clarity;
    r.texture = s.texture;
    r.dehaze = s.dehaze;
  }
  if (groups.contains(EditGroups::curve)) r.curve = s.curve;
  if (groups.contains(EditGroups::lens)) {
    r.lensEnabled = s.lensEnabled;
    r.lensDistortion = s.lensDistortion;
    r.lensVignette = s.lensVignette;
    r.lensGainLimit = s.lensGainLimit;
    r.lensCA = s.lensCA;
  }
  if (groups.contains(EditGroups::noise)) {
    r.noiseLuma = s.noiseLuma;
    r.noiseColor = s.noiseColor;
    r.noiseAI = s.noiseAI;
    r.noiseGrain = s.noiseGrain;
  }
  if (groups.contains(EditGroups::skin)) {
    r.skinAmount = s.skinAmount;
    r.skinTarget = s.skinTarget;
    r.skinUniformity = s.skinUniformity;
    r.skinChroma = s.skinChroma;
  }
  if (groups.contains(EditGroups::color)) {
    r.colorRanges = s.colorRanges;
    r.gradeShadows = s.gradeShadows;
    r.gradeMids = s.gradeMids;
    r.gradeHighs = s.gradeHighs;
    r.gradeGlobal = s.gradeGlobal;
    r.gradeBalance = s.gradeBalance;
    r.harmonyScheme = s.harmonyScheme;
    r.harmonyAmount = s.harmonyAmount;
    r.harmonyLocked = s.harmonyLocked;
  }
  if (groups.contains(EditGroups::layers)) r.layers = s.layers;
  // The fractions are copied as they stand, not turned to suit a target whose quarterTurns differs
  // from the source's.
  if (groups.contains(EditGroups::crop)) {
    r.cropX = s.cropX;
    r.cropY = s.cropY;
    r.cropW = s.cropW;
    r.cropH = s.cropH;
    r.rotation = s.rotation;
  }
  // Lines and amount travel together because hasUpright depends on both.
  if (groups.contains(EditGroups::upright)) {
    r.uprightLines = s.uprightLines;
    r.uprightAmount = s.uprightAmount;
    r.uprightAspect = s.uprightAspect;
  }
  if (groups.contains(EditGroups::retouch)) r.retouch = s.retouch;
  return r;
}

}  // namespace ZunCore
