// Queues the peer copies that carry each GPU's freshly updated halo regions (level 1) into its
// neighbours' ghost planes, for one two-level state array on every GPU. Only queues: the caller
// waits for the sending planes before and for the streams after. Selects no device.
//
// arrays[i]: base of GPU i's two-level array; level 1 local plane k starts at
//   (gpu_domain_local_nx[i] + k) * plane elements.
// streams[i]: GPU i's stream of one role; every copy runs on the sending GPU's entry.
// False after a copy the runtime refused (reported with the two GPUs on standard error): left
// unchecked, its error would be taken for the next kernel launch's.
#pragma once

#include "gpu/common/cuda_platform.h"

// 3D programs: a plane is nY * nZ floats.
bool exchange_halos_async(float* const arrays[], const int gpu_domain_local_nx[], const cudaStream_t streams[],
                          int ngpu, int nY, int nZ, int halo_width);

// 2D programs: a plane is plane_size floats.
bool exchange_halos_async(float* const arrays[], const int gpu_domain_local_nx[], const cudaStream_t streams[],
                          int ngpu, int plane_size, int halo_width);
