// Records owned by the command-line driver.
#pragma once

// A source reader reports one image in 72 ints, zero-filled before each call.
constexpr int IMAGEINFOS_INTS = 72;
