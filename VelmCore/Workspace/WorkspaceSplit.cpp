/*
 * Divides the window's width among its panes, settling the details panel first, then the sidebar,
 * and giving the centre what remains.
 */
#include "Workspace/WorkspaceSplit.h"

#include <algorithm>

namespace velm {

WorkspaceSplit::Widths WorkspaceSplit::widths(double total, double sidebar, double details, double divider,
                                              bool detailsVisible) {
    const double available = std::max(total - 2 * divider, 0.0);
    Widths out;
    if (detailsVisible) {
        const double wanted = details <= detailsMinimum ? detailsMinimum : details;
        // With total 800 and dividers of 1, available is 798: details asked at 280 is capped at
        // 798 - 160 - 360 = 278, and the sidebar then at 160.
        const double cap = std::max(available - sidebarMinimum - centerMinimum, detailsMinimum);
        out.details = cap < wanted ? cap : wanted;
    }
    const double wantedSidebar = sidebar <= sidebarMinimum ? sidebarMinimum : sidebar;
    const double sidebarCap = std::max(available - out.details - centerMinimum, sidebarMinimum);
    out.sidebar = sidebarCap < wantedSidebar ? sidebarCap : wantedSidebar;
    out.center = std::max(available - out.sidebar - out.details, 0.0);
    return out;
}

} // namespace velm
