#include "lib/run.h"

int main(int argc, char** argv) { return glimmet::run(argc, argv); }
