#include "theme/ZV.h"
