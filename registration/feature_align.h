// Feature alignment of a bracket (rt_align, declared in
// registration/registration.h, and its kind-2 form in
// registration/registration_library.h).
#pragma once
#include <cstdint>

#include "registration/registration.h"
#include "registration/registration_library.h"

// The common body of rt_align, rt_align2 and rt_align_with_followers: count
// exposures of the bracket followed by `followers` images that are no
// exposures of it.
int rt_align_impl(int threads, int maxShiftX, int maxShiftY, int perspective, int count, int followers, int width,
                  int height, int samplesPerPixel, int bitsPerSample, int32_t *sizePair, unsigned char *bracket,
                  int progressKind, progressCb callback, void *context);
