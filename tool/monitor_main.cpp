// varnix-monitor: the traffic of the run-time directory, decoded; see monitor_tool.h.
#include "monitor_tool.h"

int main(int argc, char** argv) { return varnix::monitor::Main(argc, argv); }
