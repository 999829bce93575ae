#include "Web/BigQuery/BigQueryRESTClient.h"

#include "FuzzInput.h"

using namespace velm;

// A BigQuery reply (token, query, query results, dataset and table lists) and a service-account key
// file: the same bytes go to each reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = fuzz::textOf(data, size);
    namespace bq = BigQueryRESTClient;
    std::size_t seen = 0;
    fuzz::refusalAllowed([&] { seen += bq::parseAccessToken(body).size(); });
    fuzz::refusalAllowed([&] { seen += bq::parseQueryReply(body).pageToken.size(); });
    fuzz::refusalAllowed([&] { seen += bq::parseQueryResponse(body).rows.size(); });
    fuzz::refusalAllowed([&] { seen += bq::parseDatasetList(body, "project").objects.size(); });
    fuzz::refusalAllowed([&] { seen += bq::parseTableList(body, "dataset").objects.size(); });
    fuzz::refusalAllowed([&] { seen += bq::ServiceAccount::parse(body).clientEmail.size(); });
    return seen == static_cast<std::size_t>(-1) ? 1 : 0;
}
