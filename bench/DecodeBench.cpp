// Decodes a canned answer of ROWS rows x 5 columns (int, bigint, 32-character text, decimal(18,6),
// timestamp) from memory, as a server would send it, in a fresh process, and reports the time per row
// and the process's peak memory.
//   DecodeBench tds ROWS       TDS packets of 4096 bytes through the incremental TDS decoder
//   DecodeBench postgres ROWS  PostgreSQL DataRow messages, in reads of 4096 bytes, through its decoder
// The answer is generated packet by packet into one reused buffer, so the peak memory is the decoder's
// and the consumer's, not the answer's. Only the decoding of each piece (and a look at every value) is
// timed, not the generating.
#include "Postgres/Protocol/PostgresBackendMessages.h"
#include "Postgres/Protocol/PostgresMessageDecoder.h"
#include "ZEZUZU/Protocol/TDSBackendMessageDecoder.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t packetSize = 4096;

void put16(Bytes& out, std::uint16_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}
void putN(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}
void put32BE(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// The values of row g, alike for both protocols: g, g * 1000003, 32 hex digits, g / 7 to six places,
// 2024-01-01 00:00:00 plus g seconds.
struct RowValues {
    std::int32_t i;
    std::int64_t b;
    char t[33];
    std::int64_t micros; // the decimal, in millionths
    std::int64_t second; // seconds after 2024-01-01 00:00:00
};

RowValues rowValues(std::int64_t g) {
    RowValues v{};
    v.i = static_cast<std::int32_t>(g);
    v.b = g * 1000003;
    std::uint64_t h = static_cast<std::uint64_t>(g) * 0x9E3779B97F4A7C15ull;
    std::snprintf(v.t, sizeof v.t, "%016llx%016llx", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(~h));
    v.micros = g * 1000000 / 7;
    v.second = g;
    return v;
}

// Days from 0001-01-01 to 2024-01-01.
constexpr std::int64_t daysTo2024 = 738885;

// Writes the rows of the answer into messages and hands out the bytes in pieces of `pieceSize`.
class AnswerSource {
public:
    explicit AnswerSource(std::int64_t rows) : rows_(rows) {}
    virtual ~AnswerSource() = default;
    std::size_t bytes() const { return bytes_; }
    // The next piece, empty at the end; valid until the next call.
    std::span<const std::uint8_t> next() {
        while (pending_.size() - start_ < pieceSize() && !finished_)
            produce();
        std::size_t count = std::min(pieceSize(), pending_.size() - start_);
        piece_.assign(pending_.begin() + std::ptrdiff_t(start_), pending_.begin() + std::ptrdiff_t(start_ + count));
        start_ += count;
        bytes_ += count;
        if (start_ > (1u << 16)) {
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(start_));
            start_ = 0;
        }
        return piece_;
    }

protected:
    virtual std::size_t pieceSize() const = 0;
    virtual void header(Bytes& out) = 0;
    virtual void row(Bytes& out, const RowValues& v) = 0;
    virtual void trailer(Bytes& out) = 0;
    // Called when a whole piece is ready to be cut from `pending_`.
    virtual void produce() {
        if (row_ == 0)
            header(pending_);
        for (int k = 0; k < 64 && row_ < rows_; ++k)
            row(pending_, rowValues(++row_));
        if (row_ == rows_) {
            trailer(pending_);
            finished_ = true;
        }
    }

    std::int64_t rows_;
    std::int64_t row_ = 0;
    bool finished_ = false;
    Bytes pending_;
    std::size_t start_ = 0;
    Bytes piece_;
    std::size_t bytes_ = 0;
};

// A tabular response: COLMETADATA, ROWs and a final DONE, cut into packets of 4096 bytes whose last
// one carries end-of-message.
class TDSAnswer : public AnswerSource {
public:
    using AnswerSource::AnswerSource;

protected:
    std::size_t pieceSize() const override { return packetSize; }
    void produce() override {
        // Token bytes are written to `tokens_`, then framed into packets in `pending_`.
        if (row_ == 0)
            header(tokens_);
        for (int k = 0; k < 64 && row_ < rows_; ++k)
            row(tokens_, rowValues(++row_));
        const bool last = row_ == rows_;
        if (last)
            trailer(tokens_);
        const std::size_t room = packetSize - 8;
        std::size_t at = 0;
        while (tokens_.size() - at >= room || (last && at < tokens_.size())) {
            std::size_t count = std::min(room, tokens_.size() - at);
            bool eom = last && at + count == tokens_.size();
            pending_.insert(pending_.end(), {0x04, std::uint8_t(eom ? 1 : 0)});
            put32BE(pending_, std::uint32_t(count + 8) << 16 | 0);
            pending_.insert(pending_.end(), {std::uint8_t(++packetNumber_), 0});
            pending_.insert(pending_.end(), tokens_.begin() + std::ptrdiff_t(at),
                            tokens_.begin() + std::ptrdiff_t(at + count));
            at += count;
        }
        tokens_.erase(tokens_.begin(), tokens_.begin() + std::ptrdiff_t(at));
        finished_ = last;
    }
    void header(Bytes& out) override {
        out.push_back(0x81);
        put16(out, 5);
        auto column = [&](std::initializer_list<std::uint8_t> typeInfo, char name) {
            put32(out, 0);   // user type
            put16(out, 1);   // nullable
            out.insert(out.end(), typeInfo);
            out.insert(out.end(), {1, std::uint8_t(name), 0});
        };
        column({0x26, 4}, 'i');
        column({0x26, 8}, 'b');
        column({0xE7, 64, 0, 0x09, 0x04, 0xD0, 0x00, 0x34}, 't'); // nvarchar(32), Latin1_General_CI_AS
        column({0x6A, 9, 18, 6}, 'n');                           // decimal(18,6)
        column({0x2A, 7}, 's');                                  // datetime2(7)
    }
    void row(Bytes& out, const RowValues& v) override {
        out.push_back(0xD1);
        out.push_back(4);
        put32(out, std::uint32_t(v.i));
        out.push_back(8);
        putN(out, std::uint64_t(v.b), 8);
        put16(out, 64);
        for (int k = 0; k < 32; ++k)
            out.insert(out.end(), {std::uint8_t(v.t[k]), 0});
        out.insert(out.end(), {9, 1});
        putN(out, std::uint64_t(v.micros), 8);
        out.push_back(8);
        const std::int64_t days = daysTo2024 + v.second / 86400;
        putN(out, std::uint64_t(v.second % 86400) * 10000000, 5);
        putN(out, std::uint64_t(days), 3);
    }
    void trailer(Bytes& out) override {
        out.push_back(0xFD);
        put16(out, 0x10); // count
        put16(out, 0xC1);
        putN(out, std::uint64_t(rows_), 8);
    }

private:
    Bytes tokens_;
    int packetNumber_ = 0;
};

// RowDescription, DataRows in text format, CommandComplete and ReadyForQuery.
class PostgresAnswer : public AnswerSource {
public:
    using AnswerSource::AnswerSource;

protected:
    std::size_t pieceSize() const override { return packetSize; }
    void message(Bytes& out, char type, const Bytes& body) {
        out.push_back(std::uint8_t(type));
        put32BE(out, std::uint32_t(body.size() + 4));
        out.insert(out.end(), body.begin(), body.end());
    }
    void header(Bytes& out) override {
        Bytes body;
        body.insert(body.end(), {0, 5});
        const std::uint32_t types[] = {23, 20, 25, 1700, 1184};
        const char names[] = "ibtns";
        for (int k = 0; k < 5; ++k) {
            body.insert(body.end(), {std::uint8_t(names[k]), 0});
            put32BE(body, 0);
            body.insert(body.end(), {0, 0});
            put32BE(body, types[k]);
            body.insert(body.end(), {0xFF, 0xFF});
            put32BE(body, 0xFFFFFFFF);
            body.insert(body.end(), {0, 0});
        }
        message(out, 'T', body);
    }
    void row(Bytes& out, const RowValues& v) override {
        char text[5][48];
        std::snprintf(text[0], sizeof text[0], "%d", v.i);
        std::snprintf(text[1], sizeof text[1], "%lld", static_cast<long long>(v.b));
        std::snprintf(text[2], sizeof text[2], "%s", v.t);
        std::snprintf(text[3], sizeof text[3], "%lld.%06lld", static_cast<long long>(v.micros / 1000000),
                      static_cast<long long>(v.micros % 1000000));
        const std::int64_t day = v.second / 86400, rest = v.second % 86400;
        // Dates stay inside January for the benchmark's sizes or roll into later days of 2024.
        std::snprintf(text[4], sizeof text[4], "2024-%02lld-%02lld %02lld:%02lld:%02lld+00",
                      static_cast<long long>(1 + day / 28), static_cast<long long>(1 + day % 28),
                      static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                      static_cast<long long>(rest % 60));
        body_.clear();
        body_.insert(body_.end(), {0, 5});
        for (auto& field : text) {
            std::size_t n = std::strlen(field);
            put32BE(body_, std::uint32_t(n));
            body_.insert(body_.end(), field, field + n);
        }
        message(out, 'D', body_);
    }
    void trailer(Bytes& out) override {
        std::string tag = "SELECT " + std::to_string(rows_);
        message(out, 'C', Bytes(tag.begin(), tag.end() + 1));
        message(out, 'Z', Bytes{'I'});
    }

private:
    Bytes body_;
};

// What a consumer does with each row: look at every value, keep nothing.
struct Checksum {
    std::uint64_t rows = 0;
    std::uint64_t sum = 0;
};

using Clock = std::chrono::steady_clock;

double decodeTDS(AnswerSource& source, Checksum& check) {
    zezuzu::TDSBackendMessageDecoder decoder(std::make_shared<zezuzu::TDSBackendMessageDecoder::Context>());
    zezuzu::ByteBuffer input;
    Clock::duration spent{};
    for (auto piece = source.next(); !piece.empty(); piece = source.next()) {
        const auto start = Clock::now();
        input.writeBytes(piece);
        auto step = decoder.decode(input);
        if (step.error) {
            std::fprintf(stderr, "decoding failed: %s\n", step.error->description.c_str());
            std::exit(1);
        }
        if (step.batch)
            for (const auto& container : *step.batch)
                for (const auto& message : container.messages) {
                    // Like the PostgreSQL consumer: the sizes of the values as sent.
                    auto look = [&](const auto& row) {
                        ++check.rows;
                        check.sum += row.rawValue(0).size() + row.rawValue(2).size() + row.rawValue(3).size() +
                                     row.rawValue(4).size();
                    };
                    if (message.is<zezuzu::TDSBackendMessage::Rows>()) {
                        for (const auto row : message.as<zezuzu::TDSBackendMessage::Rows>())
                            look(row);
                    } else if (message.is<zezuzu::TDSBackendMessage::Row>()) {
                        look(message.as<zezuzu::TDSBackendMessage::Row>());
                    }
                }
        step = {};
        spent += Clock::now() - start;
    }
    return std::chrono::duration<double>(spent).count();
}

double decodePostgres(AnswerSource& source, Checksum& check) {
    velm::PostgresMessageDecoder decoder;
    std::vector<std::optional<std::string_view>> fields;
    Clock::duration spent{};
    for (auto piece = source.next(); !piece.empty(); piece = source.next()) {
        const auto start = Clock::now();
        decoder.receive(piece);
        while (auto message = decoder.next()) {
            if (message->type != 'D')
                continue;
            if (velm::PostgresBackend::dataRowFields(message->payload, fields)) {
                std::fprintf(stderr, "decoding failed\n");
                std::exit(1);
            }
            ++check.rows;
            check.sum += fields[0]->size() + fields[2]->size() + fields[3]->size() + fields[4]->size();
        }
        if (decoder.error()) {
            std::fprintf(stderr, "decoding failed\n");
            std::exit(1);
        }
        spent += Clock::now() - start;
    }
    return std::chrono::duration<double>(spent).count();
}

std::unique_ptr<AnswerSource> makeSource(bool tds, std::int64_t rows) {
    if (tds)
        return std::make_unique<TDSAnswer>(rows);
    return std::make_unique<PostgresAnswer>(rows);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "tds") != 0 && std::strcmp(argv[1], "postgres") != 0)) {
        std::fprintf(stderr, "usage: %s tds|postgres ROWS\n", argv[0]);
        return 2;
    }
    const bool tds = std::strcmp(argv[1], "tds") == 0;
    const std::int64_t rows = std::stoll(argv[2]);

    Checksum check;
    auto source = makeSource(tds, rows);
    const auto start = Clock::now();
    const double decoding = tds ? decodeTDS(*source, check) : decodePostgres(*source, check);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    if (check.rows != std::uint64_t(rows)) {
        std::fprintf(stderr, "decoded %llu rows of %lld\n", static_cast<unsigned long long>(check.rows),
                     static_cast<long long>(rows));
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows %lld  answer %.1f MB  decode %.1f ns/row  (with generating %.1f ns/row)  peak RSS %.1f MiB  "
                "check %llu\n",
                static_cast<long long>(rows), double(source->bytes()) / 1e6, decoding * 1e9 / double(rows),
                total * 1e9 / double(rows), static_cast<double>(usage.ru_maxrss) / 1024.0,
                static_cast<unsigned long long>(check.sum % 1000));
    return 0;
}
