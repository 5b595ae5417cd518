#include "desktop/calibration/probe.h"

#include <gtest/gtest.h>
