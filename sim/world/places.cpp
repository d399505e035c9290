#include "world/places.h"

#include <algorithm>
#include <limits>

namespace varnix {
namespace sim {

const TFavorite* CPlaces::Favorite(int32_t slot) const {
  auto found = favorites_.find(slot);
  return found == favorites_.end() ? nullptr : &found->second;
}

void CPlaces::AddPoi(const TPoi& poi) {
  pois_.push_back(poi);
  categoryShown_.emplace(poi.category, true);
}

std::vector<TPoi>::iterator CPlaces::ClosestPoi(const std::string& category, TGeoPoint near) {
  auto best = pois_.end();
  double bestDistance = std::numeric_limits<double>::max();
  for (auto poi = pois_.begin(); poi != pois_.end(); ++poi) {
    if (poi->category != category) continue;
    double distance = DistanceMetres(poi->point, near);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = poi;
    }
  }
  return best;
}

bool CPlaces::DeleteClosestPoi(const std::string& category, TGeoPoint near) {
  auto poi = ClosestPoi(category, near);
  if (poi == pois_.end()) return false;
  pois_.erase(poi);
  return true;
}

bool CPlaces::DeleteAllPoi(const std::string& category) {
  size_t before = pois_.size();
  pois_.erase(std::remove_if(pois_.begin(), pois_.end(), [&](const TPoi& poi) { return poi.category == category; }),
              pois_.end());
  return pois_.size() < before;
}

bool CPlaces::MoveClosestPoi(const std::string& category, TGeoPoint near, TGeoPoint to) {
  auto poi = ClosestPoi(category, near);
  if (poi == pois_.end()) return false;
  poi->point = to;
  return true;
}

bool CPlaces::ShowCategory(const std::string& category, bool shown) {
  auto found = categoryShown_.find(category);
  if (found == categoryShown_.end()) return false;
  found->second = shown;
  return true;
}

}  // namespace sim
}  // namespace varnix
