/*
 * Frames a command as a count followed by length-prefixed arguments: GET k becomes *2, $3, GET,
 * $1, k, each ended by CR LF.
 */
#include "Redis/Protocol/RedisCommandEncoder.h"

namespace velm {

void RedisCommandEncoder::append(std::span<const std::string> arguments, std::string& out) {
    out += '*';
    out += std::to_string(arguments.size());
    out += "\r\n";
    for (const auto& argument : arguments) {
        out += '$';
        out += std::to_string(argument.size());
        out += "\r\n";
        out.append(argument.data(), argument.size());
        out += "\r\n";
    }
}

} // namespace velm
