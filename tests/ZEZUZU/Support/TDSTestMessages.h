#pragma once

#include <vector>

#include "ZEZUZU/Protocol/TDSBackendMessage.h"

namespace zezuzu::test {

// The messages with every run of rows read together as one message per row: what the same bytes give
// wherever they happen to be cut, since where a run ends depends on the cuts.
template <class Messages> std::vector<TDSBackendMessage> eachRowApart(const Messages& messages) {
    std::vector<TDSBackendMessage> apart;
    for (const TDSBackendMessage& message : messages) {
        if (!message.is<TDSBackendMessage::Rows>()) {
            apart.push_back(message);
            continue;
        }
        const auto& rows = message.as<TDSBackendMessage::Rows>();
        for (std::size_t i = 0; i < rows.count(); ++i)
            apart.push_back(TDSBackendMessage{rows.row(i)});
    }
    return apart;
}

} // namespace zezuzu::test
