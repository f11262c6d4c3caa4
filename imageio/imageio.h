// Public interface of the image files and metadata subsystem.
#pragma once
#include "imageio/records.h"
#include "imageio/pixels.h"
#include "imageio/xmp.h"
#include "imageio/rgbe.h"
#include "imageio/bmexr.h"
#include "imageio/filehelpers.h"
#include "imageio/ZudizozideMetaLib.h"
#include "imageio/bmjp.h"
#include "imageio/exif_write.h"
#include "imageio/bmjp_write.h"
#include "imageio/exiv2Wrapper.h"
