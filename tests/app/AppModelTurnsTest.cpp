#include <gtest/gtest.h>

#include "AppTestSupport.h"

using namespace zuntest;
