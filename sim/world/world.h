#ifndef VARNIX_SIM_WORLD_WORLD_H
#define VARNIX_SIM_WORLD_WORLD_H

// The simulated world that the device's services share: the town, the car
// in it and the user's places. The navigator simulator answers its calls
// from it and writes the GPS feed from the same car; the GPS simulator
// drives the same loop through the same streets.

#include "world/car.h"
#include "world/places.h"
#include "world/town.h"

namespace varnix {
namespace sim {

struct TWorld {
  const CTown& town = CTown::Simcity();
  CCar car;
  CPlaces places;
};

}  // namespace sim
}  // namespace varnix

#endif
