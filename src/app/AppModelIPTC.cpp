// The session's IPTC template: loaded, saved, written into every sidecar.
#include "AppModel.h"

using namespace ZunCore;

void AppModel::loadIPTC() {}
void AppModel::saveIPTC() {}
void AppModel::applyIPTCToAll() {}
