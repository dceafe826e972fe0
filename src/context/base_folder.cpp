// The base folder fixed when the library was built, alone in its file so
// that changing it rebuilds one file, and so that the library can be linked
// again for another folder (the tool's tests do).

#include "graph_korvish.h"

#ifndef GK_BASE_FOLDER
#error "GK_BASE_FOLDER is set by the build (GRAPH_KORVISH_BASE_FOLDER)"
#endif

extern "C" const char* graph_korvish_base_folder(void) { return GK_BASE_FOLDER; }
