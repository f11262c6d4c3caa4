#include "driver/VizivivazeZE.h"

int main(int argc, char **argv) { return VizivivazeZE_run(argc, argv); }
