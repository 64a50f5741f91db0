#include "support/registered_main.h"

// test_accuracy [Class] [Qt Test arguments]: a first argument naming a test class runs that class
// alone.
int main(int argc, char** argv) {
    return run_registered_tests(argc, argv);
}
