#include "faces/FaceMatcher.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace ZunCore::FaceMatcher {

namespace {

bool isReference(const Face& f) {
  return f.personId && (f.state == "ref" || f.state == "aceptada");
}

bool isMachine(const Face& f) {
  return f.state == "auto" || f.state == "posible";
}

// The named faces of one person, as positions into the input.
struct Named {
  int64_t id = 0;
  std::vector<size_t> refs;
};

// People in the order their first reference appears in the input. That order breaks ties
// between two people equally similar to one face, so a rerun over the same faces always gives
// the same answer, whatever the hashing of ids does.
std::vector<Named> referencesOf(const std::vector<Face>& faces) {
  std::vector<Named> people;
  std::unordered_map<int64_t, size_t> slot;
  for (size_t i = 0; i < faces.size(); ++i) {
    if (!isReference(faces[i])) continue;
    const int64_t id = *faces[i].personId;
    auto [it, added] = slot.try_emplace(id, people.size());
    if (added) people.push_back({id, {}});
    people[it->second].refs.push_back(i);
  }
  return people;
}

// Positions of each photo's faces, in input order.
std::vector<std::vector<size_t>> photosOf(const std::vector<Face>& faces) {
  std::vector<std::vector<size_t>> photos;
  std::unordered_map<std::string, size_t> slot;
  for (size_t i = 0; i < faces.size(); ++i) {
    auto [it, added] = slot.try_emplace(faces[i].path, photos.size());
    if (added) photos.emplace_back();
    photos[it->second].push_back(i);
  }
  return photos;
}

struct Candidate {
  float sim;
  size_t face;
  int64_t person;
};

void assignPhoto(std::vector<Face>& faces, const std::vector<size_t>& photo,
                 const std::vector<Named>& people) {
  // A rejected face still sets the scale: the others are judged against the largest face seen.
  double largest = photo.empty() ? 1 : faces[photo.front()].alto;
  for (size_t i : photo) largest = std::max(largest, faces[i].alto);

  std::vector<Candidate> candidates;
  for (size_t i : photo) {
    Face& f = faces[i];
    if (!isMachine(f)) continue;
    f.personId.reset();
    f.state = "auto";
    f.sim = 0;
    for (const Named& p : people) {
      float best = 0;
      for (size_t r : p.refs) {
        // Embeddings of different lengths come from different models (faces found before and
        // after the recognition models were installed): their leading values mean different
        // things, and comparing them would match at random.
        if (f.emb.size() != faces[r].emb.size()) continue;
        best = std::max(best, cosine(f.emb, faces[r].emb));
      }
      // On floats as written: 0.45f lies just below 0.45, and a face scored exactly 0.45f
      // matches.
      if (best >= umbral) candidates.push_back({best, i, p.id});
    }
  }
  if (candidates.empty()) return;

  // A person the photographer already placed in this photo cannot appear in it twice.
  std::unordered_set<int64_t> usedPeople;
  for (size_t i : photo)
    if (isReference(faces[i])) usedPeople.insert(*faces[i].personId);

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.sim > b.sim; });

  std::unordered_set<size_t> usedFaces;
  for (const Candidate& c : candidates) {
    if (usedFaces.contains(c.face) || usedPeople.contains(c.person)) continue;
    Face& f = faces[c.face];
    f.personId = c.person;
    f.sim = c.sim;
    const bool sharp = f.nitidez >= nitMin;
    const bool bigEnough = f.alto / largest >= relMin;
    f.state = sharp && bigEnough ? "auto" : "posible";
    usedFaces.insert(c.face);
    usedPeople.insert(c.person);
  }
}

}  // namespace

float cosine(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  float sum = 0;
  for (size_t i = 0; i < n; ++i) {
    // Product and sum in separate statements so no compiler fuses them into one rounding:
    // the threshold is compared on exactly these float steps.
    const float product = a[i] * b[i];
    sum += product;
  }
  return sum;
}

std::vector<Face> assign(std::vector<Face> faces) {
  const std::vector<Named> people = referencesOf(faces);
  for (const std::vector<size_t>& photo : photosOf(faces)) assignPhoto(faces, photo, people);
  return faces;
}

}  // namespace ZunCore::FaceMatcher
