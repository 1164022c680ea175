#include "platform/VolumeMonitor.h"
