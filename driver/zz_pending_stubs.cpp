// Stand-in for the driver's verbose flag until the main driver module lands.
int isCL = 1;
