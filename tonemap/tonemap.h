// Public interface of the tone-mapping operators.
#pragma once
#include "base/base.h"
#include "tonemap/deriduri_zererariv.h"
#include "tonemap/doze_dozozara.h"
#include "tonemap/method_defaults.h"
#include "tonemap/operator_input.h"
#include "tonemap/zezi_revezavaro.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"
