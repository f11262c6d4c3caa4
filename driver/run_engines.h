// The readers, writers and engines that the stages of a run call.
#pragma once
#include "driver/rgbe_patch.h"
#include "driver/zz_pending_stubs.h"
#include "hdrmerge/exposure.h"
#include "hdrmerge/merge.h"
#include "hdrmerge/resample.h"
#include "imageio/ZudizozideMetaLib.h"
#include "imageio/bmexr.h"
#include "imageio/bmjp.h"
#include "imageio/pixels.h"
#include "imageio/rgbe.h"
