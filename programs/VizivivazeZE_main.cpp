#include <cstdio>
int main(int, char **) { std::puts("VizivivazeZE"); return 0; }
