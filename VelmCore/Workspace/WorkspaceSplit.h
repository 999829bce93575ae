#pragma once

namespace velm {

// Widths, in points, of the workspace window's sidebar, centre pane and details panel.
struct WorkspaceSplit {
    WorkspaceSplit() = delete;

    static constexpr double sidebarStart = 240;
    static constexpr double sidebarMinimum = 160;
    static constexpr double detailsWidth = 280;
    static constexpr double centerMinimum = 360;
    static constexpr double detailsMinimum = 200;

    struct Widths {
        double sidebar = 0;
        double center = 0;
        double details = 0;

        friend bool operator==(const Widths&, const Widths&) = default;
    };

    // The side panes give way to leave the centre its minimum, never below their own minimums;
    // when room is short the sidebar shrinks before the details panel, and the centre last, to 0.
    static Widths widths(double total, double sidebar, double details, double divider, bool detailsVisible);
};

} // namespace velm
