// XMP settings reader.
#pragma once
#include "tonemap/records.h"

constexpr const char XMP_SETTINGS_NS_BASE[] = "http://ns.zudizozide.com/";

int get_settings_from_xmp(int mode, int size, const char *text, char *lens, tmParam *settings);
int read_xmp(const char *path, int mode, tmParam *settings);
int def_param(int code, tmParam *settings);
int flash_def_param(tmParam *settings, int on);
