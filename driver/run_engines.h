// The readers, writers and engines that the stages of a run call.
#pragma once
#include "driver/zz_pending_stubs.h"
