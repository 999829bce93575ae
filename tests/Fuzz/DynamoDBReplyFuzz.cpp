#include "Web/DynamoDB/DynamoDBAPIClient.h"

#include "FuzzInput.h"

using namespace velm;

// A DynamoDB ExecuteStatement or ListTables reply: the same bytes go to each reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = fuzz::textOf(data, size);
    std::size_t rows = 0;
    fuzz::refusalAllowed([&] { rows += DynamoDBAPIClient::parseStatementPage(body).items.size(); });
    fuzz::refusalAllowed([&] { rows += DynamoDBAPIClient::parseExecuteStatement(body).rows.size(); });
    fuzz::refusalAllowed([&] { rows += DynamoDBAPIClient::parseListTables(body).tableNames.size(); });
    return rows == static_cast<std::size_t>(-1) ? 1 : 0;
}
