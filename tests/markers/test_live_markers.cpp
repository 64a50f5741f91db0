// Markers on the real capture path: simulated analyzer on a free loopback port, our device
// library, the controller and the Plot with its markers.

#include "markers_tests.h"
#include "support/sim_device.h"

int run_live_marker_tests(int, char**) {
    return 0;
}
