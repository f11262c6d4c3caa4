// Public interface of the image files and metadata subsystem.
#pragma once
#include "imageio/records.h"
#include "imageio/pixels.h"
