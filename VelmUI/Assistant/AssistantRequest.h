#pragma once

#include "Model/TableColumn.h"
#include "QueryTools/Assistant/LLMDraft.h"
#include "QueryTools/Assistant/LLMProvider.h"
#include "Web/HTTP/HTTPTransport.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace velm::ui {

// What became of one request to the model: the SQL to put into an editor, or the sentence for the
// status line.
struct AssistantReply {
    std::optional<std::string> sql;
    std::string status;
};

// Sends the assistant's requests: prepares them with LLMClient, performs them on a worker thread and
// hands the outcome back to the UI thread. The key is read from the keychain for each request and
// lives only in the request being sent; nothing here logs a header.
class AssistantRequest {
public:
    struct Options {
        std::shared_ptr<HTTPTransport> transport; // none: libcurl with the system's trust store
        std::chrono::milliseconds timeout{std::chrono::seconds(45)};
        // Sends to this scheme, host and port instead of the provider's (tests point it at a local peer).
        std::optional<std::string> baseURL;
    };
    // Process-wide; only tests change them.
    static Options& options();

    // The mentioned tables' columns, each table once in the order first mentioned, left out when
    // `columns` answers an empty list.
    static std::map<std::string, std::vector<TableColumn>>
    mentionedColumns(const std::string& text, const std::function<std::vector<TableColumn>(const std::string&)>& columns);

    // The request for `instruction`, or the sentence saying why there is none (no key, an empty
    // request, a keychain failure).
    struct Prepared {
        std::optional<LLMDraft> draft;
        std::string error;
    };
    static Prepared prepare(LLMProvider provider, const std::string& model, const std::string& sql,
                            const std::string& instruction, const std::string& context);

    // The HTTP request a draft is sent as: POST, its headers and body, the configured time-out.
    static HTTPRequest httpRequest(const LLMDraft& draft, const Options& options);

    // Reads a provider's answer (or the transport's failure, as its message).
    static AssistantReply interpret(const std::optional<HTTPResult>& result, const std::string& transportError,
                                    LLMProvider provider);

    // Performs `draft` on a worker thread; `done` runs later on the UI thread, unless `receiver` has
    // been destroyed by then.
    static void send(LLMDraft draft, LLMProvider provider, QObject* receiver,
                     std::function<void(const AssistantReply&)> done);
};

// The status text while a request is under way: "Asking Claude…".
std::string askingStatus(LLMProvider provider);

} // namespace velm::ui
