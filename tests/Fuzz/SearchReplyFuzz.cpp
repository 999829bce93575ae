#include "Web/Search/SearchHTTPClient.h"

#include "FuzzInput.h"

using namespace velm;

// An Elasticsearch or OpenSearch reply: the index list and the SQL endpoint's page, in both flavours.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = fuzz::textOf(data, size);
    std::size_t rows = 0;
    fuzz::refusalAllowed([&] { rows += SearchHTTPClient::parseIndices(body).size(); });
    for (auto flavor : {SearchHTTPClient::Flavor::elasticsearch, SearchHTTPClient::Flavor::opensearch})
        fuzz::refusalAllowed([&] { rows += SearchHTTPClient::parseSQLResponse(flavor, body).table.rows.size(); });
    return rows == static_cast<std::size_t>(-1) ? 1 : 0;
}
