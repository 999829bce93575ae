#include "ZEZUZU/Channel/ChannelError.h"

namespace zezuzu {

namespace {

std::string raisedDescription(const RaisedError& raised) {
    if (!raised.error)
        return "An error was raised without a description.";
    try {
        std::rethrow_exception(raised.error);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "An error was raised without a description.";
    }
}

} // namespace

std::string description(const ChannelError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, TransportError> || std::is_same_v<E, TLSError>)
                return e.message;
            else if constexpr (std::is_same_v<E, TDSSQLError>)
                return e.description();
            else if constexpr (std::is_same_v<E, RaisedError>)
                return raisedDescription(e);
            else
                return e.description;
        },
        error);
}

} // namespace zezuzu
