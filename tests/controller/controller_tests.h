#pragma once
// Entry points of the controller test classes, run one after another by main.cpp.

int run_broadcast_tests(int argc, char** argv);
int run_processing_tests(int argc, char** argv);
int run_automode_tests(int argc, char** argv);
int run_live_tests(int argc, char** argv);
int run_spur_pairing_tests(int argc, char** argv);
