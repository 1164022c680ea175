#include "archive/ArchiveJobRunner.h"
