#pragma once

namespace velm {

struct SidebarLabel {
    SidebarLabel() = delete;

    // Widths in points. Labels narrower than 24 points are never truncated, and half a point of
    // overflow is tolerated.
    static bool shouldTruncate(double naturalWidth, double availableWidth) {
        return naturalWidth > availableWidth + 0.5 && availableWidth >= 24;
    }
};

} // namespace velm
