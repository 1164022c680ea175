#pragma once

#include <vector>

#include "catalog/Face.h"

// Proposes people for the machine-decided faces of a session by comparing their embeddings with
// the faces the photographer named. Pure functions: safe on any thread.
namespace ZunCore::FaceMatcher {

// Lowest similarity that matches a face to a person at all; compared as a 32-bit float.
constexpr float umbral = 0.45f;
// Lowest sharpness (`nitidez`) of a sure match.
constexpr double nitMin = 20;
// Lowest ratio of a face's `alto` to the largest `alto` of its photo for a sure match.
constexpr double relMin = 0.7;

// The dot product of the first n components, n the shorter length, summed in index order in
// 32-bit floats; 0 when either is empty. Embeddings are meant to be unit length, so no
// normalising.
float cosine(const std::vector<float>& a, const std::vector<float>& b);

// Every face of the session in, the same faces in the same order out. Faces in state "auto" or
// "posible" are decided again: each gets the most similar free person of its photo ("auto" when
// sharp and not small next to the photo's largest face, else "posible") or no person. The
// embeddings of "ref" and "aceptada" faces are the references, each compared only with faces
// whose embedding has its length (another length is another model); those faces and
// "rechazada" ones come out untouched.
std::vector<Face> assign(std::vector<Face> faces);

}  // namespace ZunCore::FaceMatcher
