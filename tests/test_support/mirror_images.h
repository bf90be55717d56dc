// The mirror images of a point source in the planes the programs never update, for the physics
// tests' reflection-free windows.
#pragma once

#include <algorithm>
#include <cmath>

// Cells from the receiver to the nearest image of the source across the first (8) or last
// (high[axis]) updated plane of any of the `dimensions` axes.
inline double nearest_image_cells(int dimensions, const int* source, const int* receiver, const int* high) {
    double nearest = 1e300;
    for (int axis = 0; axis < dimensions; ++axis) {
        for (int mirror : {8, high[axis]}) {
            double squared = 0.0;
            for (int k = 0; k < dimensions; ++k) {
                const double image = k == axis ? 2.0 * mirror - source[k] : source[k];
                squared += (receiver[k] - image) * (receiver[k] - image);
            }
            nearest = std::min(nearest, std::sqrt(squared));
        }
    }
    return nearest;
}
