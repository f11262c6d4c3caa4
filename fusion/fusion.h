// Public interface of the exposure fusion subsystem.
#pragma once
#include "fusion/blends.h"
