/*
 * Gives the text of whichever error a ChannelError holds; the branch is chosen at compile time,
 * since the types offer their text as a message member, a description() method or a description
 * member.
 */
#include "ZEZUZU/Channel/ChannelError.h"

namespace zezuzu {

std::string description(const ChannelError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, TransportError> || std::is_same_v<E, TLSError>)
                return e.message;
            else if constexpr (std::is_same_v<E, TDSSQLError>)
                return e.description();
            else
                return e.description;
        },
        error);
}

} // namespace zezuzu
