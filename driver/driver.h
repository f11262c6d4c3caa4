// Public interface of the command-line driver's shared services.
#pragma once
#include "base/base.h"
#include "driver/file_names.h"
#include "driver/finishing.h"
#include "driver/fixed_answers.h"
#include "driver/ghost_mask_file.h"
#include "driver/result_names.h"
#include "driver/rgbe_outlier_patch.h"
#include "driver/run.h"
#include "driver/run_blends.h"
#include "driver/version.h"
