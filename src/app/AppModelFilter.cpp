// The filter, the time order and the burst stacks; the camera and lens lists.
#include "AppModel.h"

using namespace ZunCore;

void AppModel::applyFilter() {}
void AppModel::computeStacks() {}
bool AppModel::visiblePassed(int) const { return true; }
void AppModel::developFollowsCurrent() {}
QString AppModel::filterSummary() const { return {}; }
std::vector<AppModel::CameraCount> AppModel::cameras() const { return {}; }
std::vector<AppModel::LensCount> AppModel::lenses() const { return {}; }
