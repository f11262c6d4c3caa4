// Public interface of the HDR merge and ghost removal subsystem.
#pragma once
