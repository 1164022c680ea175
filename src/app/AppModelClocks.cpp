// Camera clock offsets and the synchronisation of two bodies.
#include "AppModel.h"

using namespace ZunCore;

void AppModel::markSyncReference() {}
void AppModel::syncCurrentToReference() {}
void AppModel::setCameraOffset(const std::string&, const std::string&, double) {}
void AppModel::resetCameraOffset(const std::string&) {}
