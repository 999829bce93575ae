/*
 * Wraps each stream the client opens in one whose reads are served from a buffer holding a single
 * checked message. The library's reads arrive in readChecked, which calls loadMessage once the
 * buffer is used up; that fetches the four length bytes, then the rest, and runs MongoWireCheck
 * over the whole. Failures within a message go through refuse, which leaves a sentence in the
 * guard and gives the library -1. The other callbacks forward to the base stream, which the
 * wrapper owns. All streams of a client share one guard, so a later refusal replaces one not yet
 * taken.
 */
#include "Mongo/MongoReplyGuard.h"

#include "Mongo/MongoLibrary.h"
#include "Mongo/MongoWireCheck.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace velm {
namespace {

// Any number the library does not use for its own stream kinds.
constexpr int checkedStreamType = 0x5645;

struct CheckedStream {
    mongoc_stream_t vtable; // first: the library sees a pointer to this as its stream
    mongoc_stream_t* base = nullptr;
    MongoReplyGuard* guard = nullptr;
    std::string endpoint;
    std::vector<std::uint8_t> message; // the current checked message
    std::size_t served = 0;            // how much of it the library has read
};

// Only for streams made by openChecked; on another stream the cast would reach past the end of its
// struct.
CheckedStream* checked(mongoc_stream_t* stream) {
    return reinterpret_cast<CheckedStream*>(stream);
}

std::string serverText(const CheckedStream& stream) {
    return "The MongoDB server at " + stream.endpoint;
}

ssize_t refuse(CheckedStream& stream, std::string sentence) {
    stream.guard->refuse(std::move(sentence));
    // The message may already be complete when its check fails, so it is dropped here to keep
    // later reads from serving it.
    stream.message.clear();
    stream.served = 0;
    errno = EPROTO;
    return -1;
}

// Reads and checks the server's next whole message into stream.message. Returns 1 when one is
// there, or what the base stream's read gave (0 or -1) when it failed before a header had come.
ssize_t loadMessage(CheckedStream& stream, std::int32_t timeoutMsec) {
    std::uint8_t header[4];
    // The wait is given afresh to this read and to the one for the rest, not shared between them.
    ssize_t got = libmongoc().mongoc_stream_read(stream.base, header, sizeof header, sizeof header, timeoutMsec);
    if (got <= 0)
        return got;
    if (got < static_cast<ssize_t>(sizeof header))
        return refuse(stream, serverText(stream) + " closed the connection in the middle of a reply. Check the "
                                                   "server's log, then connect again.");
    // The length is unsigned, so FF FF FF FF reads as 4294967295 and fails the upper bound. Both
    // bounds come before the buffer is sized, and the lower one keeps the subtraction for `rest`
    // from wrapping.
    const std::uint32_t length = MongoWireCheck::announcedLength(std::span<const std::uint8_t, 4>(header));
    if (length > MongoWireCheck::maxMessageBytes)
        return refuse(stream, serverText(stream) + " announced a reply of " + std::to_string(length) +
                                  " bytes, more than the 48 MiB a MongoDB message may have. Check that " +
                                  stream.endpoint + " is a MongoDB server.");
    if (length < MongoWireCheck::headerBytes)
        return refuse(stream, serverText(stream) + " sent a malformed reply (a message of " + std::to_string(length) +
                                  " bytes is shorter than its header). Check that " + stream.endpoint +
                                  " is a MongoDB server.");
    try {
        stream.message.assign(header, header + sizeof header);
        stream.message.resize(length);
    } catch (const std::bad_alloc&) {
        return refuse(stream, "There is not enough memory for a reply of " + std::to_string(length) +
                                  " bytes from the MongoDB server at " + stream.endpoint + ".");
    }
    // The announced length counts its own four bytes: 272 announced leaves 268 to read.
    const std::size_t rest = length - sizeof header;
    got = rest == 0 ? 0
                    : libmongoc().mongoc_stream_read(stream.base, stream.message.data() + sizeof header, rest, rest,
                                                     timeoutMsec);
    // From here a timeout is a refusal, not a plain -1: part of the message is consumed, so a
    // later read could not start at a message boundary.
    if (got < 0 && (libmongoc().mongoc_stream_timed_out(stream.base)))
        return refuse(stream, serverText(stream) + " stopped sending in the middle of a reply and the wait timed "
                                                   "out. Check the server and the network, then connect again.");
    if (got < static_cast<ssize_t>(rest))
        return refuse(stream, serverText(stream) + " closed the connection in the middle of a reply. Check the "
                                                   "server's log, then connect again.");
    if (std::optional<std::string> problem = MongoWireCheck::problem(stream.message))
        return refuse(stream, serverText(stream) + " sent a malformed reply (" + *problem + "). Check that " +
                                  stream.endpoint + " is a MongoDB server and not another service.");
    stream.served = 0;
    return 1;
}

ssize_t readChecked(mongoc_stream_t* base, mongoc_iovec_t* iov, std::size_t iovcnt, std::size_t minBytes,
                    std::int32_t timeoutMsec) {
    CheckedStream& stream = *checked(base);
    std::size_t total = 0;
    for (std::size_t i = 0; i < iovcnt; ++i) {
        std::size_t filled = 0;
        while (filled < iov[i].iov_len) {
            // Also true before the first message, when both are 0. With minBytes 0 a message is
            // still loaded as long as nothing has been copied.
            if (stream.served == stream.message.size()) {
                // Only wait for another message while the caller still needs bytes.
                if (total >= minBytes && total > 0)
                    return static_cast<ssize_t>(total);
                // If the stream ends after 16 bytes were copied, the caller gets 16; an error
                // gives -1 even then.
                if (ssize_t loaded = loadMessage(stream, timeoutMsec); loaded <= 0)
                    return total > 0 && loaded == 0 ? static_cast<ssize_t>(total) : loaded;
            }
            // With a 272-byte message, a read of 16 bytes leaves `served` at 16, and a following
            // read of 256 is met from the buffer alone.
            const std::size_t count = std::min(iov[i].iov_len - filled, stream.message.size() - stream.served);
            std::memcpy(static_cast<char*>(iov[i].iov_base) + filled, stream.message.data() + stream.served, count);
            stream.served += count;
            filled += count;
            total += count;
        }
    }
    return static_cast<ssize_t>(total);
}

void destroyChecked(mongoc_stream_t* base) {
    CheckedStream* stream = checked(base);
    libmongoc().mongoc_stream_destroy(stream->base);
    delete stream;
}

// The library calls this instead of destroy, not before it: each frees both streams, so the pair
// would free them twice.
void failChecked(mongoc_stream_t* base) {
    CheckedStream* stream = checked(base);
    libmongoc().mongoc_stream_failed(stream->base);
    delete stream;
}

// Closing frees nothing; the wrapper and its base live on until destroy or failed.
int closeChecked(mongoc_stream_t* base) {
    return libmongoc().mongoc_stream_close(checked(base)->base);
}

int flushChecked(mongoc_stream_t* base) {
    return libmongoc().mongoc_stream_flush(checked(base)->base);
}

ssize_t writeChecked(mongoc_stream_t* base, mongoc_iovec_t* iov, std::size_t iovcnt, std::int32_t timeoutMsec) {
    return libmongoc().mongoc_stream_writev(checked(base)->base, iov, iovcnt, timeoutMsec);
}

int setOptionChecked(mongoc_stream_t* base, int level, int name, void* value, mongoc_socklen_t length) {
    return libmongoc().mongoc_stream_setsockopt(checked(base)->base, level, name, value, length);
}

mongoc_stream_t* baseOfChecked(mongoc_stream_t* base) {
    return checked(base)->base;
}

bool isClosedChecked(mongoc_stream_t* base) {
    return libmongoc().mongoc_stream_check_closed(checked(base)->base);
}

bool timedOutChecked(mongoc_stream_t* base) {
    return libmongoc().mongoc_stream_timed_out(checked(base)->base);
}

bool shouldRetryChecked(mongoc_stream_t* base) {
    return libmongoc().mongoc_stream_should_retry(checked(base)->base);
}

// A C callback: nothing may be thrown from here.
mongoc_stream_t* openChecked(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* data,
                             bson_error_t* error) noexcept {
    auto* guard = static_cast<MongoReplyGuard*>(data);
    // The default initiator expects the client as its user data, whereas `data` here is the guard.
    mongoc_stream_t* base = libmongoc().mongoc_client_default_stream_initiator(uri, host, guard->client(), error);
    if (!base)
        return nullptr;
    auto* stream = new (std::nothrow) CheckedStream;
    if (!stream) {
        // No wrapper owns the base stream yet, so it has to be released here.
        libmongoc().mongoc_stream_destroy(base);
        libbson().bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, "Out of memory");
        return nullptr;
    }
    // The endpoint serves only the refusal sentences, so running out of memory for it leaves it
    // empty and the connection still opens.
    try {
        stream->endpoint = host->host_and_port;
    } catch (const std::bad_alloc&) {
    }
    stream->base = base;
    stream->guard = guard;
    // The new expression leaves this C struct unset, so every callback needs a value, a null one
    // included.
    mongoc_stream_t& v = stream->vtable;
    v.type = checkedStreamType;
    v.destroy = destroyChecked;
    v.close = closeChecked;
    v.flush = flushChecked;
    v.writev = writeChecked;
    v.readv = readChecked;
    v.setsockopt = setOptionChecked;
    v.get_base_stream = baseOfChecked;
    v.check_closed = isClosedChecked;
    v.poll = nullptr; // the library polls the innermost stream
    v.failed = failChecked;
    v.timed_out = timedOutChecked;
    v.should_retry = shouldRetryChecked;
    // The library owns the wrapper from here and releases it through destroy or failed.
    return &stream->vtable;
}

} // namespace

MongoReplyGuard::MongoReplyGuard(_mongoc_client_t* client) : client_(client) {
    // Has to happen before the client connects, since a stream opened earlier would go unchecked.
    libmongoc().mongoc_client_set_stream_initiator(client, openChecked, this);
}

std::string MongoReplyGuard::takeFailure() {
    std::string failure = std::move(failure_);
    // A moved-from string has no specified content, so it is emptied explicitly; otherwise an old
    // refusal could be reported again.
    failure_.clear();
    return failure;
}

} // namespace velm
