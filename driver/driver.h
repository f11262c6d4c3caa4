// Public interface of the command-line driver's shared services.
#pragma once
#include "driver/records.h"
#include "driver/CLUtils.h"
#include "driver/WindowsEmulation.h"
#include "driver/progress.h"
#include "driver/Threading.h"
#include "driver/VizivivazeZE.h"
#include "driver/rgbe_patch.h"
#include "driver/ghost_mask_file.h"
#include "driver/finishing.h"
#include "driver/result_names.h"
#include "driver/run_blends.h"
