#ifndef VARNIX_TOOL_POSITION_TOOL_H
#define VARNIX_TOOL_POSITION_TOOL_H

namespace varnix {

// The position tool: opens the GPS feed ("/var/run/gpsfeed" below the host
// root), drains what is already waiting there, copies the next fresh chunk
// (one read of up to 1024 bytes) to standard output and returns the exit
// status, always 0. Diagnostic lines go to standard output too. The feed is
// a FIFO or a character device; anything else is refused with a line, and a
// device that gives nothing, or a backlog that never runs dry, is given up
// on with a line rather than read for ever.
int RunPositionTool();

}  // namespace varnix

#endif
