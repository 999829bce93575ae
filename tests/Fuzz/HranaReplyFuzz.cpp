/*
 * Parses the input as one pipeline reply and renders each value of each row, so decoded values are
 * read as well as built; a VelmError simply ends the run.
 */
#include "Web/LibSQL/HranaClient.h"

#include "FuzzInput.h"

using namespace velm;

// A libSQL pipeline reply as it arrives over HTTP.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t cells = 0;
    fuzz::refusalAllowed([&] {
        for (const HranaClient::QueryPage& page : HranaClient::parsePipelineResponse(fuzz::textOf(data, size)))
            for (const auto& row : page.rows)
                for (const SQLValue& value : row)
                    cells += value.displayText().size();
    });
    return cells == static_cast<std::size_t>(-1) ? 1 : 0;
}
