// Public interface of the image files and metadata subsystem.
#pragma once
#include "imageio/records.h"
#include "imageio/ZudizozideMetaLib.h"
#include "imageio/bmjp.h"
