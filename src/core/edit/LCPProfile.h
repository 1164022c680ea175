#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ZunCore {

// A lens profile installed by Adobe Camera Raw (an .lcp file of XMP text): one sub-profile per
// focal length, aperture and focus distance Adobe measured. The files are read with text
// searches and PCRE2 patterns, never an XML parser, and are never written.
struct LCPProfile {
  // The correction measured at one focal length, aperture and distance.
  struct Sub {
    float focal = 0;     // mm
    float aperture = 0;  // APEX aperture value
    float distance = 0;  // focus distance
    // Distortion model: focal lengths and centre as fractions of the image, radial terms.
    float fx = 0;
    float fy = 0;
    float cx = 0.5f;
    float cy = 0.5f;
    float scale = 1;
    float k1 = 0;
    float k2 = 0;
    float k3 = 0;
    // Vignette model.
    float v1 = 0;
    float v2 = 0;
    float v3 = 0;
    // Lateral chromatic aberration: the red-green and blue-green models' k1, k2, k3, scale.
    std::array<float, 4> caR = {0, 0, 0, 1};
    std::array<float, 4> caB = {0, 0, 0, 1};
    bool hasVignette = false;
    bool hasDistortion = false;
    bool hasCA = false;

    bool operator==(const Sub&) const = default;
    // The f-number the APEX aperture value stands for.
    float fNumber() const;
  };

  std::string name;            // the file's name without its extension
  std::string lensPrettyName;  // the lens name the profile gives for display
  std::vector<Sub> subs;       // in file order

  bool operator==(const LCPProfile&) const = default;

  // The folders searched, in order: the user's Camera Raw lens-profile folder, then the
  // system's.
  static std::vector<std::filesystem::path> roots();
  // Every file below the roots whose extension is "lcp" in any case. The folders are walked
  // once per process; profiles installed later are seen after a restart. Safe to call from
  // several threads.
  static std::vector<std::filesystem::path> allFiles();

  // The profile file that best matches a lens name (as the catalog stores it), among
  // allFiles(); absent when no file qualifies.
  static std::optional<std::filesystem::path> find(std::string_view lens);
  // The same choice among the given files: the first file with the highest score.
  static std::optional<std::filesystem::path> find(std::string_view lens,
                                                   const std::vector<std::filesystem::path>& files);
  // How well a profile file's name matches a lens name; absent when the file can never be
  // chosen for it (not a RAW profile, Sigma against non-Sigma, an RF lens against a file
  // without "rf").
  static std::optional<int> score(std::string_view lens, const std::filesystem::path& file);
  // The words of a lens or file name that take part in the matching.
  static std::set<std::string> tokens(std::string_view text);

  // Reads a profile; absent when the file cannot be read as UTF-8 text or holds no
  // sub-profile.
  static std::optional<LCPProfile> load(const std::filesystem::path& path);
  // Parses profile text; `name` is left empty. Absent when the text holds no sub-profile, or
  // when the pattern matcher gives up on it (its settings would be unknown, not missing).
  static std::optional<LCPProfile> parse(std::string_view text);

  // The sub-profile nearest to the shooting settings (focal length in mm, f-number, focus
  // distance); absent only when there are no sub-profiles.
  std::optional<Sub> best(float focal, float fNumber, float distance) const;
};

}  // namespace ZunCore
