// Public interface of the batch runner subsystem.
#pragma once
#include "batch/ZudizozideBatch.h"
