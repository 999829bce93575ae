#include "Web/Snowflake/SnowflakeSQLAPIClient.h"

#include "FuzzInput.h"

using namespace velm;

// A Snowflake reply (login, statement, result partition): the same bytes go to each reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = fuzz::textOf(data, size);
    namespace sf = SnowflakeSQLAPIClient;
    std::size_t seen = 0;
    fuzz::refusalAllowed([&] { seen += sf::parseLoginToken(body).size(); });
    fuzz::refusalAllowed([&] { seen += sf::parseStatementResponse(body).rows.size(); });
    fuzz::refusalAllowed([&] { seen += sf::parseStatementReply(body).result.rows.size(); });
    fuzz::refusalAllowed([&] { seen += sf::parsePartition(body).size(); });
    return seen == static_cast<std::size_t>(-1) ? 1 : 0;
}
