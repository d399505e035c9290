// varnix-gps: fixes from NMEA as JSON lines; see gps_tool.h.
#include "gps_tool.h"

int main(int argc, char** argv) { return varnix::gps::Main(argc, argv); }
