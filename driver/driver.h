// Public interface of the command-line driver's shared services.
#pragma once
#include "driver/records.h"
#include "driver/rgbe_patch.h"
