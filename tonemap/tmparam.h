// Operator records and method defaults.
#pragma once
#include "tonemap/records.h"

void init_dim_param(dimParam *p);
void init_optim_param(optimParam *p);
int tmparam_default(int method, int flag, tmParam *p);
