// Public interface of the tone-mapping engine library subsystem.
#pragma once
