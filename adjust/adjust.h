// Public interface of the noise reduction and finishing adjustments subsystem.
#pragma once
