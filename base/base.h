// The bottom layer: what every subsystem shares. All of base's headers are
// open to every folder; this one gathers the common ones. Headers named
// *_detail.h hold the inside of a base file for its tests, and
// base/base_library.h the services no run calls; other folders' code
// includes neither.
//
// Conventions that every folder follows:
// - Functions report with an int status: 0 or more is success, a negative
//   value the failure (-4 out of memory, -2 a thread could not be
//   started); each function lists its own codes.
// - Image buffers come from calloc and go back with free (ByteBuffer, from
//   allocZeroed); their sizes are products of image dimensions computed in
//   64 bits by checkedSize and refused when they do not fit.
// - Records that travel between subsystems are plain: dimParam and
//   optimParam passed by value, tmParam settings of 60 floats, and int
//   arrays (imageInfos, saveInfos, metadataBuf) whose entries are named in
//   base/record_fields.h.
// - Threads come from base/threading.h (DivideWork, row_bands::run,
//   runOnThreads, ThreadGroup, the worker team) or from OpenMP loops; the
//   signal watcher of base/run_cleanup.cpp is the one thread started with
//   std::thread (docs/architecture.md says which starts pass through
//   threading_detail::startThread). A result does not depend on the worker
//   count, except that of the source noise reduction (-no0 to -no2), which
//   works on larger tiles with one worker.
// - Long operations report how far they have come through progress();
//   those that can stop early do so when its callback asks.
// - Path buffers hold VZ_PATH_BUFFER bytes. Temporary files are created
//   exclusively (base/temp_files.h), and whatever a run leaves on disk or as
//   a child process while it works is registered with base/run_cleanup.h, so
//   that an interruption takes it away.
#pragma once
#include "base/checked_alloc.h"
#include "base/platform.h"
#include "base/progress.h"
#include "base/record_fields.h"
#include "base/records.h"
#include "base/temp_files.h"
#include "base/threading.h"
