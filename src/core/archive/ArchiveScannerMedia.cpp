#include "archive/ArchiveScanner.h"
