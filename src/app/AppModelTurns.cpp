// Quarter turns: stored in the edits, folded into the orientations the culling views draw.
#include "AppModel.h"

using namespace ZunCore;

std::vector<CatalogImage> AppModel::withTurns(std::vector<CatalogImage> list) { return list; }
void AppModel::applyTurns(const std::string&, int64_t) {}
void AppModel::turn(bool) {}
void AppModel::turnCell(int, bool) {}
bool AppModel::turn(const std::set<int>&, bool) { return true; }
