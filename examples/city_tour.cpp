// Drives the simulated device round the town, for watching in varnix-navsim's
// view: to each address in turn it navigates, flashes a message, adds a
// point of interest beside the destination and asks the driver, through a
// custom UI dialog, whether to stop there.
//
//   example-city-tour [ROUNDS] [PAUSE_SECONDS]
//
// ROUNDS is how many times the tour goes round the list (default 1; 0: until
// stopped); PAUSE_SECONDS the time spent at each address (default 8). Needs
// the navigation server (varnix-navsim on a desktop). Exit status 0 when
// every call worked.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "varnix.h"

using namespace varnix;

namespace {

struct TStop {
  const char* street;
  const char* number;
  const char* poiCategory;
  const char* poiName;
  int32_t poiLatitude;  // millionths of a degree, beside the address
  int32_t poiLongitude;
};

const TStop KTour[] = {
    {"Mill Road", "40", "parking", "Mill Road car park", 52096000, 5112500},
    {"Oak Avenue", "120", "fuel", "Oak Avenue fuel station", 52094000, 5133800},
    {"Station Road", "150", "food", "Station cafe", 52086000, 5124000},
    {"High Street", "60", "museum", "Town museum", 52089800, 5121000},
};

bool Done(const char* call, int32_t result, int32_t error) {
  if (result == 0 && error == 0) return true;
  printf("%s: result %d, code %d\n", call, static_cast<int>(result), static_cast<int>(error));
  return false;
}

bool Visit(TCallContext* context, const TStop& stop, int32_t dialog) {
  int32_t error;
  printf("Navigating to %s %s\n", stop.street, stop.number);
  fflush(stdout);
  if (!Done("NavigateToAddressV01",
            NavigateToAddressV01(context, &error, "NL", "Simcity", stop.street, stop.number), error))
    return false;
  char text[128];
  snprintf(text, sizeof text, "On the way to %s %s", stop.street, stop.number);
  if (!Done("FlashMessageV01", FlashMessageV01(context, &error, text, 4000), error)) return false;
  if (!Done("AddPoiV01", AddPoiV01(context, &error, stop.poiCategory, stop.poiLatitude, stop.poiLongitude,
                                   stop.poiName, "added by the city tour"),
            error))
    return false;
  if (!Done("StartCustomUIV01", StartCustomUIV01(context, &error, dialog, "City tour", text), error)) return false;
  TCustomUIResult answer;
  int32_t result = SendCallToCustomUIAndWait(context, &error, &answer, dialog, "Stop here?", 5);
  if (!Done("SendCallToCustomUIAndWait", result, error)) return false;
  printf("  the dialog answered with %d texts\n", static_cast<int>(answer.count));
  for (int32_t i = 0; i < answer.count; ++i) FreeMemory(context, answer.items[i]);
  FreeMemory(context, answer.items);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 1;
  int pause = argc > 2 ? atoi(argv[2]) : 8;
  MVarnixCommunicationLayerInterface* endpoint = CreateFileLayer("citytour", "VarnixNavigationServer", -1);
  if (endpoint == nullptr) {
    puts("No memory for an endpoint");
    return 1;
  }
  TCallContext context = {};
  context.endpoint = endpoint;
  bool worked = true;
  int32_t dialog = 0;
  for (int round = 0; worked && (rounds == 0 || round < rounds); ++round) {
    for (const TStop& stop : KTour) {
      worked = Visit(&context, stop, ++dialog);
      if (!worked) break;
      if (pause > 0) sleep(static_cast<unsigned>(pause));
    }
  }
  delete endpoint;
  return worked ? 0 : 1;
}
