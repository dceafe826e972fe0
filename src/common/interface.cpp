// The library's own additions to the interface: the last job's message and
// the version. Kept apart from the message maker, which hosts of the
// library's pieces (the tool) compile in without exporting these names.

#include "common/message.h"
#include "graph_korvish.h"

extern "C" const char* graph_korvish_last_error(void) { return gk::msg::last_error(); }

extern "C" int graph_korvish_version(void) { return GRAPH_KORVISH_VERSION_NUMBER; }
