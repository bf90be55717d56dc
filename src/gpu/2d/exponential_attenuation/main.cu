// velmora_2d_exponential_attenuation_multi_gpu: nonlinear acoustic waves in a 2D medium with
// per-cell exponential attenuation, split along X over every visible GPU. Its set-up and time
// loop are being assembled from the shared pieces; until then it refuses to run.
#include <cstdio>
#include <cstdlib>

int main() {
    std::fprintf(stderr, "Error: velmora_2d_exponential_attenuation_multi_gpu cannot run yet\n");
    return EXIT_FAILURE;
}
