#ifndef VARNIX_SIM_NAVSIM_VIEW_PAGE_ASSET_H
#define VARNIX_SIM_NAVSIM_VIEW_PAGE_ASSET_H

// The view's page (page.html), its script (page.js) and style (page.css),
// compiled into the program by the build. They are three files so that the
// page's Content-Security-Policy can allow its own script and style and no
// inline ones.

namespace varnix {
namespace sim {

extern const char KViewPage[];
extern const char KViewScript[];
extern const char KViewStyle[];

}  // namespace sim
}  // namespace varnix

#endif
