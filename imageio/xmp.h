// Settings packets in XMP (reader and writer).
#pragma once
#include "tonemap/records.h"

// Parses settings text of `size` bytes (text length plus one, last byte 0,
// else -3); mode -1 returns the method code of the settings block.
int get_settings_from_xmp(int mode, int size, const char *text, char *lens, tmParam *settings);

// Builds the settings packet; n = 0 only returns its length, n >= 1 writes it
// at `out` (length + 1 zero-filled bytes).
int embed_xmp(int n, int code, const tmParam *settings, int lensLen, const char *lens, char *out);
