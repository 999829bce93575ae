/*
 * Writes a reply as text by a switch on its kind, calling itself for the elements of an array, so
 * nested arrays show as nested brackets.
 */
#pragma once

#include "Redis/Protocol/RedisReply.h"

#include <ostream>

namespace velm {

// Lets GoogleTest show replies in RESP's own notation instead of their bytes.
inline void PrintTo(const RedisReply& reply, std::ostream* out) {
    switch (reply.kind()) {
    case RedisReply::Kind::null: *out << "null"; break;
    case RedisReply::Kind::simpleString: *out << "+" << reply.text(); break;
    case RedisReply::Kind::bulkString: *out << "$\"" << reply.text() << "\""; break;
    case RedisReply::Kind::error: *out << "-" << reply.text(); break;
    case RedisReply::Kind::integer: *out << ":" << reply.integerValue(); break;
    // An array of the bulk string a, the integer 2 and an empty array prints as [$"a", :2, []].
    case RedisReply::Kind::array:
        *out << "[";
        for (std::size_t i = 0; i < reply.elements().size(); ++i) {
            if (i > 0)
                *out << ", ";
            PrintTo(reply.elements()[i], out);
        }
        *out << "]";
        break;
    }
}

} // namespace velm
