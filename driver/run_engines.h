// The readers, writers and engines that the stages of a run call.
#pragma once
#include "driver/rgbe_patch.h"
#include "driver/zz_pending_stubs.h"
#include "imageio/bmexr.h"
#include "imageio/rgbe.h"
