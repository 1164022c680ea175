// The current photo, the selection, navigation and compare.
#include "AppModel.h"

using namespace ZunCore;

void AppModel::step(int, bool) {}
void AppModel::click(int) {}
void AppModel::selectAll() {}
void AppModel::enterCompare() {}
void AppModel::compareStep(int) {}
void AppModel::compareDrop() {}
std::vector<int> AppModel::compareIndices() const { return {}; }
QString AppModel::positionText() const { return {}; }
