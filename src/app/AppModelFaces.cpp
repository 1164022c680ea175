// Faces of the session: loading, detection through the face server, the photographer's
// decisions and the questions of the views and the filter.
#include "AppModel.h"

using namespace ZunCore;

// Placeholders until the face workflow is written: no faces, no people, nothing detected.
void AppModel::loadFaces() {}
void AppModel::runFaceDetection() {}
void AppModel::recomputeFaces(bool, const std::set<std::string>&) {}
void AppModel::name(const Face&, const std::string&) {}
void AppModel::setFace(const Face&, std::optional<int64_t>, const std::string&) {}
void AppModel::nameMainFace(const std::string&) {}
std::map<int64_t, std::pair<int, int>> AppModel::personCounts() const {
  return {};
}
bool AppModel::photoHasPerson(const std::string&, int64_t, bool) const {
  return false;
}
std::optional<std::string> AppModel::personName(std::optional<int64_t>) const {
  return std::nullopt;
}
int AppModel::facesDoneCount() const {
  return 0;
}
