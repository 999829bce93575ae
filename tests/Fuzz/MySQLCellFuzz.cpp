#include "MySQL/MySQLCellText.h"

#include "FuzzInput.h"

using namespace velm;

// Cells of a text-protocol row: the first four bytes give a column's field type, flags and character
// set (whose kind reads the first cell); the rest is cut at each NUL byte, each piece one cell, the
// kinds taking turns from there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    MySQLCellKind first = mySQLCellKind(data[0], static_cast<unsigned int>(data[1]) << 4, data[2] | (data[3] << 8));
    std::string_view text = fuzz::textOf(data + 4, size - 4);
    ResultRows rows;
    std::size_t cells = 0;
    fuzz::refusalAllowed([&] {
        for (;;) {
            std::size_t cut = text.find('\0');
            auto kind = static_cast<MySQLCellKind>((static_cast<unsigned int>(first) + cells) % 3);
            appendMySQLCell(rows, kind, text.substr(0, cut));
            ++cells;
            if (cut == std::string_view::npos)
                break;
            text.remove_prefix(cut + 1);
        }
        rows.finishRow();
        std::size_t shown = 0;
        for (std::size_t column = 0; column < cells; ++column)
            shown += rows[0][column].displayText().size();
        cells += shown & 1;
    });
    return cells == static_cast<std::size_t>(-1) ? 1 : 0;
}
