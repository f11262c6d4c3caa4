#include <cstdio>
int main(int, char **) { std::puts("ZudizozideBatch"); return 0; }
