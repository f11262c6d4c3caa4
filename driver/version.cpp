/*
 * Joins the name and VZ_VERSION_TEXT into one literal at compile time.
 */
#include "driver/version.h"

const char *getVizivivazeZEApplicationNameWithFullVersion() {
    return "VizivivazeZE " VZ_VERSION_TEXT;
}
