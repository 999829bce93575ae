#pragma once

#include <optional>
#include <vector>

#include "ZEZUZU/Results/TDSRow.h"

namespace zezuzu {

// The connection's side of a live row stream: buffers the rows decoded from one socket read, hands
// them over when the read completes, and holds the channel's next read until the stream's consumer
// asks for rows. That hold is how a slow consumer keeps the server's output waiting in the network.
// A plain value, used on the connection's event loop only.
class RowStreamStateMachine {
public:
    // What to do with the channel's read request: pass it on to the socket, or hold it.
    enum class Answer { read, wait };

    RowStreamStateMachine();

    // A decoded row of the live result set; dropped once the machine has failed.
    void receivedRow(TDSRow row);
    // The socket read has ended: the rows to hand to the stream, or none when there are none.
    std::optional<std::vector<TDSRow>> channelReadComplete();
    // The channel wants to read again.
    Answer read();
    // The stream's consumer wants rows.
    Answer demandMoreRows();
    // The stream failed, ended, or its consumer gave up: nothing will ask for rows again, yet the
    // connection must read the rest of the answer. Buffered rows are dropped and later reads pass;
    // answers read when a read was being held, so the caller passes it on now.
    Answer fail();
    // The buffered rows, leaving the buffer empty; none once failed.
    std::vector<TDSRow> takeBufferedRows();

    bool isFailed() const { return state_ == State::failed; }

private:
    enum class State {
        // Reads go on; the rows of the current read are buffered.
        waitingForRows,
        // The consumer asked for rows since the last hand-over; the next read request passes.
        waitingForRead,
        // A read request is held until the consumer asks for rows.
        waitingForDemand,
        // Rows were just handed over; waiting for both the next read request and the consumer's demand.
        waitingForReadOrDemand,
        failed,
    };

    State state_ = State::waitingForRows;
    std::vector<TDSRow> buffer_;
};

} // namespace zezuzu
