#include "archive/ArchiveDB.h"
