#include "support/registered_main.h"

int main(int argc, char** argv) {
    return run_registered_tests(argc, argv);
}
