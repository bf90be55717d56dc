// The 2D exponential-attenuation program's time loop: the shared one with its own update launches.
#pragma once

#include "gpu/common/exponential_run.h"

bool run_exponential_time_loop_2d(ExponentialRun* run);
