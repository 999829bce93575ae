#include "MySQL/MySQLCellText.h"

#include "FuzzInput.h"

using namespace velm;

// Cells of a text-protocol row: the input cut at each NUL byte, each piece one cell.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::textOf(data, size);
    ResultRows rows;
    std::size_t cells = 0;
    fuzz::refusalAllowed([&] {
        for (;;) {
            std::size_t cut = text.find('\0');
            appendMySQLCell(rows, text.substr(0, cut));
            ++cells;
            if (cut == std::string_view::npos)
                break;
            text.remove_prefix(cut + 1);
        }
        rows.finishRow();
        for (std::size_t column = 0; column < cells; ++column)
            cells += rows[0][column].displayText().size() & 1;
    });
    return cells == static_cast<std::size_t>(-1) ? 1 : 0;
}
