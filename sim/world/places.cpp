/*
 * Favourites sit in a map by slot, and points of interest in a vector in the order they were
 * added. Each category that had a point has a shown flag. Only AddPoi enforces the limits and
 * forgets categories; deleting points leaves their category known.
 */
#include "world/places.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace varnix {
namespace sim {

// Null for an empty slot; by std::map rules the pointer stays valid until that slot is cleared.
const TFavorite* CPlaces::Favorite(int32_t slot) const {
  auto found = favorites_.find(slot);
  return found == favorites_.end() ? nullptr : &found->second;
}

bool CPlaces::AddPoi(const TPoi& poi) {
  if (pois_.size() >= KMostPois) return false;
  // Only a new category beyond the limit makes categories with no point left be pruned.
  if (categoryShown_.count(poi.category) == 0 && categoryShown_.size() >= KMostPoiCategories) {
    for (auto category = categoryShown_.begin(); category != categoryShown_.end();) {
      bool empty = std::none_of(pois_.begin(), pois_.end(), [&](const TPoi& kept) { return kept.category == category->first; });
      category = empty ? categoryShown_.erase(category) : std::next(category);
    }
    if (categoryShown_.size() >= KMostPoiCategories) return false;
  }
  pois_.push_back(poi);
  // emplace leaves an existing entry alone, so adding to a hidden category keeps it hidden.
  categoryShown_.emplace(poi.category, true);
  return true;
}

// A linear scan: a tie keeps the earlier point, and end() means the category has none.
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

// The category stays in categoryShown_ even after it loses every point.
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
