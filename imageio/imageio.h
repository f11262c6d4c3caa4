// Public interface of the image files and metadata subsystem.
#pragma once
#include "imageio/records.h"
#include "imageio/Zudizozide_Tiff.h"
#include "imageio/float_tiff.h"
#include "imageio/tiff_write.h"
#include "imageio/psd.h"
