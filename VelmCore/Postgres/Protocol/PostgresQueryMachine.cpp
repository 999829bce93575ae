/*
 * Turns one SQL text into bytes to send and the server's reply into a series of events, without
 * doing I/O itself. The caller starts a query, sends the pending output, feeds received bytes in
 * and calls nextEvent until it gives needMore, then sends and receives again, up to done or
 * failed. The phase is idle between queries, reading during a reply, and draining from a server
 * error to ReadyForQuery. A protocol error sets a broken flag that is not cleared again, while a
 * server error leaves the machine ready for the next start.
 */
#include "Postgres/Protocol/PostgresQueryMachine.h"

#include <algorithm>
#include <limits>
#include <string>

namespace velm {

std::optional<PostgresProtocolError> PostgresQueryMachine::start(std::string_view sql, std::int64_t rowLimit,
                                                                 bool bounded) {
    // Tested before the phase, because breakWith also sets the phase to idle and a broken machine
    // would otherwise accept a query.
    if (broken_)
        return PostgresProtocolError{"The PostgreSQL connection is closed."};
    if (phase_ != Phase::idle)
        return PostgresProtocolError{"The PostgreSQL connection is still reading the previous reply."};
    // A cap of 100 asks for 101 rows, so the extra row shows that more exist. A cap of 2147483647
    // or above asks for 0, since one more would not fit the Int32; the cap is then applied only
    // while reading.
    rowCap_ = std::max<std::int64_t>(rowLimit, 1);
    // Execute counts rows in an Int32, where 0 means all of them.
    const std::int32_t askedRows =
        rowCap_ < std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(rowCap_ + 1) : 0;
    auto message = bounded ? PostgresFrontend::boundedQuery(sql, askedRows) : PostgresFrontend::query(sql);
    // A refused text returns before anything but the cap has changed, so the machine stays idle
    // and start can be called again.
    if (!message)
        return message.error();
    output_ = std::move(message).value();
    outputSent_ = 0;
    sql_ = std::string(sql);
    rowsInResult_ = 0;
    columnCount_.reset();
    truncated_ = false;
    anyResult_ = false;
    doneDue_ = false;
    firstError_.reset();
    phase_ = Phase::reading;
    return std::nullopt;
}

void PostgresQueryMachine::receive(std::span<const std::uint8_t> bytes) {
    if (!broken_)
        decoder_.receive(bytes);
}

std::span<const std::uint8_t> PostgresQueryMachine::pendingOutput() const {
    if (broken_)
        return {};
    return std::span<const std::uint8_t>(output_).subspan(outputSent_);
}

void PostgresQueryMachine::markSent(std::size_t count) {
    outputSent_ = std::min(output_.size(), outputSent_ + count);
}

// Callers in handle must also set `produced`, or nextEvent would discard this event and read on.
PostgresQueryEvent PostgresQueryMachine::breakWith(std::string message) {
    broken_ = true;
    phase_ = Phase::idle;
    PostgresQueryEvent event;
    event.kind = PostgresQueryEvent::Kind::failed;
    event.protocolError = PostgresProtocolError{std::move(message)};
    return event;
}

PostgresQueryEvent PostgresQueryMachine::nextEvent() {
    if (broken_ || phase_ == Phase::idle) {
        PostgresQueryEvent event;
        if (broken_) {
            event.kind = PostgresQueryEvent::Kind::failed;
            event.protocolError = PostgresProtocolError{"The PostgreSQL connection is closed."};
        }
        return event;
    }
    // The second half of a reply without results: its ReadyForQuery was already used up by the
    // placeholder, so `done` has to come from this flag and not from another message.
    if (doneDue_) {
        doneDue_ = false;
        phase_ = Phase::idle;
        PostgresQueryEvent event;
        event.kind = PostgresQueryEvent::Kind::done;
        return event;
    }
    for (;;) {
        auto message = decoder_.next();
        if (!message) {
            if (decoder_.error())
                return breakWith(decoder_.error()->message);
            return {};
        }
        bool produced = false;
        PostgresQueryEvent event = handle(*message, produced);
        if (produced)
            return event;
    }
}

PostgresQueryEvent PostgresQueryMachine::handle(const PostgresBackendMessage& message, bool& produced) {
    using Kind = PostgresQueryEvent::Kind;
    PostgresQueryEvent event;
    if (message.type == 'S') {
        if (auto parameter = PostgresBackend::parameterStatus(message.payload))
            parameters_[std::string(parameter.value().name)] = std::string(parameter.value().value);
        return event;
    }
    if (message.type == 'Z') {
        produced = true;
        if (!message.payload.empty())
            transactionStatus_ = static_cast<char>(message.payload[0]);
        // The server error is reported only now, with the whole reply consumed, so a new query can
        // start right after `failed`.
        if (phase_ == Phase::draining) {
            phase_ = Phase::idle;
            event.kind = Kind::failed;
            event.serverError = std::move(firstError_);
            return event;
        }
        if (!anyResult_) {
            // A reply without any result still gives one page; `done` follows on the next call.
            anyResult_ = true;
            doneDue_ = true;
            event.kind = Kind::placeholder;
            event.tag = sql_;
            return event;
        }
        phase_ = Phase::idle;
        event.kind = Kind::done;
        return event;
    }
    // Skips the rest of a failed reply, later errors included, so the first error is the one
    // reported. Parameter changes and ReadyForQuery are handled above this test and still take
    // effect.
    if (phase_ == Phase::draining)
        return event;
    switch (message.type) {
    case 'T': {
        auto names = PostgresBackend::columnNames(message.payload);
        if (!names) {
            produced = true;
            return breakWith(names.error().message);
        }
        rowsInResult_ = 0;
        truncated_ = false;
        produced = true;
        event.kind = Kind::columns;
        event.columns = std::move(names).value();
        columnCount_ = event.columns.size();
        return event;
    }
    case 'D': {
        // With a cap of 2, a third row is dropped undecoded and only sets the flag; a result of
        // exactly two rows leaves it false.
        if (rowsInResult_ >= rowCap_) {
            truncated_ = true;
            return event;
        }
        if (auto error = PostgresBackend::dataRowFields(message.payload, fields_)) {
            produced = true;
            return breakWith(error->message);
        }
        // A row that does not fit its description would put values under the wrong names.
        if (!columnCount_) {
            produced = true;
            return breakWith("PostgreSQL sent a row without a row description.");
        }
        if (fields_.size() != *columnCount_) {
            produced = true;
            return breakWith("PostgreSQL sent a row of " + std::to_string(fields_.size()) + " values for " +
                             std::to_string(*columnCount_) + " columns.");
        }
        // Text that is not valid UTF-8 becomes an empty value, while an absent field stays absent.
        for (auto& field : fields_) {
            if (field && !PostgresBackend::isValidUTF8(*field))
                field = std::string_view();
        }
        ++rowsInResult_;
        produced = true;
        event.kind = Kind::row;
        // Each row is decoded into this same vector, so the caller must copy what it keeps before
        // asking for the next event.
        event.fields = &fields_;
        return event;
    }
    case 'C': {
        produced = true;
        anyResult_ = true;
        event.kind = Kind::result;
        event.tag = PostgresBackend::commandTag(message.payload);
        event.changes = PostgresBackend::affectedRows(event.tag);
        event.truncated = truncated_;
        rowsInResult_ = 0;
        // Forgets the description, so a row that comes before a new one breaks the connection
        // instead of being checked against the old count.
        columnCount_.reset();
        truncated_ = false;
        return event;
    }
    case 's': {
        // PortalSuspended: the bounded Execute stopped after the row past the cap. The portal is
        // closed by the messages that follow, and the result ends here, truncated.
        produced = true;
        anyResult_ = true;
        event.kind = Kind::result;
        event.tag = "SELECT";
        event.truncated = truncated_;
        rowsInResult_ = 0;
        columnCount_.reset();
        truncated_ = false;
        return event;
    }
    case 'G': {
        // CopyInResponse: the server waits for rows the client does not send. CopyFail ends the COPY
        // with the server's own error, and the reply goes on to ReadyForQuery as after any error.
        auto refusal = PostgresFrontend::copyFail("COPY FROM STDIN is not supported by this client.");
        // Appended behind what was already sent, so outputSent_ stays right. The insert may
        // reallocate, so a span taken from pendingOutput earlier must not be used afterwards.
        output_.insert(output_.end(), refusal.begin(), refusal.end());
        return event;
    }
    case 'E':
        firstError_ = PostgresBackend::errorFields(message.payload);
        phase_ = Phase::draining;
        return event;
    default:
        return event; // notices, notifications, COPY data and the rest are dropped
    }
}

} // namespace velm
