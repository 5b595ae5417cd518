#include "desktop/calibration/window_steps.h"

#include <gtest/gtest.h>
