#pragma once
// Entry points of the core test classes, run one after another by main.cpp.

int run_state_tests(int argc, char** argv);
int run_defaults_tests(int argc, char** argv);
int run_store_tests(int argc, char** argv);
int run_util_tests(int argc, char** argv);
int run_spectrum_measure_tests(int argc, char** argv);
int run_edit_rules_tests(int argc, char** argv);
