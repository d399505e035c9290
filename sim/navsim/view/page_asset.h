#ifndef VARNIX_SIM_NAVSIM_VIEW_PAGE_ASSET_H
#define VARNIX_SIM_NAVSIM_VIEW_PAGE_ASSET_H

// The view's page (page.html), compiled into the program by the build.

namespace varnix {
namespace sim {

extern const char KViewPage[];

}  // namespace sim
}  // namespace varnix

#endif
