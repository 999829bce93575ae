#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct _bson_t;

namespace velm {

struct MongoBSONDeleter {
    void operator()(_bson_t* document) const noexcept;
};
// One BSON document owned by the caller.
using MongoBSONDocument = std::unique_ptr<_bson_t, MongoBSONDeleter>;

// The BSON side of the MongoDB console: JSON bodies into documents, documents into the grid's texts.
struct MongoBSON {
    MongoBSON() = delete;

    // A find body: empty (after trimming) matches every document; otherwise one JSON object, read
    // with its members in the order written (extended JSON such as {"$oid": ...} included).
    // Throws MongoError with the reader's message.
    static MongoBSONDocument filterDocument(std::string_view json);
    // An aggregate body: no bytes give the empty pipeline; otherwise a JSON array of stage objects,
    // as a BSON array document. Throws MongoError with the reader's message.
    static MongoBSONDocument pipelineStages(std::string_view json);
    // Whether an aggregate body writes documents somewhere: a "$out" or "$merge" key at any depth
    // (a value that only looks like one costs a question, never a missed write). A body that
    // cannot be read counts as writing.
    static bool pipelineWrites(std::string_view json);

    // A document as the grid shows it, as JSON text: {"key": value, ...} in document order; keys and
    // strings quoted and escaped, numbers in decimal, ObjectId("…"), nested documents alike, arrays
    // as [v, ...].
    // Malformed bytes show what could be read.
    static std::string documentText(std::span<const std::uint8_t> bson);
    // The document's _id in its plain form (hexadecimal object id, bare string, decimal number,
    // document text); empty when it has none.
    static std::string idText(std::span<const std::uint8_t> bson);

    static std::span<const std::uint8_t> bytes(const _bson_t* document);
};

} // namespace velm
