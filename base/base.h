// Public interface of the bottom layer: what every subsystem shares.
#pragma once
#include "base/checked_alloc.h"
#include "base/platform.h"
#include "base/progress.h"
#include "base/record_fields.h"
#include "base/records.h"
#include "base/temp_files.h"
#include "base/threading.h"
