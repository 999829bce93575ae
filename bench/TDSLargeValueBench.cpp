// Reads one row whose nvarchar(max) value is MIB mebibytes on the wire, as a server sends it (chunks of
// 8000 bytes in packets of 4096, handed over in reads of 64 KiB), through the incremental TDS decoder
// and into a result page as the SQL Server adapter does, in a fresh process; reports the process's
// peak memory above what it held before the first byte, as a multiple of the value's size.
//   TDSLargeValueBench MIB
// The answer is generated read by read into one reused buffer, so the peak is the decoder's and the
// page's, not the answer's.
#include "Model/ResultRows.h"
#include "SQLServerDatabase/SQLServerCell.h"
#include "ZEZUZU/Protocol/TDSBackendMessageDecoder.h"
#include "ZEZUZU/Results/TDSRow.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t packetSize = 4096;
constexpr std::size_t chunkSize = 8000;
constexpr std::size_t readSize = 65536;

void put16(Bytes& out, std::uint16_t v) {
    out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
}
void putN(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// The resident set now, in KiB.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The message body: the column's description, one row with the value, a final DONE; handed out as
// packets in reads, generated as they are asked for.
class Answer {
public:
    explicit Answer(std::size_t valueBytes) : valueBytes_(valueBytes) {
        // COLMETADATA: one column, nvarchar(max) with a Latin-1 collation, named "v".
        Bytes head{0x81};
        put16(head, 1);
        putN(head, 0, 4);
        put16(head, 0x0001);
        head.push_back(0xE7);
        put16(head, 0xFFFF);
        head.insert(head.end(), {0x09, 0x04, 0xD0, 0x00, 0x34});
        head.push_back(1);
        put16(head, 'v');
        // ROW: the value's total length, then its chunks.
        head.push_back(0xD1);
        putN(head, valueBytes, 8);
        body_ = std::move(head);
    }

    // The next read, empty at the end; valid until the next call.
    const Bytes& next() {
        read_.clear();
        while (read_.size() < readSize && !(finished_ && body_.size() == bodyStart_)) {
            while (body_.size() - bodyStart_ < packetSize - 8 && !finished_)
                produce();
            const std::size_t count = std::min(packetSize - 8, body_.size() - bodyStart_);
            const bool last = finished_ && bodyStart_ + count == body_.size();
            read_.insert(read_.end(), {0x04, std::uint8_t(last ? 0x01 : 0x00), std::uint8_t((count + 8) >> 8),
                                       std::uint8_t((count + 8) & 0xFF), 0, 0, 1, 0});
            read_.insert(read_.end(), body_.begin() + std::ptrdiff_t(bodyStart_),
                         body_.begin() + std::ptrdiff_t(bodyStart_ + count));
            bodyStart_ += count;
            if (bodyStart_ > (1u << 20)) {
                body_.erase(body_.begin(), body_.begin() + std::ptrdiff_t(bodyStart_));
                bodyStart_ = 0;
            }
        }
        return read_;
    }

private:
    void produce() {
        if (sent_ < valueBytes_) {
            const std::size_t count = std::min(chunkSize, valueBytes_ - sent_);
            putN(body_, count, 4);
            // "a" in UTF-16LE, then the rest of the alphabet.
            for (std::size_t i = 0; i < count; i += 2) {
                body_.push_back(std::uint8_t('a' + (sent_ + i) / 2 % 26));
                body_.push_back(0);
            }
            sent_ += count;
            return;
        }
        putN(body_, 0, 4); // the terminator
        body_.push_back(0xFD);
        put16(body_, 0x0010);
        put16(body_, 0xC1);
        putN(body_, 1, 8);
        finished_ = true;
    }

    std::size_t valueBytes_;
    std::size_t sent_ = 0;
    bool finished_ = false;
    Bytes body_;
    std::size_t bodyStart_ = 0;
    Bytes read_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: TDSLargeValueBench MIB\n");
        return 2;
    }
    const std::size_t valueBytes = std::size_t(std::atol(argv[1])) << 20;
    Answer answer(valueBytes);
    zezuzu::TDSBackendMessageDecoder decoder(std::make_shared<zezuzu::TDSBackendMessageDecoderContext>());
    zezuzu::ByteBuffer input;
    std::shared_ptr<const std::vector<zezuzu::TDSColumn>> columns =
        std::make_shared<const std::vector<zezuzu::TDSColumn>>(1);
    velm::ResultRows rows;
    const long before = residentKiB();
    for (;;) {
        const Bytes& piece = answer.next();
        if (piece.empty())
            break;
        input.writeBytes(piece);
        auto step = decoder.decode(input);
        if (step.error) {
            std::fprintf(stderr, "decoding failed: %s\n", step.error->description.c_str());
            return 1;
        }
        if (!step.batch)
            continue;
        for (const auto& container : *step.batch)
            for (const auto& message : container.messages)
                message.visit([&](const auto& token) {
                    using T = std::decay_t<decltype(token)>;
                    if constexpr (std::is_same_v<T, zezuzu::TDSBackendMessage::Row>) {
                        zezuzu::TDSRow row(columns, token);
                        velm::SQLServerCell::append(rows, row, 0);
                        rows.finishRow();
                    } else if constexpr (std::is_same_v<T, zezuzu::TDSBackendMessage::Rows>) {
                        for (std::size_t i = 0; i < token.count(); ++i) {
                            zezuzu::TDSRow row(columns, token.row(i));
                            velm::SQLServerCell::append(rows, row, 0);
                            rows.finishRow();
                        }
                    }
                });
    }
    if (rows.size() != 1 || rows[0][0].textValue().size() != valueBytes / 2) {
        std::fprintf(stderr, "the value did not arrive whole\n");
        return 1;
    }
    const double extra = double(peakKiB() - before) * 1024.0;
    std::printf("value: %zu MiB on the wire (%zu MiB of text); peak memory above the start: %.0f MiB = %.2f x the "
                "wire size\n",
                valueBytes >> 20, valueBytes >> 21, extra / 1048576.0, extra / double(valueBytes));
    return 0;
}
