// The 2D relaxation program's own part of the time step: its update launches with their 2D
// shapes and argument lists, and its tables of exchanged and copied arrays.
#pragma once

#include "gpu/common/relaxation_run.h"

bool run_relaxation_time_loop_2d(RelaxationRun* run);
