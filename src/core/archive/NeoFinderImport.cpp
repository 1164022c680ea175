#include "archive/NeoFinderImport.h"
