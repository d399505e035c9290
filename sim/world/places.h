#ifndef VARNIX_SIM_WORLD_PLACES_H
#define VARNIX_SIM_WORLD_PLACES_H

// The places the user keeps in the simulated device: favourites in numbered
// slots, and points of interest by category, each category shown on the map
// or not. As on a real device the store has room for so many points and
// categories, so that whoever adds without end fills it, not the memory.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "world/geo.h"

namespace varnix {
namespace sim {

struct TFavorite {
  std::string name;
  std::string address;
  TGeoPoint point;
};

struct TPoi {
  std::string category;
  TGeoPoint point;
  std::string name;
  std::string description;
};

class CPlaces {
 public:
  static const int32_t KFavoriteSlots = 100;  // numbers 0 to 99
  static constexpr size_t KMostPois = 1000;
  static constexpr size_t KMostPoiCategories = 100;

  static bool IsFavoriteSlot(int32_t slot) { return slot >= 0 && slot < KFavoriteSlots; }
  void SetFavorite(int32_t slot, const TFavorite& favorite) { favorites_[slot] = favorite; }
  const TFavorite* Favorite(int32_t slot) const;
  bool ClearFavorite(int32_t slot) { return favorites_.erase(slot) == 1; }
  const std::map<int32_t, TFavorite>& Favorites() const { return favorites_; }

  // A new category is shown. False, nothing added, when KMostPois points
  // are kept, or when the category is new and KMostPoiCategories are known
  // already; a category left without points is forgotten to make room.
  bool AddPoi(const TPoi& poi);
  // Each false when the category has no point.
  bool DeleteClosestPoi(const std::string& category, TGeoPoint near);
  bool DeleteAllPoi(const std::string& category);
  bool MoveClosestPoi(const std::string& category, TGeoPoint near, TGeoPoint to);
  // False for a category that never had a point.
  bool ShowCategory(const std::string& category, bool shown);
  const std::vector<TPoi>& Pois() const { return pois_; }
  // Every category that had a point, and whether it is shown.
  const std::map<std::string, bool>& Categories() const { return categoryShown_; }

 private:
  std::vector<TPoi>::iterator ClosestPoi(const std::string& category, TGeoPoint near);

  std::map<int32_t, TFavorite> favorites_;
  std::vector<TPoi> pois_;
  std::map<std::string, bool> categoryShown_;
};

}  // namespace sim
}  // namespace varnix

#endif
