#include "driver/run.h"

int main(int argc, char **argv) {
    return VizivivazeZE_run(argc, argv);
}
