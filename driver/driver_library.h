// Services the driver keeps for callers outside a run: no step of a run
// calls them, and each has a fixed answer on this system.
#pragma once

// Always 1: every camera goes through the current raw library.
int useNewRawLib(const char *model);
