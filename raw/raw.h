// Public interface of the raw camera input subsystem.
#pragma once
