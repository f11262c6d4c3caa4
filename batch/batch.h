// Public interface of the batch runner subsystem.
#pragma once
