#include "Web/HranaClient.h"

#include "FuzzInput.h"

using namespace velm;

// A libSQL pipeline reply as it arrives over HTTP.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t cells = 0;
    fuzz::refusalAllowed([&] {
        for (const QueryPage& page : HranaClient::parsePipelineResponse(fuzz::textOf(data, size)))
            for (RowView row : page.rows)
                for (std::size_t column = 0; column < row.size(); ++column)
                    cells += row[column].displayText().size();
    });
    return cells == static_cast<std::size_t>(-1) ? 1 : 0;
}
