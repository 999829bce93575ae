/*
 * Gathers rows between two read completions and decides when the channel may read again. After a
 * hand-over, a read request and a consumer's demand must both arrive, in either order, before
 * reading goes on; whichever comes second gets the answer read. The failed state is final: from
 * then on rows are dropped and read requests pass.
 */
#include "ZEZUZU/Connection/RowStreamStateMachine.h"

#include <utility>

namespace zezuzu {

namespace {

// Room for the rows of a typical read; the buffer keeps whatever room it grew to from read to read.
constexpr std::size_t initialBufferRoom = 32;

} // namespace

RowStreamStateMachine::RowStreamStateMachine() {
    buffer_.reserve(initialBufferRoom);
}

void RowStreamStateMachine::receivedRow(TDSRow row) {
    if (state_ != State::failed) {
        buffer_.push_back(std::move(row));
    }
}

std::optional<std::vector<TDSRow>> RowStreamStateMachine::channelReadComplete() {
    // A read that completed no row leaves the state alone, so the next read does not need a new
    // demand.
    if (state_ == State::failed || buffer_.empty()) {
        return std::nullopt;
    }
    std::vector<TDSRow> rows = std::exchange(buffer_, {});
    buffer_.reserve(rows.capacity());
    state_ = State::waitingForReadOrDemand;
    return rows;
}

RowStreamStateMachine::Answer RowStreamStateMachine::read() {
    switch (state_) {
    case State::waitingForRows:
    case State::failed:
        return Answer::read;
    case State::waitingForRead:
        state_ = State::waitingForRows;
        return Answer::read;
    case State::waitingForDemand:
        return Answer::wait;
    case State::waitingForReadOrDemand:
        state_ = State::waitingForDemand;
        return Answer::wait;
    }
    return Answer::read;
}

RowStreamStateMachine::Answer RowStreamStateMachine::demandMoreRows() {
    switch (state_) {
    case State::waitingForDemand:
        state_ = State::waitingForRows;
        return Answer::read;
    case State::waitingForReadOrDemand:
        state_ = State::waitingForRead;
        return Answer::wait;
    case State::waitingForRows:
    case State::waitingForRead:
    case State::failed:
        // A demand is not remembered: reads already go on, or nobody reads for this stream any more.
        return Answer::wait;
    }
    return Answer::wait;
}

RowStreamStateMachine::Answer RowStreamStateMachine::fail() {
    // Taken before the state changes, since waitingForDemand is the one state in which a read
    // request is held.
    const bool readHeld = state_ == State::waitingForDemand;
    state_ = State::failed;
    buffer_ = {};
    return readHeld ? Answer::read : Answer::wait;
}

std::vector<TDSRow> RowStreamStateMachine::takeBufferedRows() {
    if (state_ == State::failed) {
        return {};
    }
    // Unlike channelReadComplete, this leaves the state alone, so taking these rows does not make
    // the next read wait for a demand.
    std::vector<TDSRow> rows = std::exchange(buffer_, {});
    buffer_.reserve(rows.capacity());
    return rows;
}

} // namespace zezuzu
