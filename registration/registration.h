// Public interface of the image registration subsystem.
#pragma once
