#pragma once
// The test classes of the install area, run one after the other by main.cpp.

int run_program_folders_tests(int argc, char** argv);
int run_installed_tree_tests(int argc, char** argv);
