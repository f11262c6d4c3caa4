// Services the driver keeps for callers outside a run: no step of a run
// calls them, and each has a fixed answer on this system.
#pragma once

// Rebrightening of a 16-bit Average result: nothing to do here, so the
// image is left unchanged; returns 1.
int rebrighten(int width, int height, int spp, int bits, void *image);

// Always 1: every camera goes through the current raw library.
int useNewRawLib(const char *model);
