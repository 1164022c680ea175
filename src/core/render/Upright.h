#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace ZunCore {

// Guided upright: the photographer draws guide lines over edges that should stand vertical or
// lie horizontal, and these become one projective transform that straightens them, fills the
// frame again, fades by the upright amount and stretches by the aspect adjustment.
//
// Coordinates are centred: a frame point (x, y) in 0…1 becomes (A·(x − 0.5), y − 0.5, 1) with
// A the frame's width / height, so the origin is the frame centre, one unit is the frame
// height and the corners sit at (±A/2, ±1/2).
namespace Upright {

// 3 × 3 doubles, m[row][column], applied to column vectors: a photo point P lands at H·P,
// divided by its third component, in the corrected frame.
using Matrix = std::array<std::array<double, 3>, 3>;

// `lines`: guide lines [x0, y0, x1, y1] in 0…1 coordinates of the oriented, straightened frame;
// entries without exactly four finite numbers, and guides shorter than a thousandth of the
// frame height, are ignored. `aspect`: frame width / height. `amount`: upright strength in
// percent, limited to 0…100. `aspectAdjust`: −100…100 stretches the result horizontally by ½…2
// and vertically by the inverse.
//
// Nothing when the guides don't determine a correction: fewer than two vertical and fewer
// than two horizontal guides, a horizon through the frame centre, or vertical and horizontal
// mean directions that are parallel. Pure; safe from any thread.
std::optional<Matrix> homography(const std::vector<std::vector<double>>& lines, double aspect,
                                 double amount = 100, double aspectAdjust = 0);

// The inverse of a homography; none for a singular or non-finite one.
std::optional<Matrix> inverse(const Matrix& m);

// A point (x, y) of the corrected frame, normalised, carried back through `inv` (the inverse
// of the frame's homography) to the uncorrected frame; none when it lies on or behind the
// projection's horizon.
std::optional<std::pair<double, double>> unwarp(const Matrix& inv, double x, double y,
                                                double aspect);

}  // namespace Upright

}  // namespace ZunCore
