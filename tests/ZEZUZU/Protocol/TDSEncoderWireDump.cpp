// Writes the client messages of one made-up session as a hex dump that text2pcap reads (each packet
// from offset 0), so that an independent TDS dissector can check the encoder's bytes.
//   TDSEncoderWireDump USER PASSWORD
#include <cstdio>
#include <string>

#include "ZEZUZU/Protocol/TDSFrontendMessageEncoder.h"
#include "ZEZUZU/Protocol/TDSFrontendMessagePostProcessor.h"

namespace {

using namespace zezuzu;

void dump(const Bytes& message, const TDSFrontendMessagePostProcessor& packetiser) {
    for (const Bytes& packet : packetiser.packets(message)) {
        for (std::size_t i = 0; i < packet.size(); ++i) {
            if (i % 16 == 0)
                std::printf("%s%06zx", i == 0 ? "" : "\n", i);
            std::printf(" %02x", packet[i]);
        }
        std::printf("\n\n");
    }
}

TDSDateTime dateTime(int year, int month, int day, std::uint8_t scale) {
    return TDSDateTime(TDSDate(year, month, day), TDSTime(13, 5, 9, 123'456'700, scale));
}

// One parameter of every value case the dissector reads, with the long text and binary forms and a
// few typed NULLs. Wireshark 4.0's TDS dissector misreads date parameters (it expects a length byte
// in their type), XML's schema byte, and times of more than three bytes inside datetime2 and
// datetimeoffset, and knows no JSON or table-valued parameters: those are left to the unit tests.
TDSRPC everyValue() {
    const std::vector<TDSData> values{
        TDSData::null(),
        TDSData::typedNull(TDSSQLType::nvarchar(TDSSQLType::maxLength)),
        TDSData::typedNull(TDSSQLType::decimal(18, 6)),
        TDSData::typedNull(TDSSQLType::datetime2(7)),
        TDSData::bool_(true),
        TDSData::tinyInt(200),
        TDSData::smallInt(-300),
        TDSData::int32(70000),
        TDSData::int_(-5'000'000'000),
        TDSData::float_(1.5f),
        TDSData::double_(-2.25),
        TDSData::decimal("-12345.678901"),
        TDSData::money("922337203685477.5807"),
        TDSData::time(TDSTime(23, 59, 59, 999'999'900, 7)),
        TDSData::datetime(dateTime(2001, 9, 9, 3)),
        TDSData::datetime2(dateTime(1, 1, 1, 2)),
        TDSData::datetimeOffset(TDSDateTimeOffset(dateTime(2024, 6, 1, 2), -330)),
        TDSData::guid(TDSGUID("00112233-4455-6677-8899-aabbccddeeff")),
        TDSData::string("h\xC3\xA9llo"),
        TDSData::string(std::string(5000, 's')),
        TDSData::bytes({0xDE, 0xAD}),
        TDSData::bytes(Bytes(9000, 0xB7)),
    };
    TDSRPC rpc{"dbo.EveryValue", {}};
    for (std::size_t i = 0; i < values.size(); ++i)
        rpc.parameters.push_back({"@v" + std::to_string(i), values[i], i == 7});
    return rpc;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s USER PASSWORD\n", argv[0]);
        return 2;
    }
    TDSFrontendMessageEncoder encoder(4096, 4242, [](std::span<std::uint8_t> bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i);
    });
    const TDSFrontendMessagePostProcessor packetiser(8, 4096);
    auto fail = [](const std::optional<TDSEncodingError>& error) {
        if (error)
            std::fprintf(stderr, "%s\n", error->description.c_str());
        return error.has_value();
    };

    encoder.prelogin(PreloginEncryption::encryptNotSup);
    dump(encoder.takeMessage(), packetiser);

    TDSLoginConfiguration login;
    login.host = "db.example";
    login.username = argv[1];
    login.password = argv[2];
    login.database = "master";
    login.language = "us_english";
    login.applicationName = "velm-dump";
    login.clientHostName = "client-host";
    login.clientID = {1, 2, 3, 4, 5, 6};
    if (fail(encoder.login7(login)))
        return 1;
    dump(encoder.takeMessage(), packetiser);

    encoder.sqlBatch("SELECT name FROM sys.databases WHERE name = N'h\xC3\xA9llo'");
    dump(encoder.takeMessage(), packetiser);

    if (fail(encoder.rpc(everyValue())))
        return 1;
    dump(encoder.takeMessage(), packetiser);

    using Request = TDSTransactionManagerRequest;
    if (fail(encoder.transactionManagerRequest(
            Request{5, Request::Begin{Request::IsolationLevel::readCommitted, {'t', 0, 'x', 0}}})))
        return 1;
    dump(encoder.takeMessage(), packetiser);

    using Column = TDSBulkLoadRequest::Column;
    if (fail(encoder.bulkLoad(
            TDSBulkLoadRequest{{Column("id", Column::DataType::int_(), 0, 9),
                                Column("name", Column::DataType::nVarChar(40, {0x09, 0x04, 0xD0, 0x00, 0x34}), 0, 9)},
                               {{TDSData::int_(1), TDSData::string("first")}, {TDSData::int_(2)}}})))
        return 1;
    dump(encoder.takeMessage(), packetiser);

    encoder.attention();
    dump(encoder.takeMessage(), packetiser);
    return 0;
}
