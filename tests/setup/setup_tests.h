#pragma once
// Entry points of the set-up column's test classes, run one after another by main.cpp.

int run_frequency_tests(int argc, char** argv);
int run_bandwidth_tests(int argc, char** argv);
int run_amplitude_tests(int argc, char** argv);
int run_column_tests(int argc, char** argv);
int run_centre_tone_tests(int argc, char** argv);
