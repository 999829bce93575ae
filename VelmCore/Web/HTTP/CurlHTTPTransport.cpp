/*
 * Carries out one HTTP exchange per call through libcurl and returns the status, header fields,
 * effective URL and body, or throws. transfer sets up a fresh handle, and while curl_easy_perform
 * runs, receiveHeader and receiveBody record what arrives in an Exchange on the stack. The body is
 * gathered there or, for performStreaming, handed piece by piece to the caller's sink. After the
 * perform, transfer looks at the marks the callbacks left before it looks at libcurl's own code,
 * because a callback that stops the transfer shows up there only as a write error.
 */
#include "Web/HTTP/CurlHTTPTransport.h"

#include "Base/OutOfMemory.h"
#include "Web/HTTP/CurlLibrary.h"
#include "Web/HTTP/CurlURL.h"

#include <exception>
#include <mutex>
#include <new>

namespace velm {

static_assert(CURLE_OPERATION_TIMEDOUT == 28, "HTTPTransportError names the time-out by its number");
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const noexcept { libcurl().curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const noexcept { libcurl().curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

void initialiseCurlOnce() {
    // The global set-up has to come before any handle is made, which the constructor ensures by
    // calling this. call_once makes threads that arrive together wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { libcurl().curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks fill in; they run on the calling thread inside curl_easy_perform and must
// not throw, so a failure is kept here and reported after the transfer stopped.
struct Exchange {
    HTTPResult result;
    bool outOfMemory = false;
    // The answer's status, known at its first body piece, and the body bytes received so far.
    std::optional<long> status;
    // Counted separately because a streamed body never lands in result.body, yet falls under the
    // same bound.
    std::size_t received = 0;
    std::size_t maxBodyBytes = maxDataReplyBytes;
    bool overBound = false;
    // Streaming: the sink, whether this answer's body goes to it (known at its first piece), and
    // how the sink ended the transfer.
    CURL* curl = nullptr;
    const HTTPTransport::BodySink* sink = nullptr;
    std::optional<bool> toSink;
    // Set when the sink returned false, which is a normal early end; sinkError below holds what
    // the sink threw instead.
    bool sinkStopped = false;
    std::exception_ptr sinkError;
};

// Returns the number of bytes taken; a smaller count makes libcurl stop with CURLE_WRITE_ERROR.
// Each refusal therefore sets its own mark first, so that transfer can tell them apart.
std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* context) noexcept {
    auto* exchange = static_cast<Exchange*>(context);
    std::size_t length = size * count;
    if (!exchange->status) {
        long status = 0;
        libcurl().curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
        exchange->status = status;
        // Only a 2xx body goes to the sink. An error body is gathered in result even when
        // streaming, so the sink never sees an error text as data.
        if (exchange->sink)
            exchange->toSink = status >= 200 && status <= 299;
    }
    const bool isSuccess = *exchange->status >= 200 && *exchange->status <= 299;
    const std::size_t bound = isSuccess ? exchange->maxBodyBytes : maxErrorReplyBytes;
    // Written as a subtraction because received + length could overflow, while received never
    // exceeds the bound. With a bound of 100 and 90 bytes in, a piece of 10 passes and a piece of
    // 11 is refused whole.
    if (length > bound - exchange->received) {
        exchange->overBound = true;
        return 0; // stops the transfer
    }
    exchange->received += length;
    if (exchange->toSink.value_or(false)) {
        try {
            // The view points into libcurl's buffer and is valid only during this call, so a sink
            // has to copy what it wants to keep.
            if ((*exchange->sink)(std::string_view(data, length)))
                return length;
            exchange->sinkStopped = true;
        } catch (...) {
            // Keeps the exception object itself, so the caller gets back its own exception type
            // from transfer.
            exchange->sinkError = std::current_exception();
        }
        return 0; // stops the transfer
    }
    try {
        exchange->result.body.append(data, length);
    } catch (const std::bad_alloc&) {
        exchange->outOfMemory = true;
        return 0; // stops the transfer
    }
    return length;
}

// Also removes the line ending that libcurl leaves on each header line: " text/html\r\n" becomes
// "text/html".
std::string_view trimmedField(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// libcurl passes one complete header line per call, without a terminating null, so only the length
// marks its end. The blank line after the last field has no colon and is passed over.
std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* context) noexcept {
    auto* exchange = static_cast<Exchange*>(context);
    std::size_t length = size * count;
    std::string_view line(data, length);
    try {
        // A status line starts the fields of a new answer (after "100 Continue", say).
        if (line.starts_with("HTTP/")) {
            exchange->result.response.headerFields.clear();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // Only the first colon splits the line, so a value such as "10:20:30" stays whole.
            // Repeated names stay separate entries in the order they came.
            exchange->result.response.headerFields.emplace_back(std::string(trimmedField(line.substr(0, colon))),
                                                                std::string(trimmedField(line.substr(colon + 1))));
        }
    } catch (const std::bad_alloc&) {
        exchange->outOfMemory = true;
        return 0;
    }
    return length;
}

// The shift rounds down, so 1572864 bytes (one and a half MiB) reads "1 MiB", while 1048575 is
// still given in bytes.
std::string sizeText(std::size_t bytes) {
    return bytes >= (std::size_t{1} << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

bool hasHeader(const HTTPRequest& request, std::string_view name) { return request.header(name).has_value(); }

// Used for the options set before the perform, so when it throws, nothing has been sent.
void check(CURLcode code) {
    if (code == CURLE_OUT_OF_MEMORY)
        throw outOfMemoryError();
    if (code != CURLE_OK)
        throw HTTPTransportError(code, std::string("The HTTP request could not be prepared: ") +
                                           libcurl().curl_easy_strerror(code) + ".");
}

// Called often during a transfer (also while it waits); a non-zero answer ends it.
int checkAbandoned(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // The flag is atomic because another thread may set it while this one is inside the transfer.
    // libcurl then ends with CURLE_ABORTED_BY_CALLBACK, which transfer reports as a cancelled
    // request.
    return static_cast<const std::atomic<bool>*>(context)->load() ? 1 : 0;
}

} // namespace

CurlHTTPTransport::CurlHTTPTransport(std::optional<std::string> trustedCertificatesPEM)
    : trustedCertificatesPEM_(std::move(trustedCertificatesPEM)) {
    initialiseCurlOnce();
}

std::shared_ptr<HTTPTransport> CurlHTTPTransport::shared() {
    // Calls through the one instance do not mix: transfer keeps the handle and the Exchange local
    // and only reads the member.
    static const std::shared_ptr<HTTPTransport> instance = std::make_shared<CurlHTTPTransport>();
    return instance;
}

HTTPResult CurlHTTPTransport::perform(const HTTPRequest& request) { return transfer(request, nullptr); }

HTTPResult CurlHTTPTransport::performStreaming(const HTTPRequest& request, const BodySink& sink) {
    return transfer(request, &sink);
}

HTTPResult CurlHTTPTransport::transfer(const HTTPRequest& request, const BodySink* sink) {
    // With a new handle for each call, no option, cookie or open connection carries over from an
    // earlier request.
    CurlHandle handle(libcurl().curl_easy_init());
    if (!handle)
        throw outOfMemoryError();
    CURL* curl = handle.get();
    Exchange exchange;
    exchange.curl = curl;
    exchange.sink = sink;
    exchange.maxBodyBytes = request.maxBodyBytes;
    // Zeroed so that an empty first character means libcurl wrote no text of its own. The handle
    // keeps a pointer to it, so it has to outlive the perform.
    char errorText[CURL_ERROR_SIZE] = {};

    check(libcurl().curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
    // Any other scheme, such as "file", makes the transfer fail.
    check(libcurl().curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    check(libcurl().curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    // libcurl takes a zero total for no bound; the connect has its own bound or the total's.
    const auto connectBound = request.connectTimeout.count() > 0 ? request.connectTimeout : request.timeout;
    check(libcurl().curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
    // With no connect time-out and a total of 30000 ms, both bounds are 30000 ms. If both are
    // zero, libcurl's default connect time-out applies.
    check(libcurl().curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectBound.count())));
    // A long wait for an answer still notices a server that is gone.
    check(libcurl().curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L));
    check(libcurl().curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 60L));
    check(libcurl().curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 10L));
    if (request.abandon) {
        check(libcurl().curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkAbandoned));
        check(libcurl().curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.abandon.get()));
        // Progress calls are off by default; without this line checkAbandoned would never run.
        check(libcurl().curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
    }
    check(libcurl().curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    // The value 2 demands that the certificate matches the host in the URL. That still holds with
    // connectTo, which changes only where the connection goes.
    check(libcurl().curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    // A redirect is handed back as a 3xx answer, so the request's headers are not sent on to
    // another place.
    check(libcurl().curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
    check(libcurl().curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L));
    check(libcurl().curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText));
    if (trustedCertificatesPEM_) {
        curl_blob blob{trustedCertificatesPEM_->data(), trustedCertificatesPEM_->size(), CURL_BLOB_COPY};
        check(libcurl().curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob));
    }

    // A GET that has a body goes to the last branch instead, where CUSTOMREQUEST puts the method
    // name back.
    if (request.method == "GET" && !request.body) {
        check(libcurl().curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    } else if (request.method == "HEAD") {
        // Tells libcurl not to wait for a body, which an answer to HEAD does not have even when it
        // states a length. A body in the request is not sent.
        check(libcurl().curl_easy_setopt(curl, CURLOPT_NOBODY, 1L));
    } else {
        // The body, or an empty one: a POST without a body still says Content-Length: 0, which
        // servers that insist on a length need.
        // libcurl reads the body from the request itself during the transfer, without a copy.
        static const char nothing[] = "";
        // A null pointer would make libcurl ask its read callback for the body, so an absent body
        // becomes a pointer to an empty string.
        const char* body = request.body ? request.body->data() : nothing;
        std::size_t size = request.body ? request.body->size() : 0;
        // The explicit size lets a body contain zero bytes; without it libcurl would measure the
        // text up to the first one.
        check(libcurl().curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)));
        check(libcurl().curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body));
        // POSTFIELDS has already made this a POST; for PUT, DELETE and the like only the word in
        // the request line is replaced.
        if (request.method != "POST")
            check(libcurl().curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }

    // libcurl keeps only a pointer to this list and to headers below, so both are declared at
    // function level and live past the perform.
    HeaderList connectTo;
    if (request.connectTo) {
        const std::string& host = request.connectTo->host;
        // The two empty fields in front match any host and port, so host "db" with port 8443 gives
        // "::db:8443". A host with a colon is an IPv6 address and needs brackets, or its colons
        // would be read as separators.
        std::string entry = "::" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                            std::to_string(request.connectTo->port);
        connectTo.reset(libcurl().curl_slist_append(nullptr, entry.c_str()));
        if (!connectTo)
            throw outOfMemoryError();
        check(libcurl().curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo.get()));
    }

    HeaderList headers;
    auto addHeader = [&](const std::string& line) {
        // A failed append returns null and leaves the old list alone, still owned by headers.
        // After a success the result is usually the same head pointer, so headers must let go of
        // it first; a plain reset would free the list just extended.
        curl_slist* list = libcurl().curl_slist_append(headers.get(), line.c_str());
        if (!list)
            throw outOfMemoryError();
        (void)headers.release();
        headers.reset(list);
    };
    for (const auto& [name, value] : request.headers) {
        // A line break in a name or value (a pasted token, say) would start a field of its own.
        if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            throw VelmError::message("An HTTP header field holds a line break or an invalid name.");
        // libcurl reads "Name;" as a field with an empty value, whereas "Name:" removes the field.
        // The two lines after this loop rely on that second form.
        addHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    // Only what the caller set: no form Content-Type of libcurl's own and no "Expect: 100-continue".
    if (!hasHeader(request, "Content-Type"))
        addHeader("Content-Type:");
    addHeader("Expect:");
    check(libcurl().curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));

    // A streamed body is often large: fewer, larger reads from the socket.
    if (sink)
        check(libcurl().curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024));
    check(libcurl().curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receiveBody));
    check(libcurl().curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange));
    check(libcurl().curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, receiveHeader));
    check(libcurl().curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange));

    CURLcode code = libcurl().curl_easy_perform(curl);
    // The caller's own exception comes first. This mark and the next two are read before the
    // general handling of code, where they would look like a plain write error.
    if (exchange.sinkError)
        std::rethrow_exception(exchange.sinkError);
    if (exchange.outOfMemory || code == CURLE_OUT_OF_MEMORY)
        throw outOfMemoryError();
    if (exchange.overBound) {
        const std::string endpoint = curlurl::endpointText(request.url);
        // Shows which of the two bounds in receiveBody was passed, and so which message fits.
        const long status = exchange.status.value_or(0);
        if (status >= 200 && status <= 299)
            throw VelmError::message("The reply from " + endpoint + " is larger than " +
                                     sizeText(request.maxBodyBytes) +
                                     ", the most Velm reads in one reply, so the transfer was stopped. Ask for "
                                     "fewer rows, or check the server.");
        throw VelmError::message("The error reply (HTTP " + std::to_string(status) + ") from " + endpoint +
                                 " is larger than " + sizeText(maxErrorReplyBytes) +
                                 ", so the transfer was stopped. Check the server at " + endpoint + ".");
    }
    // A sink that had enough is no failure: the status and header fields are returned as usual,
    // although the body was cut short.
    if (code == CURLE_WRITE_ERROR && exchange.sinkStopped)
        code = CURLE_OK;
    if (code == CURLE_ABORTED_BY_CALLBACK)
        throw HTTPTransportError(code, "The HTTP request was cancelled.");
    if (code != CURLE_OK) {
        // errorText is often more specific than the general text for the code. Full stops and line
        // ends are then taken off because the message adds its own full stop.
        std::string detail = errorText[0] ? std::string(errorText) : std::string(libcurl().curl_easy_strerror(code));
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '.'))
            detail.pop_back();
        // Stays 0 when the failure came before any request bytes went out, such as a failed name
        // lookup. The last argument below passes that difference on to the caller.
        long sent = 0;
        libcurl().curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent);
        throw HTTPTransportError(code, "The HTTP request failed: " + detail + ".", sent > 0);
    }
    long status = 0;
    libcurl().curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0)
        throw VelmError::message("The HTTP request did not return a response.");
    exchange.result.response.statusCode = status;
    // The text belongs to the handle, so it has to be copied into the result before the handle is
    // cleaned up on return.
    char* effectiveURL = nullptr;
    if (libcurl().curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effectiveURL) == CURLE_OK && effectiveURL)
        exchange.result.response.url = effectiveURL;
    else
        exchange.result.response.url = request.url;
    // The result is a member of a local, not a local itself, so without std::move the whole body
    // would be copied.
    return std::move(exchange.result);
}

} // namespace velm
