/*
 * Carries one assistant request from the user's text to a reply. prepare() builds a draft with the
 * key, send() turns it into an HTTP request and performs it on a detached thread, and interpret()
 * reduces the outcome to either SQL or a status sentence. Failures reported as standard exceptions
 * travel as text in the reply. The worker and the receiver share only a locked mailbox, through
 * which the reply is posted to the receiver's thread.
 */
#include "VelmUI/Assistant/AssistantRequest.h"

#include "QueryTools/Assistant/AIMentions.h"
#include "QueryTools/Assistant/LLMClient.h"
#include "Store/KeychainStore.h"
#include "Web/HTTP/CurlHTTPTransport.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <thread>

namespace velm::ui {

AssistantRequest::Options& AssistantRequest::options() {
    static Options shared;
    return shared;
}

std::map<std::string, std::vector<TableColumn>>
AssistantRequest::mentionedColumns(const std::string& text,
                                   const std::function<std::vector<TableColumn>(const std::string&)>& columns) {
    std::map<std::string, std::vector<TableColumn>> found;
    std::vector<std::string> asked;
    for (const AIMention& mention : AIMentions::mentions(text)) {
        const std::string& table = std::visit([](const auto& kind) -> const std::string& { return kind.table; },
                                              mention.kind);
        // `asked` also remembers tables whose lookup came back empty, so `columns` runs once per
        // table however often it is mentioned. Lookups follow the order of mention; the returned
        // map is sorted by name.
        if (std::find(asked.begin(), asked.end(), table) != asked.end())
            continue;
        asked.push_back(table);
        std::vector<TableColumn> list = columns(table);
        if (!list.empty())
            found.emplace(table, std::move(list));
    }
    return found;
}

AssistantRequest::Prepared AssistantRequest::prepare(LLMProvider provider, const std::string& model,
                                                     const std::string& sql, const std::string& instruction,
                                                     const std::string& context) {
    // Reading the key and building the request can both throw; either way the caller gets no draft
    // and the message to show.
    try {
        const std::string key = KeychainStore::llmKey(provider);
        return {LLMClient::editRequest(provider, model, key, sql, instruction, context), {}};
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
}

HTTPRequest AssistantRequest::httpRequest(const LLMDraft& draft, const Options& options) {
    HTTPRequest request;
    request.url = draft.url;
    // Keeps the draft's path and query and replaces what comes before. The search for the path
    // starts behind "://": in an "https" URL that is found at 5, so the search begins at 8. A URL
    // with no path gets "/".
    if (options.baseURL) {
        const auto scheme = draft.url.find("://");
        const auto path = scheme == std::string::npos ? std::string::npos : draft.url.find('/', scheme + 3);
        request.url = *options.baseURL + (path == std::string::npos ? std::string("/") : draft.url.substr(path));
    }
    request.method = "POST";
    for (const auto& [name, value] : draft.headers)
        request.headers.emplace_back(name, value);
    request.body = std::string(draft.body.begin(), draft.body.end());
    request.timeout = options.timeout;
    return request;
}

AssistantReply AssistantRequest::interpret(const std::optional<HTTPResult>& result, const std::string& transportError,
                                           LLMProvider provider) {
    if (!result)
        return {std::nullopt, transportError};
    const std::int64_t code = result->response.statusCode;
    // A success code is not enough, as there must be a body to read: an empty 204 is reported as
    // "The model request failed (204)."
    if (code < 200 || code > 299 || result->body.empty())
        return {std::nullopt, "The model request failed (" + std::to_string(code) + ")."};
    try {
        return {LLMClient::editedSQL(Bytes(result->body.begin(), result->body.end()), provider), {}};
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
}

namespace {

// Where a worker hands its reply: the receiver until it is destroyed (on the UI thread), then
// nobody. Posting under the lock means the receiver cannot go away in between.
struct Mailbox {
    // Guards `receiver`, which the UI thread clears and the worker reads.
    std::mutex lock;
    QObject* receiver = nullptr;
};

} // namespace

void AssistantRequest::send(LLMDraft draft, LLMProvider provider, QObject* receiver,
                            std::function<void(const AssistantReply&)> done) {
    // Copied on the calling thread, as is the request built from it below, so the worker never
    // touches the shared options and later changes affect only later requests.
    const Options settings = options();
    std::shared_ptr<HTTPTransport> transport = settings.transport ? settings.transport : CurlHTTPTransport::shared();
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->receiver = receiver;
    // Runs while the receiver is being destroyed and waits for the lock if the worker is just
    // posting to it.
    QObject::connect(receiver, &QObject::destroyed, [mailbox] {
        std::lock_guard guard(mailbox->lock);
        mailbox->receiver = nullptr;
    });
    // Nobody joins this thread, so it owns what it uses: the request by value, the transport and
    // mailbox by shared pointer.
    std::thread([transport, request = httpRequest(draft, settings), provider, mailbox, done = std::move(done)]() mutable {
        std::optional<HTTPResult> result;
        std::string failure;
        try {
            result = transport->perform(request);
        } catch (const std::exception& error) {
            // Leaves `result` empty, which makes interpret() answer with this text. An exception
            // escaping the thread would end the program.
            failure = error.what();
        }
        AssistantReply reply = interpret(result, failure, provider);
        std::lock_guard guard(mailbox->lock);
        // The queued call runs `done` in the receiver's event loop, not on this thread. Qt
        // discards it if the receiver is destroyed after posting but before delivery.
        if (mailbox->receiver)
            QMetaObject::invokeMethod(
                mailbox->receiver, [done = std::move(done), reply = std::move(reply)] { done(reply); },
                Qt::QueuedConnection);
    }).detach();
}

std::string askingStatus(LLMProvider provider) {
    return "Asking " + std::string(title(provider)) + "\u2026";
}

} // namespace velm::ui
