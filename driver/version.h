// The program's name and version as it shows them. The build defines
// VZ_VERSION_TEXT ("8.0.2 (Build 2)") once, from the project version.
#pragma once

// "VizivivazeZE 8.0.2 (Build 2)".
const char *getVizivivazeZEApplicationNameWithFullVersion();
